#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "duv/app_context.h"

namespace duv::ui {
namespace {

// Calls from several threads arrive on the UI thread, each thread's calls in
// the order it made them, and the loop ends with the quit they asked for.
TEST(SDLWindowedAppContextTest, RunsCallsFromOtherThreadsInOrderOnTheUIThread) {
  SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  constexpr int kThreads = 4, kCalls = 200;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<bool> all_on_ui_thread{true};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        context.CallInUIThread([&, t, i] {
          if (!context.IsInUIThread()) all_on_ui_thread = false;
          seen[t].push_back(i);
        });
      }
      context.CallInUIThread([&] {
        if (++done == kThreads) context.QuitFromUIThread();
      });
    });
  }
  EXPECT_EQ(context.RunMainMessageLoop(), 0);
  for (auto& thread : threads)
    thread.join();
  EXPECT_TRUE(all_on_ui_thread);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i)
      EXPECT_EQ(seen[t][i], i);
  }
}

// A call queued while the queue drains runs in the same drain; a deferred one
// waits for the next turn, and calls keep their queueing order otherwise.
TEST(SDLWindowedAppContextTest, DeferredCallsWaitForALaterTurn) {
  SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  std::vector<std::string> order;
  context.CallInUIThread([&] {
    order.push_back("first");
    context.CallInUIThreadDeferred([&] { order.push_back("deferred"); });
    context.CallInUIThread([&] { order.push_back("nested"); });
  });
  context.CallInUIThread([&] { order.push_back("second"); });
  context.ExecutePendingFunctionsFromUIThread(false);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "nested"}));
  context.ExecutePendingFunctionsFromUIThread(false);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "nested", "deferred"}));
}

TEST(SDLWindowedAppContextTest, DeferredQuitEndsTheLoopOnceTheDrainIsDone) {
  SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  std::vector<int> order;
  // As a special run does before the loop starts.
  context.RequestDeferredQuit();
  context.CallInUIThread([&] { order.push_back(1); });
  EXPECT_EQ(context.RunMainMessageLoop(), 0);
  EXPECT_TRUE(context.HasQuitFromUIThread());
  EXPECT_EQ(order, std::vector<int>{1});
  // What is queued after the loop runs in the entry's last drain.
  context.CallInUIThread([&] { order.push_back(2); });
  context.ExecutePendingFunctionsFromUIThread(false);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SDLWindowedAppContextTest, OnlyTheUIThreadDrainsAndQuits) {
  SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  int runs = 0;
  context.CallInUIThread([&] { ++runs; });
  std::thread other([&] {
    context.ExecutePendingFunctionsFromUIThread(false);
    context.QuitFromUIThread();
  });
  other.join();
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(context.HasQuitFromUIThread());
  context.ExecutePendingFunctionsFromUIThread(false);
  EXPECT_EQ(runs, 1);
}

TEST(SDLWindowedAppContextTest, FinalDrainRunsDeferredCallsAndRefusesLaterOnes) {
  SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  int runs = 0;
  EXPECT_TRUE(context.CallInUIThreadDeferred([&] { ++runs; }));
  context.ExecutePendingFunctionsFromUIThread(true);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(context.CallInUIThread([&] { ++runs; }));
  context.ExecutePendingFunctionsFromUIThread(false);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace duv::ui
