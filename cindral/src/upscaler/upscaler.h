// The temporal upscaler of the game's main 3D view, once a frame: FSR 3.1
// through the runtime library, or DLSS (not available on this platform:
// it reports so and the renderer takes SMAA). Around the upscale it owns
// what the game does not supply: the sub-pixel jitter the main view is drawn
// with, the camera's motion vectors from depth and the reprojection between
// two frames, the depth copy the runtime takes, and the camera values.
//
// Matrices: the view-projection is 16 floats in rows, row-vector form
// (clip = (x, y, z, 1) x M); a given reprojection is 16 doubles in rows,
// column-vector form (clip_last = R x clip_this), as CameraVote makes it.
//
// [SECTION] Modes and sizes
// [SECTION] The upscaler
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "camera/camera.h"
#include "fsr/fsr.h"
#include "gfx/device.h"

namespace cindral {

// [SECTION] Modes and sizes
inline constexpr uint8_t kUpscalerDlss = 0;
inline constexpr uint8_t kUpscalerFsr = 1;

// The scale ratio of an FSR 3.1 quality (0 native to 4 ultra performance).
float FsrScaleRatio(uint8_t quality);
// The render size of an FSR 3.1 quality for an output size.
void FsrRenderSize(uint32_t output_width, uint32_t output_height, uint8_t quality,
                   uint32_t* render_width, uint32_t* render_height);
// Jitter phases: FSR 3.1 from the width ratio, DLSS from the area ratio.
uint32_t FsrPhaseCount(uint32_t output_width, uint32_t render_width);
uint32_t DlssPhaseCount(uint32_t output_width, uint32_t output_height, uint32_t render_width,
                        uint32_t render_height);
// The radical inverse of k in a base (the Halton sequence), in single precision.
float Halton(uint32_t k, uint32_t base);

// [SECTION] The upscaler
class Upscaler {
 public:
  // Draws the motion of objects that move on their own into the target.
  using MotionDraw = std::function<void(gfx::TextureView* motion_target)>;

  struct FrameGenerationInputs {
    gfx::Texture* depth = nullptr;
    gfx::Texture* motion_vectors = nullptr;
    float jitter[2] = {0, 0};
    float camera_near = 0.1f, camera_far = 1000.0f, vertical_fov = 1.0f;
    bool reset = false;
  };

  static std::string ModeName(uint8_t kind, uint8_t quality);
  std::string ModeName() const { return ModeName(kind, quality); }

  // False when the mode is not available here (the renderer then takes SMAA).
  bool Initialize(gfx::Device& device, uint32_t output_width, uint32_t output_height,
                  uint8_t quality, uint8_t kind);
  // Advances the frame counter and the jitter.
  void NextJitter();
  // Releases the device objects and the runtime's context while the device
  // is there; the upscaler is off after it.
  void Reset();
  // Upscales (or anti-aliases at one to one) `color` into `target`. True
  // when the target holds the result.
  bool Apply(gfx::Context& context, gfx::Texture& color, gfx::Texture& depth,
             gfx::TextureView& depth_view, gfx::Texture& target, const float view_projection[16],
             float near_depth, float far_depth, const MotionDraw& motion_draw,
             const Matrix4d* given_reprojection);

  // Set by the renderer before Initialize.
  bool frame_generation_wanted = false;
  uint8_t quality = 0, kind = 0;
  uint32_t render_width = 0, render_height = 0, output_width = 0, output_height = 0;
  uint32_t phase_count = 64;
  uint32_t frame = 0;
  float jitter[2] = {0, 0};
  // Read and cleared by the renderer's statistics.
  uint64_t applied = 0;
  double disagreement = -1.0;  // pixels between the given and the computed reprojection
  FrameGenerationInputs frame_generation;
  bool initialized() const { return initialized_; }
  bool failed() const { return failed_; }
  // For the tests: the reprojection and reset of the last Apply.
  const Matrix4d& last_reprojection() const { return last_reprojection_; }
  bool last_reset() const { return last_reset_; }
  gfx::Texture* motion_vectors() const { return motion_.get(); }
  gfx::Texture* depth_copy() const { return depth_copy_.get(); }
  Fsr* fsr() const { return fsr_.get(); }

 private:
  bool InitializeFsr();
  bool InitializeDlss();
  bool EnsureResources(gfx::Texture& color, gfx::Texture& target, bool* created);
  std::unique_ptr<gfx::Pipeline> CreatePass(const char* name, const char* pixel_name,
                                            const std::string& pixel_source,
                                            gfx::TextureFormat target,
                                            std::unique_ptr<gfx::Shader>& pixel);
  void RunPass(gfx::Context& context, gfx::Pipeline& pipeline, gfx::ResourceBinding& binding,
               gfx::Texture& target, gfx::TextureView& depth_view);

  gfx::Device* device_ = nullptr;
  bool initialized_ = false, failed_ = false;
  std::unique_ptr<Fsr> fsr_;
  std::unique_ptr<gfx::Shader> vertex_shader_, motion_shader_, depth_copy_shader_;
  std::unique_ptr<gfx::Pipeline> depth_copy_pipeline_;
  std::unique_ptr<gfx::ResourceBinding> depth_copy_binding_;
  std::shared_ptr<gfx::Texture> depth_copy_;
  std::unique_ptr<gfx::Pipeline> motion_pipeline_;
  std::unique_ptr<gfx::ResourceBinding> motion_binding_;
  std::shared_ptr<gfx::Buffer> constants_;
  std::shared_ptr<gfx::Texture> motion_;
  std::shared_ptr<gfx::Texture> output_;
  float last_view_projection_[16] = {};
  int64_t last_applied_frame_ = -1;
  Matrix4d last_reprojection_ = kIdentity4d;
  bool last_reset_ = true;
};

}  // namespace cindral
