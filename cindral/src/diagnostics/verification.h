// Draw verification: over a few frames, the GPU state the state tracker
// rebuilt for every draw call is recorded on the game's side, every draw
// packet the runtime's command processor executes in the same frames is paired
// with its call by command-buffer address, the two states are compared and a
// report goes to the log.
//
// This unit holds the whole verification as one record with its mutex, so
// that it runs without the runtime: the caller hands in the frame ends, the
// captured calls and the observed packets, installs or removes the draw
// observer when told, and writes the log lines it is given.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cindral/profile.h"
#include "duv/graphics_system.h"

namespace cindral::observer {

// [SECTION] Records

// One captured call's command-buffer span, physical guest addresses.
struct CallSpan {
  uint32_t start = 0;
  uint32_t end = 0;
  uint8_t kind = 0;
};

struct CommandRange {
  uint32_t low = 0;
  uint32_t high = 0;
};

struct CapturedDraw {
  uint32_t id = 0;
  uint8_t kind = 0;
  uint32_t frame = 0;
  uint32_t command_start = 0;
  uint32_t command_end = 0;
  std::vector<uint32_t> render_state;              // every register of the register ranges
  std::array<uint32_t, 192> fetch_constants{};     // 0x4800..0x48BF
  std::array<uint32_t, 2048> float_constants{};    // 0x4000..0x47FF
  std::array<uint32_t, 40> bool_loop_constants{};  // 0x4900..0x4927
  bool packets_not_fully_read = false;
  std::array<uint64_t, 2> program_hashes{};  // vertex, pixel; 0 = none
  std::array<bool, 2> program_inline{};
  uint32_t executions = 0;
  std::vector<uint32_t> first_gpu_registers;  // 0x2000..0x4927 at the first execution
};

// A draw packet that paired with no call, or came from outside the ring.
struct PacketNote {
  uint32_t address = 0;
  uint32_t draw_initiator = 0;
  uint32_t surface_info = 0;
  uint32_t color_info = 0;
  uint32_t depth_info = 0;
  uint32_t mode_control = 0;
  uint64_t vertex_hash = 0;
  uint64_t pixel_hash = 0;
  uint32_t last_matched = 0;  // outside the ring: the last matched packet; else 0
};

struct Mismatch {
  uint32_t count = 0;
  uint32_t cpu = 0;  // cpu, gpu and draw id: of the first mismatch of the key
  uint32_t gpu = 0;
  uint32_t draw_id = 0;
};

struct MismatchTable {
  std::map<uint32_t, Mismatch> entries;

  void Note(uint32_t key, uint32_t cpu, uint32_t gpu, uint32_t draw_id);
};

struct ProgramMismatches {
  uint32_t draws = 0;
  uint32_t inline_draws = 0;
  std::set<std::pair<uint64_t, uint64_t>> pairs;  // {tracker, command processor}, at most 8
};

enum class State : uint8_t { kIdle = 0, kCapturing = 1, kWaiting = 2 };
enum class GpuPhase : uint8_t { kBefore = 0, kInside = 1, kAfter = 2 };

inline constexpr uint32_t kReportDelayFrames = 8;
inline constexpr size_t kMaxFirstMismatches = 24;
inline constexpr size_t kMaxProgramPairs = 8;
inline constexpr uint32_t kFirstGpuRegister = 0x2000;
inline constexpr uint32_t kLastGpuRegister = 0x4927;

// What the hook side hands over for one call the tracker captured.
struct CallCapture {
  uint8_t kind = 0;
  bool draws = false;
  uint32_t command_start = 0;
  uint32_t command_end = 0;
  bool packets_not_fully_read = false;
  uint32_t indirect_buffers = 0;
  uint64_t loaded_constant_words = 0;   // by the call's load-constant packets
  const uint32_t* registers = nullptr;  // the tracker's, by number; read for a draw only
  std::array<uint64_t, 2> program_hashes{};
  std::array<bool, 2> program_inline{};
};

// Everything one verification gathers; guarded by `Verifier::mutex`.
struct Verification {
  State state = State::kIdle;
  uint32_t first_frame = 0;
  uint32_t last_frame = 0;
  uint32_t current_frame = 1;

