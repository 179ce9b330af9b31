// What the Controls page recomputes every frame it is drawn: the shown text
// of every key slot, a controller's assignment from its two remap texts,
// and one meter step over a full read of recorded samples.  A frame at 60
// per second has 16.7 ms; these should take a small part of it.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "launcher/controls/button_remap.h"
#include "launcher/controls/controller_settings.h"
#include "launcher/controls/key_binds.h"

namespace {

using namespace launcher;

std::string NoLayout(int) {
  return "";
}

// Both slots of the 24 default binds, as the keyboard section shows them.
void BM_KeySlotTexts(benchmark::State& state) {
  const std::array<const char*, 24> binds = {"",           "",
                                             "",           "",
                                             "",           "",
                                             "",           "",
                                             "Right",      "",
                                             "D",          "F",
                                             "K",          "J",
                                             "L",          "3",
                                             "Q,I",        "E,O",
                                             "Up",         "Down",
                                             "Shift+Left", "Shift+Right",
                                             "Return,X",   "Space,Backspace"};
  const LauncherTexts& texts = TextsForLanguage(kLanguageEnglish);
  for (auto _ : state) {
    for (const char* bind : binds) {
      const std::vector<std::string> alternatives = SplitKeyList(bind);
      for (size_t slot = 0; slot < 2 && slot < alternatives.size(); ++slot)
        benchmark::DoNotOptimize(KeyDisplayText(alternatives[slot], texts, NoLayout));
    }
  }
}
BENCHMARK(BM_KeySlotTexts);

// A controller's assignment from a type entry and a device text of many
// controllers, as the controller card derives it each frame.
void BM_EffectiveAssignment(benchmark::State& state) {
  const std::string remap = "*:start=back|start;ps4:a=east,b=south";
  std::string devices;
  for (int i = 0; i < state.range(0); ++i) {
    if (!devices.empty()) devices += ';';
    devices += "0300" + std::to_string(100000 + i) + "0000:a=north,y=south|paddle1";
  }
  devices += ";me:b=west,x=east|paddle3";
  ButtonMasks masks;
  for (auto _ : state) {
    EffectiveButtonMasks(masks, remap, devices, "ps4", "me");
    benchmark::DoNotOptimize(masks);
  }
}
BENCHMARK(BM_EffectiveAssignment)->Arg(1)->Arg(16);

// One read of 8192 bytes of stereo samples into the meter's peak.
void BM_MeterRead(benchmark::State& state) {
  std::vector<int16_t> samples(4096);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PeakOfFrames(samples, 2, 0, 0.5f, 0.0f));
  }
  state.SetBytesProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_MeterRead);

}  // namespace

BENCHMARK_MAIN();
