/*
 * Exercises the kernel objects that guest code waits on and refers to by handle: threads, events,
 * the object table, the stack area and the built-in modules. The fixture creates guest memory and
 * a KernelState on top of it, and objects are then made against that kernel. Objects are reference
 * counted: the creator, the table and each successful lookup hold a reference of their own, which
 * is why the tests pair their calls with Release. Event state is checked from two sides, through
 * the object's own methods and through its host handle. Guest functions are plain native functions
 * whose r3 carries the argument in and the exit code out.
 */
#include "duv/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

#include "duv/memory.h"
#include "platform/byte_order.h"

namespace {

using namespace duv::system;

// Whether a host wait on the handle would return now (a look that takes no
// signal: the handle is a flag that only its owner turns).
bool Readable(platform::WaitHandle handle) {
#ifdef _WIN32
  return WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0) == WAIT_OBJECT_0;
#else
  pollfd p{static_cast<int>(handle), POLLIN, 0};
  // poll also returns 1 for an error or hang-up, so the readable bit is tested on its own.
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
#endif
}

class KernelTest : public testing::Test {
 protected:
  void SetUp() override {
    memory = duv::memory::Memory::Create();
    ASSERT_NE(memory, nullptr);
    kernel = std::make_unique<KernelState>(memory.get());
  }
  // The kernel was given a raw pointer to memory, so it has to go while memory is still alive. If
  // a test has already reset it, this does nothing.
  void TearDown() override { kernel.reset(); }
  std::unique_ptr<duv::memory::Memory> memory;
  std::unique_ptr<KernelState> kernel;
};

// Guest functions for the thread tests: they see their own context, stack
// and thread, and leave a result in r3.
std::atomic<XThread*> seen_thread{nullptr};
void DoubleArgument(PPCContext& ctx, uint8_t* base) {
  seen_thread = XThread::GetCurrentThread();
  // Store through the guest stack pointer: the stack is real guest memory.
  platform::StoreBE<uint32_t>(base + ctx.r1, 0xABCD0123);
  ctx.r3 = ctx.r3 * 2;
}

// A global, because a guest function is a plain function pointer and cannot capture the test's
// locals.
std::atomic<bool> release_blocked{false};
void BlockUntilReleased(PPCContext& ctx, uint8_t*) {
  while (!release_blocked)
    std::this_thread::yield();
  ctx.r3 = 7;
}

TEST_F(KernelTest, GuestThreadRunsOnlyAfterResumeAndWaitSeesItsEnd) {
  XThread* thread = XThread::Create(kernel.get(), &DoubleArgument, 21, "Guest main");
  ASSERT_NE(thread, nullptr);
  const uint32_t sp = static_cast<uint32_t>(thread->context().r1);
  EXPECT_GE(sp, thread->stack_base());
  EXPECT_LT(sp, thread->stack_base() + thread->stack_size());
  EXPECT_GE(thread->stack_base(), KernelState::kStackAreaBegin);
  EXPECT_FALSE(thread->exited());
  // Still null, which shows that Create alone does not start the guest function.
  EXPECT_EQ(seen_thread.load(), nullptr);

  thread->Resume();
  thread->Resume();  // a second resume does nothing
  EXPECT_EQ(thread->Wait(0, 0, false, nullptr), kStatusWaitSuccess);
  EXPECT_TRUE(thread->exited());
  // The argument 21 arrives in r3, is doubled, and the 42 left there becomes the exit code.
  EXPECT_EQ(thread->exit_code(), 42u);
  EXPECT_EQ(seen_thread.load(), thread);
  // The guest stored through r1, so the same address seen from the host must hold the value in
  // big-endian order.
  EXPECT_EQ(platform::LoadBE<uint32_t>(memory->TranslateVirtual(sp)), 0xABCD0123u);
  EXPECT_EQ(XThread::GetCurrentThread(), nullptr);  // not a guest thread here
  thread->Release();
}

