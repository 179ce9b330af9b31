// Shaders, graphics pipelines, resource signatures and resource bindings.
//
// A pipeline's resources live in descriptor set 0 of a resource signature:
// its own, laid out from its variables, or one that several pipelines share
// (one pipeline layout for all of them). A signature whose descriptors fit
// one push (the device's limit) is written with push descriptors at commit
// time; a larger one binds descriptor sets that the context allocates from
// pools that grow, with its uniform blocks at dynamic offsets, so that a
// block written again moves no descriptor. Variables are named as the
// shaders name them and are bound by name or index.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vulkan/vulkan.h>

#include "gfx/formats.h"
#include "gfx/resources.h"

namespace gfx {

class Device;

// [SECTION] Shaders
enum ShaderStage : uint32_t {
  SHADER_TYPE_UNKNOWN = 0,
  SHADER_TYPE_VERTEX = 0x1,
  SHADER_TYPE_PIXEL = 0x2,
  SHADER_TYPE_GEOMETRY = 0x4,
  SHADER_TYPE_HULL = 0x8,
  SHADER_TYPE_DOMAIN = 0x10,
  SHADER_TYPE_COMPUTE = 0x20,
};

struct ShaderDesc {
  std::string name;
  ShaderStage stage = SHADER_TYPE_PIXEL;
  std::span<const uint32_t> spirv;
  std::string entry_point = "main";
};

class Shader {
 public:
  ~Shader();
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;
  const std::string& Name() const { return name_; }
  ShaderStage Stage() const { return stage_; }
  VkShaderModule Handle() const { return module_; }
  const std::string& EntryPoint() const { return entry_point_; }
  // The module's words; kept for compute shaders, whose resources a compute
  // pipeline reads from them.
  const std::vector<uint32_t>& Spirv() const { return spirv_; }

 private:
  friend class Device;
  explicit Shader(Device& device) : device_(device) {}
  Device& device_;
  std::string name_, entry_point_;
  std::vector<uint32_t> spirv_;
  ShaderStage stage_ = SHADER_TYPE_UNKNOWN;
  VkShaderModule module_ = VK_NULL_HANDLE;
};

// [SECTION] Pipeline description
enum class VariableType : uint8_t { Static = 0, Mutable = 1, Dynamic = 2 };
enum class ResourceKind : uint8_t {
  UniformBuffer,   // uniform block
  SampledTexture,  // combined image sampler (the sampler is immutable)
  SeparateImage,   // texture without sampler
  StorageBuffer,
  StorageImage,
  Sampler,  // separate sampler
};

struct PipelineVariable {
  std::string name;
  uint32_t binding = 0;  // in set 0
  ResourceKind kind = ResourceKind::SampledTexture;
  uint32_t stages = SHADER_TYPE_PIXEL;  // ShaderStage bits
  VariableType type = VariableType::Mutable;
  std::optional<SamplerDesc> immutable_sampler;  // required for SampledTexture
  // Buffers only: an array whose elements split the bound range equally.
  uint32_t array_size = 1;
};

struct BlendTarget {
  bool enable = false;
  BlendFactor src = BlendFactor::One, dst = BlendFactor::Zero;
  BlendOperation op = BlendOperation::Add;
  BlendFactor src_alpha = BlendFactor::One, dst_alpha = BlendFactor::Zero;
  BlendOperation op_alpha = BlendOperation::Add;
  uint8_t write_mask = COLOR_MASK_ALL;
};

struct StencilFace {
  StencilOp fail = StencilOp::Keep, depth_fail = StencilOp::Keep, pass = StencilOp::Keep;
  ComparisonFunction function = ComparisonFunction::Always;
};

struct VertexAttribute {
  uint32_t location = 0;
  VkFormat format = VK_FORMAT_R32G32B32A32_SFLOAT;
  uint32_t offset = 0;
};

// The driver's pipeline cache (VkPipelineCache): pipelines made with it
// reuse what earlier ones compiled, and its data seeds the next run's.
// Safe to use from several threads at once.
class PipelineStateCache {
 public:
  ~PipelineStateCache();
  PipelineStateCache(const PipelineStateCache&) = delete;
  PipelineStateCache& operator=(const PipelineStateCache&) = delete;
  VkPipelineCache Handle() const { return cache_; }
  // The cache's whole data blob as the driver gives it; empty on failure.
  std::vector<uint8_t> GetData() const;

