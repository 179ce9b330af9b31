// The game's 2D draws (menus, HUD) as frame generation's 2D-layer motion
// takes them from the captured draws: a key that finds the same draw in the
// next frame, and each vertex's screen position.
#pragma once

#include <cstdint>
#include <vector>

#include "commands/command.h"

namespace cindral::renderer {

struct Layer2DDrawInput {
  uint64_t key = 0;
  uint64_t program = 0;  // the vertex program's microcode hash
  uint32_t primitive_type = 0;
  uint32_t vertex_count = 0;
  uint32_t stride = 0;  // bytes a vertex
};

// Reads a draw for the 2D layer: the vertex count and primitive type from
// its VGT_DRAW_INITIATOR, the stride from its one block of copied vertex
// data, and the first two big-endian words of each vertex as its x and y
// (into `positions`, 2 floats a vertex). False, with `positions` empty, for
// a draw without a vertex program, without exactly one copy that lies in
// its copied bytes, without vertices, or with vertices under 8 bytes.
bool ReadLayer2DDraw(const Command& command, uint32_t draw_initiator, Layer2DDrawInput& out,
                     std::vector<float>& positions);

}  // namespace cindral::renderer