TEST_F(KernelTest, ThreadWaitTimesOutWhileTheThreadRuns) {
  // Cleared before the thread starts; a value left over from an earlier run would let it finish
  // before the timed wait.
  release_blocked = false;
  XThread* thread = XThread::Create(kernel.get(), &BlockUntilReleased, 0, "Blocked");
  ASSERT_NE(thread, nullptr);
  thread->Resume();
  const int64_t one_ms = -10'000;  // relative, 100-ns units
  EXPECT_EQ(thread->Wait(0, 0, false, &one_ms), kStatusTimeout);
  // Must come before the wait without a timeout, which would otherwise hang.
  release_blocked = true;
  EXPECT_EQ(thread->Wait(0, 0, false, nullptr), kStatusWaitSuccess);
  // An ended thread stays signalled: the first wait does not use the signal up, so another one
  // succeeds too.
  EXPECT_EQ(thread->Wait(0, 0, false, &one_ms), kStatusWaitSuccess);
  EXPECT_EQ(thread->exit_code(), 7u);
  thread->Release();
}

TEST_F(KernelTest, ObjectsLeftInTheTableGoWithTheKernel) {
  // A thread that never ran still holds its stack; the kernel takes it back
  // while it goes.
  XThread* thread = XThread::Create(kernel.get(), &DoubleArgument, 1, "Never resumed");
  ASSERT_NE(thread, nullptr);
  kernel->object_table()->AddHandle(thread);
  // The table took its own reference, so this gives up the creator's and leaves the table as the
  // owner.
  thread->Release();
  auto* event = new XEvent(kernel.get(), true, true);
  kernel->object_table()->AddHandle(event);
  event->Release();
  // Reset inside the test, so the clean-up of both objects is part of what is tested.
  kernel.reset();
}

TEST_F(KernelTest, StacksAreDistinctAndReused) {
  uint32_t a = kernel->AllocateStack(0x1000);  // rounded to 64 KiB
  uint32_t b = kernel->AllocateStack(0x10000);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  // The 4 KiB request takes a whole 64 KiB slot, so the next stack starts 0x10000 further on.
  EXPECT_EQ(b - a, 0x10000u);
  kernel->FreeStack(a);
  // The freed slot is handed out again, though the area above b is still free.
  EXPECT_EQ(kernel->AllocateStack(0x10000), a);
  // A request for the whole area cannot fit while two stacks are taken. Failure is reported as 0,
  // not as an address.
  EXPECT_EQ(kernel->AllocateStack(KernelState::kStackAreaEnd - KernelState::kStackAreaBegin), 0u);
}

// A manual-reset event stays signalled until Reset, while an auto-reset event gives its signal to
// one successful wait and clears itself. The flag and the host handle must agree after each step;
// otherwise a host wait could return for a signal already taken.
TEST_F(KernelTest, EventsSignalTheirHostHandle) {
  struct Case {
    const char* name;
    bool manual;
    bool still_signalled_after_wait;
  };
  constexpr Case kCases[] = {{"manual reset", true, true}, {"auto reset", false, false}};
  for (const Case& c : kCases) {
    auto* event = new XEvent(kernel.get(), c.manual, false);
    EXPECT_FALSE(Readable(event->host_handle())) << c.name;
    EXPECT_EQ(event->Wait(std::chrono::nanoseconds(0)), kStatusTimeout) << c.name;
    event->Set();
    event->Set();  // setting twice is one signal
    EXPECT_TRUE(Readable(event->host_handle())) << c.name;
    EXPECT_EQ(event->Wait(), kStatusWaitSuccess) << c.name;
    EXPECT_EQ(event->signalled(), c.still_signalled_after_wait) << c.name;
    EXPECT_EQ(Readable(event->host_handle()), c.still_signalled_after_wait) << c.name;
    event->Set();
    // TakeSignal follows the same rule as Wait without blocking: the manual event keeps its
    // signal, the auto event loses it.
    EXPECT_TRUE(event->TakeSignal()) << c.name;
    EXPECT_EQ(event->signalled(), c.manual) << c.name;
    // The auto event is already clear at this point, so for it this also checks that a needless
    // Reset changes nothing.
    event->Reset();
    EXPECT_FALSE(Readable(event->host_handle())) << c.name;
    EXPECT_FALSE(event->TakeSignal()) << c.name;
    event->Release();
  }
  auto* initially = new XEvent(kernel.get(), true, true);
  EXPECT_TRUE(Readable(initially->host_handle()));
  initially->Release();
}

