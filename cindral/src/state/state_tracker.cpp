/*
 * Keeps a shadow of the registers in guest byte order and records differences from it as
 * change-list runs. BeforeCall notes where a call's packets will start and samples the device's
 * dirty masks; AfterCall walks what was written and passes it to RebuildState, which merges packet
 * writes with the device object's copies through Apply and Mirror. The records form a stack, so
 * each BeforeCall needs its AfterCall. An inline draw is decoded at its begin call but reported
 * later by TakeCommittedInlineDraw, which has to run before the next followed outermost call
 * clears the packets.
 */
#include "state/state_tracker.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>

#include "cindral/d3d_calls.h"
#include "cindral/profile.h"
#include "device/log.h"
#include "platform/hash.h"
#include "state/guest_reads.h"

namespace cindral {
namespace {

constexpr uint32_t kAbsent = kAbsentOffset;
constexpr uint32_t kFloatConstants = 0x4000;
constexpr uint32_t kPixelFloatConstants = 0x4400;
constexpr uint32_t kFloatConstantsEnd = 0x4800;
constexpr uint32_t kFetchConstants = 0x4800;
constexpr uint32_t kFetchRegisters = 192;
constexpr uint32_t kBoolLoopConstants = 0x4900;
constexpr uint32_t kBoolLoopRegisters = 40;
constexpr uint32_t kRegisterCount = StateTracker::kRegisterCount;
// In bytes. A larger distance between two write positions is taken as a sign that they do not
// belong to one buffer, and the span is not walked.
constexpr uint32_t kLongestSpan = 0x3FFFFF;
constexpr uint32_t kLongestInlineDraw = 0xFFFF;

// Written by the guest runtime in ways a device copy cannot be trusted for.
constexpr uint32_t kUnmirrored[] = {0x2180 /* SQ_PROGRAM_CNTL */, 0x2181 /* SQ_CONTEXT_MISC */,
                                    0x2182 /* SQ_INTERPOLATOR_CNTL */,
                                    0x2102 /* VGT_INDX_OFFSET */};

// Calls whose meaning does not lie in their packets: the capture turns them
// into commands whether or not they wrote any, so they are never skipped.
bool CarriesCommand(uint8_t kind) {
  switch (static_cast<D3DCall>(kind)) {
    case D3DCall::Resolve:
    case D3DCall::BeginTiling:
    case D3DCall::EndTiling:
    case D3DCall::QueryIssue:
    case D3DCall::Present:
      return true;
    default:
      return false;
  }
}

bool Unmirrored(uint32_t reg) {
  return std::find(std::begin(kUnmirrored), std::end(kUnmirrored), reg) != std::end(kUnmirrored);
}

void LogOnce(std::atomic<bool>& logged, spdlog::level::level_enum level, std::string text) {
  // The exchange lets exactly one caller through for each flag, even if several threads arrive
  // together.
  if (!logged.exchange(true)) CoreLog().log(level, text);
}

std::atomic<bool> g_inline_followed_logged{false};
std::atomic<bool> g_inline_dropped_logged{false};

}  // namespace

// [SECTION] Change lists

void CopyCapturedRegisters(const uint32_t* changes, size_t count, uint32_t* registers) {
  size_t i = 0;
  while (i + 2 <= count) {
    const uint32_t header = changes[i];
    const uint32_t first = changes[i + 1];
    size_t n = header & kChangeCountMask;
    i += 2;
    // A run whose header promises more values than the list holds is cut to what is there. A
    // complete run such as {0x1000002, 0x4000, a, b} stores a and b byte-swapped in registers
    // 0x4000 and 0x4001.
    n = std::min(n, count - i);
    const bool guest_order = (header & kChangeGuestOrder) != 0;
    for (size_t k = 0; k < n; ++k) {
      const uint64_t reg = uint64_t{first} + k;
      // Values beyond the last register are dropped, but i still moves past the whole run, so the
      // next header is found.
      if (reg >= kRegisterCount) break;
      const uint32_t v = changes[i + k];
      registers[reg] = guest_order ? platform::ByteSwap(v) : v;
    }
    i += n;
  }
}

// [SECTION] Device layout check

bool DeviceLayoutComplete(const Profile& profile, std::string_view part) {
  const DeviceLayout& d = profile.device;
  // The 32 fetch slots count down from the slot-0 bit, so it must be at least 31 for slot 31 to
  // land on bit 0 or above.
  const struct {
    const char* key;
    bool missing;
  } checks[] = {
      {"command_buffer_write", d.command_buffer_write == kAbsent},
      {"vs_constants_dirty", d.vs_constants_dirty == kAbsent},
      {"ps_constants_dirty", d.ps_constants_dirty == kAbsent},
      {"fetch_constants_dirty", d.fetch_constants_dirty == kAbsent},
      {"fetch_dirty_slot0_bit", d.fetch_dirty_slot0_bit < 31 || d.fetch_dirty_slot0_bit > 63},
      {"fetch_constants", d.fetch_constants == kAbsent},
      {"vs_float_constants", d.vs_float_constants == kAbsent},
      {"ps_float_constants", d.ps_float_constants == kAbsent},
      {"bool_loop_constants", d.bool_loop_constants == kAbsent},
  };
  std::string missing;
  for (const auto& c : checks) {
    if (!c.missing) continue;
    if (!missing.empty()) missing += ", ";
    missing += c.key;
  }
  if (missing.empty()) return true;
  CoreLog().warn("[cindral] {}: the profile's device layout lacks {}; off", part, missing);
  return false;
}

// [SECTION] StateTracker

StateTracker::StateTracker(const Profile& profile)
    : profile_(&profile),
      register_file_(std::make_unique<duv::graphics::RegisterFile>()),
      shadow_(std::make_unique<uint32_t[]>(kRegisterCount)) {
  // Splits each range of the profile into runs that leave out the unmirrored registers. Four
  // registers from 0x2180 at device offset 0x100 shrink to one run: register 0x2183, offset 0x10C,
  // count 1.
  for (const RegisterRange& range : profile.register_ranges) {
    const uint32_t end =
        std::min<uint32_t>(uint32_t{range.first_register} + range.count, kRegisterCount);
    uint32_t reg = range.first_register;
    while (reg < end) {
      if (Unmirrored(reg)) {
        ++reg;
        continue;
      }
      uint32_t run_end = reg;
      while (run_end < end && !Unmirrored(run_end))
        ++run_end;
      mirrored_runs_.push_back(
          {reg, range.device_offset + 4 * (reg - range.first_register), run_end - reg});
      reg = run_end;
    }
  }
  calls_.reserve(8);
}

StateTracker::~StateTracker() = default;

// Callers add 4 to this, treating it as the address of the last word written, to get the exclusive
// end of the packets.
uint32_t StateTracker::WritePosition(const uint8_t* base, uint32_t device) const {
  return guest::Word(base, device + profile_->device.command_buffer_write);
}

void StateTracker::BeforeCall(uint8_t kind, uint32_t device, const uint8_t* base, bool nested) {
  // Pushed before any early return, so that AfterCall has a record to pop for calls that are not
  // followed too.
  calls_.push_back({});
  const D3DCallInfo& row = D3DCallInfoOf(kind);
  const DeviceLayout& layout = profile_->device;
  const bool segment_call = kind == static_cast<uint8_t>(D3DCall::KickSegment) ||
                            kind == static_cast<uint8_t>(D3DCall::NewSegment);

  if (!nested) {
    if (row.device_first != 0) {
      last_device_ = device;
      if (segment_call) return;
    } else {
      // A call without a device argument is followed just when it is flagged kCaptureAlways, and
      // then against the device seen last; until one has been seen there is nothing to read.
      if ((row.flags & kCaptureAlways) == 0) return;
      device = last_device_;
      if (device == 0) return;
    }
    // Sampled before the guest code runs and can change the masks. RebuildState uses these values
    // to choose which constants to copy from the device.
    uint64_t vs = 0, ps = 0, fetch = 0;
    if ((row.flags & (kDraw | kBeginInlineDraw)) != 0) {
      vs = guest::DoubleWord(base, device + layout.vs_constants_dirty);
      ps = guest::DoubleWord(base, device + layout.ps_constants_dirty);
      fetch = guest::DoubleWord(base, device + layout.fetch_constants_dirty);
    }
    if ((row.flags & kBeginInlineDraw) != 0) {
      // The end call takes over the masks sampled here instead of the ones it reads itself. A zero
      // marker means that no end position is known yet.
      inline_pending_ = true;
      inline_vs_dirty_ = vs;
      inline_ps_dirty_ = ps;
      inline_fetch_dirty_ = fetch;
      inline_device_ = device;
      inline_marker_ = 0;
    }
    if ((row.flags & kEndInlineDraw) != 0 && inline_pending_) {
      vs = inline_vs_dirty_;
      ps = inline_ps_dirty_;
      fetch = inline_fetch_dirty_;
      // The end call reports the draw itself, so TakeCommittedInlineDraw must not find it pending
      // as well.
      inline_pending_ = false;
    }
    CallRecord& record = calls_.back();
    record.followed = true;
    record.is_draw = (row.flags & kDraw) != 0;
    record.device = device;
    record.start = record.walked = WritePosition(base, device) + 4;
    record.vs_dirty = vs;
    record.ps_dirty = ps;
    record.fetch_dirty = fetch;
    packets_.Clear();
    return;
  }

  if (!segment_call || !calls_.front().followed) return;
  // A segment call flushes the outer call's packets out of the buffer the
  // guest is about to reuse, so walk them now and copy their microcode.
  calls_.back().segment = true;
  // With the stack draw, KickSegment, NewSegment, the kick has already walked the draw's packets,
  // so the inner call must not walk again. The loop leaves out the outermost record and the one
  // just pushed.
  for (size_t i = 1; i + 1 < calls_.size(); ++i) {
    if (calls_[i].segment) return;
  }
  CallRecord& outer = calls_.front();
  const uint32_t end = WritePosition(base, outer.device) + 4;
  // The order test comes first because the unsigned difference would wrap if the write position
  // had moved back.
  if (end < outer.walked || end - outer.walked > kLongestSpan) {
    packets_.valid = false;
    return;
  }
  WalkPackets(base, outer.walked, end, packets_, false, outer.is_draw, true);
  outer.walked = end;
}

const TrackedCall* StateTracker::AfterCall(uint8_t kind, const uint8_t* base, bool nested) {
  if (calls_.empty()) return nullptr;
  const CallRecord record = calls_.back();
  calls_.pop_back();
  if (record.segment && !calls_.empty()) {
    CallRecord& outer = calls_.front();
    // The segment call may have moved the write position to another buffer. Walking resumes after
    // it, so nothing is read twice and the final span does not stretch across two buffers.
    outer.walked = WritePosition(base, outer.device) + 4;
    return nullptr;
  }
  if (nested || !record.followed) return nullptr;

  const D3DCallInfo& row = D3DCallInfoOf(kind);
  uint32_t end = WritePosition(base, record.device) + 4;
  bool draw = record.is_draw;
  bool withhold = false;
  bool inline_commit = false;
  // The begin call has reserved packets up to the marker, its last word, though the write position
  // is not there yet. They are walked and applied now as a draw: with end at 0x1004 and the marker
  // at 0x1100, the walk runs to 0x1104. The result is withheld until TakeCommittedInlineDraw has
  // checked the write position.
  if ((row.flags & kBeginInlineDraw) != 0 && profile_->objects.inline_draw_end != kAbsent &&
      inline_pending_) {
    const uint32_t m = guest::Word(base, record.device + profile_->objects.inline_draw_end);
    if (m >= end && m - end <= kLongestInlineDraw) {
      inline_marker_ = m;
      end = m + 4;
      draw = true;
      withhold = true;
      inline_commit = true;
    }
  }
  // The walked position must still equal the start, because a segment call in between could have
  // moved it after packets were collected. The first followed call is not skipped, since it has to
  // prime the shadow.
  if (!inline_commit && !draw && skip_empty_ && !CarriesCommand(kind) && end == record.start &&
      record.walked == record.start && primed_) {
    return nullptr;
  }
  if (record.walked <= end && end - record.walked <= kLongestSpan) {
    // No microcode copy is needed here: UseProgram reads the words from guest memory before this
    // call returns.
    WalkPackets(base, record.walked, end, packets_, false, draw, false);
  } else {
    packets_.valid = false;
  }
  RebuildState(record, base, kind, draw);

  // One record is reused for every call and points at packets_, so a caller has to finish with it
  // before the next followed call.
  tracked_.kind = kind;
  tracked_.is_draw = draw;
  tracked_.device = record.device;
  tracked_.packets_begin = guest::Physical(record.start);
  tracked_.packets_end = guest::Physical(end);
  tracked_.packets = &packets_;
  return withhold ? nullptr : &tracked_;
}

const TrackedCall* StateTracker::TakeCommittedInlineDraw(const uint8_t* base) {
  if (!inline_pending_ || inline_marker_ == 0) return nullptr;
  const uint32_t marker = inline_marker_;
  inline_pending_ = false;
  inline_marker_ = 0;
  const uint32_t w = WritePosition(base, inline_device_);
  // The write position tells whether the guest kept the draw. With the marker at 0x2000, a
  // position of 0x2000 or 0x2010 means drawn, and 0x1FF0 means dropped.
  if (w > marker && w - marker <= kLongestInlineDraw) {
    LogOnce(g_inline_followed_logged, spdlog::level::info,
            fmt::format("[cindral] an inline draw was followed by {} bytes of the game's own "
                        "packets before the next device call: drawn (D88)",
                        w - marker));
  } else if (w != marker) {
    LogOnce(g_inline_dropped_logged, spdlog::level::warn,
            "[cindral] an inline draw was not committed before the next device call: dropped "
            "(D77)");
    return nullptr;
  }
  tracked_.kind = static_cast<uint8_t>(D3DCall::EndVertices);
  return &tracked_;
}

bool StateTracker::ConstantOf(uint32_t reg, uint32_t& value) const {
  const auto& writes = packets_.register_writes;
  // Searched from the back because a later write to the same register wins. Constants the walk
  // filtered out or put in another list are not found, and value is then left untouched.
  for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
    if (it->reg == reg) {
      value = it->value;
      return true;
    }
  }
  return false;
}

