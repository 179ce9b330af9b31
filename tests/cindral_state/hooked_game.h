// The hooks with the renderer's capture on, over a fake guest device, with an
// unthreaded command ring that records every command the capture queues.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <initializer_list>
#include <vector>

#include "../support/fake_graphics_system.h"
#include "cindral/cindral.h"
#include "cindral/d3d_calls.h"
#include "cindral/hooks.h"
#include "fake_device.h"
#include "renderer/capture.h"
#include "renderer/command_ring.h"

namespace cindral::testing {

// Counts swaps as a test says (`issued`); nothing else.
struct SwapCountingGraphicsSystem : test_support::FakeGraphicsSystem {
  SwapCountingGraphicsSystem() {
    has_signal_gate = false;
    reports_gamma = false;
  }
};

class HookedGame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(space_.base(), nullptr);
    ASSERT_TRUE(ring_.Start(
        false, [this](Command& c) { commands_.push_back(c); }, nullptr));
    StartCapture(false, false);
  }
  void TearDown() override {
    renderer::SetUpCapture({});
    StartHooks(profile_, false, false, false);
  }

  void StartCapture(bool queries_measured, bool present_with_swaps) {
    StartHooks(profile_, false, false, true);
    renderer::CaptureSetup setup;
    setup.profile = &profile_;
    setup.ring = &ring_;
    setup.graphics_system = &graphics_;
    setup.queries_measured = queries_measured;
    setup.present_with_swaps = present_with_swaps;
    renderer::SetUpCapture(setup);
  }

  uint8_t* base() { return space_.Host(0); }

  // One hooked call: the before hook, `body` standing for the translated
  // function, the after hook.  r3 is the device unless `args` says otherwise.
  template <std::invocable Body>
  void Call(D3DCall kind, std::initializer_list<uint32_t> args, Body&& body) {
    ctx_.r3 = device_.address();
    uint32_t i = 0;
    for (uint32_t a : args) {
      if (i == 0) {
        ctx_.r3 = a;
      } else {
        ctx_.r4_r31[i - 1] = a;
      }
      ++i;
    }
    BeforeD3DCall(static_cast<uint8_t>(kind), ctx_, base());
    body();
    AfterD3DCall(static_cast<uint8_t>(kind), ctx_, base());
  }
  void Call(D3DCall kind, std::initializer_list<uint32_t> args = {},
            const std::vector<uint32_t>& packets = {}) {
    Call(kind, args, [&] {
      if (!packets.empty()) device_.Emit(packets);
    });
  }
  // A call with the device in r3 and the packets it writes.
  void DeviceCall(D3DCall kind, const std::vector<uint32_t>& packets) {
    Call(kind, {device_.address()}, packets);
  }

  std::vector<CommandKind> Kinds() const {
    std::vector<CommandKind> kinds;
    for (const Command& c : commands_)
      kinds.push_back(c.kind);
    return kinds;
  }

  // A guest surface object of `width` x `height` at `address`.
  void PutSurface(uint32_t address, uint32_t width, uint32_t height, uint32_t target_info) {
    space_.Put(address + profile_.layout.surface_info_word, {0x500});
    space_.Put(address + profile_.layout.target_info_word, {target_info});
    space_.Put(address + profile_.layout.size_word, {((width - 1) << 18) | ((height - 1) << 3)});
  }

  Profile profile_ = TestProfile();
  GuestSpace space_;
  FakeDevice device_{space_, profile_};
  SwapCountingGraphicsSystem graphics_;
  CommandRing ring_;
  std::vector<Command> commands_;
  PPCContext ctx_{};
};

}  // namespace cindral::testing
