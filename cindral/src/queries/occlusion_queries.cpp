// Occlusion queries: a render-pass breaker, a pool of host queries, and the
// guest's latest sample count per query identifier.
#include "queries/occlusion_queries.h"

#include <algorithm>
#include <cmath>

#include "device/log.h"
#include "gfx/device.h"

namespace cindral {

OcclusionQueries::OcclusionQueries() = default;
OcclusionQueries::~OcclusionQueries() = default;

bool OcclusionQueries::Initialize(gfx::Device& device) {
  device_ = &device;
  if (!device.Features().occlusion_queries) {
    CoreLog().warn(
        "[cindral] the device has no occlusion queries: the guest's get the fake sample count");
    return false;
  }
  gfx::BufferDesc desc;
  desc.name = "Cindral render pass breaker";
  desc.size = 16;
  desc.bind_flags = gfx::BIND_UNIFORM_BUFFER;
  desc.usage = gfx::Usage::Default;
  breaker_ = device.CreateBuffer(desc);
  return breaker_ != nullptr;
}

void OcclusionQueries::Reset() {
  active_query_.reset();
  free_queries_.clear();
  pending_.clear();
  breaker_.reset();
  breaker_state_ = 1;
  device_ = nullptr;
}

// A state transition cannot happen inside a render pass, so it ends the
// current one: queries begin and end outside any render pass.
void OcclusionQueries::BreakRenderPass(gfx::Context& context) {
  const uint32_t state = breaker_state_ != gfx::RESOURCE_STATE_COPY_SOURCE
                             ? gfx::RESOURCE_STATE_COPY_SOURCE
                             : gfx::RESOURCE_STATE_COPY_DEST;
  if (breaker_) context.TransitionState(*breaker_, state);
  breaker_state_ = state;
}

void OcclusionQueries::Begin(gfx::Context& context) {
  if (!device_) return;
  if (active_query_) {
    // A begin without an end drops the earlier query unread.
    BreakRenderPass(context);
    context.EndQuery(*active_query_);
    free_queries_.push_back(std::move(active_query_));
  }
  if (begun_this_frame_ >= kMaxBegunPerFrame) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counters_.refused;
    return;
  }
  std::unique_ptr<gfx::Query> query;
  if (!free_queries_.empty()) {
    query = std::move(free_queries_.back());
    free_queries_.pop_back();
  } else {
    query = device_->CreateQuery({"Cindral occlusion query", gfx::QueryType::Occlusion});
  }
  if (!query) return;
  BreakRenderPass(context);
  context.BeginQuery(*query);
  active_query_ = std::move(query);
  ++begun_this_frame_;
  begin_scale_ = sample_scale;
  std::lock_guard<std::mutex> lock(mutex_);
  ++counters_.begun;
}

void OcclusionQueries::End(gfx::Context& context, uint32_t query_id) {
  if (!active_query_) return;
  BreakRenderPass(context);
  context.EndQuery(*active_query_);
  pending_.push_back({std::move(active_query_), query_id, begin_scale_});
  if (pending_.size() > kMaxPending) {
    free_queries_.push_back(std::move(pending_.front().query));
    pending_.pop_front();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ++counters_.ended;
}

void OcclusionQueries::Collect() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    counters_.peak_per_frame = std::max(counters_.peak_per_frame, begun_this_frame_);
  }
  begun_this_frame_ = 0;
  while (!pending_.empty()) {
    PendingQuery& entry = pending_.front();
    uint64_t samples = 0;
    // An unfinished query ends the collection: later ones keep their order.
    if (!entry.query->GetData(&samples, true)) break;
    // A scale that is not a positive number would make the division
    // meaningless: such results are taken as they are.
    const double scale = entry.sample_scale;
    if (scale != 1.0 && std::isfinite(scale) && scale > 0) {
      samples = static_cast<uint64_t>(std::round(static_cast<double>(samples) / scale));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      results_[entry.query_id] = samples;
      ++counters_.collected;
      uint64_t& max = counters_.max_samples[entry.query_id];
      max = std::max(max, samples);
    }
    free_queries_.push_back(std::move(entry.query));
    pending_.pop_front();
  }
}

bool OcclusionQueries::SampleCountFor(void* context, uint32_t query_id, uint64_t* samples) {
  auto& self = *static_cast<OcclusionQueries*>(context);
  std::lock_guard<std::mutex> lock(self.mutex_);
  auto it = self.results_.find(query_id);
  if (it != self.results_.end()) {
    ++self.counters_.lookups_hit;
    *samples = it->second;
  } else {
    ++self.counters_.lookups_missed;
    *samples = 0;
  }
  return true;
}

QueryStatistics OcclusionQueries::Statistics() {
  std::lock_guard<std::mutex> lock(mutex_);
  QueryStatistics out = std::move(counters_);
  counters_ = QueryStatistics{};
  return out;
}

}  // namespace cindral
