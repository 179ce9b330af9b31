// The game's pipelines, one per `PipelineDesc` (the render state and the two
// host shaders), with their resource bindings: the pipeline's own binding and,
// with the binding cache, one binding per distinct set of textures and
// samplers it was drawn with (D111), checked last-used first. Pipelines
// compile on gfx's compile threads: `Get` lays one out and queues it, and
// `Ready` tells when it can draw.
//
// The game pipelines share one resource signature whose textures and
// samplers are named by their place (D131): one pipeline layout for all of
// them. A pipeline whose shaders do not fit it, and every motion pipeline,
// has the layout of its own shaders' resources; gfx pushes them where they
// fit one push and binds a descriptor set of their own otherwise, so no
// number of textures and samplers refuses a draw.
//
// Renderer's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "draw/pipeline_key.h"
#include "draw/pipeline_names.h"
#include "draw/shader_cache.h"
#include "gfx/pipeline.h"

namespace gfx {
class Buffer;
class Device;
class Sampler;
class TextureView;
}  // namespace gfx

namespace cindral {

struct HostShader;

// Guest memory's bindings: the translator splits it into as many storage
// buffers as the device's largest storage-buffer range needs.
uint32_t SharedMemoryBindingCount(uint32_t max_storage_buffer_range);

// The variables of the game pipelines' signature, per stage (vertex, pixel):
// guest memory, the system, bool and loop, and fetch constants (shared by the
// stages) and each stage's float constants, static; then the stage's texture
// and sampler slots, mutable with the binding cache, else dynamic.
std::vector<gfx::PipelineVariable> GameSignatureVariables(uint32_t shared_memory_bindings,
                                                          bool binding_cache);

// Whether a host shader's pipelines may take the signature: its textures and
// samplers were named by their place, and each of its resources is the
// signature's variable of that binding, of the same kind and size. No
// shader fits.
bool FitsSignature(const HostShader* shader, const std::vector<gfx::PipelineVariable>& signature);

struct BindingSetRecord {
  std::unique_ptr<gfx::ResourceBinding> binding;
  std::vector<const void*> views;  // textures then samplers, per stage
  uint64_t hash = 0;
  uint64_t frame = 0;
};

struct GamePipeline {
  std::string name;
  std::unique_ptr<gfx::Pipeline> pipeline;
  bool ready = false, failed = false;
  duv::graphics::SpirvShader* shaders[2] = {};
  const HostShader* host_shaders[2] = {};
  std::unique_ptr<gfx::ResourceBinding> binding;  // its own
  // Per stage, in the order of the shader's texture and sampler bindings:
  // the variable index (-1 for none) and what was last set into it.
  std::vector<int> texture_variables[2], sampler_variables[2];
  std::vector<gfx::TextureView*> textures_set[2];
  std::vector<gfx::Sampler*> samplers_set[2];
  int float_constants_variable[2] = {-1, -1};
  int system_constants_variable = -1;
  uint64_t last_frame = 0;
  bool holds_textures = false;
  std::shared_ptr<gfx::Buffer> float_constants[2];
  std::shared_ptr<gfx::Buffer> float_constants_previous;  // motion: last frame's, vertex
  bool uses_signature = false, motion = false, per_set = false;
  std::unordered_multimap<uint64_t, std::unique_ptr<BindingSetRecord>> sets;
  BindingSetRecord* last_set = nullptr;
};

struct TimingStats {
  uint32_t count = 0;
  double total_ms = 0, max_ms = 0;
};

class PipelineCache {
 public:
  struct Released {
    uint32_t pipelines = 0, binding_sets = 0, textures = 0;
    uint64_t bytes = 0;
  };
  // The buffers every game pipeline binds.
  struct SharedBuffers {
    gfx::Buffer* shared_memory = nullptr;
    gfx::Buffer* system_constants = nullptr;
    gfx::Buffer* bool_loop_constants = nullptr;
    gfx::Buffer* fetch_constants = nullptr;
    gfx::Buffer* motion_constants = nullptr;
  };

  PipelineCache();
  ~PipelineCache();
  PipelineCache(const PipelineCache&) = delete;
  PipelineCache& operator=(const PipelineCache&) = delete;

  void Initialize(gfx::Device* device, const SharedBuffers& buffers, bool pipeline_library);
  // The driver's pipeline cache to compile with; may be none.
  void SetStateCache(gfx::PipelineStateCache* cache) { state_cache_ = cache; }

  // The pipeline of `desc` (whose shader words are the host shaders given),
  // made now when new; none for a description whose creation failed, then or
  // before.
  GamePipeline* Get(const PipelineDesc& desc, duv::graphics::SpirvShader* vertex,
                    const HostShader* vertex_host, duv::graphics::SpirvShader* pixel,
                    const HostShader* pixel_host, bool* created, bool motion = false);
  bool Ready(GamePipeline& pipeline);
  // The binding made for this list of views (pointers, textures then
  // samplers per stage, in the pipeline's variable order).
  BindingSetRecord* BindingSet(GamePipeline& pipeline, std::span<const void* const> views,
                               uint64_t frame, bool* created);
  uint32_t PruneBindingSets(uint64_t frame, uint64_t age);
  Released ReleaseTextures(uint64_t frame, uint64_t age);

  size_t PipelineCount() const { return pipelines_.size(); }
  uint32_t BindingSetsKept() const { return binding_sets_; }
  uint32_t TakeVariablesWritten() {
    const uint32_t n = variables_written_;
    variables_written_ = 0;
    return n;
  }
  TimingStats TakeTiming() {
    const TimingStats t = timing_;
    timing_ = {};
    return t;
  }
  // The compiles on the compile threads that ended since the last call, by
  // the driver's time for each.
  TimingStats TakeCompileTiming();
  // Pipelines whose compile has not ended.
  size_t PipelinesCompiling() const { return compiling_.size(); }
  uint32_t PipelinesWithSignature() const { return with_signature_; }
  uint32_t PipelinesWithOwnLayout() const { return own_layout_; }
  bool binding_cache() const { return binding_cache_; }
  // The shared signature; none when off or when the device cannot hold it.
  gfx::ResourceSignature* Signature() const { return signature_.get(); }

 private:
  gfx::Device* device_ = nullptr;
  gfx::PipelineStateCache* state_cache_ = nullptr;
  SharedBuffers buffers_;
  bool binding_cache_ = true, pipeline_library_ = false;
  std::shared_ptr<gfx::ResourceSignature> signature_;
  int signature_float_constants_[2] = {-1, -1};
  uint32_t binding_sets_ = 0, variables_written_ = 0, with_signature_ = 0, own_layout_ = 0;
  TimingStats timing_;
  std::vector<const gfx::Pipeline*> compiling_;
  std::unordered_map<PipelineDesc, std::unique_ptr<GamePipeline>, PipelineDescHash> pipelines_;
};

}  // namespace cindral
