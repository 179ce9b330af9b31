// FSR 3.1 temporal upscaling through the runtime library: the context is
// made on the first dispatch and again whenever the sizes or flags change.
#pragma once

#include <cstdint>

#include "fsr/fidelityfx.h"
#include "gfx/device.h"

namespace cindral {

class Fsr {
 public:
  struct DispatchDescription {
    gfx::Texture* color = nullptr;
    gfx::Texture* depth = nullptr;
    gfx::Texture* motion_vectors = nullptr;
    gfx::Texture* output = nullptr;
    float jitter[2] = {0, 0};  // render pixels
    bool reset = false;
    bool inverted_depth = false;
    float camera_near = 0.1f, camera_far = 1000.0f, vertical_fov = 1.0f;
  };

  ~Fsr();
  // Loads the runtime (once); false when it or an entry point is missing.
  bool Load(gfx::Device& device);
  bool Dispatch(gfx::Context& context, const DispatchDescription& description);
  bool CreateContext(uint32_t render_width, uint32_t render_height, uint32_t upscale_width,
                     uint32_t upscale_height, uint32_t flags);

  // The runtime's message callback and the device-function lookup it gets.
  static void Message(uint32_t type, const wchar_t* text);
  static PFN_vkVoidFunction DeviceProcAddr(VkDevice device, const char* name);
  static fidelityfx::RuntimeMessages& Messages();

  bool loaded() const { return library_.Loaded(); }
  bool has_context() const { return context_ != nullptr; }
  uint32_t context_flags() const { return flags_; }
  // What the last dispatch handed the runtime (reset, frame time, flags).
  const ffx::UpscaleDispatch& last_dispatch() const { return last_dispatch_; }

 private:
  gfx::Device* device_ = nullptr;
  fidelityfx::RuntimeLibrary library_;
  ffx::Context context_ = nullptr;
  uint32_t render_width_ = 0, render_height_ = 0, upscale_width_ = 0, upscale_height_ = 0;
  uint32_t flags_ = 0;
  int64_t previous_dispatch_ns_ = 0;
  bool version_logged_ = false;
  ffx::UpscaleDispatch last_dispatch_;
};

}  // namespace cindral
