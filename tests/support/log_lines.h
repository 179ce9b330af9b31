// A test's log sink writes its lines with a line feed at their end on every
// platform: spdlog ends them with the platform's line end, a carriage return
// and a line feed on Windows.
#pragma once

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/sink.h>

#include <memory>
#include <string>

namespace test_support {

inline void SetLinePattern(spdlog::sinks::sink& sink, const std::string& pattern) {
  sink.set_formatter(
      std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local, "\n"));
}

}  // namespace test_support
