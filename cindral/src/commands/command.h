// One render command of the ring: what the renderer's thread needs of one
// captured guest call.  A field is meaningful only for the kinds named.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "targets/render_targets.h"

namespace cindral {

struct ShaderProgram;  // a guest program the state tracker found loaded

enum class CommandKind : uint8_t {
  kNone = 0,
  kDraw = 1,
  kClear = 2,
  kResolve = 3,
  kBeginTiling = 4,
  kEndTiling = 5,
  kOcclusionQuery = 6,
  kPresent = 7,
  kFrameEnd = 8,
  kBeginView = 9,
  kEndViewGeometry = 10,
  kWidenedView = 11,
};

// Guest bytes carried with a draw, because the game may reuse their memory
// before the draw executes.
struct Copy {
  uint32_t guest_address = 0;
  uint32_t offset = 0;  // within the command's copied bytes
  uint32_t length = 0;
};

// Slots start on their own cache line, so that a producer filling one does not
// evict the one the consumer is executing.
struct alignas(64) Command {
  CommandKind kind = CommandKind::kNone;
  uint8_t call = 0;                        // Draw: the hooked call
  std::vector<uint32_t> register_changes;  // Draw, Present: a change list
  std::array<uint32_t, 8> arguments{};     // r3..r10 (Clear, Resolve, OcclusionQuery)
  double float_argument = 0;               // f1 (Clear, Resolve)
  std::array<GuestSurface, 5> surfaces{};  // four colour targets, then depth
  const ShaderProgram* vertex_program = nullptr;
  const ShaderProgram* pixel_program = nullptr;
  std::array<Copy, 2> copies{};
  uint32_t copy_count = 0;
  std::vector<uint8_t> copied_bytes;
  bool has_color = false;
  bool has_rectangle = false;
  std::array<uint32_t, 4> color{};      // float bit patterns
  std::array<uint32_t, 4> rectangle{};  // left, top, right, bottom
  bool has_texture = false;
  bool has_source_rectangle = false;
  bool has_destination_point = false;
  bool scene_resolve = false;
  std::array<uint32_t, 6> texture_fetch{};
  std::array<uint32_t, 4> source_rectangle{};
  std::array<uint32_t, 2> destination_point{};
  uint32_t copy_destination_info = 0;
  uint32_t stencil_clear = 0;
  uint32_t call_site = 0;
  uint32_t tile_count = 0;                 // BeginTiling
  std::array<uint32_t, 2> tiled_extent{};  // BeginTiling: right, bottom
  uint32_t sample_count_address = 0;       // OcclusionQuery
  uint32_t frame = 0;                      // FrameEnd
  bool has_matrix = false;
  bool view_flag = false;
  std::array<float, 16> matrix{};  // BeginView
  uint32_t command_count = 0;      // FrameEnd
  uint64_t swap_count = 0;         // Present

  // Every field zero or empty; the vectors keep their capacity, so a reused
  // slot allocates nothing.
  void Reset() {
    std::vector<uint32_t> changes = std::move(register_changes);
    std::vector<uint8_t> bytes = std::move(copied_bytes);
    changes.clear();
    bytes.clear();
    *this = Command{};
    register_changes = std::move(changes);
    copied_bytes = std::move(bytes);
  }
};

}  // namespace cindral
