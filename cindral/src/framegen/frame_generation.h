// Frame generation: one frame made between each two of the game's, from the
// upscaler's depth copy, motion vectors and camera, through the runtime
// library. The renderer presents the generated frame first, then the
// game's. A frame right after a reset, a failure or a size change is not
// shown; the next one is.
#pragma once

#include <cstdint>
#include <memory>

#include "fsr/fidelityfx.h"
#include "gfx/device.h"
#include "upscaler/upscaler.h"

namespace cindral {

class FrameGeneration {
 public:
  using Inputs = Upscaler::FrameGenerationInputs;

  ~FrameGeneration();
  // Loads the runtime (once); false when it or an entry point is missing.
  bool Load(gfx::Device& device);
  bool CreateContext(uint32_t picture_width, uint32_t picture_height, uint32_t view_width,
                     uint32_t view_height);
  // The depth and motion of this frame's view; sets the prepared flag when
  // the runtime took them.
  void Prepare(gfx::Context& context, const Inputs& inputs, uint32_t picture_width,
               uint32_t picture_height);
  // Makes the frame between the last one and `color` (the composed game
  // frame); true when it is ready to be shown before the game's frame.
  bool Generate(gfx::Context& context, gfx::Texture* color, gfx::Texture* hudless,
                const ffx::Rect& rect);
  // Counts the frame.
  void EndFrame();
  // Releases the runtime's context and the generated frame while the device
  // is there.
  void Reset();

  static void Message(uint32_t type, const wchar_t* text);
  static PFN_vkVoidFunction DeviceProcAddr(VkDevice device, const char* name);

  gfx::Texture* generated() const { return generated_.get(); }
  gfx::TextureView* generated_view() const { return generated_view_; }
  bool loaded() const { return library_.Loaded(); }
  bool prepared() const { return prepared_; }
  uint64_t frame_id() const { return frame_; }
  // Read and cleared together by the renderer's statistics.
  uint32_t generated_count = 0, not_generated_count = 0;

 private:
  gfx::Device* device_ = nullptr;
  fidelityfx::RuntimeLibrary library_;
  ffx::Context context_ = nullptr;
  uint32_t picture_width_ = 0, picture_height_ = 0, view_width_ = 0, view_height_ = 0;
  uint64_t frame_ = 0;
  bool prepared_ = false, reset_requested_ = false, history_valid_ = false;
  std::shared_ptr<gfx::Texture> generated_;
  gfx::TextureView* generated_view_ = nullptr;
  bool version_logged_ = false, prepare_failure_logged_ = false, dispatch_failure_logged_ = false;
};

}  // namespace cindral
