// The wait fixes through the title's waiting loops: each loop ends when what
// it waits for happens, whichever way the hooks wait, and the hooks choose
// the game's own wake or theirs as the options say.
#include <atomic>
#include <chrono>
#include <thread>

#include "fix_fixture.h"
#include "waits/waits.h"

namespace game_fixes_test {
namespace {

constexpr auto kJobWait = fix::JobWaitLoop<&TambaJobWaitHook>;
constexpr auto kJobWake = fix::JobWakeEntry<&TambaJobWakeHook>;

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class WaitsTest : public FixTest {
 protected:
  // The game's job event (manual reset) at the handle the game keeps.
  void AddJobEvent() {
    auto* event = new duv::system::XEvent(kernel.get(), true, false);
    SetWord(fix::kJobEventHandle, kernel->object_table()->AddHandle(event));
    event->Release();
  }
  // A job worker's wait on its own thread until the test queues a job the
  // way the game does; r3 of the wake entry: 1 when the game pulsed itself.
  uint64_t RunJob() {
    ppc_store<uint8_t>(base, fix::kJobWorkAvailable, 0);
    std::atomic<bool> started{false};
    std::thread worker([&] {
      PPCContext worker_ctx{};
      started = true;
      kJobWait(worker_ctx, base);
    });
    while (!started)
      std::this_thread::yield();
    ppc_store<uint8_t>(base, fix::kJobWorkAvailable, 1);
    kJobWake(*ctx, base);
    worker.join();
    EXPECT_EQ(ppc_load<uint8_t>(base, fix::kJobWorkAvailable), 0) << "the worker took the job";
    return ctx->r3;
  }
};

TEST_F(WaitsTest, JobWorkerSeesEachJobWhicheverWayItWaits) {
  struct Case {
    const char* name;
    const char* sleep_us;
    const char* smart;
    const char* wake_one;
    bool event;
    uint64_t game_pulsed;
  };
  const Case cases[] = {
      {"smart: blocks, woken by the wake-one event", "200", "true", "true", true, 0},
      {"smart, the game's pulse", "200", "true", "false", true, 1},
      {"smart without a job event: poll sleeps", "200", "true", "true", false, 0},
      {"slices of sleep", "200", "false", "true", true, 1},
      {"busy wait as on the console", "0", "true", "true", true, 1},
  };
  for (const Case& c : cases) {
    Set("tamba_wait_sleep_us", c.sleep_us);
    Set("tamba_wait_smart", c.smart);
    Set("tamba_job_wake_one", c.wake_one);
    SetWord(fix::kJobEventHandle, 0);
    if (c.event) AddJobEvent();
    for (int job = 0; job < 3; ++job)
      EXPECT_EQ(RunJob(), c.game_pulsed) << c.name << ", job " << job;
  }
}

TEST_F(WaitsTest, JobWorkerFallsBackWhenTheHandleIsNoEvent) {
  // The handle of a kernel module: looked up, released, and polled instead.
  duv::system::KernelModule* module = kernel->GetKernelModule("xam.xex");
  ASSERT_NE(module, nullptr);
  SetWord(fix::kJobEventHandle, module->handle());
  EXPECT_EQ(RunJob(), 0u);
  module->Release();
}

TEST_F(WaitsTest, PollSleepStartsANewSpinAfterAMillisecondWithoutACheck) {
  struct Case {
    const char* name;
    const char* sleep_us;
    int64_t last_call;  // relative to now
    bool new_streak;
  };
  const Case cases[] = {
      {"a check long after the last: a new wait", "200", -10 * kSecond, true},
      {"a check right after the last: the same wait", "200", 10 * kSecond, false},
      {"tamba_wait_sleep_us 0: nothing", "0", -10 * kSecond, false},
  };
  Set("tamba_wait_spin_us", "1000000");  // the spin phase, not a sleep
  for (const Case& c : cases) {
    Set("tamba_wait_sleep_us", c.sleep_us);
    const int64_t now = SteadyNow();
    tamba::PollState state{now - 100 * kSecond, now + c.last_call};
    tamba::PollSleep(state);
    EXPECT_EQ(state.streak_start != now - 100 * kSecond, c.new_streak) << c.name;
    EXPECT_EQ(state.last_call != now + c.last_call, c.sleep_us[0] != '0') << c.name;
  }
}

TEST_F(WaitsTest, VblankWaitersEndAtTheirTarget) {
  constexpr uint32_t kCounter = kScratch;
  struct Case {
    const char* name;
    const char* sleep_us;
    const char* smart;
    bool signalled;
  };
  const Case cases[] = {
      {"smart, on the game's signal", "200", "true", true},
      {"smart, before any signal", "200", "true", false},
      {"slices of sleep", "200", "false", true},
      {"busy wait", "0", "true", true},
  };
  for (const Case& c : cases) {
    Set("tamba_wait_sleep_us", c.sleep_us);
    Set("tamba_wait_smart", c.smart);
    SetWord(fix::kVblankCount, 10);
    std::atomic<bool> done{false};
    std::thread render([&] {
      PPCContext render_ctx{};
      render_ctx.gpr(11) = 12;  // waits for 12, then 13
      fix::VblankWaitLoops<&TambaVblankWaitHook<0>, &TambaVblankWaitHook<1>>(render_ctx, base);
      done = true;
    });
    // The vertical blank: the count goes up until the waiter is through.
    ctx->gpr(11) = kCounter;
    while (!done) {
      SetWord(fix::kVblankCount, Word(fix::kVblankCount) + 1);
      if (c.signalled)
        fix::VblankSignalSites<&TambaVblankSignalHook<0>, &TambaVblankSignalHook<1>>(*ctx, base);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    render.join();
    EXPECT_GE(Word(fix::kVblankCount), 13u) << c.name;
  }
}

TEST_F(WaitsTest, PlainWaitsEndWhenTheGameGoesOn) {
  for (const char* sleep_us : {"200", "0"}) {
    Set("tamba_wait_sleep_us", sleep_us);
    // The main loop's wait: three more polls, then it goes on.
    SetWord(fix::kMainLoopWaitObject, 3);
    fix::MainLoopPass<&TambaFrameClockHook, &TambaMainLoopWaitHook, &TambaQuitPromptHook>(*ctx,
                                                                                          base);
    EXPECT_EQ(Word(fix::kMainLoopWaitObject), 0u) << sleep_us;
    fix::EntryWaitSite<&TambaEntryWaitHook>(*ctx, base);
    // Two words equal until another thread changes one.
    SetWord(kScratch, 5);
    SetWord(kScratch + 4, 5);
    std::thread game([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      SetWord(kScratch + 4, 6);
    });
    ctx->r3 = kScratch;
    ctx->gpr(4) = kScratch + 4;
    fix::WordWaitLoop<&TambaWordWaitHook>(*ctx, base);
    game.join();
    EXPECT_EQ(Word(kScratch + 4), 6u) << sleep_us;
  }
}

TEST_F(WaitsTest, JobQueueSpinLeavesTheWaitingToTheGamesLoop) {
  struct Case {
    const char* name;
    const char* smart;
    uint32_t first, second;
  };
  const Case cases[] = {
      {"both words 0: no spin", "true", 0, 0},
      {"jobs in flight: a bounded spin", "true", 2, 1},
      {"the fix off", "false", 2, 1},
  };
  for (const Case& c : cases) {
    Set("tamba_wait_smart", c.smart);
    SetWord(kScratch, c.first);
    SetWord(kScratch + 4, c.second);
    // The hook alone returns while the words still hold their values.
    TambaJobQueueSpinHook(kScratch, kScratch + 4);
    EXPECT_EQ(Word(kScratch), c.first) << c.name;
    // The game's loop ends once the jobs are done.
    std::thread jobs([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      SetWord(kScratch + 4, c.first);
    });
    ctx->r3 = kScratch;
    ctx->gpr(4) = kScratch + 4;
    fix::JobQueueSpinLoop<&TambaJobQueueSpinHook>(*ctx, base);
    jobs.join();
  }
}

}  // namespace
}  // namespace game_fixes_test