void StateTracker::TakeChangeList(std::vector<uint32_t>& into) {
  // The swap hands the caller's old storage back to the tracker, so two buffers can alternate
  // without allocating each time.
  into.swap(changes_);
  changes_.clear();
  extendable_run_ = kNoRun;
  applied_ = 0;
  if (changes_.capacity() < 2 * into.size()) changes_.reserve(2 * into.size() + 256);
}

// Takes a host-order value and requires reg to be below kRegisterCount, which RebuildState checks.
// Only a changed value reaches the list.
void StateTracker::Apply(uint32_t reg, uint32_t value) {
  const uint32_t guest_value = platform::ByteSwap(value);
  if (shadow_[reg] == guest_value) return;
  shadow_[reg] = guest_value;
  if (extendable_run_ != kNoRun) {
    const uint32_t header = changes_[extendable_run_];
    const uint32_t count = header & kChangeCountMask;
    // Mirror may have appended a run since, so the open run can grow only while it still ends the
    // list. Two changed neighbours a and b at 0x2000 give {0x2000002, 0x2000, a, b}. The count
    // limit keeps the increment from carrying into the byte-order bits.
    const bool last_run = extendable_run_ + 2 + size_t{count} == changes_.size();
    if (last_run && changes_[extendable_run_ + 1] + count == reg && count < kChangeCountMask) {
      changes_[extendable_run_] = header + 1;
      changes_.push_back(value);
      return;
    }
  }
  extendable_run_ = static_cast<uint32_t>(changes_.size());
  changes_.push_back(kChangeHostOrder | 1);
  changes_.push_back(reg);
  changes_.push_back(value);
}