 private:
  friend class Device;
  explicit PipelineStateCache(Device& device) : device_(device) {}
  Device& device_;
  VkPipelineCache cache_ = VK_NULL_HANDLE;
};

// The variables of one descriptor set 0 that pipelines may share.
struct ResourceSignatureDesc {
  std::string name;
  std::vector<PipelineVariable> variables;
};

class ResourceSignature;

struct GraphicsPipelineDesc {
  std::string name;
  // Shared: the pipeline takes its layout and `variables` is not read. It
  // must hold every resource the shaders declare, as they declare it.
  std::shared_ptr<ResourceSignature> signature;
  PipelineStateCache* cache = nullptr;  // none: compiled without one; must outlive the compile
  // Compiled on the device's compile threads: the pipeline is "Compiling"
  // until its compile ends, then Ready or Failed. Its shaders and cache must
  // live until then. Otherwise compiled on the calling thread.
  bool asynchronous = false;
  const Shader* vertex_shader = nullptr;
  const Shader* pixel_shader = nullptr;
  PrimitiveTopology topology = PrimitiveTopology::TriangleList;
  uint32_t num_render_targets = 0;
  TextureFormat rtv_formats[8] = {};
  TextureFormat dsv_format = TextureFormat::UNKNOWN;
  uint32_t sample_count = 1;
  uint32_t sample_mask = 0xFFFFFFFF;
  // Rasteriser
  FillMode fill_mode = FillMode::Solid;
  CullMode cull_mode = CullMode::Back;
  bool front_counter_clockwise = false;
  bool depth_clip = true;
  bool scissor_enable = false;
  int32_t depth_bias = 0;
  float depth_bias_clamp = 0.0f;
  float slope_scaled_depth_bias = 0.0f;
  // Depth and stencil
  bool depth_enable = true;
  bool depth_write = true;
  ComparisonFunction depth_function = ComparisonFunction::Less;
  bool stencil_enable = false;
  uint8_t stencil_read_mask = 0xFF, stencil_write_mask = 0xFF;
  StencilFace front_face, back_face;
  // Blending
  bool independent_blend = false;
  bool alpha_to_coverage = false;
  BlendTarget blend[8];
  // Vertex input: one interleaved buffer in slot 0; none when empty.
  std::vector<VertexAttribute> vertex_attributes;
  uint32_t vertex_stride = 0;
  std::vector<PipelineVariable> variables;
  std::vector<VkPushConstantRange> inline_constants;  // push constant ranges
};

// A compute pipeline finds its resources in the shader itself, as the
// shader names them: every storage or uniform buffer of any descriptor set
// becomes a variable of `default_variable_type`, and a push-constant block
// becomes the pipeline's inline constants.
// A pipeline given `variables` takes them instead, as a graphics pipeline
// does: set 0 at the shader's own bindings, with images, storage images and
// samplers too. A sampler variable with an immutable sampler needs nothing
// bound.
struct ComputePipelineDesc {
  std::string name;
  const Shader* shader = nullptr;
  VariableType default_variable_type = VariableType::Dynamic;
  std::vector<PipelineVariable> variables;
};

enum class PipelineStatus : uint8_t { Uninitialized, Compiling, Ready, Failed };

// [SECTION] Signatures, pipelines and bindings
class ResourceBinding;

// Whether the device can bind all of these variables in one set: each
// stage's descriptors of each kind and in all, and the set's.
bool SignatureFitsLimits(std::span<const PipelineVariable> variables,
                         const VkPhysicalDeviceLimits& limits);

// Set 0's layout and the pipeline layout over it, with the static variables
// set on it (shared by every binding made for it). Created on any thread;
// its statics are set on the thread that draws.
class ResourceSignature : public std::enable_shared_from_this<ResourceSignature> {
 public:
  ~ResourceSignature();
  ResourceSignature(const ResourceSignature&) = delete;
  ResourceSignature& operator=(const ResourceSignature&) = delete;

  const std::string& Name() const { return name_; }
  VkPipelineLayout Layout() const { return layout_; }
  // Binds with push descriptors (else with descriptor sets).
  bool PushesDescriptors() const { return push_descriptors_; }
  const std::vector<PipelineVariable>& Variables() const { return variables_; }
  // Index of a variable by name, or -1.
  int VariableIndex(std::string_view name) const;
  bool SetStatic(std::string_view name, Buffer* buffer);
  bool SetStatic(std::string_view name, TextureView* view);
  bool SetStatic(int index, Buffer* buffer);
  std::unique_ptr<ResourceBinding> CreateResourceBinding();

