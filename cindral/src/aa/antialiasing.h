// Anti-aliasing of the game's finished 3D scene, in place, at the resolve
// the game's profile names as the scene's (before the HUD), when no temporal
// upscaler runs.
//
// FXAA is the renderer's own one-pass filter. SMAA needs its published
// shader source and lookup textures, which this build does not carry: asking
// for it logs that and leaves the scene as it is.
//
// [SECTION] Modes        AntialiasingMode, ParseMode, ModeName
// [SECTION] The passes   Initialize, Apply
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "gfx/device.h"

namespace cindral {

// [SECTION] Modes
enum AntialiasingMode : int { kAntialiasingOff = 0, kAntialiasingFxaa = 1, kAntialiasingSmaa = 2 };

class Antialiasing {
 public:
  // "fxaa" 1, "smaa" 2, "off" 0 (exact, case-sensitive); anything else warns
  // and gives 2.
  static int ParseMode(std::string_view text);
  static std::string_view ModeName(int mode);  // "FXAA", "SMAA", "off"

  // [SECTION] The passes
  // Sets the mode up once; false (and the mode off) when it cannot be.
  bool Initialize(gfx::Device& device, int mode);
  // Lets go of every device object, before the device goes; the mode is off.
  void Reset();
  // Anti-aliases `scene` in place; `view` is a render-target view of it.
  // A scene format seen for the first time builds its final pass.
  void Apply(gfx::Context& context, gfx::Texture& scene, gfx::TextureView* view);

  // The GLSL of the FXAA pass's two stages.
  static std::string FxaaVertexSource();
  static std::string FxaaPixelSource();

  int mode = kAntialiasingOff;
  uint64_t applied = 0;  // since the renderer's statistics last read it

  // For the renderer's tests: the final passes made (failures included) and
  // the copy the passes read.
  size_t final_pass_count() const { return final_passes_.size(); }
  const gfx::Texture* input_copy() const { return input_.get(); }

 private:
  struct Pass {
    std::unique_ptr<gfx::Shader> vertex_shader, pixel_shader;
    std::unique_ptr<gfx::Pipeline> pipeline;
    std::unique_ptr<gfx::ResourceBinding> binding;
  };
  // An entry for every format asked for; a failed one stays empty.
  Pass* FinalPass(gfx::TextureFormat format);
  bool EnsureTargets(uint32_t width, uint32_t height, gfx::TextureFormat format);
  std::unique_ptr<Pass> CreatePass(const std::string& name, const std::string& vertex,
                                   const std::string& pixel, gfx::TextureFormat target);

  gfx::Device* device_ = nullptr;
  std::shared_ptr<gfx::Buffer> constants_;
  std::map<gfx::TextureFormat, std::unique_ptr<Pass>> final_passes_;
  std::shared_ptr<gfx::Texture> input_;
};

}  // namespace cindral
