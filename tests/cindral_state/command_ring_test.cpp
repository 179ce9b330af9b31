/*
 * Tests the ring that hands commands from producers to one consumer, either on its own thread or
 * inside Submit when unthreaded. A producer calls Acquire, fills the slot and calls Submit; the
 * callback given to Start then executes the commands in order. Most threaded tests hold the
 * callback on an atomic flag, which fixes what is queued at the moment of a check. The remaining
 * tests cover waiting for execution, the idle step, and what Stop and FinishQueued report when the
 * consumer is stuck.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "renderer/command_ring.h"

namespace cindral {
namespace {

using namespace std::chrono_literals;

// Waits until `done` holds, giving up only after a minute: a correctness
// helper, not a timing check.
template <typename F>
bool Eventually(F&& done) {
  // Polls the condition, so it may be evaluated many times and must bear that. The final call
  // decides the result, so a condition that comes true right at the deadline still counts.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  return done();
}

TEST(CommandRing, UnthreadedRunsEachCommandInsideSubmit) {
  CommandRing ring;
  std::vector<uint32_t> seen;
  ASSERT_TRUE(ring.Start(
      false, [&](Command& c) { seen.push_back(c.frame); }, nullptr));
  // 5000 commands are more than the 4096 slots, so slots are reused, and the check for frame 0
  // also covers slots that held an earlier command.
  for (uint32_t i = 0; i < 5000; ++i) {
    Command& c = ring.Acquire();
    EXPECT_EQ(c.frame, 0u);  // slots start cleared
    c.kind = CommandKind::kFrameEnd;
    c.frame = i;
    ring.Submit();
    ASSERT_EQ(seen.size(), i + 1u);
    // The command has already been executed inside Submit, so nothing is queued to peek at.
    EXPECT_EQ(ring.Peek(0), nullptr);
  }
  EXPECT_EQ(ring.executed(), 5000u);
  ring.Stop();
  // A second Stop must be harmless.
  ring.Stop();
}

// A command keeps its slot until its callback returns. With the consumer held in the first
// command, 4096 commands fill the ring and the next Acquire has to block.
TEST(CommandRing, FullRingWaitsForTheOldestCommand) {
  CommandRing ring;
  std::atomic<bool> release{false};
  std::atomic<uint64_t> executed{0};
  ASSERT_TRUE(ring.Start(
      true,
      [&](Command&) {
        while (!release.load())
          std::this_thread::sleep_for(1ms);
        ++executed;
      },
      nullptr));
  for (int i = 0; i < 4096; ++i) {
    ring.Acquire();
    ring.Submit();
  }
  EXPECT_EQ(ring.TakeProducerWaits().waits, 0u);  // 4096 commands fit

  std::atomic<bool> acquired{false};
  std::thread producer([&] {
    ring.Acquire();
    acquired = true;
    ring.Submit();
  });
  // Gives the producer time to reach Acquire, so that the check below sees a blocked thread and
  // not one that has yet to start.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(acquired.load()) << "the 4097th command must wait for a free slot";
  release = true;
  producer.join();
  EXPECT_TRUE(Eventually([&] { return executed.load() == 4097; }));
  const auto waits = ring.TakeProducerWaits();
  EXPECT_EQ(waits.waits, 1u);
  EXPECT_GT(waits.milliseconds, 0.0);
  // Taking the waits also resets them, so the one just read is not reported twice.
  EXPECT_EQ(ring.TakeProducerWaits().waits, 0u);
  // The callback refers to locals of this test that are destroyed before the ring is, so the
  // consumer has to end first.
  ring.Stop();
}

TEST(CommandRing, PeekAndSlotsKeepTheirCapacity) {
  CommandRing ring;
  std::atomic<bool> release{false};
  std::atomic<int> peeked_frames{-1};
  std::atomic<bool> ahead_4096_null{false};
  ASSERT_TRUE(ring.Start(
      true,
      [&](Command& c) {
        // Holds command 1 until command 2 is submitted as well; otherwise Peek(1) could find
        // nothing. Peek(0) is the command being executed.
        if (c.frame == 1) {
          while (!release.load())
            std::this_thread::sleep_for(1ms);
          const Command* self = ring.Peek(0);
          const Command* next = ring.Peek(1);
          // Packs both frames into one number: 1 * 10 + 2 = 12. A null result would count as 0,
          // and -1 would mean that the callback never got here.
          peeked_frames = (self ? static_cast<int>(self->frame) : 0) * 10 +
                          (next ? static_cast<int>(next->frame) : 0);
          // 4096 ahead is a full turn of the ring and must not give the current slot again; 2
          // ahead is past the last submitted command.
          ahead_4096_null = ring.Peek(4096) == nullptr && ring.Peek(2) == nullptr;
        }
      },
      nullptr));
  for (uint32_t f : {1u, 2u}) {
    Command& c = ring.Acquire();
    c.frame = f;
    c.register_changes.assign(100, 7);
    ring.Submit();
  }
  release = true;
  EXPECT_TRUE(Eventually([&] { return ring.executed() == 2; }));
  EXPECT_EQ(peeked_frames.load(), 12);
  EXPECT_TRUE(ahead_4096_null.load());
  ring.Stop();

  // Reset empties the vectors but keeps their memory, so a reused slot needs no new allocation for
  // contents of the same size.
  Command c;
  c.register_changes.assign(100, 1);
  c.copied_bytes.assign(50, 1);
  c.frame = 9;
  c.Reset();
  EXPECT_TRUE(c.register_changes.empty());
  EXPECT_GE(c.register_changes.capacity(), 100u);
  EXPECT_GE(c.copied_bytes.capacity(), 50u);
  EXPECT_EQ(c.frame, 0u);
}

TEST(CommandRing, ManyProducersOneConsumerKeepOrder) {
  CommandRing ring;
  std::vector<uint32_t> order;
  ASSERT_TRUE(ring.Start(
      true, [&](Command& c) { order.push_back(c.frame); }, nullptr));
  std::mutex capture;  // the producers' own mutex, as the capture holds one
  std::atomic<uint32_t> next{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        // The lock spans Acquire to Submit, so one producer at a time has a slot open. Taking the
        // number under the same lock makes the numbers follow the order of submission.
        std::lock_guard<std::mutex> lock(capture);
        Command& c = ring.Acquire();
        c.frame = next++;
        ring.Submit();
      }
    });
  }
  for (auto& t : producers)
    t.join();
  // The consumer writes the plain vector, so it may be read only after every command has been
  // executed.
  ring.WaitUntilExecuted();
  EXPECT_EQ(ring.executed(), 20000u);
  ASSERT_EQ(order.size(), 20000u);
  for (uint32_t i = 0; i < order.size(); ++i)
    ASSERT_EQ(order[i], i);
  ring.Stop();
}

// A running consumer looks for new commands in batches; a few commands with
// nothing after them and nobody waiting must still be executed.
TEST(CommandRing, AFewCommandsWithNothingAfterThemAreExecuted) {
  CommandRing ring;
  std::atomic<bool> release{false};
  std::vector<uint32_t> order;
  ASSERT_TRUE(ring.Start(
      true,
      [&](Command& c) {
        // Holds the consumer in the first command while the others arrive behind it.
        release.wait(false);
        order.push_back(c.frame);
      },
      nullptr));
  for (uint32_t i = 0; i < 5; ++i) {
    ring.Acquire().frame = i;
    ring.Submit();
  }
  // The flag must be set before the notification, or the woken consumer would still see false and
  // sleep again.
  release = true;
  release.notify_all();
  // Polls the counter and does not call WaitUntilExecuted, since a waiting thread is what this
  // test has to do without.
  EXPECT_TRUE(Eventually([&] { return ring.executed() == 5; }));
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  ring.Stop();
}

// The signal gate waits for every command submitted before it, also those
// a running consumer has not been shown yet, while producers go on.
TEST(CommandRing, TheSignalGateCoversEveryCommandSubmittedBeforeIt) {
  CommandRing ring;
  std::vector<uint32_t> order;
  ASSERT_TRUE(ring.Start(
      true, [&](Command& c) { order.push_back(c.frame); }, nullptr));
  std::mutex capture;
  uint32_t next = 0;  // under `capture`
  std::atomic<int> producing{3};
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        std::lock_guard<std::mutex> lock(capture);
        ring.Acquire().frame = next++;
        ring.Submit();
      }
      --producing;
    });
  }
  int short_waits = 0;
  while (producing.load() > 0) {
    // Read before the wait, because producers go on submitting during it. Only commands counted
    // here must be done afterwards; later ones may or may not be.
    const uint64_t before = ring.written();
    ring.WaitUntilExecuted();
    if (ring.executed() < before) ++short_waits;
  }
  for (auto& t : producers)
    t.join();
  ring.WaitUntilExecuted();
  EXPECT_EQ(short_waits, 0);
  EXPECT_EQ(ring.executed(), 9000u);
  ASSERT_EQ(order.size(), 9000u);
  for (uint32_t i = 0; i < order.size(); ++i)
    ASSERT_EQ(order[i], i);
  ring.Stop();
}

TEST(CommandRing, IdleStepRunsWhenIdleAndOnWake) {
  CommandRing ring;
  std::atomic<int> idles{0};
  ASSERT_TRUE(ring.Start(
      true, [](Command&) {}, [&] { ++idles; }));
  // Nothing was submitted, so three runs show that the idle step repeats on an empty ring.
  EXPECT_TRUE(Eventually([&] { return idles.load() >= 3; }));
  const int before = idles.load();
  ring.Wake();
  EXPECT_TRUE(Eventually([&] { return idles.load() > before; }));
  ring.Stop();
}

TEST(CommandRing, StopLetsAStuckConsumerGoWithoutFreeingItsState) {
  // Declared outside the inner block because the consumer still uses these flags after the ring
  // has been destroyed.
  std::atomic<bool> inside{false}, release{false}, finished{false};
  {
    CommandRing ring;
    ASSERT_TRUE(ring.Start(
        true,
        [&](Command& c) {
          inside = true;
          while (!release.load())
            std::this_thread::sleep_for(1ms);
          // Touches its slot after the ring object is gone.
          c.register_changes.push_back(1);
          finished = true;
        },
        nullptr));
    ring.Acquire();
    ring.Submit();
    // Stopped before it took the command, the consumer would just end.
    ASSERT_TRUE(Eventually([&] { return inside.load(); }));
    EXPECT_FALSE(ring.Stop());  // gives up after a second
  }
  // Only now can the callback go on and write to its slot, so the slots must have outlived the
  // ring object.
  release = true;
  EXPECT_TRUE(Eventually([&] { return finished.load(); }));
}

// The renderer tears its objects down only when the ring says that no
// consumer runs: executed == written does not say it, since the consumer
// may be inside its idle step (the present scheduler) with nothing queued.
TEST(CommandRing, AConsumerLetGoInsideItsIdleStepIsReportedUntilItEnds) {
  CommandRing ring;
  std::atomic<bool> hold{false}, release{false}, inside{false};
  std::atomic<int> steps{0};
  ASSERT_TRUE(ring.Start(
      true, [](Command&) {},
      [&] {
        ++steps;
        if (!hold.load()) return;
        inside = true;
        while (!release.load())
          std::this_thread::sleep_for(1ms);
      }));
  // One executed command makes the counters equal at 1, so the later comparison does not merely
  // compare two zeros.
  ring.Acquire();
  ring.Submit();
  ring.WaitUntilExecuted();
  // Idle steps pass straight through until this is set; the next one to start then blocks inside.
  hold = true;
  ring.Wake();
  ASSERT_TRUE(Eventually([&] { return inside.load(); }));
  EXPECT_EQ(ring.executed(), ring.written());
  EXPECT_FALSE(ring.Stop());  // let go after a second
  EXPECT_FALSE(ring.Stop());  // and said again without a second wait
  // The consumer is held inside a step, so the count cannot move while it is read.
  const int steps_when_released = steps.load();
  release = true;
  // Stop can be asked again and turns true once the consumer has ended, which makes the final step
  // count stable.
  EXPECT_TRUE(Eventually([&] { return ring.Stop(); }));
  // Once asked to stop it started no step of its own again.
  EXPECT_EQ(steps.load(), steps_when_released);
}

TEST(CommandRing, FinishingTheQueueGivesUpOnAConsumerThatExecutesNothing) {
  CommandRing ring;
  std::atomic<bool> release{false};
  std::atomic<int> executed{0};
  ASSERT_TRUE(ring.Start(
      true,
      [&](Command& c) {
        if (c.frame == 1) {
          while (!release.load())
            std::this_thread::sleep_for(1ms);
        }
        ++executed;
      },
      nullptr));
  for (uint32_t i = 0; i < 3; ++i) {
    ring.Acquire().frame = i;
    ring.Submit();
  }
  // Command 0 can finish, command 1 blocks and command 2 waits behind it, so at most one has been
  // executed when the call gives up.
  EXPECT_FALSE(ring.FinishQueued());  // stalled at command 1 for a second
  EXPECT_LT(executed.load(), 3);
  release = true;
  // Giving up did not stop the ring: the same queue can still be finished once the consumer moves
  // again.
  EXPECT_TRUE(ring.FinishQueued());
  EXPECT_EQ(executed.load(), 3);
  EXPECT_TRUE(ring.Stop());
}

TEST(CommandRing, FinishingTheQueueWaitsForCommandsThatKeepComing) {
  CommandRing ring;
  std::atomic<int> executed{0};
  ASSERT_TRUE(ring.Start(
      true,
      [&](Command&) {
        // 1000 commands of at least 2 ms take two seconds or more, longer than the one second
        // after which a stalled queue is given up. The limit must therefore run from the last
        // progress, not from the start of the call.
        std::this_thread::sleep_for(2ms);  // slow, but moving
        ++executed;
      },
      nullptr));
  for (int i = 0; i < 1000; ++i) {
    ring.Acquire();
    ring.Submit();
  }
  EXPECT_TRUE(ring.FinishQueued());
  EXPECT_EQ(executed.load(), 1000);
  EXPECT_TRUE(ring.Stop());
  EXPECT_TRUE(ring.Stop());
}

TEST(CommandRing, StopWithoutThreadAndGateWithoutThread) {
  CommandRing never_started;
  // With no consumer ever started there is nothing to wait for, so Stop reports success.
  EXPECT_TRUE(never_started.Stop());
  CommandRing unthreaded;
  ASSERT_TRUE(unthreaded.Start(
      false, [](Command&) {}, nullptr));
  // Unthreaded commands finish inside Submit, so the gate returns at once and must not count as a
  // wait.
  unthreaded.WaitUntilExecuted();
  EXPECT_EQ(unthreaded.TakeGateWaits().waits, 0u);
}

}  // namespace
}  // namespace cindral
