/*
 * Keeps the host textures that stand for guest resolves and decides when each stops matching guest
 * memory. A resolve gets its target from GetOrCreate, and NoteResolveWritten then numbers it,
 * watches its guest range and hashes it. The memory callback only queues changed ranges under a
 * mutex; the lookups apply that queue first, which marks targets dead or keeps them. The map
 * itself is used without a lock, unlike the queue. EndFrame advances the frame count and frees old
 * targets, and the functions at the end use the resolve numbers to carry depth between colour and
 * depth targets.
 */
#include "resolved/resolved_textures.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <xxhash.h>

#include "blit/blitter.h"
#include "device/log.h"
#include "duv/graphics/format_info.h"
#include "duv/memory.h"
#include "guest_memory/guest_memory.h"

namespace cindral {
namespace {

// A power of two, so that size − 1 works as a mask: address 0xA0001000 becomes physical 0x1000.
constexpr uint32_t kPhysicalSize = 0x20000000;
constexpr uint32_t kLogLimit = 32;
constexpr uint32_t kFormat8888 = 6, kFormat24_8 = 22, kFormat24_8Float = 23;

// Guest texture formats whose blocks are four rows high (block-compressed).

uint32_t Scaled(float scale, uint32_t size) {
  // Rounds halves up, so 1.5 × 333 = 499.5 gives 500. The minimum of 1 prevents a texture without
  // width or height.
  return std::max<uint32_t>(1, static_cast<uint32_t>(std::floor(scale * size + 0.5f)));
}

// "" for the first 31 lines, " (not logged again)" for the 32nd.
const char* LimitSuffix(uint32_t logged_now) {
  return logged_now == kLogLimit ? " (not logged again)" : "";
}

}  // namespace

bool CanHoldResolve(uint32_t guest_texture_format) {
  // Larger numbers are turned away before the format table is consulted.
  if (guest_texture_format > 63) return false;
  // Only the height of a block counts here: a format with one-row blocks passes even if its blocks
  // are wider than one pixel.
  return duv::graphics::FormatInfo::Get(guest_texture_format).block_height == 1;
}

// [SECTION] Targets
gfx::TextureView* ResolveTarget::SliceView(uint32_t slice) {
  if (!texture || slice >= slices) return nullptr;
  // Views are made on first request and kept, so slices nobody draws to cost nothing. The target
  // owns them; the caller gets a plain pointer.
  if (slice_views.size() < slices) slice_views.resize(slices);
  if (!slice_views[slice]) {
    gfx::TextureViewDesc desc;
    desc.type = gfx::ViewType::RenderTarget;
    desc.first_slice = slice;
    desc.slice_count = 1;
    slice_views[slice] = texture->CreateView(desc);
  }
  return slice_views[slice].get();
}

// The packed copy is a second RGBA8 texture with the same host size and slices, made on first
// request. Cubes have none. After a failed creation the member stays null, so the next call tries
// again.
gfx::TextureView* ResolveTarget::PackedSliceView(gfx::Device& device, uint32_t slice) {
  if (!texture || cube || slice >= slices) return nullptr;
  if (!packed) {
    gfx::TextureDesc desc;
    desc.name = fmt::format("Cindral resolve packed {}x{}x{}", guest_width, guest_height, slices);
    desc.type = gfx::TextureType::Tex2DArray;
    desc.width = host_width;
    desc.height = host_height;
    desc.array_size_or_depth = slices;
    desc.format = gfx::TextureFormat::RGBA8_UNORM;
    desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
    packed = device.CreateTexture(desc);
    if (!packed) return nullptr;
    packed_view = packed->GetDefaultView(gfx::ViewType::ShaderResource);
    // Sized only once the texture exists, so whenever packed is set the index below is valid.
    packed_slice_views.resize(slices);
  }
  if (!packed_slice_views[slice]) {
    gfx::TextureViewDesc desc;
    desc.type = gfx::ViewType::RenderTarget;
    desc.first_slice = slice;
    desc.slice_count = 1;
    packed_slice_views[slice] = packed->CreateView(desc);
  }
  return packed_slice_views[slice].get();
}

// [SECTION] The map
ResolvedTextures::~ResolvedTextures() {
  // The callback was registered with this object as its context and must not fire after the object
  // is gone.
  WatchGuestMemory(nullptr);
}

// Must run before the first GetOrCreate: without a device the creation fails, and the failed key
// is not tried again. The scales are copied and affect only targets created afterwards.
void ResolvedTextures::Initialize(gfx::Device* render_device, const float normal[2],
                                  const float shadow[2]) {
  device = render_device;
  std::copy(normal, normal + 2, normal_scale);
  std::copy(shadow, shadow + 2, shadow_scale);
}

// An invalidated target is still returned, so the caller has to look at its flag. The lookup does
// not refresh the last use either.
ResolveTarget* ResolvedTextures::Find(uint32_t address, uint32_t format, uint32_t width,
                                      uint32_t height, uint32_t slices, bool cube, bool shadow,
                                      bool native) {
  ApplyInvalidations();
  // A cube has six faces whatever the caller passes. GetOrCreate does the same, so that both build
  // the same key.
  if (cube) slices = 6;
  auto it = targets.find({address, format, width, height, slices, cube, shadow, native});
  return (it != targets.end() && it->second.texture) ? &it->second : nullptr;
}

// Returns the existing target or makes a new one; null means the format or the texture could not
// be had. The pointer stays good while other entries come and go, because a std::map does not move
// its nodes, but EndFrame may erase the entry.
ResolveTarget* ResolvedTextures::GetOrCreate(uint32_t address, uint32_t format, uint32_t width,
                                             uint32_t height, uint32_t slices, bool cube,
                                             bool shadow, bool native) {
  ApplyInvalidations();
  if (cube) slices = 6;
  const ResolveKey key{address, format, width, height, slices, cube, shadow, native};
  auto [it, inserted] = targets.try_emplace(key);
  ResolveTarget& t = it->second;
  // An entry without a texture records an earlier failure. It answers null at once, so neither the
  // creation nor the warning is repeated on each draw.
  if (!inserted) return t.texture ? &t : nullptr;
  ++change_counter;
  t.last_use_frame = frame;
  const gfx::TextureFormat host = ResolveTextureFormat(format);
  if (host == gfx::TextureFormat::UNKNOWN) {
    CoreLog().warn("[cindral] resolve to texture format {} not supported", format);
    return nullptr;
  }
  const float one[2] = {1.0f, 1.0f};
  // Shadow wins over native when both are set. With a normal scale of 1.5, a 1280x720 target
  // becomes 1920x1080, and a native one stays 1280x720.
  const float* scale = shadow ? shadow_scale : native ? one : normal_scale;
  gfx::TextureDesc desc;
  desc.name = fmt::format("Cindral resolve {}{}x{}x{} at {}{}", cube ? "cube " : "", width, height,
                          slices, address,
                          shadow   ? " shadow"
                          : native ? " native"
                                   : "");
  desc.type = cube ? gfx::TextureType::Cube : gfx::TextureType::Tex2DArray;
  desc.width = Scaled(scale[0], width);
  desc.height = Scaled(scale[1], height);
  desc.array_size_or_depth = slices;
  desc.format = host;
  desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
  t.texture = device ? device->CreateTexture(desc) : nullptr;
  if (!t.texture) return nullptr;
  t.default_view = t.texture->GetDefaultView(gfx::ViewType::ShaderResource);
  // A plain 2D view of one slice. It stays null for cubes, which CarryColorIntoDepth relies on to
  // pass them over.
  if (!cube) {
    gfx::TextureViewDesc fetch;
    fetch.two_dimensional = true;
    fetch.slice_count = 1;
    t.fetch_view = t.texture->CreateView(fetch);
  }
  t.host_width = desc.width;
  t.host_height = desc.height;
  t.slices = slices;
  t.guest_width = width;
  t.guest_height = height;
  t.guest_format = format;
  // The target keeps the scale it was made with, so later copies map guest sizes to its real host
  // size.
  t.scale[0] = scale[0];
  t.scale[1] = scale[1];
  t.shadow = shadow;
  t.native = native;
  t.host_format = host;
  t.cube = cube;
  t.guest_address = address;
  CoreLog().info(
      "[cindral] new resolve target: {:#x} {}x{}x{}{}{} guest format {} ({}x{} on the host)",
      address, width, height, slices, cube ? " cube" : "",
      shadow   ? " (shadow map)"
      : native ? " (native: a reduced copy of the screen, D127)"
               : "",
      format, desc.width, desc.height);
  return &t;
}

// Hashes the guest memory behind the target, not the host texture. The result only has meaning
// compared with an earlier one over the same range.
uint64_t ResolvedTextures::HashGuest(const ResolveTarget& t) const {
  if (!memory_) return 0;
  const uint32_t physical = t.guest_address & (kPhysicalSize - 1);
  // Stops at the end of physical memory: at 0x1FFFF000 a length of 0x2000 is cut to 0x1000.
  const uint32_t length = std::min(t.guest_length, kPhysicalSize - physical);
  return XXH3_64bits(memory_->physical_membase() + physical, length);
}

// Leaves the target itself unchanged; the callers set its watched flag.
void ResolvedTextures::Rearm(const ResolveTarget& t) {
  const uint32_t physical = t.guest_address & (kPhysicalSize - 1);
  // The mirror treats the range as rewritten: its pages' states, hashes and
  // unwatched marks no longer describe it.
  if (mirror_) mirror_->InvalidateRange(physical, t.guest_length);
  // Later CPU writes to these pages, and memory-management changes of them,
  // then reach the invalidation callback.
  if (memory_) memory_->EnablePhysicalMemoryAccessCallbacks(physical, t.guest_length, true, false);
}

void ResolvedTextures::NoteResolveWritten(ResolveTarget& t, uint32_t length) {
  // Ranges queued before this resolve concern the old contents. Applied later, they would kill the
  // target that has just been written.
  ApplyInvalidations();
  // The number rises across all targets, which lets Newest tell which resolve at an address came
  // last.
  t.resolve_sequence = ++resolve_counter;
  ++change_counter;
  t.last_use_frame = t.last_resolve_frame = frame;
  t.invalidated = 0;
  read_notes.erase(t.guest_address);
  // A watch that has not fired still covers the same bytes, so the usual repeated resolve skips
  // the re-arming and the hash. Invalidate clears the flag, which leads the next resolve past this
  // line.
  if (t.watched && length == t.guest_length) return;
  t.guest_length = length;
  t.watched = memory_ && length != 0;
  if (t.watched) {
    Rearm(t);
    // Hashed after the watch is armed: a write between the two steps is then reported, where in
    // the other order it would go unnoticed.
    t.guest_hash = HashGuest(t);
  }
}

// Only queues the range and leaves the targets alone, because they are not protected by the mutex.
// An exact range counts as a memory-management change, any other as a CPU write.
std::pair<uint32_t, uint32_t> ResolvedTextures::OnInvalidation(void* self, uint32_t start,
                                                               uint32_t length, bool exact) {
  auto* textures = static_cast<ResolvedTextures*>(self);
  if (length != 0) {
    const uint8_t cpu = exact ? 0 : 1;
    // The end is inclusive and held at the top of the address space: start 0xFFFFF000 with length
    // 0x2000 ends at 0xFFFFFFFF instead of wrapping round.
    const uint32_t last = start + std::min(length - 1, 0xFFFFFFFFu - start);
    std::lock_guard lock(textures->mutex_);
    auto& queue = textures->pending_;
    // Joins the range to the newest entry if both are of one kind and overlap or touch:
    // 0x1000-0x1FFF followed by 0x2000-0x2FFF becomes 0x1000-0x2FFF. This keeps page-by-page
    // writes to one entry. The 64-bit sums keep + 1 from wrapping, and kinds stay apart because a
    // CPU write kills a target without a hash check.
    if (!queue.empty() && queue.back().cpu == cpu &&
        uint64_t{start} <= uint64_t{queue.back().last} + 1 &&
        uint64_t{last} + 1 >= queue.back().first) {
      queue.back().first = std::min(queue.back().first, start);
      queue.back().last = std::max(queue.back().last, last);
    } else {
      queue.push_back({start, last, cpu});
    }
    textures->pending_flag_.store(true, std::memory_order_release);
  }
  return {0, 0xFFFFFFFFu};
}

std::vector<ResolvedTextures::InvalidRange> ResolvedTextures::PendingRanges() {
  // Returns a copy and leaves the queue as it is, so the ranges are still applied later.
  std::lock_guard lock(mutex_);
  return pending_;
}

void ResolvedTextures::WatchGuestMemory(duv::memory::Memory* memory) {
  // The handle belongs to the old memory object, so it is given back before the pointer changes.
  // Passing null just stops the watching.
  if (memory_ && callback_handle_)
    memory_->UnregisterPhysicalMemoryInvalidationCallback(callback_handle_);
  callback_handle_ = nullptr;
  memory_ = memory;
  if (memory_)
    callback_handle_ = memory_->RegisterPhysicalMemoryInvalidationCallback(&OnInvalidation, this);
}

// Marks the target dead but keeps its texture until EndFrame frees it or a new resolve revives it.
// The note left at the address lets NoteGuestRead explain a later read; its last two values are
// the freed and logged marks.
void ResolvedTextures::Invalidate(ResolveTarget& t, const InvalidRange& range, const char* reason) {
  t.invalidated = 1;
  t.watched = 0;
  ++change_counter;
  ++invalidated_count;
  read_notes[t.guest_address] = {
      t.guest_width, t.guest_height, t.guest_format, t.last_resolve_frame, frame, 0, 0};
  if (invalidations_logged < kLogLimit) {
    ++invalidations_logged;
    CoreLog().info(
        "[cindral] resolve target {:#x} {}x{}x{} guest format {} invalidated: guest memory "
        "{:#x}-{:#x} {}, {} frames after its last resolve{}",
        t.guest_address, t.guest_width, t.guest_height, t.slices, t.guest_format, range.first,
        range.last, reason, frame - t.last_resolve_frame, LimitSuffix(invalidations_logged));
  }
}

void ResolvedTextures::ApplyInvalidations() {
  // The usual case is an empty queue, and this costs one atomic load instead of a lock.
  if (!pending_flag_.load(std::memory_order_acquire)) return;
  {
    std::lock_guard lock(mutex_);
    // The lock is held for the swap alone, so hashing, logging and re-arming below do not block
    // the callback. The flag is cleared under the same lock, so a range queued afterwards sets it
    // again.
    std::swap(pending_, applying_);
    pending_flag_.store(false, std::memory_order_relaxed);
  }
  for (auto& [key, t] : targets) {
    if (!t.texture || t.invalidated || t.guest_length == 0) continue;
    const uint32_t first = t.guest_address & (kPhysicalSize - 1);
    const uint64_t last = uint64_t{first} + t.guest_length - 1;
    const InvalidRange* seen = nullptr;
    bool cpu = false;
    // Goes through all ranges instead of stopping at the first hit, since a single CPU write among
    // them decides the outcome. The range remembered for the log is the last one that overlaps.
    for (const InvalidRange& r : applying_) {
      if (r.first <= last && r.last >= first) {
        seen = &r;
        cpu |= r.cpu != 0;
      }
    }
    if (!seen) continue;
    // A CPU write is taken as a change without comparing. Memory-management changes often leave
    // the bytes alone, so those are settled by the hash.
    if (cpu) {
      Invalidate(t, *seen, "written by the CPU");
    } else if (HashGuest(t) != t.guest_hash) {
      Invalidate(t, *seen, "allocated, released or read into with new data");
    } else {
      ++kept_count;
      if (kept_logged < kLogLimit) {
        ++kept_logged;
        CoreLog().info(
            "[cindral] resolve target {:#x} {}x{}x{} guest format {} kept: guest memory "
            "{:#x}-{:#x} allocated, released or reprotected with its data unchanged, {} frames "
            "after its last resolve{}",
            t.guest_address, t.guest_width, t.guest_height, t.slices, t.guest_format, seen->first,
            seen->last, frame - t.last_resolve_frame, LimitSuffix(kept_logged));
      }
      // The target lives on, so its watch has to be armed again to hear of the next change. The
      // stored hash still fits, because the data was found equal.
      Rearm(t);
      t.watched = 1;
    }
  }
  applying_.clear();
}

ResolveTarget* ResolvedTextures::Newest(uint32_t address, int cube) {
  ApplyInvalidations();
  ResolveTarget* best = nullptr;
  // Zeros in the other key fields find the first entry at this address. The walk depends on the
  // address being the first thing the keys are ordered by.
  for (auto it = targets.lower_bound({address, 0, 0, 0, 0, 0, 0, 0});
       it != targets.end() && it->first.address == address; ++it) {
    ResolveTarget& t = it->second;
    // A negative value accepts both kinds; 0 and 1 ask for arrays or cubes only.
    if (!t.texture || (cube >= 0 && t.cube != cube)) continue;
    if (!best || t.resolve_sequence > best->resolve_sequence) best = &t;
  }
  // An older live target behind an invalidated newest one holds stale data.
  return (best && !best->invalidated) ? best : nullptr;
}

ResolveTarget* ResolvedTextures::NewestAt(uint32_t address) {
  return Newest(address, -1);
}

ResolveTarget* ResolvedTextures::NewestOfKindAt(uint32_t address, bool cube) {
  return Newest(address, cube ? 1 : 0);
}

// Notes on each bound colour target which resolve its draw sampled, for CarryColorIntoDepth to use
// later. Zeros are written when there is none, which also wipes what an earlier draw recorded.
void RecordSampledResolve(ResolvedTextures& resolved, uint32_t sampled_id,
                          std::span<HostTarget* const, 4> color_targets) {
  uint32_t address = 0;
  uint64_t sequence = 0;
  if (sampled_id != 0) {
    // Only a draw that reads a depth resolve as colour names one: rare, and
    // the map is small.
    for (const auto& [key, t] : resolved.targets) {
      // The id has 32 bits, so it is compared with the low half of the resolve number.
      if (static_cast<uint32_t>(t.resolve_sequence) != sampled_id) continue;
      // Dead, or a newer resolve at its address since: none recorded.
      const ResolveTarget* live = resolved.NewestAt(key.address);
      if (live == &t) {
        address = key.address;
        sequence = t.resolve_sequence;
      }
      break;
    }
  }
  for (HostTarget* target : color_targets) {
    if (!target) continue;
    target->resolved_to = address;
    target->resolve_sequence = sequence;
  }
}

// Matches only the exact address of a note. Each such read is counted, while the log gets one line
// per note and stops at the limit.
void ResolvedTextures::NoteGuestRead(uint32_t address) {
  auto it = read_notes.find(address);
  if (it == read_notes.end()) return;
  ReadNote& note = it->second;
  ++guest_reads;
  if (note.logged || reads_logged >= kLogLimit) return;
  note.logged = 1;
  ++reads_logged;
  CoreLog().info(
      "[cindral] a draw reads guest memory at {:#x}, where a resolve wrote a {}x{} texture of "
      "guest format {}: {} {} frames ago, {} frames after its last resolve; it reads what guest "
      "memory holds there instead{}",
      address, note.width, note.height, note.format, note.freed ? "freed unused" : "invalidated",
      frame - note.event_frame, note.event_frame - note.last_resolve_frame,
      LimitSuffix(reads_logged));
}

namespace {

uint64_t TargetBytes(const ResolveTarget& t) {
  uint64_t bytes = t.texture ? TextureMemorySize(t.texture->Desc()) : 0;
  // The packed copy counts as well, so that the budget in EndFrame sees all the memory a target
  // holds.
  if (t.packed) bytes += TextureMemorySize(t.packed->Desc());
  return bytes;
}

}  // namespace

TrimResult ResolvedTextures::EndFrame(uint64_t unused_frames, uint64_t budget_bytes) {
  ++frame;
  TrimResult result;
  // Trimming walks the whole map, so it is done only on every 600th frame.
  if (frame % 600 != 0) return result;
  uint64_t total = 0;
  std::vector<std::map<ResolveKey, ResolveTarget>::iterator> candidates;
  for (auto it = targets.begin(); it != targets.end(); ++it) {
    total += TargetBytes(it->second);
    // With a last use at frame 1000 and a limit of 3600, a target first qualifies at frame 4601
    // and is found by the trim at 4800. Entries without a texture stay, as they mark failed
    // creations.
    if (it->second.texture && it->second.last_use_frame + unused_frames < frame) {
      candidates.push_back(it);
    }
  }
  // Dead targets come first, then live ones from the longest unused.
  std::stable_sort(candidates.begin(), candidates.end(), [](auto a, auto b) {
    if (a->second.invalidated != b->second.invalidated)
      return a->second.invalidated > b->second.invalidated;
    return a->second.last_use_frame < b->second.last_use_frame;
  });
  for (auto it : candidates) {
    ResolveTarget& t = it->second;
    // Dead candidates go whatever the budget, and the first live one that finds the total within
    // it ends the loop. With a budget of 800 MB and 900 in use, a dead 50 leaves 850 and a live 60
    // leaves 790, so the next live one stays.
    if (!t.invalidated && total <= budget_bytes) break;
    if (t.last_resolve_frame != 0) {
      read_notes[t.guest_address] = {
          t.guest_width, t.guest_height, t.guest_format, t.last_resolve_frame, frame, 1, 0};
    }
    // Read before the erase destroys the target. Erasing from a std::map leaves the other
    // collected iterators valid.
    const uint64_t bytes = TargetBytes(t);
    ++result.count;
    result.bytes += bytes;
    total -= bytes;
    targets.erase(it);
  }
  if (result.count) ++change_counter;
  return result;
}

uint64_t ResolvedTextures::MemoryBytes() const {
  uint64_t bytes = 0;
  for (const auto& [key, t] : targets)
    bytes += TargetBytes(t);
  return bytes;
}

// [SECTION] A depth target from a colour target's words
namespace renderer {

// Fills a depth target from the colour target found at the same base. If that colour came from a
// resolve that is still the newest at its address, its depth is copied directly; otherwise the
// colour words are converted to depth.
void CarryColorIntoDepth(TargetState& state, const GuestSurface& depth_surface,
                         HostTarget& depth_target) {
  if (!state.targets || !state.blitter || !state.context) return;
  HostTarget* color = state.targets->FindColorAtBase(depth_surface, depth_target.Kind(),
                                                     depth_target.last_written_stamp);
  if (!color) return;
  // Only the guest area both targets share is copied. Source and destination rectangles are then
  // scaled separately, since the two can have different host scales.
  const int32_t w = static_cast<int32_t>(std::min(color->guest_width, depth_target.guest_width));
  const int32_t h = static_cast<int32_t>(std::min(color->guest_height, depth_target.guest_height));
  const BlitRect target_rect{0, 0, ScaledCorner(depth_target.scale[0], w),
                             ScaledCorner(depth_target.scale[1], h)};
  static constexpr const char* kReasons[] = {"the depth of the resolve those words were read from",
                                             "the words' depth, tile halves swapped"};
  int reason = 0;
  ResolveTarget* resolve = (color->resolved_to && state.resolved)
                               ? state.resolved->NewestAt(color->resolved_to)
                               : nullptr;
  // The number must match as well as the address: a later resolve there would hold another depth
  // than the one the words came from.
  if (resolve && resolve->resolve_sequence == color->resolve_sequence && resolve->fetch_view &&
      !resolve->shadow) {
    const BlitOrigin origin{0, 0, ScaledCorner(resolve->scale[0], w),
                            ScaledCorner(resolve->scale[1], h)};
    state.blitter->Blit(*state.context, resolve->fetch_view.get(), BlitKind::kDepthToDepth, origin,
                        depth_target.target_view, target_rect, {});
  } else {
    const BlitOrigin origin{0, 0, ScaledCorner(color->scale[0], w),
                            ScaledCorner(color->scale[1], h)};
    BlitParams params;
    // The same words mean different depths in the float and the integer format, so the
    // destination's format decides how they are read.
    params.float24_depth = depth_target.float_depth;
    params.tile_scale = color->scale[0];
    state.blitter->Blit(*state.context, color->shader_view, BlitKind::kPackedToDepth, origin,
                        depth_target.target_view, target_rect, params);
    reason = 1;
  }
  // Both paths have written the depth target by now, so it is noted once for either.
  NoteWritten(state, depth_target);
  static std::atomic<bool> logged[2];
  // The exchange lets only the first caller through, so each of the two paths is logged once per
  // run.
  if (!logged[reason].exchange(true)) {
    CoreLog().info(
        "[cindral] the {}x{} depth at EDRAM base {} takes the words a {}x{} k_8_8_8_8 color "
        "target drawn at the same base wrote: {} (D113)",
        depth_target.guest_width, depth_target.guest_height, depth_surface.EdramBase(),
        color->guest_width, color->guest_height, kReasons[reason]);
  }
}

}  // namespace renderer
}  // namespace cindral
