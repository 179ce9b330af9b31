// The renderer on its own thread, showing frames when the command processor
// executes their swaps: a queued frame waits for its swap, the swap callback
// brings it to the window, and one whose swap never comes goes after 100 ms.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../support/renderer_fixtures.h"
#include "cindral/options.h"
#include "cindral/profile.h"
#include "duv/app_context.h"
#include "duv/log_capture.h"
#include "duv/window.h"
#include "fake_graphics_system.h"
#include "renderer/renderer.h"
#include "renderer/startup.h"

namespace {

using cindral::Command;
using cindral::CommandKind;

cindral::Profile TestProfile() {
  return test_support::RendererProfile("renderer thread test");
}

// Queues one command as a producer does (the capture's mutex is ours alone).
void Queue(cindral::CommandRing& ring, const Command& command) {
  Command& slot = ring.Acquire();
  slot = command;
  ring.Submit();
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(RendererThreadedWindow, FramesWaitForTheirSwaps) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_FAIL() << "no display";
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
  duv::ui::SDLWindowedAppContext app;
  ASSERT_TRUE(app.Initialize());
  std::unique_ptr<duv::ui::Window> window = duv::ui::Window::Create(app, "cindral thread test");
  ASSERT_TRUE(window && window->Open());
  cindral_test::FakeGraphicsSystem system;
  system.issued = 7;
  system.executed = 7;
  cindral::options::Cindral() = true;
  cindral::options::CindralThread() = true;
  cindral::options::CindralPresentWithSwaps() = true;
  const cindral::Profile profile = TestProfile();

  duv::ScopedLogCapture log;
  ASSERT_TRUE(cindral::renderer::Initialize(profile, &system, window.get(), {}));
  const std::vector<std::string> lines = log.Texts("core", spdlog::level::info);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "[cindral] renderer on: the SDK runs the command buffer for synchronization only; the "
            "renderer runs on a thread of its own (D71); frames are shown when the command "
            "processor executes their swaps (D86)");
  EXPECT_NE(system.gate, nullptr);
  ASSERT_NE(system.swap_callback, nullptr);
  cindral::renderer::Renderer& r = cindral::renderer::Globals();
  ASSERT_TRUE(r.ring.threaded());
  EXPECT_EQ(r.present.last_swap_number.load(), 7u);

  Command present;
  present.kind = CommandKind::kPresent;
  present.swap_count = 8;
  Command frame_end;
  frame_end.kind = CommandKind::kFrameEnd;
  frame_end.frame = 1;
  const auto first_queued = std::chrono::steady_clock::now();
  Queue(r.ring, present);
  Queue(r.ring, frame_end);
  system.gate(nullptr);  // the command processor's next signal waits for both
  EXPECT_EQ(r.ring.executed(), r.ring.written());
  const uint64_t shown_before_swap = r.frame_end.frames_presented.load();
  system.swap_callback(nullptr, 8);
  // The 100 ms limit runs on the clock: only a machine that held this thread
  // for that long between the queueing and the swap may have let the frame
  // go after its wait instead.
  const bool swap_in_time =
      std::chrono::steady_clock::now() - first_queued < std::chrono::milliseconds(100);
  if (swap_in_time) {
    EXPECT_EQ(shown_before_swap, 0u) << "the frame waits for swap 8";
  }
  EXPECT_TRUE(WaitFor([&] { return r.frame_end.frames_presented.load() == 1; },
                      std::chrono::milliseconds(2000)));

  // A frame whose swap never executes goes after waiting 100 ms.
  const auto queued = std::chrono::steady_clock::now();
  present.swap_count = 9;
  Queue(r.ring, present);
  EXPECT_TRUE(WaitFor([&] { return r.frame_end.frames_presented.load() == 2; },
                      std::chrono::milliseconds(3000)));
  EXPECT_GE(std::chrono::steady_clock::now() - queued, std::chrono::milliseconds(100));

  // The counts reach the report at the 600th frame end.
  log.Clear();
  for (uint32_t frame = 2; frame <= 600; ++frame) {
    frame_end.frame = frame;
    Queue(r.ring, frame_end);
  }
  system.gate(nullptr);
  const std::vector<std::string> report = log.Texts("core", spdlog::level::info);
  const auto counts_line = [](int at_swap, int after_wait) {
    return "[cindral] renderer: frame 600: shown with the guest's swaps (D86): " +
           std::to_string(at_swap) + " at their swap, 0 before it (two newer frames waiting), " +
           std::to_string(after_wait) +
           " after waiting 100 ms for it; 0 skipped (a newer one's swap had executed too)";
  };
  bool found = false;
  for (const std::string& line : report) {
    found |= line == counts_line(1, 1) || (!swap_in_time && line == counts_line(0, 2));
  }
  EXPECT_TRUE(found) << ::testing::PrintToString(report);

  cindral::renderer::ReleaseAtExit();
  EXPECT_FALSE(r.device);
}

}  // namespace