// Compares device words with the shadow in chunks of 16 and lists whole chunks, including
// unchanged words inside them. If only offset 20 of 40 registers changed, one run of 16 values
// starting at offset 16 results.
void StateTracker::Mirror(uint32_t first, uint32_t count, const uint8_t* base, uint32_t address) {
  if (first >= kRegisterCount) return;
  count = std::min(count, kRegisterCount - first);
  constexpr uint32_t kChunk = 16;
  uint32_t words[kChunk];
  uint32_t done = 0;
  while (done < count) {
    // Find the first chunk that differs from the shadow.
    uint32_t n = std::min(kChunk, count - done);
    guest::RawWords(base, address + 4 * done, n, words);
    if (std::memcmp(words, &shadow_[first + done], 4 * n) == 0) {
      done += n;
      continue;
    }
    // Extend the span over the following chunks while they differ too.
    const size_t run = changes_.size();
    changes_.push_back(kChangeGuestOrder);
    changes_.push_back(first + done);
    uint32_t span = 0;
    for (;;) {
      std::memcpy(&shadow_[first + done + span], words, 4 * n);
      changes_.insert(changes_.end(), words, words + n);
      span += n;
      if (done + span >= count) break;
      n = std::min(kChunk, count - done - span);
      guest::RawWords(base, address + 4 * (done + span), n, words);
      // The equal chunk is not added to the span; the outer loop reads it again and steps over it.
      if (std::memcmp(words, &shadow_[first + done + span], 4 * n) == 0) break;
    }
    // The length is known only now, so the header pushed earlier without a count is completed
    // here.
    changes_[run] = kChangeGuestOrder | span;
    done += span;
  }
}

