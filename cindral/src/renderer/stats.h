// The renderer's statistics: what frame end gathers between two reports and
// the report it writes to the log on the first frame and every 600th.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cindral::renderer {

inline constexpr uint32_t kReportInterval = 600;

// The 1st frame and every 600th.
inline bool IsReportFrame(uint64_t frames_ended) {
  return frames_ended == 1 || (frames_ended != 0 && frames_ended % kReportInterval == 0);
}
// Frames after which an unused target is freed: about a minute of frames,
// and never fewer than 3600.
uint64_t IdleThresholdFrames(uint64_t interval_count, double interval_sum_ms);

struct TimedCount {
  uint64_t count = 0;
  double ms = 0, max_ms = 0;
  void Add(double milliseconds);
};

// The draw path's per-frame figures, summed between reports.
struct DrawPathStats {
  TimedCount analyses, pipelines, translations, compiles, waited;
  uint64_t skipped_translating = 0, skipped_compiling = 0, steady_not_waited = 0;
  uint64_t frames = 0, buffer_copies = 0, buffer_copies_max = 0;
  uint64_t bytes_copied = 0, bytes_unchanged = 0, unwatched_pages = 0, unwatched_bytes = 0,
           unwatched_copy_bytes = 0, upload_batches = 0, upload_draws = 0;
  // The last frame's draws.
  uint64_t draw_calls = 0, drawn = 0, without_targets = 0, failed = 0, waiting = 0,
           bytes_uploaded = 0, upload_copies = 0, textures_resolved = 0, textures_guest = 0,
           placeholders = 0, placeholders_other = 0, bindings_set = 0, committed = 0,
           binding_sets_created = 0, binding_sets_kept = 0, inline_restored = 0;
  uint64_t shaders = 0, pipeline_count = 0;
  // Object motion (D48, D120), summed.
  uint64_t motion_matched = 0, motion_moved = 0, motion_draws = 0, motion_draws_max = 0,
           still_draws = 0;
  // Since the start.
  uint64_t texture_loads = 0, texture_load_bytes = 0, texture_loads_skipped = 0,
           textures_not_created = 0, host_textures = 0, host_texture_bytes = 0;
};

struct CameraVoteStats {
  uint64_t views = 0, views_voted = 0, offers = 0, votes = 0;
  uint64_t differences = 0;
  double difference_sum = 0, difference_max = 0;
};

struct PresentStats {
  double interval_sum_ms = 0, interval_max_ms = 0;
  uint64_t intervals = 0;
  double cpu_ms = 0;
  double gpu_wait_sum_ms = 0, gpu_wait_max_ms = 0;
  int64_t last_present_ns = 0;       // 0: none yet; kept across reports
  double game_frame_spacing_ms = 0;  // average, kept across reports
  int64_t last_game_frame_ns = 0;    // 0: none yet; kept across reports
};

struct FrameTimeStats {
  double sum_ms = 0, max_ms = 0;
  uint64_t results = 0, not_ready = 0;
};

struct RingWaits {
  uint64_t producer_waits = 0, gate_waits = 0;
  double producer_ms = 0, gate_ms = 0;
};

struct DeviceMemory {
  bool known = false;
  uint64_t used = 0, page_bytes = 0, pages = 0, host_used = 0, host_page_bytes = 0;
};

// Everything one report reads.
struct ReportInput {
  uint32_t frame = 0;
  uint64_t clears = 0, resolves = 0, skipped_resolves = 0;
  uint64_t render_targets = 0, resolve_targets = 0;
  uint64_t resolve_invalidated = 0, resolve_kept = 0, resolve_reads = 0;
  bool has_draw_path = false;
  DrawPathStats draw;
  FrameTimeStats gpu;
  // Anti-aliasing, scaling (shown when their name is not empty).
  std::string antialiasing_mode;
  uint64_t antialiasing_applied = 0;
  bool scaling_active = false;
  uint64_t scaling_applied = 0;
  // The temporal upscaler (shown when its name is not empty) and frame
  // generation.
  std::string upscaler_mode;
  uint64_t upscaler_applied = 0;
  bool frame_generation = false;
  uint64_t frames_generated = 0, frames_not_generated = 0;
  uint64_t layer_2d_draws = 0, layer_2d_matched = 0;  // the 2D layer's motion
  // The camera vote (shown when on): views and the views with a winner,
  // their offers and winning votes, and the winner's difference from the
  // view's own matrix where both were known.
  bool camera_vote = false;
  CameraVoteStats vote;
  DeviceMemory memory;
  uint64_t render_target_bytes = 0, resolve_target_bytes = 0;
  PresentStats present;
  bool present_with_swaps = false;
  uint64_t at_swap = 0, before_swap = 0, after_wait = 0, skipped_frames = 0;
  bool threaded = false;
  uint32_t frame_commands = 0;
  RingWaits ring;
  bool pipeline_library = false;
  uint32_t library_counts[5] = {};
  uint64_t frames_presented = 0, frames_completed = 0, queue_next = 0, queue_completed = 0;
};

// The report's lines in order, each without the logger's prefix.
struct ReportLines {
  std::vector<std::string> info;
  std::string lost_device;  // the error line, empty when the queue keeps up
};
ReportLines BuildReport(const ReportInput& in);

}  // namespace cindral::renderer
