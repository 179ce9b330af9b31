// The guest memory, kernel and clock the game fixes run on in these tests:
// the title's fix data seeded, the fixes' clock under the test's control, and
// every option of the fixes back at its default after each test.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>

#include "../support/log_lines.h"
#include "duv/cvar.h"
#include "duv/duv_app.h"
#include "duv/kernel.h"
#include "duv/logging.h"
#include "duv/memory.h"
#include "duv/runtime_options.h"
#include "fix_sites.h"
#include "framerate/framerate.h"
#include "guest_layout.h"
#include "players/players.h"
#include "quit_prompt/quit_prompt.h"
#include "widescreen/widescreen.h"

namespace game_fixes_test {

namespace fix = tamba::image::fix;

// The time in nanoseconds that the fixes see. It moves only when a test or SetRate adds to it, so
// limits such as 250 ms can be met exactly.
inline int64_t g_now = 0;
inline int64_t TestClock() {
  return g_now;
}

inline constexpr int64_t kMs = 1'000'000;
inline constexpr int64_t kSecond = 1'000'000'000;

// Lines logged while a test runs, as "level|text".
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    test_support::SetLinePattern(*sink_, "%l|%v");
    duv::AddSink(sink_);
    // Debug lines would otherwise be dropped before they reach the sink. The old level is kept and
    // put back by the destructor.
    if (auto* core = duv::CoreLog()) {
      level_ = core->level();
      core->set_level(spdlog::level::debug);
    }
  }
  ~LogCapture() {
    // The logger has to let go of the sink before the members die, or later log lines would still
    // go to this capture.
    duv::RemoveSink(sink_);
    if (auto* core = duv::CoreLog()) core->set_level(level_);
  }
  std::string text() {
    sink_->flush();
    return out_.str();
  }
  // How often `line` was logged (whole lines).
  int Count(const std::string& line) {
    // The search includes the line break, and a hit counts only at the start of the text or right
    // after another break. A line that merely ends in the wanted text is therefore not counted.
    const std::string all = text();
    int count = 0;
    for (size_t at = all.find(line + "\n"); at != std::string::npos;
         at = all.find(line + "\n", at + 1)) {
      if (at == 0 || all[at - 1] == '\n') ++count;
    }
    return count;
  }

 private:
  // Declared before the sink, which holds a reference to this stream: it must be built first and
  // destroyed last.
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  spdlog::level::level_enum level_ = spdlog::level::info;
};

inline constexpr uint32_t kDevice = tamba::image::Virtual(tamba::image::kDevicePhysical);
inline constexpr uint32_t kScratch = 0x40000000;  // guest data of the cases

class FixTest : public testing::Test {
 protected:
  // An option that a test changes has to be listed here, or its value leaks into the tests that
  // follow.
  static constexpr const char* kOptions[] = {
      "vsync",
      "video_mode_refresh_rate",
      "tamba_frame_rate_fix",
      "tamba_timer_fix",
      "tamba_fx_bloom",
      "tamba_fx_depth_of_field",
      "tamba_fx_grain",
      "tamba_fx_color",
      "tamba_fx_vignette",
      "tamba_menu_bars",
      "tamba_ultrawide",
      "tamba_ultrawide_hud",
      "tamba_ultrawide_overlays",
      "tamba_profile_follows_press",
      "tamba_kind_follows_controller",
      "tamba_wait_sleep_us",
      "tamba_wait_spin_us",
      "tamba_job_wake_one",
      "tamba_wait_smart",
  };

  void SetUp() override {
    // The runtime's video options live in its option table.
    (void)duv::cvar::FLAGS_vsync_storage_();
    memory = duv::memory::Memory::Create();
    ASSERT_NE(memory, nullptr);
    kernel = std::make_unique<duv::system::KernelState>(memory.get());
    base = memory->virtual_membase();
    ppc_store<uint32_t>(base, tamba::image::kDevicePointerAddress, kDevice);
    ppc_store<uint32_t>(base, kDevice + tamba::image::device::kCommandBufferWrite,
                        tamba::image::Virtual(tamba::image::kCommandBufferPhysical) - 4);
    ppc_store<uint32_t>(base, kDevice + tamba::image::device::kSegmentStart,
                        tamba::image::Virtual(tamba::image::kCommandBufferPhysical));
    fix::SeedFixData(base);
    ctx = std::make_unique<PPCContext>();
    // An option that is missing or renamed stops the test here; TearDown would skip it silently.
    for (const char* name : kOptions) {
      auto entry = duv::cvar::GetFlagByName(name);
      ASSERT_TRUE(entry) << name;
    }
    // A start far from 0 makes a time stamp still at 0 count as 1000 seconds old, not as fresh.
    g_now = 1000 * kSecond;
    tamba::SetFixClockForTesting(&TestClock);
    tamba::ResetFrameRateStateForTesting();
    tamba::ResetWidescreenForTesting();
    tamba::ResetQuitPromptForTesting();
    tamba::ResetPressWindowForTesting();
  }

  void TearDown() override {
    // GoogleTest runs this even after a failed assertion in SetUp, so each option is looked up
    // again and a missing one is passed over.
    for (const char* name : kOptions) {
      if (auto entry = duv::cvar::GetFlagByName(name))
        duv::cvar::SetFlagByName(name, entry->default_text);
    }
    tamba::SetFixClockForTesting(nullptr);
    tamba::ResetFrameRateStateForTesting();
    tamba::ResetWidescreenForTesting();
    // The kernel was given a raw pointer to the memory, so it goes first.
    kernel.reset();
  }

  // The vertical blank at `hz` (vsync on); the rate is read anew.
  void SetRate(double hz) {
    ASSERT_TRUE(duv::cvar::SetFlagByName("vsync", "true"));
    ASSERT_TRUE(duv::cvar::SetFlagByName("video_mode_refresh_rate", std::to_string(hz)));
    // The jump in time is what gets the new rate read; without it the former rate could still be
    // in use.
    g_now += 2 * kSecond;
  }
  void Set(const char* name, const char* value) {
    // A failed ASSERT here leaves only this helper; the test is marked as failed but runs on.
    ASSERT_TRUE(duv::cvar::SetFlagByName(name, value)) << name << " = " << value;
  }

  uint32_t Word(uint32_t address) { return ppc_load<uint32_t>(base, address); }
  void SetWord(uint32_t address, uint32_t value) { ppc_store<uint32_t>(base, address, value); }
  float Float(uint32_t address) { return std::bit_cast<float>(Word(address)); }
  // Floats go through the same word access as integers, bit for bit, so both share one byte order
  // in guest memory.
  void SetFloat(uint32_t address, float value) { SetWord(address, std::bit_cast<uint32_t>(value)); }

  std::unique_ptr<duv::memory::Memory> memory;
  std::unique_ptr<duv::system::KernelState> kernel;
  // Points into the block owned by memory and is valid only as long as that lives.
  uint8_t* base = nullptr;
  std::unique_ptr<PPCContext> ctx;
};

}  // namespace game_fixes_test