void StateTracker::ApplyFetchWrite(uint32_t reg, uint32_t value, bool draw, const uint8_t* base,
                                   uint32_t device) {
  const uint32_t j = reg - kFetchConstants;
  const uint64_t bit = uint64_t{1} << (j & 63);
  const uint32_t device_copy = guest::Word(base, device + profile_->device.fetch_constants + 4 * j);
  // A fetch constant set by a packet stays pending while the device copy does not hold it, so that
  // later draws can put it back after mirroring the slot. A draw that writes the same value as the
  // device copy ends that. Register 0x4841 is j = 65, tracked in word 1, bit 1.
  if (draw && value == device_copy) {
    fetch_pending_[j >> 6] &= ~bit;
  } else {
    fetch_pending_values_[j] = value;
    fetch_pending_[j >> 6] |= bit;
  }
  Apply(reg, value);
}

void StateTracker::UseProgram(const ProgramLoad& load, const uint8_t* base, uint8_t kind) {
  const uint32_t* words;
  if (load.copy_offset != ProgramLoad::kNotCopied) {
    words = packets_.copied_microcode.data() + load.copy_offset;
  } else {
    // The scratch buffer is overwritten by the next load, so a new Program takes its own copy of
    // the words.
    scratch_.resize(load.word_count);
    guest::RawWords(base, load.microcode, load.word_count, scratch_.data());
    words = scratch_.data();
  }
  const size_t bytes = 4ull * load.word_count;
  const uint64_t hash = program_hash_(words, bytes);
  // The hash stands for the words, which are not compared; size and load form are checked as well,
  // so a mismatch in either makes a new program.
  const auto fits = [&](const Program* p) {
    return p != nullptr && p->hash == hash && p->microcode.size() == load.word_count &&
           p->immediate == load.immediate;
  };
  // A direct-mapped cache on the low 8 bits of the hash spares the map lookup when a recent
  // program returns.
  const Program* used = front_cache_[hash & 0xFF];
  if (!fits(used)) {
    std::shared_ptr<Program>& entry = programs_[hash];
    if (!fits(entry.get())) {
      // A displaced program is kept alive, because current_, front_cache_ and callers may still
      // hold plain pointers to it.
      if (entry) retired_.push_back(std::move(entry));
      auto program = std::make_shared<Program>();
      program->guest_address = load.microcode;
      program->microcode.assign(words, words + load.word_count);
      program->hash = hash;
      program->kind = kind;
      program->packet_address = load.packet;
      program->immediate = load.immediate;
      entry = std::move(program);
    }
    used = entry.get();
    front_cache_[hash & 0xFF] = used;
  }
  current_[load.type] = used;
}

