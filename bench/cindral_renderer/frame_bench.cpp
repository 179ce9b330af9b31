// Frames per second on one window: a bare clear-and-present loop on the
// device layer (what this machine can present at all), then the renderer
// executing the stand-in title's frame (clear, resolve, present through the
// display gamma, frame end).  Needs a display and a Vulkan device.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "blit/blitter.h"
#include "cindral/profile.h"
#include "cindral/renderer_startup.h"
#include "duv/app_context.h"
#include "duv/window.h"
#include "fake_graphics_system.h"
#include "gfx/swap_chain.h"
#include "image.h"
#include "renderer/options.h"
#include "renderer/renderer.h"
#include "startup/startup.h"
#include "test_files.h"

namespace {

using cindral::Command;
using cindral::CommandKind;

struct Shared {
  duv::ui::SDLWindowedAppContext app;
  std::unique_ptr<duv::ui::Window> window;
  cindral_test::FakeGraphicsSystem system;
  bool renderer_started = false;
};

Shared& Get() {
  static Shared shared;
  return shared;
}

bool OpenWindow() {
  Shared& s = Get();
  if (s.window) return true;
  if (!std::getenv("DISPLAY") || !s.app.Initialize()) return false;
  s.window = duv::ui::Window::Create(s.app, "cindral renderer bench");
  if (!s.window) return false;
  s.window->SetDesiredLogicalSize(1280, 720);
  return s.window->Open();
}

void BM_BareClearAndPresent(benchmark::State& state) {
  if (!OpenWindow()) return state.SkipWithError("no display");
  gfx::DeviceCreateInfo info;
  info.surface = true;
  std::string why;
  std::unique_ptr<gfx::Device> device = gfx::Device::Create(info, &why);
  if (!device) return state.SkipWithError("no Vulkan device");
  gfx::NativeWindow native;
  native.sdl = Get().window->sdl_window();
  std::unique_ptr<gfx::SwapChain> chain =
      device->CreateSwapChain(native, gfx::TextureFormat::RGBA8_UNORM, 3);
  if (!chain) return state.SkipWithError("no swap chain");
  gfx::Context& context = device->ImmediateContext();
  const float color[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  for (auto _ : state) {
    gfx::TextureView* back = chain->CurrentBackBufferRTV();
    if (back) context.ClearRenderTarget(*back, color);
    chain->Present();
  }
  device->IdleGPU();
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  chain.reset();
}

// The same window with the passes the renderer's frame runs, drawn directly:
// a clear, a copy, a second copy standing for the gamma pass and a filtered
// blit into the back buffer.  The renderer's own cost is what it adds to this.
void BM_BarePassesAndPresent(benchmark::State& state) {
  if (!OpenWindow()) return state.SkipWithError("no display");
  gfx::DeviceCreateInfo info;
  info.surface = true;
  std::string why;
  std::unique_ptr<gfx::Device> device = gfx::Device::Create(info, &why);
  if (!device) return state.SkipWithError("no Vulkan device");
  gfx::NativeWindow native;
  native.sdl = Get().window->sdl_window();
  std::unique_ptr<gfx::SwapChain> chain =
      device->CreateSwapChain(native, gfx::TextureFormat::RGBA8_UNORM, 3);
  cindral::Blitter blitter;
  if (!chain || !blitter.Initialize(*device)) return state.SkipWithError("no swap chain");
  gfx::TextureDesc desc;
  desc.width = 1280;
  desc.height = 720;
  desc.format = gfx::TextureFormat::RGBA8_UNORM;
  desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
  desc.name = "bench scene";
  std::shared_ptr<gfx::Texture> scene = device->CreateTexture(desc);
  desc.name = "bench resolved";
  std::shared_ptr<gfx::Texture> resolved = device->CreateTexture(desc);
  desc.name = "bench corrected";
  desc.format = gfx::TextureFormat::RGBA16_FLOAT;
  std::shared_ptr<gfx::Texture> corrected = device->CreateTexture(desc);
  gfx::Context& context = device->ImmediateContext();
  const float color[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  const cindral::BlitRect whole{0, 0, 1280, 720};
  const cindral::BlitOrigin source{0, 0, 1280, 720};
  auto rtv = [](gfx::Texture& t) { return t.GetDefaultView(gfx::ViewType::RenderTarget); };
  auto srv = [](gfx::Texture& t) { return t.GetDefaultView(gfx::ViewType::ShaderResource); };
  for (auto _ : state) {
    context.ClearRenderTarget(*rtv(*scene), color);
    blitter.Blit(context, srv(*scene), cindral::BlitKind::kColor, source, rtv(*resolved), whole,
                 {});
    blitter.Blit(context, srv(*resolved), cindral::BlitKind::kColor, source, rtv(*corrected), whole,
                 {});
    if (gfx::TextureView* back = chain->CurrentBackBufferRTV()) {
      const float black[4] = {0, 0, 0, 1};
      context.ClearRenderTarget(*back, black);
      blitter.Blit(context, srv(*corrected), cindral::BlitKind::kScaled, source, back, whole, {});
    }
    chain->Present();
  }
  device->IdleGPU();
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  chain.reset();
}

cindral::Profile BenchProfile() {
  cindral::Profile p{};
  p.title = "renderer bench";
  p.xdk_version = "0";
  p.device = {0x10, 0x18, 0x20, 32, 0x30, 0x100, 0x200, 0x300, 0x400};
  p.layout = {0x20, 24, 28, 36, 18, 14, 3, 15, 0x20, 0x24};
  p.scene_width = 1280;
  p.scene_height = 720;
  p.scene_resolve_return = 0x82000000;
  return p;
}

void BM_RendererTitleFrame(benchmark::State& state) {
  if (!OpenWindow()) return state.SkipWithError("no display");
  Shared& s = Get();
  if (!s.renderer_started) {
    static const cindral::Profile profile = BenchProfile();
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t v = i * 1023 / 255;
      s.system.ramp.table[i] = (v << 20) | (v << 10) | v;
    }
    cindral::options::Cindral() = true;
    cindral::options::CindralThread() = false;
    s.renderer_started = cindral::renderer::Initialize(profile, &s.system, s.window.get(), {});
  }
  if (!s.renderer_started) return state.SkipWithError("the renderer did not start");
  cindral::GuestSurface surface;
  surface.address = 0x40001000;
  surface.surface_info = 1280;
  surface.width = 1280;
  surface.height = 720;
  const std::array<uint32_t, 6> fetch = {
      40u << 22, 0x01000000u | 6, 1279u | (719u << 13), 0x688u << 1, 0, 1u << 9};
  Command clear, resolve, present, frame_end;
  clear.kind = CommandKind::kClear;
  clear.arguments[1] = 1;
  clear.surfaces[0] = surface;
  clear.has_color = true;
  const float color[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  std::memcpy(clear.color.data(), color, sizeof(color));
  resolve.kind = CommandKind::kResolve;
  resolve.surfaces[0] = surface;
  resolve.has_texture = true;
  resolve.texture_fetch = fetch;
  present.kind = CommandKind::kPresent;
  present.has_texture = true;
  present.texture_fetch = fetch;
  frame_end.kind = CommandKind::kFrameEnd;
  uint32_t frame = 0;
  for (auto _ : state) {
    Command c = clear;
    cindral::renderer::ExecuteCommand(c);
    c = resolve;
    cindral::renderer::ExecuteCommand(c);
    c = present;
    cindral::renderer::ExecuteCommand(c);
    c = frame_end;
    c.frame = ++frame;
    cindral::renderer::ExecuteCommand(c);
  }
  cindral::renderer::Globals().device->RenderDevice()->IdleGPU();
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The game program with the stand-in title, on the renderer inside the
// game's calls: the seconds of 600 frames less those of 60 give the frame
// rate without the program's start and end.
double RunProgram(const std::filesystem::path& folder, int frames) {
  const std::string command =
      "cd '" + folder.string() + "' && env BRAKMOOR_FORGE_DIR=store " +
      "XDG_DATA_HOME=data HOME=. ./corvane --title_frames=" + std::to_string(frames) +
      " --cindral=true --cindral_thread=false "
      "--cindral_present_mode=immediate > run.log 2>&1";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return status == 0 ? seconds : -1.0;
}

// The game program with the stand-in title in a folder of its own; empty
// when it is not built.
std::filesystem::path InstallProgram() {
  const std::filesystem::path bin =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("cindral_program_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder / "assets");
  for (const char* name : {"corvane", "libduvgpu-xenos.so"}) {
    std::error_code error;
    std::filesystem::copy_file(bin / name, folder / name,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) return {};
  }
  tamba::testing::WriteBytes(
      folder / "assets" / "default.xex",
      tamba::testing::MakeExecutable(tamba::image::kEntryAddress, 0x3C710D2E,
                                     tamba::ExpectedExecutableCrc32().value_or(0)));
  return folder;
}

void BM_ProgramTitleFrames(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("no display");
  const std::filesystem::path folder = InstallProgram();
  if (folder.empty()) return state.SkipWithError("the game program is not built");
  double frames = 0, seconds = 0;
  for (auto _ : state) {
    const double many = RunProgram(folder, 600), few = RunProgram(folder, 60);
    if (many < 0 || few < 0 || many <= few) {
      state.SkipWithError("the game program failed");
      break;
    }
    state.SetIterationTime((many - few) / 540.0);
    frames += 540;
    seconds += many - few;
  }
  if (seconds > 0) state.counters["fps"] = frames / seconds;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// Seconds from starting the game program to its first frame on the window
// (the renderer's report of frame 1, written after the present), and of
// them those from the Vulkan device's start to that frame: the renderer's
// own start-up. Medians of the runs.
void BM_ProgramStartToFirstFrame(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) return state.SkipWithError("no display");
  const std::filesystem::path folder = InstallProgram();
  if (folder.empty()) return state.SkipWithError("the game program is not built");
  const std::string command = "cd '" + folder.string() +
                              "' && exec env BRAKMOOR_FORGE_DIR=store XDG_DATA_HOME=data HOME=. "
                              "./corvane --title_frames=1 --cindral=true --cindral_thread=false "
                              "--cindral_present_mode=immediate 2>&1";
  std::vector<double> to_frame, renderer;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    FILE* out = popen(command.c_str(), "r");
    if (!out) return state.SkipWithError("cannot start the game program");
    auto since = [&start] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double device = -1, frame = -1;
    char line[4096];
    while (std::fgets(line, sizeof line, out)) {
      if (device < 0 && std::strstr(line, "[cindral] Vulkan device on")) device = since();
      if (frame < 0 && std::strstr(line, "[cindral] renderer: frame 1:")) frame = since();
    }
    const int status = pclose(out);
    if (status != 0 || device < 0 || frame < 0) {
      state.SkipWithError("the game program failed");
      break;
    }
    state.SetIterationTime(frame);
    to_frame.push_back(frame);
    renderer.push_back(frame - device);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (to_frame.empty()) return;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["to_first_frame_s"] = median(to_frame);
  state.counters["renderer_start_s"] = median(renderer);
  state.counters["goal_s"] = 0.3;
}

BENCHMARK(BM_BareClearAndPresent)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_BarePassesAndPresent)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_RendererTitleFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_ProgramTitleFrames)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_ProgramStartToFirstFrame)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The swap chain goes while its window and display are still there.
  cindral::renderer::ReleaseAtExit();
  return 0;
}