 private:
  friend class Device;
  friend class Context;
  friend class Pipeline;
  friend class ResourceBinding;
  explicit ResourceSignature(Device& device) : device_(device) {}
  struct Bound {
    Buffer* buffer = nullptr;
    TextureView* view = nullptr;
    uint64_t offset = 0, size = 0;  // a buffer's range; size 0 = to its end
    Sampler* sampler = nullptr;
  };
  Device& device_;
  std::string name_;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  std::vector<VkSampler> immutable_samplers_;
  std::vector<PipelineVariable> variables_;
  std::vector<Bound> statics_;
  bool push_descriptors_ = true;
  // Descriptor sets: uniform blocks are dynamic, their offsets given at bind.
  bool dynamic_uniforms_ = false;
  VkPipelineBindPoint bind_point_ = VK_PIPELINE_BIND_POINT_GRAPHICS;
};

class Pipeline {
 public:
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  const std::string& Name() const { return name_; }
  // Any thread; once it is Ready or Failed it stays so.
  PipelineStatus Status() const { return status_.load(std::memory_order_acquire); }
  // The driver's time to compile it, once it is Ready or Failed.
  double CompileMilliseconds() const { return compile_ms_; }
  // Compiled on the device's compile threads.
  bool Asynchronous() const { return asynchronous_; }
  VkPipeline Handle() const { return pipeline_; }
  VkPipelineLayout Layout() const { return signature_->layout_; }
  bool ScissorEnabled() const { return scissor_enable_; }
  // Binds with push descriptors (else with descriptor sets).
  bool PushesDescriptors() const { return signature_->push_descriptors_; }
  // Its signature: its own, or the shared one it was made with.
  ResourceSignature& Signature() const { return *signature_; }
  bool SharesSignature() const { return shared_signature_; }

  bool IsCompute() const { return bind_point_ == VK_PIPELINE_BIND_POINT_COMPUTE; }
  // Index of a variable by name, or -1.
  int VariableIndex(std::string_view name) const { return signature_->VariableIndex(name); }
  // The push-constant block of a compute pipeline: its name in the shader
  // and its size in bytes (empty and 0 when it has none).
  const std::string& InlineConstantsName() const { return inline_constants_name_; }
  uint32_t InlineConstantsSize() const { return inline_constants_size_; }
  const std::vector<PipelineVariable>& Variables() const { return signature_->variables_; }
  // Static variables are set once on the signature and shared by its
  // bindings (with a shared signature, by every pipeline of it).
  bool SetStatic(std::string_view name, Buffer* buffer) {
    return signature_->SetStatic(name, buffer);
  }
  bool SetStatic(std::string_view name, TextureView* view) {
    return signature_->SetStatic(name, view);
  }
  std::unique_ptr<ResourceBinding> CreateResourceBinding();

 private:
  friend class Device;
  friend class Context;
  friend class ResourceBinding;
  explicit Pipeline(Device& device) : device_(device) {}
  Device& device_;
  std::string name_;
  std::atomic<PipelineStatus> status_{PipelineStatus::Uninitialized};
  double compile_ms_ = 0;  // written before the status leaves Compiling
  bool asynchronous_ = false;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  std::shared_ptr<ResourceSignature> signature_;
  bool shared_signature_ = false;
  bool scissor_enable_ = false;
  VkPipelineBindPoint bind_point_ = VK_PIPELINE_BIND_POINT_GRAPHICS;
  std::string inline_constants_name_;
  uint32_t inline_constants_size_ = 0;
};

class ResourceBinding {
 public:
  ~ResourceBinding();
  ResourceBinding(const ResourceBinding&) = delete;
  ResourceBinding& operator=(const ResourceBinding&) = delete;
  // The pipeline it was made for; made from a signature, none.
  Pipeline& GetPipeline() const { return *pipeline_; }
  ResourceSignature& Signature() const { return *signature_; }
  // Set a mutable or dynamic variable (or a static one, for this binding only).
  bool Set(std::string_view name, Buffer* buffer);
  bool Set(std::string_view name, TextureView* view);
  bool Set(int index, Buffer* buffer);
  bool Set(int index, TextureView* view);
  bool Set(int index, Sampler* sampler);
  // A range of a storage or uniform buffer: `size` bytes from `offset`.
  bool SetRange(int index, Buffer* buffer, uint64_t offset, uint64_t size);

 private:
  friend class Pipeline;
  friend class ResourceSignature;
  friend class Context;
  ResourceBinding(std::shared_ptr<ResourceSignature> signature, Pipeline* pipeline);
  std::shared_ptr<ResourceSignature> signature_;
  Pipeline* pipeline_ = nullptr;
  std::vector<ResourceSignature::Bound> bound_;
  // With descriptor sets: the set this binding wrote, and the descriptors
  // it holds; written again only when one of them changes.
  VkDescriptorSet set_ = VK_NULL_HANDLE;
  uint32_t set_pool_ = 0;
  std::vector<uint64_t> written_;
};

}  // namespace gfx
