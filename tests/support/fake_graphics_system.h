// The tests' one graphics system (the GPU plug-in's interface): each
// operation answers as the test switches it, as a plug-in built without
// some of them would; tests that need more derive from it.
#pragma once

#include <cstring>

#include "duv/graphics_system.h"

namespace test_support {

class FakeGraphicsSystem : public duv::system::IGraphicsSystem {
 public:
  uint32_t SetupPresentation(duv::ui::WindowedAppContext*) override { return 0; }
  uint32_t Setup(const duv::system::GraphicsServices&) override { return setup_status; }
  void Shutdown() override {}
  void InitializeShaderStorage(const std::filesystem::path&, uint32_t, bool) override {}
  duv::ui::Presenter* GetPresenter() override { return presenter; }
  bool SetDrawObserver(duv::system::DrawObserver, void*) override { return false; }
  bool SetHostRendering(bool on) override {
    host_rendering = on;
    return can_turn_off_host_rendering;
  }
  bool SetSampleCountSource(duv::system::SampleCountSource, void*) override {
    return takes_sample_counts;
  }
  bool SetSignalGate(duv::system::SignalGate callback, void*) override {
    if (has_signal_gate && callback) gate = callback;
    return has_signal_gate;
  }
  bool SwapCounts(uint64_t& i, uint64_t& e) override {
    i = issued;
    e = executed;
    return counts_swaps;
  }
  void SetSwapCallback(duv::system::SwapCallback callback, void*) override {
    swap_callback = callback;
  }
  bool ReadGammaRamp(duv::system::GammaRampReport& out) override {
    ++ramp_reads;
    if (!reports_gamma) return false;
    out = ramp;
    return true;
  }
  void InitializeRingBuffer(uint32_t, uint32_t) override {}
  void EnableReadPointerWriteBack(uint32_t) override {}
  uint32_t ReadRegister(uint32_t) override { return 0; }
  void WriteRegister(uint32_t, uint32_t) override {}
  void WaitUntilIdle() override {}

  uint32_t setup_status = 0;  // what Setup returns: 0 for success
  duv::ui::Presenter* presenter = nullptr;
  bool can_turn_off_host_rendering = true, host_rendering = true;
  bool has_signal_gate = true, counts_swaps = true, reports_gamma = true;
  bool takes_sample_counts = false;  // the occlusion queries' sample counts
  uint64_t issued = 0, executed = 0;
  duv::system::SignalGate gate = nullptr;
  duv::system::SwapCallback swap_callback = nullptr;
  duv::system::GammaRampReport ramp{};
  int ramp_reads = 0;
};

}  // namespace test_support
