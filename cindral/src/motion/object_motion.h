// What moves on its own, found by comparing frames.
//
//   ObjectMotion   each draw's vertex float constants against the same draw's
//                  of the last frame, leaving out the registers the main
//                  view shares among its draws (the camera's)
//   OverlayMotion  the game's 2D draws (menus, HUD) matched with the last
//                  frame's by centroid, and their motion drawn into frame
//                  generation's motion and depth images
//
// Both run on the renderer's thread and keep two frames: this one, filled
// as the draws come, and the last one, read for matching.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "cindral/profile.h"
#include "gfx/device.h"

namespace cindral {

// [SECTION] ObjectMotion
class ObjectMotion {
 public:
  static constexpr uint32_t kRegisters = 256;
  static constexpr uint32_t kRegisterBytes = 16;

  // Notes a draw's constants (`count` registers of 16 bytes, in the order of
  // `numbers`, ascending register numbers). Returns the last frame's values
  // of the matching draw when this draw moved on its own, else null.
  // `previous` receives the matching draw's values also when they are equal
  // (null without a match). Both stay valid until the next EndFrame.
  const uint8_t* NoteConstants(uint64_t key, const void* values, const uint8_t* numbers,
                               uint32_t count, const uint8_t** previous);
  // Whether `values` and `last` agree over the ranges the last NoteConstants
  // compared, outside the positions [from, to).
  bool ComparedRangesEqual(const void* values, const void* last, uint32_t from, uint32_t to) const;
  // Once a frame: learns the registers the frame's draws share and makes
  // this frame the last.
  void EndFrame();

  // Read and cleared by the renderer's statistics.
  uint32_t matched = 0;  // draws that found a last-frame draw of their key
  uint32_t moved = 0;    // draws that moved on their own
  const std::bitset<kRegisters>& shared() const { return shared_; }

 private:
  struct Entry {
    uint64_t key;
    uint32_t offset;  // bytes into the value list
    uint32_t count;   // registers
  };
  struct KeyIndex {
    uint64_t key;
    uint32_t position;
  };
  struct Store {
    std::vector<Entry> entries;
    std::vector<uint8_t> values;
    std::vector<KeyIndex> index;  // sorted by key, then position
  };
  struct Range {
    uint32_t from, to;  // positions, `to` exclusive
  };

  Store stores_[2];
  uint32_t current_ = 0;
  std::vector<Range> compared_;
  std::bitset<kRegisters> shared_;
  uint8_t first_value_[kRegisters][kRegisterBytes] = {};
  uint32_t uses_[kRegisters] = {};
  std::bitset<kRegisters> changed_;
  uint32_t noted_ = 0;
  uint32_t shared_logged_ = 0;
};

// [SECTION] OverlayMotion
class OverlayMotion {
 public:
  static constexpr uint32_t kTriangleList = 4;
  static constexpr uint32_t kQuadList = 13;

  // One 2D draw of this frame as the profile's callback sees it; it may
  // change the positions before their motion is drawn.
  using CallbackEntry = Layer2DDraw;
  using Callback = Layer2DCallback;

  // Records a 2D draw (positions: 2 floats a vertex in the game's screen
  // space). Only triangle lists of a multiple of 3 and quad lists of a
  // multiple of 4 vertices are taken.
  void AddDraw(uint64_t key, uint64_t program, uint32_t primitive_type, const float* positions,
               uint32_t vertex_count);
  // Draws this frame's 2D motion (with depth 0) into `motion` (RG16_FLOAT)
  // and `depth` (R32_FLOAT), positions scaled from screen_width x
  // screen_height, and makes this frame the last. True when it drew.
  // Without a device, context or targets it only makes this frame the last.
  bool Draw(gfx::Device* device, gfx::Context* context, gfx::Texture* motion, gfx::Texture* depth,
            uint32_t screen_width, uint32_t screen_height, Callback callback);
  // Forgets both frames' draws: the next frame's draws find no match.
  void Discard();
  // Discard, and lets go of the pass's device objects (made again on the
  // next frame that needs them).
  void Reset();

  // The vertices of the motion pass as the last Draw built them, before
  // scaling: (x, y, last x - x, last y - y) for each triangle vertex. Kept
  // until the next Draw or Discard.
  const std::vector<float>& vertices() const { return vertices_; }
  uint32_t recorded = 0;  // 2D draws recorded
  uint32_t matched = 0;   // of them, matched with a last-frame draw

 private:
  struct Draw2D {
    uint64_t key;
    uint64_t program;
    uint32_t primitive_type;
    uint32_t first;  // index into the position list, in floats
    uint32_t vertex_count;
    float centroid_x, centroid_y;
    bool matched;
  };
  struct Frame {
    std::vector<Draw2D> draws;
    std::vector<float> positions;
    std::vector<float> last_positions;
    std::unordered_multimap<uint64_t, uint32_t> by_key;
    void Clear();
  };
  bool EnsurePipeline(gfx::Device& device);

  Frame frames_[2];
  uint32_t current_ = 0;
  std::vector<CallbackEntry> callback_entries_;
  std::vector<float> vertices_;
  std::unique_ptr<gfx::Shader> vertex_shader_, pixel_shader_;
  std::unique_ptr<gfx::Pipeline> pipeline_;
  std::shared_ptr<gfx::Buffer> vertex_buffer_;
  uint64_t vertex_capacity_ = 0;
  bool failed_ = false;
};

}  // namespace cindral
