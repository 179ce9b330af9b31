// A program that ends while the renderer's thread executes and presents
// frames, for the exit test: the renderer runs on its own thread and shows
// frames with the guest's swaps, in a window on the display it is given,
// while a producer thread queues frames and executes their swaps.
//
// It talks to the test over its standard streams, one line each way: it
// writes "presenting" once frames reach the window and waits for a line;
// then it ends as its argument says, writes "shutdown: ended" or
// "shutdown: let go" with what the renderer's shutdown reported, and ends
// through std::exit(7).
//   running: the producer goes on queueing frames while the renderer stops.
//   held:    the producer stops, the test stops the X server before its
//            line, and one more frame is queued: the renderer's idle step
//            is held inside its present when the shutdown comes, with every
//            command executed.
// The renderer's exit handler either releases everything (status 7 through
// the normal end) or, while its thread still runs, ends the process at once
// with the same status.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "../support/fake_graphics_system.h"
#include "../support/renderer_fixtures.h"
#include "../support/wait.h"
#include "cindral/options.h"
#include "duv/app_context.h"
#include "duv/logging.h"
#include "duv/window.h"
#include "renderer/renderer.h"
#include "renderer/startup.h"

namespace {

using cindral::Command;
using cindral::CommandKind;

void Say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

// Whether the renderer's thread ("Cindral") waits inside a call to the X
// server (in poll), rather than for work (on its condition variable).
bool RendererThreadWaitsForTheServer() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "Cindral") continue;
    std::ifstream wchan(task.path() / "wchan");
    std::string where;
    std::getline(wchan, where);
    return where.find("poll") != std::string::npos;
  }
  return false;
}

void QueueFrame(cindral::renderer::Renderer& r, test_support::FakeGraphicsSystem& system,
                uint32_t frame, bool swap) {
  Command& present = r.ring.Acquire();
  present.kind = CommandKind::kPresent;
  present.swap_count = frame;
  r.ring.Submit();
  Command& end = r.ring.Acquire();
  end.kind = CommandKind::kFrameEnd;
  end.frame = frame;
  r.ring.Submit();
  if (swap) system.swap_callback(nullptr, frame);  // the command processor executed it
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "running" && mode != "held") return 1;
  duv::InitLoggingEarly();  // the renderer's lines on standard error
  duv::ui::SDLWindowedAppContext app;
  if (!app.Initialize()) return 2;
  std::unique_ptr<duv::ui::Window> window = duv::ui::Window::Create(app, "cindral exit test");
  if (!window || !window->Open()) return 3;
  test_support::FakeGraphicsSystem system;
  cindral::options::Cindral() = true;
  cindral::options::CindralThread() = true;
  cindral::options::CindralPresentWithSwaps() = true;
  static const cindral::Profile profile = test_support::RendererProfile("renderer exit test");
  if (!cindral::renderer::Initialize(profile, &system, window.get(), {})) return 4;
  cindral::renderer::Renderer& r = cindral::renderer::Globals();
  if (!r.ring.threaded() || !r.present.with_swaps || !system.swap_callback) return 5;

  // The game's side: frames queued as its producers do (the capture's mutex
  // is this thread's alone), with the command processor's signal after each.
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> queued{0};
  std::thread producer([&] {
    while (!stop.load()) {
      QueueFrame(r, system, queued.load() + 1, true);
      ++queued;
      system.gate(nullptr);
    }
  });
  if (!test_support::WaitFor([&] { return r.frame_end.frames_presented.load() >= 30; })) return 6;
  uint32_t frame = 0;
  if (mode == "held") {
    // Every frame executed and shown (or passed over): nothing is left in
    // the present queue for a later command to present.
    stop = true;
    producer.join();
    system.gate(nullptr);
    if (!test_support::WaitFor([&] { return r.present.queue.NextDue() == 0; })) return 7;
    frame = queued.load();
  }
  Say("presenting");
  std::string line;
  std::getline(std::cin, line);
  if (mode == "held") {
    // One more frame, executed before its swap: only the idle step presents
    // it, with nothing left queued (executed == written), and it is held
    // there by the stopped server.
    QueueFrame(r, system, ++frame, false);
    system.gate(nullptr);
    system.swap_callback(nullptr, frame);
    if (!test_support::WaitFor(RendererThreadWaitsForTheServer)) return 8;
  }

  // The frame's end: the game's threads stop queueing, the renderer stops.
  stop = true;
  const bool ended = cindral::renderer::Shutdown();
  Say(ended ? "shutdown: ended" : "shutdown: let go");
  if (producer.joinable()) {
    // With a let-go renderer thread the producer may be waiting for it
    // still: the process ends around it.
    if (ended) {
      producer.join();
    } else {
      producer.detach();
    }
  }
  // The window goes only when nothing presents into it any more, as in the
  // game program.
  if (ended) window.reset();
  std::exit(7);
}
