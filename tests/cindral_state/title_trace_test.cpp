// The call trace over the stand-in title's frames through the hook stubs: one
// whole frame dumped call by call, and that frame's counts.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../support/log_lines.h"
#include "cindral/diagnostics.h"
#include "device/log.h"
#include "duv/cvar.h"
#include "duv/logging.h"
#include "guest_layout.h"
#include "hooked_game.h"
#include "image.h"

namespace cindral {
namespace {

constexpr uint32_t kStack = 0x70100000;

class CindralTitleTrace : public testing::HookedGame {
 protected:
  void SetUp() override {
    HookedGame::SetUp();
    // The bare message pattern puts no timestamp or level in front, so the tests below can match
    // from a line's first character.
    test_support::SetLinePattern(*sink_, "%v");
    duv::AddSink(sink_);
    level_ = CoreLog().level();
    CoreLog().set_level(spdlog::level::info);
    // The flags are set before trace::Initialize, and the title runs last, once the sink, the log
    // level and the hooks are in place; a line logged before that would be lost.
    ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_trace", "true"));
    ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_trace_interval", "0"));
    ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_trace_dump_at", "2"));
    ASSERT_TRUE(trace::Initialize(profile_));
    StartHooks(profile_, true, false, false);
    ctx_.r1 = kStack;
    tamba::image::TitleEntry(ctx_, base());
    sink_->flush();
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) {
      lines_.push_back(line);
    }
  }
  void TearDown() override {
    // The sink writes into out_, a member of this fixture, so it has to leave the logger before
    // the fixture is destroyed.
    duv::RemoveSink(sink_);
    CoreLog().set_level(level_);
    duv::cvar::SetFlagByName("cindral_trace", "false");
    duv::cvar::SetFlagByName("cindral_trace_interval", "300");
    duv::cvar::SetFlagByName("cindral_trace_dump_at", "0");
    HookedGame::TearDown();
  }

  std::ostringstream out_;
  // Built on a reference to out_, so out_ has to stay declared first.
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_ =
      std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
  spdlog::level::level_enum level_ = spdlog::level::info;
  std::vector<std::string> lines_;
};

TEST_F(CindralTitleTrace, TheSecondFrameIsDumpedCallByCall) {
  ASSERT_GE(tamba::image::TitleFrames(), 2u);
  // The dump of frame 2: its numbered lines, up to its end line.
  std::vector<std::string> calls;
  std::string summary;
  std::string end;
  bool dumping = false;
  for (const std::string& line : lines_) {
    if (line.starts_with("[cindral] trace: dumping frames 2..2 (device ")) {
      dumping = true;
    } else if (dumping && line.starts_with("[cindral] #")) {
      calls.push_back(line);
    } else if (dumping && line.starts_with("[cindral] trace frame 2 ")) {
      summary = line;
    } else if (dumping && line.starts_with("[cindral] trace: end of dumped frame")) {
      // Stopping here means the summary must come before the end line; a later one would leave
      // summary empty and fail the checks on it.
      end = line;
      break;
    }
  }
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(end,
            "[cindral] trace: end of dumped frame 2 (" + std::to_string(calls.size()) + " calls)");

  // The frame's draw calls in their order (the same frame the capture test
  // lists), each with the device's draw state, its call site and its span in
  // the command buffer.
  const std::vector<std::string> expected_draws = {
      "DrawVertices", "DrawVertices", "DrawIndexedVertices", "DrawVerticesUP",
      "DrawVertices", "DrawVertices", "DrawVertices",        "DrawVertices",
      "DrawVertices", "DrawVertices", "DrawVertices",        "DrawIndexedVertices",
      "DrawVertices", "DrawVertices", "DrawVertices",
  };
  std::vector<std::string> draws;
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::string& line = calls[i];
    // Numbering starts at 0, and the trailing space keeps #1 from matching #10.
    const std::string number = "[cindral] #" + std::to_string(i) + " ";
    ASSERT_TRUE(line.starts_with(number)) << line;
    const size_t name_at = line.find_first_not_of(' ', number.size());
    const std::string name = line.substr(name_at, line.find(' ', name_at) - name_at);
    EXPECT_NE(line.find(" -> 0x"), std::string::npos) << line;
    EXPECT_NE(line.find(" from 0x"), std::string::npos) << line;
    // The prefix leaves out EndVertices, so the inline draw is not in this list: 15 names against
    // the 16 draw commands of the capture test.
    if (name.starts_with("Draw")) {
      draws.push_back(name);
      EXPECT_NE(line.find(" | vs=0x"), std::string::npos) << line;
      EXPECT_NE(line.find(" cb 0x"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(draws, expected_draws);
  // The spaces on both sides pin the whole count, so 12 cannot match 120.
  EXPECT_NE(summary.find(" DrawIndexedVertices=2 "), std::string::npos) << summary;
  EXPECT_NE(summary.find(" DrawVertices=12 "), std::string::npos) << summary;
  EXPECT_NE(summary.find(" DrawVerticesUP=1 "), std::string::npos) << summary;
}

}  // namespace
}  // namespace cindral