void StateTracker::RebuildState(const CallRecord& record, const uint8_t* base, uint8_t kind,
                                bool draw) {
  const DeviceLayout& layout = profile_->device;
  const uint32_t d = record.device;

  // The first followed call copies the full device state, including the registers left out of
  // mirrored_runs_. Later calls add differences to that.
  if (!primed_) {
    for (const RegisterRange& range : profile_->register_ranges) {
      if (range.count != 0)
        Mirror(range.first_register, range.count, base, d + range.device_offset);
    }
    Mirror(kFetchConstants, kFetchRegisters, base, d + layout.fetch_constants);
    Mirror(kFloatConstants, 1024, base, d + layout.vs_float_constants);
    Mirror(kPixelFloatConstants, 1024, base, d + layout.ps_float_constants);
    Mirror(kBoolLoopConstants, kBoolLoopRegisters, base, d + layout.bool_loop_constants);
    fetch_pending_ = {};
    primed_ = true;
  }

  // The order of the steps decides which source wins: for a draw, dirty floats come first, then
  // packet writes, then the mirrored device runs and fetch slots, and pending fetch values after
  // those.
  if (draw) {
    // Bit i of a float mask, counted from the top, marks constants 4i..4i+3.
    const auto mirror_dirty = [&](uint64_t mask, uint32_t first_reg, uint32_t offset) {
      // Turns each stretch of set bits into one Mirror call. A mask of 0x6000000000000000 skips
      // one bit and finds two, so 32 registers are mirrored from first_reg + 16, at byte 64 of the
      // device array.
      uint32_t f = 0;
      while (mask != 0) {
        const uint32_t skip = std::countl_zero(mask);
        f += skip;
        mask <<= skip;
        const uint32_t e = std::countl_one(mask);
        Mirror(first_reg + 16 * f, 16 * e, base, d + offset + 64 * f);
        f += e;
        // Shifting a 64-bit value by 64 is undefined, so a full mask is ended explicitly.
        mask = e == 64 ? 0 : mask << e;
      }
    };
    mirror_dirty(record.vs_dirty, kFloatConstants, layout.vs_float_constants);
    mirror_dirty(record.ps_dirty, kPixelFloatConstants, layout.ps_float_constants);
    for (uint32_t k = 0; k < 32; ++k) {
      // A dirty slot means the device copy is the newer source, so older pending values are
      // dropped. Each register finds its own word because a slot can straddle two: slot 10 covers
      // j = 60 to 65.
      if (!FetchSlotDirty(record.fetch_dirty, k)) continue;
      for (uint32_t j = 6 * k; j < 6 * k + 6; ++j)
        fetch_pending_[j >> 6] &= ~(uint64_t{1} << (j & 63));
    }
  }

  for (const RegisterWrite& w : packets_.register_writes) {
    if (w.reg >= kRegisterCount) continue;
    // A run that reaches across the edge of the float range passes the walk's filter, so its float
    // part is dropped here; a draw takes those from the device.
    if (draw && w.reg >= kFloatConstants && w.reg < kFloatConstantsEnd) continue;
    if (w.reg >= kFetchConstants && w.reg < kFetchConstants + kFetchRegisters) {
      ApplyFetchWrite(w.reg, w.value, draw, base, d);
    } else {
      Apply(w.reg, w.value);
    }
  }
  // Constants loaded from memory follow the direct writes and, unlike those, also apply to float
  // registers during a draw.
  for (const RegisterWrite& w : packets_.loaded_alu_constants) {
    if (w.reg >= kRegisterCount) continue;
    if (w.reg >= kFetchConstants && w.reg < kFetchConstants + kFetchRegisters) {
      ApplyFetchWrite(w.reg, w.value, draw, base, d);
    } else {
      Apply(w.reg, w.value);
    }
  }

  for (const ProgramLoad& load : packets_.program_loads) {
    // The type indexes current_, which has two entries.
    if (load.type <= 1) UseProgram(load, base, kind);
  }

  if (draw) {
    for (const MirroredRun& run : mirrored_runs_)
      Mirror(run.first, run.count, base, d + run.device_offset);
    for (uint32_t k = 0; k < 32; ++k) {
      if (FetchSlotDirty(record.fetch_dirty, k))
        Mirror(kFetchConstants + 6 * k, 6, base, d + layout.fetch_constants + 24 * k);
    }
    // Runs after the slots are mirrored, so a packet value that the device copy lacks is not lost
    // to it.
    for (uint32_t j = 0; j < kFetchRegisters; ++j) {
      if ((fetch_pending_[j >> 6] >> (j & 63)) & 1)
        Apply(kFetchConstants + j, fetch_pending_values_[j]);
    }
    Mirror(kBoolLoopConstants, kBoolLoopRegisters, base, d + layout.bool_loop_constants);
  }

  if (register_file_on_) {
    // Starts at applied_, so entries copied by an earlier call are not applied twice.
    CopyCapturedRegisters(changes_.data() + applied_, changes_.size() - applied_,
                          register_file_->values);
    applied_ = changes_.size();
    // A run already applied must not grow: its new values would be applied
    // next time without their header.
    extendable_run_ = kNoRun;
  }
  // RebuildState fills the list even with the switch off, since the register file is updated from
  // it, so it is emptied here instead of growing without end.
  if (!change_list_on_) {
    changes_.clear();
    extendable_run_ = kNoRun;
    applied_ = 0;
  }
}

uint64_t StateTracker::Xxh3Of(const void* data, size_t size) {
  return platform::Xxh3(data, size);
}

bool StateTracker::FetchSlotDirty(uint64_t mask, uint32_t slot) const {
  const uint32_t bit0 = profile_->device.fetch_dirty_slot0_bit;
  // Guards the subtraction below against wrapping. With the slot-0 bit at 63, slot 3 is bit 60.
  if (slot > bit0) return false;
  const uint32_t bit = bit0 - slot;
  return bit < 64 && ((mask >> bit) & 1) != 0;
}

}  // namespace cindral
