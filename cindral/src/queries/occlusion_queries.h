// The guest's occlusion queries on host queries: begun and ended around the
// renderer's own draws, collected in end order without waiting, scaled back
// to the guest's resolution, and answered per guest query identifier to the
// runtime's command processor.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace gfx {
class Buffer;
class Context;
class Device;
class Query;
}  // namespace gfx

namespace cindral {

struct QueryStatistics {
  uint32_t begun = 0, ended = 0, collected = 0, lookups_hit = 0, lookups_missed = 0, refused = 0,
           peak_per_frame = 0;
  std::unordered_map<uint32_t, uint64_t> max_samples;  // largest result per query id
};

class OcclusionQueries {
 public:
  static constexpr uint32_t kMaxBegunPerFrame = 2048;
  static constexpr size_t kMaxPending = 1024;

  OcclusionQueries();
  ~OcclusionQueries();
  OcclusionQueries(const OcclusionQueries&) = delete;
  OcclusionQueries& operator=(const OcclusionQueries&) = delete;

  // True when the device has occlusion queries and the breaker was made.
  bool Initialize(gfx::Device& device);
  // Lets go of the host queries and the breaker before the device goes; the
  // results stay.
  void Reset();
  // Begins a host query for the guest query the next draws belong to.
  void Begin(gfx::Context& context);
  // Ends the active host query and files it under the guest's identifier.
  void End(gfx::Context& context, uint32_t query_id);
  // Reads every finished host query in end order, at each frame's end.
  void Collect();
  // The graphics system's sample-count source; `context` is this object.
  // Runs on the command processor's thread.
  static bool SampleCountFor(void* context, uint32_t query_id, uint64_t* samples);
  // The counters and the largest samples per id since the last call.
  QueryStatistics Statistics();

  // Set by the renderer before Begin: horizontal times vertical scale of the
  // resolution the draws are rendered at relative to the guest's.
  double sample_scale = 1.0;

  bool query_active() const { return active_query_ != nullptr; }
  size_t pending_count() const { return pending_.size(); }
  size_t free_count() const { return free_queries_.size(); }
  uint32_t breaker_state() const { return breaker_state_; }
  uint32_t begun_this_frame() const { return begun_this_frame_; }

 private:
  struct PendingQuery {
    std::unique_ptr<gfx::Query> query;
    uint32_t query_id;
    double sample_scale;
  };
  void BreakRenderPass(gfx::Context& context);

  gfx::Device* device_ = nullptr;
  std::shared_ptr<gfx::Buffer> breaker_;
  uint32_t breaker_state_ = 1;  // undefined
  std::unique_ptr<gfx::Query> active_query_;
  std::vector<std::unique_ptr<gfx::Query>> free_queries_;
  std::deque<PendingQuery> pending_;
  uint32_t begun_this_frame_ = 0;
  double begin_scale_ = 1.0;
  std::mutex mutex_;
  std::unordered_map<uint32_t, uint64_t> results_;
  QueryStatistics counters_;
};

}  // namespace cindral
