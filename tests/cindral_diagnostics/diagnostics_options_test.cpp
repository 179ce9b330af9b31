// The diagnostics' options and keys as the runtime registers them, and their
// switching on and off at start.
#include <gtest/gtest.h>

#include <string>

#include "cindral/diagnostics.h"
#include "cindral/profile.h"
#include "duv/cvar.h"
#include "duv/key_binds.h"

namespace {

TEST(DiagnosticsOptions, RegisteredWithTheirDefaults) {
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
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->category, "Cindral");
    EXPECT_EQ(entry->default_text, o.default_text);
  }
}

bool HasBind(const std::string& name, const std::string& keys) {
  for (const duv::ui::BindInfo& b : duv::ui::ListBinds()) {
    if (b.name == name) {
      return b.keys == keys;
    }
  }
  return false;
}

TEST(DiagnosticsOptions, TraceOnlyForItsTrueTextsThenItsKey) {
  const cindral::Profile profile{};
  for (const char* off : {"True", "", "on", "0"}) {
    ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_trace", off));
    EXPECT_FALSE(cindral::trace::Initialize(profile)) << off;
  }
  EXPECT_FALSE(HasBind("bind_cindral_trace", "F9"));
  for (const char* on : {"1", "yes", "true"}) {
    ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_trace", on));
    EXPECT_TRUE(cindral::trace::Initialize(profile)) << on;
  }
  EXPECT_TRUE(HasBind("bind_cindral_trace", "F9"));
  ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_trace", "false"));
}

TEST(DiagnosticsOptions, VerificationNeedsTheGraphicsSystem) {
  const cindral::Profile profile{};
  EXPECT_FALSE(cindral::observer::Initialize(profile, nullptr));
  ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_verify", "true"));
  EXPECT_FALSE(cindral::observer::Initialize(profile, nullptr));
  EXPECT_FALSE(HasBind("bind_cindral_verify", "F10"));
  ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_verify", "false"));
}

}  // namespace
