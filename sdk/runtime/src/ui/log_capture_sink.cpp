/*
 * Keeps the latest formatted log messages in a fixed ring, overwriting the oldest once it is full;
 * count_ stops at kCapacity while total_ goes on counting.
 */
#include "duv/log_capture_sink.h"

namespace duv {

LogCaptureSink::LogCaptureSink() = default;

uint64_t LogCaptureSink::count() const {
  std::lock_guard lock(ring_mutex_);
  return count_;
}

uint64_t LogCaptureSink::total() const {
  std::lock_guard lock(ring_mutex_);
  return total_;
}

void LogCaptureSink::sink_it_(const spdlog::details::log_msg& message) {
  std::string logger(message.logger_name.data(), message.logger_name.size());
  spdlog::memory_buf_t formatted;
  formatter_->format(message, formatted);
  std::string text(formatted.data(), formatted.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  // Taken only after formatting, so readers wait just for the moves and the counters.
  std::lock_guard lock(ring_mutex_);
  Entry& entry = ring_[next_slot_];
  entry.level = static_cast<int32_t>(message.level);
  entry.logger = std::move(logger);
  entry.text = std::move(text);
  next_slot_ = (next_slot_ + 1) % kCapacity;
  if (count_ < kCapacity) ++count_;
  ++total_;
}

}  // namespace duv
