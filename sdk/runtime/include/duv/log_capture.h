// A sink that keeps log lines in memory so that tests can assert the exact
// texts a component logged.
//
//   duv::ScopedLogCapture capture;               // added to every logger
//   RunTheThing();
//   EXPECT_THAT(capture.Texts(), ElementsAre("[options] ..."));
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "duv/logging.h"

namespace duv {

struct CapturedLogLine {
  LogLevel level = spdlog::level::info;
  std::string category;  // the logger's name
  std::string text;      // the message alone, without time, level or name
};

class LogCapture final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<CapturedLogLine> Lines() const;
  // The message texts, in order.
  std::vector<std::string> Texts() const;
  // The message texts of one category at one level or above.
  std::vector<std::string> Texts(std::string_view category, LogLevel at_least) const;
  void Clear();

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override;
  void flush_() override {}

 private:
  mutable std::mutex lines_mutex_;
  std::vector<CapturedLogLine> lines_;
};

// Adds a capture to every logger for its lifetime and, while it lives, makes
// every category log from `level` up (the configured levels come back after).
class ScopedLogCapture {
 public:
  explicit ScopedLogCapture(LogLevel level = spdlog::level::trace);
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<CapturedLogLine> Lines() const { return sink_->Lines(); }
  std::vector<std::string> Texts() const { return sink_->Texts(); }
  std::vector<std::string> Texts(std::string_view category, LogLevel at_least) const {
    return sink_->Texts(category, at_least);
  }
  void Clear() { sink_->Clear(); }

 private:
  std::shared_ptr<LogCapture> sink_;
  std::optional<LogLevel> previous_override_;
};

}  // namespace duv
