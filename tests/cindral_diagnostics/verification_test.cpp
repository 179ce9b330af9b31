// The draw verification's frames, its capture of calls and its admission of
// packets, driven by scripted frame sequences.
#include "diagnostics/verification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cindral::observer {
namespace {

using duv::system::ObservedDraw;

// The second number of an entry is a register index and the third a count. A captured draw packs
// the ranges back to back, so its render_state[0x10] holds register 0x2300, just after the 0x10
// registers from 0x2000.
constexpr RegisterRange kRanges[] = {{0x100, 0x2000, 0x10}, {0x200, 0x2300, 0x30}};

// The observer switch and the log, recorded.
struct Script {
  Verifier verifier;
  Settings settings;
  // The answer an install gets; a removal reports success whatever this says.
  bool observer_available = true;
  std::vector<std::string> switches;  // "install" / "remove", in order
  std::vector<std::string> info;
  std::vector<std::string> warnings;

  Script() { verifier.register_ranges = kRanges; }

  ObserverSwitch Switch() {
    // The lambda keeps a pointer to this Script, so it must not outlive it; the tests pass it as a
    // temporary for one call.
    return [this](bool install) {
      switches.push_back(install ? "install" : "remove");
      return install ? observer_available : true;
    };
  }
  LogLine Log() {
    return
        [this](bool warn, std::string_view line) { (warn ? warnings : info).emplace_back(line); };
  }
  void EndFrame(uint32_t frame) { OnFrameEnd(verifier, frame, settings, Switch(), Log()); }
  State state() { return verifier.data.state; }
  // Counts reports by their first line. The prefix leaves out the "capturing frames" line logged
  // at the start and the other lines of a report.
  size_t ReportLines() const {
    size_t n = 0;
    for (const std::string& line : info) {
      n += line.starts_with("[cindral] verify: frames ") ? 1 : 0;
    }
    return n;
  }
};

TEST(VerificationFrames, OneFrameFromTheKeyReportsEightFramesAfterIt) {
  Script s;
  for (uint32_t f = 1; f <= 9; ++f) {
    s.EndFrame(f);
  }
  EXPECT_EQ(s.state(), State::kIdle);
  EXPECT_TRUE(s.switches.empty());

  // A request is looked at when a frame ends, so the one set before the end of frame 10 captures
  // from frame 11, the first whole frame after it.
  s.verifier.request = true;
  s.EndFrame(10);
  EXPECT_EQ(s.state(), State::kCapturing);
  EXPECT_EQ(s.verifier.data.first_frame, 11u);
  EXPECT_EQ(s.verifier.data.last_frame, 11u);
  EXPECT_EQ(s.switches, std::vector<std::string>{"install"});
  ASSERT_EQ(s.info.size(), 1u);
  EXPECT_EQ(s.info[0], "[cindral] verify: capturing frames 11..11");

  s.EndFrame(11);
  EXPECT_EQ(s.state(), State::kWaiting);
  // The last captured frame is 11 and the report comes at the end of 11 + 8 = 19, so the seven
  // ends from 12 to 18 must leave the state waiting.
  for (uint32_t f = 12; f <= 18; ++f) {
    s.EndFrame(f);
    EXPECT_EQ(s.state(), State::kWaiting) << f;
  }
  EXPECT_EQ(s.ReportLines(), 0u);
  s.EndFrame(19);
  EXPECT_EQ(s.state(), State::kIdle);
  EXPECT_EQ(s.switches, (std::vector<std::string>{"install", "remove"}));
  EXPECT_EQ(s.ReportLines(), 1u);
  // rfind with position 0 tests for a prefix only. info[0] is the capturing line, so the report
  // begins at info[1]; it counts 0 calls because none was passed in.
  EXPECT_EQ(s.info[1].rfind("[cindral] verify: frames 11..11: CPU draw calls 0:", 0), 0u);
  EXPECT_EQ(s.info.back(), "[cindral] verify: shaders with memexport: none");
}

TEST(VerificationFrames, KeyPressedDuringAVerificationStartsTheNextOneFrameAfterTheReport) {
  Script s;
  s.settings.frames = 3;
  s.verifier.request = true;
  s.EndFrame(4);  // captures 5..7
  EXPECT_EQ(s.verifier.data.last_frame, 7u);
  s.EndFrame(5);
  s.verifier.request = true;  // while capturing
  s.EndFrame(6);
  s.EndFrame(7);
  EXPECT_EQ(s.state(), State::kWaiting);
  s.verifier.request = true;  // and again while waiting: still one request
  for (uint32_t f = 8; f <= 14; ++f) {
    s.EndFrame(f);
  }
  EXPECT_EQ(s.state(), State::kWaiting);
  EXPECT_TRUE(s.verifier.request);
  s.EndFrame(15);  // 7 + 8: the report
  EXPECT_EQ(s.state(), State::kIdle);
  EXPECT_EQ(s.ReportLines(), 1u);
  // The frame end that reports does not also start the next verification: the request stays set
  // until the end of frame 16, which clears it and captures 17..19.
  EXPECT_TRUE(s.verifier.request);
  s.EndFrame(16);
  EXPECT_EQ(s.state(), State::kCapturing);
  EXPECT_EQ(s.verifier.data.first_frame, 17u);
  EXPECT_EQ(s.verifier.data.last_frame, 19u);
  EXPECT_FALSE(s.verifier.request);
  EXPECT_EQ(s.switches, (std::vector<std::string>{"install", "remove", "install"}));
}

TEST(VerificationFrames, AutomaticStartAndFrameCount) {
  struct Case {
    int32_t at;
    int32_t frames;
    // One less than the frame asked for, since a capture starts at the end of the frame before: 7
    // with 4 frames starts after 6 and runs 7..10.
    uint32_t start_after;  // 0: never starts in frames 1..30
    uint32_t last;
  };
  const Case cases[] = {
      {5, 1, 4, 5},                 // starts at the end of frame 4, verifies frame 5
      {5, 0, 4, 5},                 // 0 frames: one
      {5, -3, 4, 5},                // negative: one
      {7, 4, 6, 10}, {1, 1, 0, 0},  // the first check is made for frame 2
      {0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    Script s;
    // Settings takes the frame count first and the start frame second, the reverse of Case.
    s.settings = {c.frames, c.at};
    uint32_t started = 0;
    // Stops at the first capturing state, so first_frame and last_frame are read before a later
    // frame end could change them.
    for (uint32_t f = 1; f <= 30 && started == 0; ++f) {
      s.EndFrame(f);
      if (s.state() == State::kCapturing) {
        started = f;
      }
    }
    EXPECT_EQ(started, c.start_after) << c.at << " " << c.frames;
    if (started != 0) {
      EXPECT_EQ(s.verifier.data.first_frame, static_cast<uint32_t>(c.at));
      EXPECT_EQ(s.verifier.data.last_frame, c.last);
    }
  }
}

TEST(VerificationFrames, WithoutADrawObserverItWarnsAndStaysIdle) {
  Script s;
  s.observer_available = false;
  s.verifier.request = true;
  s.EndFrame(3);
  EXPECT_EQ(s.state(), State::kIdle);
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_EQ(s.warnings[0],
            "[cindral] verify: the graphics system has no draw observer (SDK patch missing?)");
  // A failed install must not log the capturing line either.
  EXPECT_TRUE(s.info.empty());
  // Each attempt warns again.
  s.verifier.request = true;
  s.EndFrame(4);
  EXPECT_EQ(s.warnings.size(), 2u);
}

// Passing registers makes the call a draw; without them it is a clear, which has its range counted
// but records no draw. Only a pointer to the vector's data is stored, so the vector must outlive
// the capture's use of it.
CallCapture Call(uint32_t start, uint32_t end, const std::vector<uint32_t>* regs = nullptr) {
  CallCapture c;
  c.kind = regs != nullptr ? 0 : 8;  // DrawIndexedVertices, or Clear
  c.draws = regs != nullptr;
  c.command_start = start;
  c.command_end = end;
  c.registers = regs != nullptr ? regs->data() : nullptr;
  return c;
}

TEST(VerificationFrames, ProgramEndingMidCaptureDropsItWithoutAReport) {
  Script s;
  // Large enough for the highest register the tests check, 0x4927.
  std::vector<uint32_t> regs(0x5003);
  s.verifier.request = true;
  s.EndFrame(1);
  OnCall(s.verifier, Call(0x1000, 0x1100, &regs));
  ASSERT_EQ(s.verifier.data.draws.size(), 1u);

  Shutdown(s.verifier, s.Switch());
  EXPECT_EQ(s.switches, (std::vector<std::string>{"install", "remove"}));
  EXPECT_EQ(s.state(), State::kIdle);
  EXPECT_TRUE(s.verifier.data.draws.empty());
  EXPECT_EQ(s.ReportLines(), 0u);

  // Nothing afterwards is recorded, on either side.
  OnCall(s.verifier, Call(0x1100, 0x1200, &regs));
  // The address lies inside the dropped call's 0x1000..0x1100, so it would fit that call if the
  // capture were still held.
  ObservedDraw packet{0x1080, regs.data(), 0, 0, nullptr, nullptr, 0, 0};
  OnGpuDraw(s.verifier, packet);
  // Zero also shows that the shutdown cleared the count of the call made before it.
  EXPECT_EQ(s.verifier.data.calls_seen, 0u);
  EXPECT_EQ(s.verifier.data.packets_verified, 0u);

  // Ending while idle leaves the observer alone.
  Shutdown(s.verifier, s.Switch());
  EXPECT_EQ(s.switches.size(), 2u);
}

TEST(VerificationCapture, CallsOnlyWhileCapturing) {
  Script s;
  std::vector<uint32_t> regs(0x5003);
  OnCall(s.verifier, Call(0x1000, 0x1100, &regs));
  EXPECT_EQ(s.verifier.data.calls_seen, 0u);
  s.verifier.request = true;
  s.EndFrame(1);
  OnCall(s.verifier, Call(0x1000, 0x1100, &regs));
  s.EndFrame(2);  // waiting
  OnCall(s.verifier, Call(0x1100, 0x1200, &regs));
  EXPECT_EQ(s.verifier.data.calls_seen, 1u);
  EXPECT_EQ(s.verifier.data.draws.size(), 1u);
  // The frame being captured, not frame 1, whose end started the capture.
  EXPECT_EQ(s.verifier.data.draws.begin()->second->frame, 2u);
}

TEST(VerificationCapture, RangesWindowAndStatistics) {
  Script s;
  std::vector<uint32_t> regs(0x5003);
  s.verifier.request = true;
  s.EndFrame(1);
  CallCapture first = Call(0x900000, 0x900100);
  first.packets_not_fully_read = true;
  first.indirect_buffers = 2;
  first.loaded_constant_words = 11;  // two whole vec4s
  OnCall(s.verifier, first);
  OnCall(s.verifier, Call(0x900100, 0x900200, &regs));  // joins the range
  // The gap is 0x910200 - 0x900200 = 0x10000; exactly 64 KiB is already too far to join.
  OnCall(s.verifier, Call(0x910200, 0x910300));         // 64 KiB after: a new range
  OnCall(s.verifier, Call(0x920000, 0x940000));         // longer than 64 KiB
  OnCall(s.verifier, Call(0x950000, 0x3000));           // wrapped, end below 16 KiB
  const Verification& v = s.verifier.data;
  ASSERT_EQ(v.ranges.size(), 4u);
  EXPECT_EQ(v.ranges[0].low, 0x900000u);
  EXPECT_EQ(v.ranges[0].high, 0x900200u);
  EXPECT_EQ(v.ranges[1].low, 0x910200u);
  // Of a call longer than 64 KiB only the last 16 KiB count: 0x940000 - 0x4000 = 0x93C000. That
  // start is also too far from 0x910300 to join, though the call's own start at 0x920000 is not.
  EXPECT_EQ(v.ranges[2].low, 0x93C000u);
  EXPECT_EQ(v.ranges[2].high, 0x940000u);
  // A wrapped call is also taken as the 16 KiB before its end, stopped at 0 because 0x3000 is less
  // than 0x4000.
  EXPECT_EQ(v.ranges[3].low, 0u);
  EXPECT_EQ(v.ranges[3].high, 0x3000u);
  EXPECT_EQ(v.window_low, 0u);
  // The window reaches 8 MiB past the highest range end.
  EXPECT_EQ(v.window_high, 0x940000u + 0x800000u);
  // Spans stay one per call even where two calls share a range, hence five spans in four ranges.
  EXPECT_EQ(v.spans.size(), 5u);
  EXPECT_EQ(v.calls_seen, 5u);
  EXPECT_EQ(v.calls_not_fully_read, 1u);
  EXPECT_EQ(v.indirect_buffers, 2u);
  EXPECT_EQ(v.literal_vec4_loads, 2u);
  EXPECT_EQ(v.draws.size(), 1u);
}

TEST(VerificationCapture, ADrawRecordsTheTrackerStateAndALaterDrawWithTheSameEndReplacesIt) {
  Script s;
  std::vector<uint32_t> regs(0x5003);
  for (uint32_t r = 0; r < regs.size(); ++r) {
    // A different value in each register, so a value found in the capture tells which register it
    // was copied from.
    regs[r] = r * 3;
  }
  s.verifier.request = true;
  s.EndFrame(1);
  CallCapture c = Call(0x1000, 0x1100, &regs);
  c.program_hashes = {0x11, 0x22};
  c.program_inline = {true, false};
  OnCall(s.verifier, c);
  // Draws are keyed by the end of their commands. This reference belongs to the first draw's
  // record, so the checks after the replacement look the entry up again.
  const CapturedDraw& d = *s.verifier.data.draws.at(0x1100);
  EXPECT_EQ(d.id, 0u);
  ASSERT_EQ(d.render_state.size(), 0x10u + 0x30u);
  EXPECT_EQ(d.render_state[0], 0x2000u * 3);
  EXPECT_EQ(d.render_state[0x10], 0x2300u * 3);
  // The constants are copied from fixed bases: fetch from 0x4800, float from 0x4000 (2047 is
  // 0x7FF) and bool and loop from 0x4900 (39 is 0x27).
  EXPECT_EQ(d.fetch_constants[5], 0x4805u * 3);
  EXPECT_EQ(d.float_constants[2047], 0x47FFu * 3);
  EXPECT_EQ(d.bool_loop_constants[39], 0x4927u * 3);
  EXPECT_EQ(d.program_hashes[1], 0x22u);
  EXPECT_TRUE(d.program_inline[0]);

  OnCall(s.verifier, Call(0x1080, 0x1100, &regs));
  ASSERT_EQ(s.verifier.data.draws.size(), 1u);
  // The replacing draw takes a new id; the replaced draw's 0 is not used again.
  EXPECT_EQ(s.verifier.data.draws.at(0x1100)->id, 1u);
  EXPECT_EQ(s.verifier.data.draws.at(0x1100)->command_start, 0x1080u);
}

TEST(VerificationAdmission, PhaseMovesBeforeInsideAfter) {
  Script s;
  std::vector<uint32_t> regs(0x5003);
  s.verifier.request = true;
  s.EndFrame(1);
  OnCall(s.verifier, Call(0x1000000, 0x1000100, &regs));
  const Verification& v = s.verifier.data;
  const auto packet = [&](uint32_t a) {
    OnGpuDraw(s.verifier, ObservedDraw{a, regs.data(), 0, 0, nullptr, nullptr, 0, 0});
  };
  packet(0x100);      // outside the window, before: ignored entirely
  packet(0x0900000);  // in the window, not in a range: before
  // Only the packet in the window is counted; the one at 0x100 leaves no trace.
  EXPECT_EQ(v.packets_before, 1u);
  EXPECT_TRUE(v.outside_ring.empty());
  packet(0x1000080);  // inside
  EXPECT_EQ(v.phase, GpuPhase::kInside);
  EXPECT_EQ(v.packets_verified, 1u);
  EXPECT_EQ(v.matched, 1u);
  // The window ends at 0x1000100 + 0x800000 = 0x1800100. A packet beyond it is noted with the last
  // matched address and does not end the inside phase.
  packet(0x30000000);  // outside the window while inside: a note
  ASSERT_EQ(v.outside_ring.size(), 1u);
  EXPECT_EQ(v.outside_ring[0].last_matched, 0x1000080u);
  packet(0x1000200);  // in the window, outside every range: after
  EXPECT_EQ(v.phase, GpuPhase::kAfter);
  // Its address is within the call, but the phase only moves forward, so it counts as after and is
  // not verified.
  packet(0x1000090);  // never back inside
  packet(0x30000000);
  // These are 0x1000200 and 0x1000090. The last packet, outside the window, is neither counted nor
  // noted once the phase is after.
  EXPECT_EQ(v.packets_after, 2u);
  EXPECT_EQ(v.packets_verified, 1u);
  EXPECT_EQ(v.outside_ring.size(), 1u);
}

}  // namespace
}  // namespace cindral::observer
