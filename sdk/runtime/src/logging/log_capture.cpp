// In-memory capture of log lines for tests.
#include "duv/log_capture.h"

#include "logging_internal.h"

namespace duv {

// The message only holds views of the logger name and payload, so both are copied into owned
// strings that outlive the call. The line is built before the lock is taken, which keeps the
// locked part to one push.
void LogCapture::sink_it_(const spdlog::details::log_msg& message) {
  CapturedLogLine line;
  line.level = message.level;
  line.category.assign(message.logger_name.data(), message.logger_name.size());
  line.text.assign(message.payload.data(), message.payload.size());
  std::lock_guard lock(lines_mutex_);
  lines_.push_back(std::move(line));
}

std::vector<CapturedLogLine> LogCapture::Lines() const {
  std::lock_guard lock(lines_mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::Texts() const {
  std::lock_guard lock(lines_mutex_);
  std::vector<std::string> texts;
  texts.reserve(lines_.size());
  for (const CapturedLogLine& line : lines_)
    texts.push_back(line.text);
  return texts;
}

// The category must match exactly, and at_least is inclusive: with warn, lines at warn, err and
// critical are returned.
std::vector<std::string> LogCapture::Texts(std::string_view category, LogLevel at_least) const {
  std::lock_guard lock(lines_mutex_);
  std::vector<std::string> texts;
  for (const CapturedLogLine& line : lines_) {
    if (line.category == category && line.level >= at_least) texts.push_back(line.text);
  }
  return texts;
}

void LogCapture::Clear() {
  std::lock_guard lock(lines_mutex_);
  lines_.clear();
}

ScopedLogCapture::ScopedLogCapture(LogLevel level) : sink_(std::make_shared<LogCapture>()) {
  AddSink(sink_);
  // The replaced override is kept so that captures can nest: if an outer one set debug and an
  // inner one trace, ending the inner one brings debug back. Nested captures must therefore end in
  // reverse order.
  previous_override_ = SetLogLevelOverride(level);
}

ScopedLogCapture::~ScopedLogCapture() {
  SetLogLevelOverride(previous_override_);
  RemoveSink(sink_);
}

}  // namespace duv
