// The UI kit's per-frame costs: pages measure and draw their text on every
// frame without caching, so these run at the drawing rate.
#include <benchmark/benchmark.h>

#include <string>

#include <imgui.h>

#include "launcher/shell/ui_text.h"
#include "launcher/shell/ui_widgets.h"

namespace launcher {
namespace {

// A headless ImGui frame with the kit's fonts baked at the sizes used.
class Frame {
 public:
  Frame() {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(1200, 760);
    LoadFonts();
    Begin();
  }
  ~Frame() {
    End();
    ImGui::DestroyContext();
  }
  // A frame in which the style's size is already baked.
  explicit Frame(const TextStyle& style) : Frame() {
    MeasureText(style, "warm up");
    Restart();
  }
  void Restart() {
    End();
    BakeRequestedFonts();
    Begin();
  }

 private:
  static void Begin() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 760));
    ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
  }
  static void End() {
    ImGui::End();
    ImGui::EndFrame();
  }
};

const std::string kDescription =
    "Play the whole setlist with your band, earn achievements and keep your settings between "
    "sessions. Caf\xc3\xa9 lights, stra\xc3\x9f"
    "e noise and a crowd that sings along.";

void BM_MeasureText(benchmark::State& state) {
  const TextStyle style{kSourceSansRegular, 16.0f, 0.0f};
  Frame frame(style);
  for (auto _ : state)
    benchmark::DoNotOptimize(MeasureText(style, "Settings and profiles"));
}
BENCHMARK(BM_MeasureText);

void BM_EllipsizeLongTitle(benchmark::State& state) {
  const TextStyle style{kSourceSansSemiBold, 15.0f, 0.0f};
  Frame frame(style);
  for (auto _ : state)
    benchmark::DoNotOptimize(Ellipsize(style, kDescription, 240.0f));
}
BENCHMARK(BM_EllipsizeLongTitle);

void BM_WrapParagraph(benchmark::State& state) {
  const TextStyle style{kSourceSansRegular, 14.0f, 0.0f};
  Frame frame(style);
  for (auto _ : state)
    benchmark::DoNotOptimize(WrapText(style, kDescription, 360.0f));
}
BENCHMARK(BM_WrapParagraph);

void BM_DrawLetterSpacedTitle(benchmark::State& state) {
  const TextStyle style{kOswaldBold, 26.0f, 0.08f};
  Frame frame(style);
  int drawn = 0;
  for (auto _ : state) {
    DrawText(style, ImVec2(24, 24), colour::kTextPrimary, "ACHIEVEMENTS AND PROFILES");
    if (++drawn == 1000) {  // keep the draw list from growing without end
      frame.Restart();
      drawn = 0;
    }
  }
}
BENCHMARK(BM_DrawLetterSpacedTitle);

void BM_RebakeAtNewScale(benchmark::State& state) {
  Frame frame;
  int step = 0;
  for (auto _ : state) {
    // A scale not seen for more than 120 frames: every size is baked anew.
    SetUiScale(1.0f + 0.01f * static_cast<float>(++step % 300));
    for (int font = 0; font < 7; ++font)
      MeasureText({font, 16.0f, 0.0f}, "x");
    frame.Restart();
  }
  SetUiScale(1.0f);
}
BENCHMARK(BM_RebakeAtNewScale)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace launcher
