// Rasterising is the expensive step of the kit's pictures (once per key and
// size); drawing a cached picture is a map lookup.
#include <benchmark/benchmark.h>

#include "launcher/shell/icons.h"
#include "launcher/shell/ui_text.h"

namespace {

void BM_RasterizeIcon(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  // The document is built once before the timed loop, so only rasterising it is measured.
  const std::string document =
      launcher::IconDocument(launcher::IconElements(launcher::Icon::kGuitar), 2.0f, false);
  for (auto _ : state) {
    // The scale is the size over 24, the same units the 24-pixel run below draws at scale 1: size
    // 16 gives about 0.67, size 96 gives 4.
    benchmark::DoNotOptimize(
        launcher::RasterizeSvgPixels(document, size, size, static_cast<float>(size) / 24.0f, 0, 0));
  }
}
BENCHMARK(BM_RasterizeIcon)->Arg(16)->Arg(24)->Arg(48)->Arg(96);

void BM_RasterizeAllIcons(benchmark::State& state) {
  std::vector<std::string> documents;
  // Icon values are cast from 1 up to and including kIconCount; 0 is left out.
  for (int n = 1; n <= launcher::kIconCount; ++n) {
    documents.push_back(launcher::IconDocument(
        launcher::IconElements(static_cast<launcher::Icon>(n)), 2.0f, false));
  }
  for (auto _ : state) {
    for (const std::string& document : documents) {
      benchmark::DoNotOptimize(launcher::RasterizeSvgPixels(document, 24, 24, 1.0f, 0, 0));
    }
  }
}
BENCHMARK(BM_RasterizeAllIcons)->Unit(benchmark::kMillisecond);

// The header art at a window's size, the largest picture.
void BM_RasterizeHeaderArt(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  // Placement depends only on the window's size, so it is worked out once per argument pair,
  // outside the timing.
  const launcher::ArtPlacement place =
      launcher::PlaceArt(ImVec2(1280, 760), width, height, ImVec2(0.5f, 0.2f));
  for (auto _ : state) {
    benchmark::DoNotOptimize(launcher::RasterizeSvgPixels(
        launcher::HeaderArtSvg(), width, height, place.scale, place.offset_x, place.offset_y));
  }
}
BENCHMARK(BM_RasterizeHeaderArt)
    ->Args({1200, 760})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);

// A cache hit: what every icon costs per frame once rasterised.
void BM_DrawCachedIcon(benchmark::State& state) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // NewFrame asserts on a negative display size, ImGui's default, so a size is set first.
  io.DisplaySize = ImVec2(800, 600);
  unsigned char* pixels = nullptr;
  int w = 0;
  int h = 0;
  // Called for its side effect of building the font atlas, which has to happen before NewFrame;
  // the pixels are not used.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  ImGui::NewFrame();
  ImGui::Begin("bench");
  // This untimed draw takes the cache miss; the loop repeats the same arguments, so it times hits
  // only.
  launcher::DrawIcon(launcher::Icon::kTrophy, ImVec2(10, 10), 20, 0xffffffff, 2.0f, false);
  for (auto _ : state) {
    launcher::DrawIcon(launcher::Icon::kTrophy, ImVec2(10, 10), 20, 0xffffffff, 2.0f, false);
  }
  ImGui::End();
  // The frame is closed without Render, since no draw data is needed.
  ImGui::EndFrame();
  // The library may call this function several times to settle the iteration count, so each call
  // destroys the context it created.
  ImGui::DestroyContext();
  launcher::ClearUiCaches();
}
BENCHMARK(BM_DrawCachedIcon);

}  // namespace
