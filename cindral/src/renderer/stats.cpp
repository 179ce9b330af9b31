/*
 * Turns the counters gathered between two reports into finished log lines. BuildReport reads one
 * ReportInput, changes nothing in it and writes nothing itself: ordinary lines go into one list in
 * a fixed order, and the lost-device error goes into a string of its own. Lines for optional
 * features appear only when their flag, name or count is set, so the number of lines varies.
 * Averages are worked out here from raw sums, with zero counts kept away from the divisions.
 * IdleThresholdFrames uses the same kind of interval sums to express about a minute as a number of
 * frames.
 */
#include "renderer/stats.h"

#include <algorithm>

#include <fmt/format.h>

namespace cindral::renderer {
namespace {

// Rounds down, so anything under 1,048,576 bytes prints as 0 and 1,572,864 bytes print as 1.
uint64_t Mb(uint64_t bytes) {
  return bytes >> 20;
}

// A count of zero gives 0.0, which keeps "nan" and "inf" out of the log when nothing was measured.
double Per(double value, uint64_t count) {
  return count ? value / static_cast<double>(count) : 0.0;
}

}  // namespace

// The sum divided by the count is the average interval, so count × 60000 / sum is the number of
// frames in a minute. 600 intervals over 5000 ms give 7200 frames; 600 over 20000 ms give 1800,
// which the minimum raises to 3600.
uint64_t IdleThresholdFrames(uint64_t interval_count, double interval_sum_ms) {
  constexpr uint64_t kMinimum = 3600;
  // Without a measured interval there is no rate to derive, and a zero sum would be a division by
  // zero below.
  if (interval_count == 0 || interval_sum_ms <= 0) return kMinimum;
  const double per_minute = static_cast<double>(interval_count) * 60000.0 / interval_sum_ms;
  return std::max<uint64_t>(kMinimum, static_cast<uint64_t>(per_minute));
}

// Keeps only the sum and the largest value, so a report can give the total and the worst case
// without storing samples.
void TimedCount::Add(double milliseconds) {
  ++count;
  ms += milliseconds;
  max_ms = std::max(max_ms, milliseconds);
}

// Each placeholder is matched to its argument by position. Two counters of the same type can be
// swapped without any error, so a change to a text needs its argument list checked in step.
ReportLines BuildReport(const ReportInput& in) {
  ReportLines out;
  std::vector<std::string>& l = out.info;
  const uint32_t f = in.frame;
  const DrawPathStats& d = in.draw;
  // Printed in every report. The 600 is part of the text and does not follow kReportInterval.
  l.push_back(fmt::format(
      "[cindral] renderer: frame {}: {} clears, {} resolves ({} skipped); {} render targets, {} "
      "resolve targets ({} invalidated by guest memory changes, {} kept with their memory "
      "unchanged; {} fetches in 600 frames read guest memory a resolve had written)",
      f, in.clears, in.resolves, in.skipped_resolves, in.render_targets, in.resolve_targets,
      in.resolve_invalidated, in.resolve_kept, in.resolve_reads));
  // The GPU average divides by the results that arrived, not by the frames. Frames whose result
  // was not ready are counted apart and do not pull the average down.
  l.push_back(fmt::format(
      "[cindral] renderer: frame {}: {} draw calls, {} drawn, {} without targets, {} failed, {} "
      "waiting for their pipeline; {} KB uploaded in {} copies; textures: {} resolved, {} guest, "
      "{} placeholders (and {} for the other dimension); {} texture and sampler bindings set, "
      "shader resources committed in {} draws (binding sets: {} created, {} kept, D111); {} "
      "shaders, {} pipelines; GPU {:.2f} ms average, {:.2f} ms max over {} frames ({} more than "
      "32 frames late)",
      f, d.draw_calls, d.drawn, d.without_targets, d.failed, d.waiting, d.bytes_uploaded / 1024,
      d.upload_copies, d.textures_resolved, d.textures_guest, d.placeholders, d.placeholders_other,
      d.bindings_set, d.committed, d.binding_sets_created, d.binding_sets_kept, d.shaders,
      d.pipeline_count, Per(in.gpu.sum_ms, in.gpu.results), in.gpu.max_ms, in.gpu.results,
      in.gpu.not_ready));
  // The name doubles as the switch: an empty one leaves the line out.
  if (!in.antialiasing_mode.empty()) {
    l.push_back(
        fmt::format("[cindral] renderer: frame {}: antialiasing ({}) applied {} times in {} frames",
                    f, in.antialiasing_mode, in.antialiasing_applied, d.frames));
  }
  if (!in.upscaler_mode.empty()) {
    // At least 1, so that an upscaler that was never applied does not divide by zero. With 600
    // applications, 1200 matched draws print as 2. The maximum is a peak and is printed undivided.
    const double applications = static_cast<double>(std::max<uint64_t>(1, in.upscaler_applied));
    l.push_back(fmt::format(
        "[cindral] renderer: frame {}: {} applied {} times in {} frames; object motion (D48), per "
        "application: {:.0f} draws matched with the last frame's, {:.0f} moved, {:.0f} motion "
        "draws ({} max), {:.0f} with the camera's motion (D120)",
        f, in.upscaler_mode, in.upscaler_applied, d.frames, double(d.motion_matched) / applications,
        double(d.motion_moved) / applications, double(d.motion_draws) / applications,
        d.motion_draws_max, double(d.still_draws) / applications));
  }
  if (in.frame_generation) {
    l.push_back(fmt::format(
        "[cindral] renderer: frame {}: frame generation (D123): {} frames generated, {} game "
        "frames without one; the game's frames {:.2f} ms apart; the 2D layer's motion (D124): {} "
        "draws, {} matched with the last frame's",
        f, in.frames_generated, in.frames_not_generated, in.present.game_frame_spacing_ms,
        in.layer_2d_draws, in.layer_2d_matched));
  }
  if (in.camera_vote) {
    const CameraVoteStats& v = in.vote;
    // Offers and votes are averaged over the views that had a winner, not over all views: 10000
    // offers with 500 of 600 views voted print as 20.
    const double voted = static_cast<double>(std::max<uint64_t>(1, v.views_voted));
    l.push_back(fmt::format(
        "[cindral] renderer: frame {}: camera vote (D118): {} of {} views voted, {:.0f} offers and "
        "{:.0f} votes for the winner per view; its difference from the view hook's: {:.3f} px "
        "average, {:.3f} px max ({} views compared)",
        f, v.views_voted, v.views, double(v.offers) / voted, double(v.votes) / voted,
        v.differences ? v.difference_sum / double(v.differences) : 0.0, v.difference_max,
        v.differences));
  }
  if (in.scaling_active) {
    l.push_back(fmt::format(
        "[cindral] renderer: frame {}: scaling into the window applied {} times in {} frames", f,
        in.scaling_applied, d.frames));
  }
  // All the averages in this line divide by the frame count, so without frames the line is
  // dropped.
  if (d.frames) {
    // A double, so that the integer counters are not cut off when divided: 900 copies in 600
    // frames print as 1.5.
    const double n = static_cast<double>(d.frames);
    // The page count and the size of the CPU copy are printed as they stand; only the compared
    // bytes are per frame. Batches can be zero even when frames are not, hence Per for the draws
    // in each.
    l.push_back(fmt::format(
        "[cindral] renderer: frame {}: per frame, {:.1f} buffer copies average, {} max; guest "
        "memory {:.0f} KB copied, {:.0f} KB requested again but unchanged (not copied); {} pages "
        "rewritten every frame left unwatched (D97), {:.0f} KB of them compared per frame (their "
        "copy on the CPU {} MB, D110); uploads ahead (D98): {:.1f} batches per frame, {:.1f} "
        "draws each",
        f, d.buffer_copies / n, d.buffer_copies_max, d.bytes_copied / n / 1024.0,
        d.bytes_unchanged / n / 1024.0, d.unwatched_pages, d.unwatched_bytes / n / 1024.0,
        Mb(d.unwatched_copy_bytes), d.upload_batches / n,
        Per(static_cast<double>(d.upload_draws), d.upload_batches)));
  }
  if (in.has_draw_path) {
    // The load counts run from the start, so the activity between two reports is the difference of
    // their lines.
    l.push_back(fmt::format(
        "[cindral] renderer: frame {}: since the start, {} guest texture loads ({} MB), {} "
        "skipped (data unchanged), {} textures not created (unsupported format); {} guest "
        "textures on the host ({} MB)",
        f, d.texture_loads, Mb(d.texture_load_bytes), d.texture_loads_skipped,
        d.textures_not_created, d.host_textures, Mb(d.host_texture_bytes)));
  }
  if (in.memory.known) {
    // Each size is rounded down on its own, so the parts listed need not add up exactly to a
    // total.
    l.push_back(fmt::format(
        "[cindral] renderer: frame {}: device memory {} MB used in {} MB of pages ({} pages), "
        "host-visible {} MB in {} MB; of it: guest textures {} MB, render targets {} MB ({}), "
        "resolved textures {} MB ({})",
        f, Mb(in.memory.used), Mb(in.memory.page_bytes), in.memory.pages, Mb(in.memory.host_used),
        Mb(in.memory.host_page_bytes), Mb(d.host_texture_bytes), Mb(in.render_target_bytes),
        in.render_targets, Mb(in.resolve_target_bytes), in.resolve_targets));
  }
  const PresentStats& p = in.present;
  // The swap and thread lines are nested here, so a report without intervals leaves them out too.
  if (p.intervals) {
    const uint64_t n = p.intervals;
    l.push_back(fmt::format(
        "[cindral] renderer: frame {}: frame interval {:.2f} ms average, {:.2f} ms max; renderer "
        "CPU {:.2f} ms per frame; waiting for the GPU {:.2f} ms per frame, {:.2f} ms max",
        f, Per(p.interval_sum_ms, n), p.interval_max_ms, Per(p.cpu_ms, n),
        Per(p.gpu_wait_sum_ms, n), p.gpu_wait_max_ms));
    if (in.present_with_swaps) {
      // The 100 is a literal, not a value from the input.
      l.push_back(fmt::format(
          "[cindral] renderer: frame {}: shown with the guest's swaps (D86): {} at their swap, {} "
          "before it (two newer frames waiting), {} after waiting {} ms for it; {} skipped (a "
          "newer one's swap had executed too)",
          f, in.at_swap, in.before_swap, in.after_wait, 100, in.skipped_frames));
    }
    // Waits are spread over the intervals, so 300 waits in 600 intervals print as 0.5 times. The
    // command count is the last frame's alone.
    if (in.threaded) {
      l.push_back(fmt::format(
          "[cindral] renderer: frame {}: on its own thread (D71): {} commands in the last frame; "
          "per frame, the game's thread waited {:.2f} ms for room in the queue ({:.1f} times), "
          "the command processor {:.2f} ms at its signals ({:.1f} times); {} inline draws' data "
          "restored",
          f, in.frame_commands, Per(in.ring.producer_ms, n),
          Per(static_cast<double>(in.ring.producer_waits), n), Per(in.ring.gate_ms, n),
          Per(static_cast<double>(in.ring.gate_waits), n), d.inline_restored));
    }
  }
  // The times are totals, not averages: 4 analyses and 10.0 ms mean 2.5 ms each.
  l.push_back(fmt::format(
      "[cindral] renderer: frame {}: created on the render thread: {} shader analyses ({:.1f} "
      "ms, max {:.1f}), {} pipelines ({:.1f} ms, max {:.1f}); on worker threads: {} "
      "translations ({:.1f} ms, max {:.1f}), {} pipelines compiled ({:.1f} ms, max {:.1f}); "
      "draws skipped: {} while a shader was translated, {} "
      "while their pipeline compiled; offscreen draws that waited for theirs (D101): {} ({:.1f} "
      "ms, max {:.1f}), of steady passes that did not (D126): {}",
      f, d.analyses.count, d.analyses.ms, d.analyses.max_ms, d.pipelines.count, d.pipelines.ms,
      d.pipelines.max_ms, d.translations.count, d.translations.ms, d.translations.max_ms,
      d.compiles.count, d.compiles.ms, d.compiles.max_ms, d.skipped_translating,
      d.skipped_compiling, d.waited.count, d.waited.ms, d.waited.max_ms, d.steady_not_waited));
  // The array is read by position: made, reused, linked, replaced, made whole. Whoever fills it
  // must keep that order.
  if (in.pipeline_library) {
    l.push_back(fmt::format(
        "[cindral] renderer: frame {}: pipelines linked from parts (D132), since the start: {} "
        "parts made, {} reused, {} pipelines linked, {} replaced by their whole pipeline, {} made "
        "whole for want of parts",
        f, in.library_counts[0], in.library_counts[1], in.library_counts[2], in.library_counts[3],
        in.library_counts[4]));
  }
  l.push_back(fmt::format(
      "[cindral] renderer: frame {}: frames presented {}, completed {}; DiligentCore queue fence "
      "next {}, completed {}",
      f, in.frames_presented, in.frames_completed, in.queue_next, in.queue_completed));
  // Adding to the completed value avoids an unsigned subtraction that could wrap. With 900
  // completed, 964 as the next value is still accepted, while 1000 gives an error line that
  // reports 100.
  if (in.queue_next > in.queue_completed + 64) {
    out.lost_device = fmt::format(
        "[cindral] DiligentCore's command queue is {} submissions behind while frames complete: "
        "the Vulkan device is probably lost (DiligentCore does not report it in release builds)",
        in.queue_next - in.queue_completed);
  }
  return out;
}

}  // namespace cindral::renderer
