// The last log lines kept in memory for the console dialog: a fixed ring of
// 2048 entries behind its own mutex.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

namespace duv {

class LogCaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static constexpr size_t kCapacity = 2048;

  struct Entry {
    int32_t level = 2;   // spdlog's level value
    std::string logger;  // the line's category
    std::string text;    // the formatted line without trailing line breaks
  };

  LogCaptureSink();

  // Calls `fn(const Entry&)` for each kept line, oldest first, under the
  // sink's own mutex (so `fn` must not log).
  template <typename Fn>
  void ForEachLine(Fn&& fn) const {
    std::lock_guard lock(ring_mutex_);
    size_t first = (next_slot_ + kCapacity - count_) % kCapacity;
    for (size_t i = 0; i < count_; ++i)
      fn(ring_[(first + i) % kCapacity]);
  }
  uint64_t count() const;
  // Lines captured since creation.
  uint64_t total() const;

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override;
  void flush_() override {}

 private:
  mutable std::mutex ring_mutex_;
  std::array<Entry, kCapacity> ring_;
  uint64_t next_slot_ = 0;
  uint64_t count_ = 0;
  uint64_t total_ = 0;
};

}  // namespace duv