TEST_F(KernelTest, PulseWakesWaitersAndLeavesTheEventUnsignalled) {
  for (bool manual : {true, false}) {
    auto* event = new XEvent(kernel.get(), manual, false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&] {
        // The 30 seconds outlast the 20 seconds of pulsing, so a waiter is not lost to its own
        // timeout while pulses are still coming. The limit also lets the joins below return if a
        // waiter is missed, and the count then fails the test.
        if (event->Wait(std::chrono::seconds(30)) == kStatusWaitSuccess) ++woken;
      });
    }
    // The waiters may not all be waiting yet: pulse until each has woken.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (woken < 3 && std::chrono::steady_clock::now() < give_up) {
      event->Pulse();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& waiter : waiters)
      waiter.join();
    EXPECT_EQ(woken, 3) << (manual ? "manual" : "auto");
    EXPECT_FALSE(event->signalled());
    EXPECT_FALSE(Readable(event->host_handle()));
    // A pulse with nobody waiting leaves nothing behind.
    event->Pulse();
    EXPECT_EQ(event->Wait(std::chrono::nanoseconds(0)), kStatusTimeout);
    event->Release();
  }
}

TEST_F(KernelTest, ObjectTableHandsOutCountedReferences) {
  util::ObjectTable& table = *kernel->object_table();
  auto* event = new XEvent(kernel.get(), true, false);
  uint32_t handle = table.AddHandle(event);
  EXPECT_GE(handle, util::ObjectTable::kFirstHandle);
  EXPECT_EQ(handle % 4, 0u);
  EXPECT_EQ(table.AddHandle(event), handle);  // one handle per object
  event->Release();                           // the table's reference remains

  // The lookup adds a reference. With the creator's already released and the table's dropped by
  // RemoveHandle below, this one alone keeps the event alive until the final Release.
  XObject* found = table.LookupObject(handle);
  ASSERT_EQ(found, event);
  EXPECT_EQ(found->type(), XObject::kTypeEvent);
  {
    // This lookup runs with the table's lock held and passes true along with it. It returns a
    // counted reference as well, hence the Release.
    std::lock_guard lock(table.lock());
    XObject* again = table.LookupObject(handle, true);
    EXPECT_EQ(again, event);
    again->Release();
  }
  EXPECT_TRUE(table.RemoveHandle(handle));
  EXPECT_FALSE(table.RemoveHandle(handle));
  EXPECT_EQ(table.LookupObject(handle), nullptr);
  static_cast<XEvent*>(found)->Set();  // still alive through the lookup's reference
  EXPECT_TRUE(static_cast<XEvent*>(found)->signalled());
  found->Release();
  EXPECT_EQ(table.LookupObject(0), nullptr);
}

TEST_F(KernelTest, KernelStateHoldsTitleAndLaunchData) {
  // The global pointer follows the lifetime of the KernelState: set once it is built, null again
  // after the reset at the end.
  EXPECT_EQ(kernel_state(), kernel.get());
  kernel->set_title_id(0x4D5307E6);
  EXPECT_EQ(kernel->title_id(), 0x4D5307E6u);

  KernelModule* xam = kernel->GetKernelModule("xam.xex");
  ASSERT_NE(xam, nullptr);
  EXPECT_EQ(xam->type(), XObject::kTypeModule);
  xam->loader_data().launch_path = "game:\\default.xex";
  xam->loader_data().launch_flags = 0x10;
  xam->loader_data().launch_data = {1, 2, 3};
  // Gives back the caller's reference only; the module lives on in the kernel, so the second
  // lookup finds the same launch data.
  xam->Release();
  KernelModule* again = kernel->GetKernelModule("xam.xex");
  EXPECT_EQ(again->loader_data().launch_data.size(), 3u);
  EXPECT_EQ(again->loader_data().launch_flags, 0x10u);
  again->Release();
  EXPECT_EQ(kernel->GetKernelModule("missing.xex"), nullptr);
  KernelModule* kernel_module = kernel->GetKernelModule("xboxkrnl.exe");
  ASSERT_NE(kernel_module, nullptr);
  kernel_module->Release();

  EXPECT_FALSE(kernel->title_terminated());
  kernel->TerminateTitle();
  EXPECT_TRUE(kernel->title_terminated());

  kernel.reset();
  EXPECT_EQ(kernel_state(), nullptr);
}

}  // namespace
