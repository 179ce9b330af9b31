// The diagnostics' options and keys as the runtime registers them, and their
// switching on and off at start.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "../support/log_lines.h"
#include "cindral/diagnostics.h"
#include "cindral/profile.h"
#include "device/log.h"
#include "duv/cvar.h"
#include "duv/key_binds.h"
#include "duv/logging.h"
#include "duv/window.h"

namespace {

// Each test starts with the diagnostics off and their keys not bound, as the
// program does, whatever test ran before it.
class DiagnosticsOptions : public testing::Test {
 protected:
  // Options and binds live outside the fixture, so they are reset before a test for whatever ran
  // earlier and after it for whatever runs next.
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    // Spelling out std::pair in the first element lets the list's type be deduced; the braced
    // pairs after it convert to that type. The options listed are the ones the tests below change.
    for (const auto& [option, value] : {std::pair{"cindral_trace", "false"},
                                        {"cindral_trace_interval", "300"},
                                        {"cindral_verify", "false"}}) {
      duv::cvar::SetFlagByName(option, value);
    }
    duv::ui::UnregisterBind("bind_cindral_trace");
    duv::ui::UnregisterBind("bind_cindral_verify");
  }
};

TEST_F(DiagnosticsOptions, RegisteredWithTheirDefaults) {
  const struct {
    const char* name;
    const char* default_text;
  } options[] = {
      {"cindral_trace", "false"},         {"cindral_trace_interval", "300"},
      {"cindral_trace_dump_frames", "1"}, {"cindral_trace_dump_at", "0"},
      {"cindral_verify", "false"},        {"cindral_verify_frames", "1"},
      {"cindral_verify_at", "0"},
  };
  for (const auto& o : options) {
    SCOPED_TRACE(o.name);
    const auto entry = duv::cvar::GetFlagByName(o.name);
    // Fatal, because the checks below dereference the entry. A missing option therefore ends the
    // whole test, and SCOPED_TRACE tells which one it was.
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->category, "Cindral");
    EXPECT_EQ(entry->default_text, o.default_text);
  }
}

bool HasBind(const std::string& name, const std::string& keys) {
  for (const duv::ui::BindInfo& b : duv::ui::ListBinds()) {
    if (b.name == name) {
      // The first bind with the name decides, so the result is false both for an absent bind and
      // for one on other keys.
      return b.keys == keys;
    }
  }
  return false;
}

TEST_F(DiagnosticsOptions, TraceOnlyForItsTrueTextsThenItsKey) {
  const cindral::Profile profile{};
  // SetFlagByName accepts each of these texts, so the refusal comes from Initialize. Case counts:
  // "True" is refused here and "true" accepted below.
  for (const char* off : {"True", "", "on", "0"}) {
    ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_trace", off));
    EXPECT_FALSE(cindral::trace::Initialize(profile)) << off;
  }
  // Refused calls must leave the key unbound, which has to be checked before the first successful
  // call below.
  EXPECT_FALSE(HasBind("bind_cindral_trace", "F9"));
  for (const char* on : {"1", "yes", "true"}) {
    ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_trace", on));
    EXPECT_TRUE(cindral::trace::Initialize(profile)) << on;
  }
  EXPECT_TRUE(HasBind("bind_cindral_trace", "F9"));
  ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_trace", "false"));
}

TEST_F(DiagnosticsOptions, VerificationNeedsTheGraphicsSystem) {
  const cindral::Profile profile{};
  EXPECT_FALSE(cindral::observer::Initialize(profile, nullptr));
  ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_verify", "true"));
  // With the option now on, the null graphics system is what makes Initialize fail; the call above
  // was made with the option still off.
  EXPECT_FALSE(cindral::observer::Initialize(profile, nullptr));
  EXPECT_FALSE(HasBind("bind_cindral_verify", "F10"));
  ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_verify", "false"));
}

TEST_F(DiagnosticsOptions, TheTraceKeyDumpsTheNextFrame) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  test_support::SetLinePattern(*sink, "%v");
  duv::AddSink(sink);
  // The logger outlives this test, so its level is saved here and put back at the end.
  const auto level = cindral::CoreLog().level();
  cindral::CoreLog().set_level(spdlog::level::info);

  const cindral::Profile profile{};
  ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_trace", "true"));
  ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_trace_interval", "0"));
  ASSERT_TRUE(cindral::trace::Initialize(profile));
  cindral::trace::OnFrameEnd(1);  // no key yet: nothing
  duv::ui::KeyEvent press;
  press.key_code = duv::ui::KeyCodeFromName("F9").value_or(0);
  EXPECT_TRUE(duv::ui::ProcessKeyEvent(press));
  // The key press only requests a dump. The end of frame 2 takes up the request, so the single
  // frame dumped is the one after it, 3..3, and not 2..2.
  cindral::trace::OnFrameEnd(2);
  sink->flush();
  const std::string text = out.str();
  EXPECT_NE(text.find("[cindral] trace on: summary every 0 frames, F9 (bind_cindral_trace) dumps 1 "
                      "frame(s)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[cindral] trace: dumping frames 3..3 (device 0x0, render thread "),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("dumping frames 2..2"), std::string::npos) << text;

  // The sink holds a reference to `out`, so it has to leave the logging before `out` is destroyed
  // at the end of the test.
  duv::RemoveSink(sink);
  cindral::CoreLog().set_level(level);
}

}  // namespace
