// Anti-aliasing of the game's finished 3D scene, in place, at the resolve
// the game's profile names as the scene's (before the HUD), when no temporal
// upscaler runs.
//
// SMAA 1x runs as three full-screen passes (luma edges, blending weights,
// neighbourhood blending) over two targets of the scene's size; FXAA is a
// one-pass filter.
//
// [SECTION] Modes        AntialiasingMode, ParseMode, ModeName
// [SECTION] The passes   Initialize, Apply
// [SECTION] Sources      the GLSL of each pass's stages
#pragma once

#include <cstdint>
#include <initializer_list>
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

  // [SECTION] Sources
  static std::string FxaaVertexSource();
  static std::string FxaaPixelSource();
  enum class SmaaStage : uint8_t {
    kEdgesVertex,
    kEdgesPixel,
    kWeightsVertex,
    kWeightsPixel,
    kBlendingVertex,
    kBlendingPixel,
  };
  static std::string SmaaSource(SmaaStage stage);

  int mode = kAntialiasingOff;
  uint64_t applied = 0;  // since the renderer's statistics last read it

  // For the renderer's tests: the final passes made (failures included) and
  // the copy the passes read.
  size_t final_pass_count() const { return final_passes_.size(); }
  const gfx::Texture* input_copy() const { return input_.get(); }
  const gfx::Texture* smaa_edges() const { return edges_.get(); }
  const gfx::Texture* smaa_weights() const { return weights_.get(); }

 private:
  struct Pass {
    std::unique_ptr<gfx::Shader> vertex_shader, pixel_shader;
    std::unique_ptr<gfx::Pipeline> pipeline;
    std::unique_ptr<gfx::ResourceBinding> binding;
  };
  // An entry for every format asked for; a failed one stays empty.
  Pass* FinalPass(gfx::TextureFormat format);
  bool EnsureTargets(uint32_t width, uint32_t height, gfx::TextureFormat format);
  struct PassVariable {
    const char* name;
    bool linear;
  };
  std::unique_ptr<Pass> CreatePass(const std::string& name, const std::string& vertex,
                                   const std::string& pixel,
                                   std::initializer_list<PassVariable> variables,
                                   gfx::TextureFormat target);
  bool InitializeSmaa();
  // Draws one full-screen pass into `target` (cleared first when asked).
  void DrawPass(gfx::Context& context, Pass& pass, gfx::Texture& target, bool clear);

  gfx::Device* device_ = nullptr;
  std::shared_ptr<gfx::Buffer> constants_;
  std::map<gfx::TextureFormat, std::unique_ptr<Pass>> final_passes_;
  std::shared_ptr<gfx::Texture> input_;
  std::unique_ptr<Pass> edge_pass_, weight_pass_;
  std::shared_ptr<gfx::Texture> area_, search_, edges_, weights_;
};

}  // namespace cindral