  // The game's side.
  std::vector<CallSpan> spans;
  std::vector<CommandRange> ranges;
  uint32_t window_low = 0xFFFFFFFF;
  uint32_t window_high = 0;
  std::map<uint32_t, std::unique_ptr<CapturedDraw>> draws;  // by command end
  uint32_t next_draw_id = 0;
  uint64_t calls_seen = 0;
  uint64_t calls_not_fully_read = 0;
  uint64_t indirect_buffers = 0;
  uint64_t literal_vec4_loads = 0;

  // The command processor's side.
  GpuPhase phase = GpuPhase::kBefore;
  uint32_t last_matched = 0;
  uint64_t packets_before = 0;
  uint64_t packets_after = 0;
  uint64_t packets_verified = 0;
  std::vector<PacketNote> unmatched;
  std::vector<PacketNote> outside_ring;

  // The comparisons.
  MismatchTable render_state;
  MismatchTable vertex_fetch;
  MismatchTable texture_fetch;
  MismatchTable vs_float;
  MismatchTable ps_float;
  MismatchTable bools;
  MismatchTable loops;
  MismatchTable between_executions;
  std::array<ProgramMismatches, 2> programs;
  std::set<uint64_t> memory_export;
  std::set<std::pair<uint32_t, uint32_t>> constant_bases;
  std::vector<std::string> first_mismatches;
  uint64_t matched = 0;
  uint64_t fully_matching = 0;
  uint64_t without_analysis = 0;
  uint64_t vs_compared = 0;
  uint64_t ps_compared = 0;
};

// Installs (true) or removes (false) the draw observer; false when the
// graphics system has none. Called with the mutex released.
using ObserverSwitch = std::function<bool(bool install)>;
// One log line of the "core" category; `warn` or info.
using LogLine = std::function<void(bool warn, std::string_view line)>;

struct Verifier {
  std::mutex mutex;
  Verification data;
  std::atomic<bool> request{false};  // the verify key's action sets it
  std::span<const RegisterRange> register_ranges;
};

struct Settings {
  int32_t frames = 1;  // how many frames one verification covers (at least 1)
  int32_t at = 0;      // start at this frame without the key; 0 = off
};

// [SECTION] Steps

// Empties every container and resets the window, the phase, the last matched
// packet, the next draw id and the counters; the state and frames stay.
void Clear(Verification& v);

// The presenting thread, after frame `frame` (1, 2, ...) ended.
void OnFrameEnd(Verifier& verifier, uint32_t frame, const Settings& settings,
                const ObserverSwitch& observer, const LogLine& log);
// A game thread, for every call the tracker captured.
void OnCall(Verifier& verifier, const CallCapture& call);
// The command processor's thread, for every executed draw packet.
void OnGpuDraw(Verifier& verifier, const duv::system::ObservedDraw& draw);
// The program ends: a verification under way is dropped without a report and
// the observer removed.
void Shutdown(Verifier& verifier, const ObserverSwitch& observer);

// [SECTION] Pairing, comparisons and report

// Pairs an admitted packet with its captured draw and compares the two.
void PairAndCompare(Verification& v, std::span<const RegisterRange> register_ranges,
                    const duv::system::ObservedDraw& draw);
// "NAME(XXXX)" for a named register, else "XXXX".
std::string RegisterLabel(uint32_t reg);
std::string FormatTable(const MismatchTable& table, size_t limit,
                        const std::function<std::string(uint32_t)>& label);
// The report's lines, each without the "[cindral] verify: " lead.
std::vector<std::string> Report(const Verification& v);

}  // namespace cindral::observer
