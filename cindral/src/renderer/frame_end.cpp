// The end of a guest frame: unused targets and resolved textures freed, the
// frame's figures gathered and, every few frames, reported.
#include <algorithm>
#include <string>
#include <utility>

#include "cindral/options.h"
#include "device/log.h"
#include "duv/graphics/options.h"
#include "renderer/renderer.h"

namespace cindral::renderer {
namespace {

// One frame's draw-path figures into those between reports.
void AddDrawStats(DrawPathStats& d, const DrawFrameStats& f, const DrawPath& path) {
  // Folds one frame's count, total and longest time into a running figure. The maximum is compared
  // rather than added, so it stays the longest single item since the figures were last cleared.
  auto add = [](TimedCount& t, uint64_t count, double ms, double max_ms) {
    t.count += count;
    t.ms += ms;
    t.max_ms = std::max(t.max_ms, max_ms);
  };
  add(d.analyses, f.shader_analyses, f.analysis_total_ms, f.analysis_max_ms);
  add(d.pipelines, f.pipelines_created, f.creation_total_ms, f.creation_max_ms);
  add(d.translations, f.translations, f.translation_total_ms, f.translation_max_ms);
  add(d.compiles, f.pipelines_compiled, f.compile_total_ms, f.compile_max_ms);
  add(d.waited, f.waited, f.wait_total_ms, f.wait_max_ms);
  d.skipped_translating += f.translation_skips;
  d.skipped_compiling += f.pipeline_skips;
  d.steady_not_waited += f.steady_skips;
  // The divisor for per-frame averages of the summed fields, counted here because this function
  // runs once for each frame that ends with a draw path.
  ++d.frames;
  d.buffer_copies += f.buffer_copies;
  d.buffer_copies_max = std::max<uint64_t>(d.buffer_copies_max, f.buffer_copies);
  d.bytes_copied += f.bytes_uploaded;
  d.bytes_unchanged += f.bytes_unchanged;
  // Assigned, not added: this is a level that holds at the moment, and summing it over frames
  // would count the same pages again and again.
  d.unwatched_pages = f.unwatched_pages;
  d.unwatched_bytes += f.bytes_compared;
  d.unwatched_copy_bytes = f.unwatched_copy_bytes;
  d.upload_batches += f.upload_ahead_batches;
  d.upload_draws += f.upload_ahead_draws;
  // From here the plain assignments keep just the latest frame's figures, so a report shows one
  // whole frame beside the sums and maxima of the interval.
  d.draw_calls = f.draw_calls;
  d.drawn = f.drawn;
  d.without_targets = f.without_targets;
  d.failed = f.failed;
  // Both kinds of skip in this one frame together, while skipped_translating and skipped_compiling
  // above keep them apart over the interval.
  d.waiting = f.translation_skips + f.pipeline_skips;
  d.bytes_uploaded = f.bytes_uploaded;
  d.upload_copies = f.buffer_copies;
  d.textures_resolved = f.bound_resolved;
  d.textures_guest = f.bound_guest;
  d.placeholders = f.bound_placeholder;
  d.placeholders_other = f.bound_other_dimension;
  d.bindings_set = f.bindings_set;
  d.committed = f.commits;
  d.binding_sets_created = f.binding_sets_created;
  d.binding_sets_kept = f.binding_sets_kept;
  d.motion_matched += f.object_motion_matched;
  d.motion_moved += f.object_motion_moved;
  d.motion_draws += f.motion_draws;
  d.motion_draws_max = std::max<uint64_t>(d.motion_draws_max, f.motion_draws);
  d.still_draws += f.still_draws;
  // These come from the draw path itself rather than from the frame's statistics, and each call
  // overwrites the last reading.
  d.shaders = path.ShaderCount();
  d.pipeline_count = path.PipelineCount();
  d.texture_loads = path.TextureLoads();
  d.texture_load_bytes = path.TextureLoadBytes();
  d.texture_loads_skipped = path.TextureLoadsSkipped();
  d.textures_not_created = path.TexturesNotCreated();
  d.host_textures = path.HostTextureCount();
  d.host_texture_bytes = path.HostTextureBytes();
}

}  // namespace

// Runs in a fixed order: trim idle targets, take the draw statistics, report if this frame is due,
// then end the draw path's frame and zero the per-frame counters. The report copies everything
// into a ReportInput first, so that the counters can be cleared afterwards without changing what
// is logged.
void HostBackend::FrameEnd(const Command& command) {
  Renderer& r = renderer_;
  ExecutorState& s = r.executor->state();
  const uint32_t frame = command.frame;
  duv::graphics::NoteOptionChange();
  PresentStats& p = s.present;
  // Turns the idle limit into a number of frames using the present intervals gathered so far. It
  // reads the sums before a report further down clears them.
  const uint64_t threshold = IdleThresholdFrames(p.intervals, p.interval_sum_ms);
  // A negative option becomes 0 here, because the cast to uint64_t below would otherwise turn it
  // into an enormous budget. The shift then makes bytes of megabytes: 256 becomes 268435456.
  const int32_t budget_mb = std::max(options::CindralResolvedMemoryMb(), 0);
  const TrimResult targets_freed = r.targets.EndFrame(threshold);
  const TrimResult resolved_freed =
      r.resolved.EndFrame(threshold, static_cast<uint64_t>(budget_mb) << 20);
  if (targets_freed.count || resolved_freed.count) {
    // Freed targets may come back at the same address: forget what was kept of them.
    s.target_uses.clear();
    s.main_color = s.main_depth = nullptr;
    CoreLog().info(
        "[cindral] renderer: frame {}: freed after a minute unused: {} render targets ({} MB), "
        "{} resolved textures ({} MB); {} and {} left",
        frame, targets_freed.count, targets_freed.bytes >> 20, resolved_freed.count,
        resolved_freed.bytes >> 20, r.targets.targets.size(), r.resolved.targets.size());
  }
  if (r.queries_measured) r.queries.Collect();
  // Taken at every frame end, not just at a reporting one, so the sums cover all frames between
  // two reports.
  if (r.draws.path)
    AddDrawStats(r.frame_end.draw_stats, r.draws.path->TakeFrameStats(), *r.draws.path);

  if (IsReportFrame(s.frames_ended)) {
    ReportInput in;
    in.frame = frame;
    // These three are zeroed at the end of every frame, so the report gives this frame's counts
    // and not the interval's.
    in.clears = s.clears;
    in.resolves = s.resolves;
    in.skipped_resolves = s.skipped_resolves;
    in.render_targets = r.targets.targets.size();
    in.resolve_targets = r.resolved.targets.size();
    in.resolve_invalidated = r.resolved.invalidated_count;
    in.resolve_kept = r.resolved.kept_count;
    in.resolve_reads = r.resolved.guest_reads;
    in.has_draw_path = r.draws.path != nullptr;
    // Copied before the reset on the next line, which starts the next interval from zero.
    in.draw = r.frame_end.draw_stats;
    r.frame_end.draw_stats = {};
    in.gpu = r.frame_time.stats;
    // For the optional features, std::exchange reads a counter and zeroes it in one step. While a
    // feature is off, its fields in the report keep their defaults and its counters are left
    // alone.
    if (r.antialiasing.mode != 0) {
      in.antialiasing_mode = std::string(Antialiasing::ModeName(r.antialiasing.mode));
      in.antialiasing_applied = std::exchange(r.antialiasing.applied, 0);
    }
    if (r.view.upscaler_on) {
      in.upscaler_mode = r.upscaler.ModeName();
      in.upscaler_applied = std::exchange(r.upscaler.applied, 0);
    }
    if (r.view.camera_vote) {
      in.camera_vote = true;
      in.vote = std::exchange(r.frame_end.vote_stats, {});
    }
    if (r.generation.on) {
      in.frame_generation = true;
      in.frames_generated = std::exchange(r.frame_generation.generated_count, 0);
      in.frames_not_generated = std::exchange(r.frame_generation.not_generated_count, 0);
      in.layer_2d_draws = std::exchange(r.overlay_motion.recorded, 0);
      in.layer_2d_matched = std::exchange(r.overlay_motion.matched, 0);
    }
    in.scaling_active = r.scaling.active();
    in.scaling_applied = r.scaling.TakeApplications();
    // Without a render device the memory figures keep their defaults.
    if (gfx::Device* device = r.device->RenderDevice()) {
      const gfx::MemoryStatistics m = device->Memory().Statistics();
      in.memory = {true, m.used_bytes, m.block_bytes, m.blocks, 0, 0};
    }
    in.render_target_bytes = r.targets.MemoryBytes();
    in.resolve_target_bytes = r.resolved.MemoryBytes();
    // A copy, since p refers to the executor's own state and is cleared below.
    in.present = p;
    in.present_with_swaps = r.present.with_swaps;
    // These count PresentQueue::Choose's reasons for presenting an entry; skipped_frames counts
    // the older entries passed over when it did.
    in.at_swap = r.present.queue.counts.at_swap;
    in.before_swap = r.present.queue.counts.before_swap;
    in.after_wait = r.present.queue.counts.after_wait;
    in.skipped_frames = r.present.queue.counts.skipped;
    in.threaded = r.ring.threaded();
    in.frame_commands = command.command_count;
    // The wait statistics are taken only when there was an interval to set them against; otherwise
    // they stay in the ring for a later report.
    if (in.threaded && p.intervals) {
      const CommandRing::WaitStatistics producers = r.ring.TakeProducerWaits();
      const CommandRing::WaitStatistics gate = r.ring.TakeGateWaits();
      in.ring = {producers.waits, gate.waits, producers.milliseconds, gate.milliseconds};
    }
    in.pipeline_library = r.device->pipeline_library;
    const PipelineLibraryCounts lib = r.device->PipelineLibraryCounters();
    // The order matters: library_counts is filled by position, so its reader must use the same
    // sequence.
    const uint32_t counts[5] = {lib.parts_made, lib.parts_reused, lib.linked, lib.replaced,
                                lib.made_whole};
    std::copy(std::begin(counts), std::end(counts), in.library_counts);
    const QueueStats queue = r.device->QueueStatistics();
    in.frames_presented = queue.frames;
    in.frames_completed = queue.fence_completed;
    in.queue_next = queue.queue_next;
    in.queue_completed = queue.queue_completed;

    const ReportLines lines = BuildReport(in);
    for (const std::string& line : lines.info)
      CoreLog().info("{}", line);
    // The flag keeps the error to a single line, though later reports may build the same message
    // again.
    if (!lines.lost_device.empty() && !r.frame_end.lost_device_logged) {
      r.frame_end.lost_device_logged = true;
      CoreLog().error("{}", lines.lost_device);
    }
    // The clearing starts only after BuildReport has run and its lines are logged.
    r.resolved.invalidated_count = r.resolved.kept_count = r.resolved.guest_reads = 0;
    r.frame_time.stats = {};
    r.present.queue.counts = {};
    // These three carry over the reset because they are not sums over the interval: two are points
    // in time and one is the current spacing. Zeroing them would lose the reference to the frames
    // before the report.
    const int64_t last_present = p.last_present_ns, last_game_frame = p.last_game_frame_ns;
    const double spacing = p.game_frame_spacing_ms;
    // Writes through the reference and so clears s.present itself. The next idle threshold is
    // worked out from the intervals gathered after this.
    p = {};
    p.last_present_ns = last_present;
    p.last_game_frame_ns = last_game_frame;
    p.game_frame_spacing_ms = spacing;
  }
  // The draw path's frame ends once its statistics are taken and reported.
  if (r.draws.path) r.draws.path->EndFrame(frame);
  // Outside the report block, so these start from zero in each frame.
  s.clears = s.resolves = s.skipped_resolves = 0;
}

}  // namespace cindral::renderer
