/*
 * Turns a draw's state description and host shaders into a graphics pipeline and keeps the
 * resource bindings it is drawn with. Control runs in one order: Initialize stores the device and
 * may make the shared signature, Get finds or queues a pipeline, Ready finishes it once its
 * compile has ended, and BindingSet then uses the variable indices that Ready found. Pipelines
 * stay in the map for the life of the cache, so raw pointers to them hold, while binding sets are
 * dropped by age in frames. A failure to create or compile is remembered and not tried again.
 */
#include "draw/pipeline_cache.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <xxhash.h>

#include "device/log.h"
#include "draw/draw_options.h"
#include "gfx/device.h"

namespace cindral {
namespace {

using Clock = std::chrono::steady_clock;

// Gives 0 for a missing shader, so the log lines can print a draw without a pixel shader.
uint64_t ShaderHash(const duv::graphics::SpirvShader* shader) {
  return shader ? shader->ucode_hash() : 0;
}

// The translator's texture and sampler lists, stored once per shader by its
// first translation (read after the translation is ready).
const std::vector<uint32_t>* TextureWords(const duv::graphics::SpirvShader* shader) {
  // The acquire load keeps the read of the words from moving ahead of the flag check. Any state
  // other than 2 gives null, and Ready then leaves that stage's variable lists empty.
  if (!shader || shader->bindings_stored.load(std::memory_order_acquire) != 2) return nullptr;
  return &shader->texture_binding_words;
}
const std::vector<uint32_t>* SamplerWords(const duv::graphics::SpirvShader* shader) {
  if (!shader || shader->bindings_stored.load(std::memory_order_acquire) != 2) return nullptr;
  return &shader->sampler_binding_words;
}

}  // namespace

// A range of at least 0x20000000 bytes needs one buffer, one from 0x10000000 up to that needs two,
// and anything smaller takes four. A device limit of 0x8000000 (128 MiB) thus gives 4.
uint32_t SharedMemoryBindingCount(uint32_t max_storage_buffer_range) {
  if (max_storage_buffer_range > 0x1FFFFFFF) return 1;
  return max_storage_buffer_range >= 0x10000000 ? 2 : 4;
}

// The order of the list does not matter to its users here, since FitsSignature looks variables up
// by binding number. The binding numbers must agree with those the host shaders were placed at.
std::vector<gfx::PipelineVariable> GameSignatureVariables(uint32_t shared_memory_bindings,
                                                          bool binding_cache) {
  std::vector<gfx::PipelineVariable> variables;
  const uint32_t both = gfx::SHADER_TYPE_VERTEX | gfx::SHADER_TYPE_PIXEL;
  auto add = [&](std::string name, uint32_t binding, gfx::ResourceKind kind, uint32_t stages,
                 gfx::VariableType type, uint32_t count) {
    gfx::PipelineVariable v;
    v.name = std::move(name);
    v.binding = binding;
    v.kind = kind;
    v.stages = stages;
    v.type = type;
    v.array_size = count;
    variables.push_back(std::move(v));
  };
  add("XeSharedMemory", flat::kSharedMemory, gfx::ResourceKind::StorageBuffer, both,
      gfx::VariableType::Static, shared_memory_bindings);
  add("XeSystemConstants", flat::kSystemConstants, gfx::ResourceKind::UniformBuffer, both,
      gfx::VariableType::Static, 1);
  // Mutable, as each pipeline has float-constant buffers of its own, while the static variables
  // are set once on the signature for all. Both stages use one name at two bindings, so a lookup
  // by name could not tell them apart.
  add("XeFloatConstants", flat::kFloatConstantsVertex, gfx::ResourceKind::UniformBuffer,
      gfx::SHADER_TYPE_VERTEX, gfx::VariableType::Mutable, 1);
  add("XeFloatConstants", flat::kFloatConstantsPixel, gfx::ResourceKind::UniformBuffer,
      gfx::SHADER_TYPE_PIXEL, gfx::VariableType::Mutable, 1);
  add("XeBoolLoopConstants", flat::kBoolLoopConstants, gfx::ResourceKind::UniformBuffer, both,
      gfx::VariableType::Static, 1);
  add("XeFetchConstants", flat::kFetchConstants, gfx::ResourceKind::UniformBuffer, both,
      gfx::VariableType::Static, 1);
  // With the binding cache a binding is made for one list of views and keeps it, which suits
  // mutable variables. Without it the same binding takes new views between draws, hence dynamic.
  const gfx::VariableType views =
      binding_cache ? gfx::VariableType::Mutable : gfx::VariableType::Dynamic;
  for (uint32_t stage = 0; stage < 2; ++stage) {
    const uint32_t bit = stage ? gfx::SHADER_TYPE_PIXEL : gfx::SHADER_TYPE_VERTEX;
    const uint32_t base = StageResourceBase(stage);
    const uint32_t textures = signature_slots::kTextures[stage];
    // Every slot is declared, whether or not a given shader uses it. Samplers start after the full
    // run of texture slots: with base B and T texture slots, sampler k is at B + T + k, however
    // few textures the shader has. Ready computes the same place.
    for (uint32_t k = 0; k < textures; ++k)
      add(ResourceName(stage, true, k), base + k, gfx::ResourceKind::SeparateImage, bit, views, 1);
    for (uint32_t k = 0; k < signature_slots::kSamplers[stage]; ++k)
      add(ResourceName(stage, false, k), base + textures + k, gfx::ResourceKind::Sampler, bit,
          views, 1);
  }
  return variables;
}

// Checks that each resource of the shader has a matching variable; signature variables the shader
// does not use are no obstacle.
bool FitsSignature(const HostShader* shader, const std::vector<gfx::PipelineVariable>& signature) {
  if (!shader) return true;  // a draw without a pixel shader
  if (!shader->signature_slots) return false;
  for (const FlatResource& r : shader->resources) {
    if (KeepsTranslatorName(r.name)) return false;
    const auto slot =
        std::find_if(signature.begin(), signature.end(),
                     [&](const gfx::PipelineVariable& v) { return v.binding == r.binding; });
    // The count must be equal, not just small enough: a shader that declares guest memory as 2
    // buffers does not fit a signature that declares 4.
    if (slot == signature.end() || slot->kind != r.kind || slot->array_size != r.count)
      return false;
  }
  return true;
}

PipelineCache::PipelineCache() = default;
PipelineCache::~PipelineCache() = default;

// Must run before the first Get, which uses the device without a check. The buffers are kept as
// plain pointers and not owned, so they have to outlive their use by the bindings. Pipelines made
// before a second call would keep the layout they were made with.
void PipelineCache::Initialize(gfx::Device* device, const SharedBuffers& buffers,
                               bool pipeline_library) {
  device_ = device;
  buffers_ = buffers;
  pipeline_library_ = pipeline_library;
  // Read before the signature is made, because it decides the variable type of the signature's
  // texture and sampler slots.
  binding_cache_ = draw_options::BindingCache();
  signature_.reset();
  // Leaving here, or on a failed creation below, keeps the signature null, and Get then lays out
  // each pipeline from its shaders' own resources.
  if (!draw_options::ResourceSignature() || !device_) return;
  gfx::ResourceSignatureDesc desc;
  desc.name = "Cindral game pipelines";
  desc.variables = GameSignatureVariables(
      SharedMemoryBindingCount(device_->Properties().limits.maxStorageBufferRange), binding_cache_);
  signature_ = device_->CreateResourceSignature(desc);
  if (!signature_) {
    CoreLog().error(
        "[cindral] could not create the game pipelines' resource signature (D131); each "
        "pipeline gets its own layout");
    return;
  }
  // Statics belong to the signature and are set once here. The motion constants are absent because
  // motion pipelines do not take the signature; Ready binds them.
  signature_->SetStatic("XeSharedMemory", buffers_.shared_memory);
  signature_->SetStatic("XeSystemConstants", buffers_.system_constants);
  signature_->SetStatic("XeBoolLoopConstants", buffers_.bool_loop_constants);
  signature_->SetStatic("XeFetchConstants", buffers_.fetch_constants);
  CoreLog().info(
      "[cindral] game pipelines: one resource signature, {} textures and {} samplers per pixel "
      "shader, {} and {} per vertex shader (D131)",
      signature_slots::kTextures[1], signature_slots::kSamplers[1], signature_slots::kTextures[0],
      signature_slots::kSamplers[0]);
}

// Looks the description up and lays out a new pipeline on a miss. The shader and host-shader
// pointers are stored in the result without ownership, so they must live as long as it does. A
// non-null result may still be compiling: ask Ready before drawing.
GamePipeline* PipelineCache::Get(const PipelineDesc& desc, duv::graphics::SpirvShader* vertex,
                                 const HostShader* vertex_host, duv::graphics::SpirvShader* pixel,
                                 const HostShader* pixel_host, bool* created, bool motion) {
  if (created) *created = false;
  auto found = pipelines_.find(desc);
  if (found != pipelines_.end()) return found->second.get();
  // Inserts a null entry before anything can fail. If creation fails, the null stays and the
  // lookup above returns it on later calls, so a bad description costs one attempt and one log
  // line.
  auto& entry = pipelines_[desc];
  const Clock::time_point start = Clock::now();
  // Records in its destructor, so failed creations are counted too. It measures the time spent in
  // this call; the compile itself runs asynchronously and is measured by TakeCompileTiming.
  struct Timing {
    TimingStats& stats;
    Clock::time_point start;
    ~Timing() {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      ++stats.count;
      stats.total_ms += ms;
      stats.max_ms = std::max(stats.max_ms, ms);
    }
  } timing{timing_, start};

  // The new entry is already in the map, so the first pipeline gets number 1, and a failed one
  // uses up its number.
  const std::string name = PipelineName(motion, pipelines_.size());
  gfx::GraphicsPipelineDesc g;
  g.name = name;
  g.cache = state_cache_;
  g.asynchronous = true;
  g.vertex_shader = vertex_host ? vertex_host->shader.get() : nullptr;
  g.pixel_shader = pixel_host ? pixel_host->shader.get() : nullptr;
  g.topology = static_cast<gfx::PrimitiveTopology>(desc.topology);
  g.num_render_targets = desc.color_count;
  for (uint32_t i = 0; i < 4; ++i)
    g.rtv_formats[i] = static_cast<gfx::TextureFormat>(desc.color_formats[i]);
  g.dsv_format = static_cast<gfx::TextureFormat>(desc.depth_format);
  // A description with a sample count of 0 is taken as single-sampled.
  g.sample_count = std::max<uint32_t>(1, desc.sample_count);
  g.fill_mode = desc.wireframe ? gfx::FillMode::Wireframe : gfx::FillMode::Solid;
  g.cull_mode = static_cast<gfx::CullMode>(desc.cull_mode);
  g.front_counter_clockwise = desc.front_ccw != 0;
  g.depth_clip = desc.depth_clip != 0;
  g.scissor_enable = true;
  g.depth_bias = desc.depth_bias;
  g.slope_scaled_depth_bias = desc.slope_scaled_depth_bias;
  g.depth_enable = desc.depth_test != 0;
  g.depth_write = desc.depth_write != 0;
  g.depth_function = static_cast<gfx::ComparisonFunction>(desc.depth_func);
  g.stencil_enable = desc.stencil_on != 0;
  g.stencil_read_mask = desc.stencil_read_mask;
  g.stencil_write_mask = desc.stencil_write_mask;
  if (desc.stencil_on) {
    // The four bytes of a face are three stencil operations followed by the compare function, in
    // the field order of StencilFace.
    auto face = [](const uint8_t s[4]) {
      return gfx::StencilFace{static_cast<gfx::StencilOp>(s[0]), static_cast<gfx::StencilOp>(s[1]),
                              static_cast<gfx::StencilOp>(s[2]),
                              static_cast<gfx::ComparisonFunction>(s[3])};
    };
    g.front_face = face(desc.front_stencil);
    g.back_face = face(desc.back_stencil);
  }
  // Each of the four targets carries its own blend state and write mask. The mask is set even with
  // blending off, since it applies to plain writes as well.
  g.independent_blend = true;
  for (uint32_t i = 0; i < 4; ++i) {
    const BlendTargetDesc& t = desc.targets[i];
    g.blend[i].write_mask = t.write_mask;
    g.blend[i].enable = t.blend_on != 0;
    if (t.blend_on) {
      g.blend[i].src = static_cast<gfx::BlendFactor>(t.src_color);
      g.blend[i].dst = static_cast<gfx::BlendFactor>(t.dest_color);
      g.blend[i].op = static_cast<gfx::BlendOperation>(t.color_op);
      g.blend[i].src_alpha = static_cast<gfx::BlendFactor>(t.src_alpha);
      g.blend[i].dst_alpha = static_cast<gfx::BlendFactor>(t.dest_alpha);
      g.blend[i].op_alpha = static_cast<gfx::BlendOperation>(t.alpha_op);
    }
  }
  // The shared signature where both shaders fit it; else the layout of the
  // two shaders' resources: one variable per binding, seen by the stages
  // that declare it.
  const HostShader* hosts[2] = {vertex_host, pixel_host};
  // The null test on the signature has to come first, as the calls after it dereference it. The
  // vertex shader is tested by itself because FitsSignature accepts null, which is meant for a
  // missing pixel shader.
  const bool shares = signature_ && !motion && vertex_host &&
                      FitsSignature(vertex_host, signature_->Variables()) &&
                      FitsSignature(pixel_host, signature_->Variables());
  if (shares) g.signature = signature_;
  for (uint32_t stage = 0; stage < 2 && !shares; ++stage) {
    if (!hosts[stage]) continue;
    const uint32_t stage_bit = stage ? gfx::SHADER_TYPE_PIXEL : gfx::SHADER_TYPE_VERTEX;
    for (const FlatResource& r : hosts[stage]->resources) {
      // A binding that both stages declare must become one variable. The vertex stage is visited
      // first, so a shared block such as the system constants is added with the vertex bit and
      // gains the pixel bit here, keeping the name, kind and count of the first declaration.
      auto same =
          std::find_if(g.variables.begin(), g.variables.end(),
                       [&](const gfx::PipelineVariable& v) { return v.binding == r.binding; });
      if (same != g.variables.end()) {
        same->stages |= stage_bit;
        continue;
      }
      gfx::PipelineVariable v;
      v.name = r.name;
      v.binding = r.binding;
      v.kind = r.kind;
      v.stages = stage_bit;
      v.array_size = r.count;
      const bool texture =
          r.kind == gfx::ResourceKind::SeparateImage || r.kind == gfx::ResourceKind::Sampler;
      // Everything but textures and samplers is static here, the float constants included. Motion
      // pipelines get dynamic views even with the binding cache on, since they are not drawn with
      // cached sets.
      v.type = !texture                    ? gfx::VariableType::Static
               : binding_cache_ && !motion ? gfx::VariableType::Mutable
                                           : gfx::VariableType::Dynamic;
      g.variables.push_back(v);
    }
  }
  std::unique_ptr<gfx::Pipeline> made;
  // Without a vertex shader nothing is asked of the device, and the draw takes the same failure
  // path as a refused creation.
  if (g.vertex_shader) made = device_->CreateGraphicsPipeline(g);
  if (!made) {
    CoreLog().error("[cindral] could not create {} (VS {:016X}, PS {:016X})", name,
                    ShaderHash(vertex), ShaderHash(pixel));
    return nullptr;
  }
  // The pointer stays good after the move below, since moving a unique_ptr does not move the
  // pipeline and the map does not drop entries.
  if (made->Asynchronous()) compiling_.push_back(made.get());
  auto pipeline = std::make_unique<GamePipeline>();
  pipeline->name = name;
  pipeline->pipeline = std::move(made);
  pipeline->shaders[0] = vertex;
  pipeline->shaders[1] = pixel;
  pipeline->host_shaders[0] = vertex_host;
  pipeline->host_shaders[1] = pixel_host;
  pipeline->motion = motion;
  pipeline->uses_signature = shares;
  pipeline->per_set = !motion && binding_cache_;
  static const char* const kFloatNames[2] = {"Cindral VS float constants",
                                             "Cindral PS float constants"};
  for (uint32_t stage = 0; stage < 2; ++stage) {
    const duv::graphics::SpirvShader* shader = pipeline->shaders[stage];
    const uint32_t registers = shader ? shader->constant_usage().float_count : 0;
    gfx::BufferDesc b;
    b.name = kFloatNames[stage];
    // A float register is four floats, 16 bytes: 10 registers take 160 bytes. A stage with none,
    // or with no shader, still gets 16, so no buffer of size zero is requested.
    b.size = 16ull * std::max(1u, registers);
    b.bind_flags = gfx::BIND_UNIFORM_BUFFER;
    b.usage = gfx::Usage::Dynamic;
    pipeline->float_constants[stage] = device_->CreateBuffer(b);
    // Reuses the description just filled, so last frame's constants have the same size as the
    // current ones.
    if (motion && stage == 0) {
      b.name = "Cindral VS float constants, last frame";
      pipeline->float_constants_previous = device_->CreateBuffer(b);
    }
  }
  // The short circuit matters: own_layout_ grows just for pipelines that could have shared an
  // existing signature, not for motion pipelines or when there is none. The warning is given for
  // the first of them.
  if (shares) {
    ++with_signature_;
  } else if (signature_ && !motion && ++own_layout_ == 1) {
    CoreLog().warn(
        "[cindral] {} has a layout of its own: VS {:016X} or PS {:016X} has more textures or "
        "samplers than the game pipelines' resource signature (D131)",
        name, ShaderHash(vertex), ShaderHash(pixel));
  }
  entry = std::move(pipeline);
  if (created) *created = true;
  return entry.get();
}

TimingStats PipelineCache::TakeCompileTiming() {
  TimingStats t;
  // Each ended compile is counted once, failed ones included, and leaves the list; those still
  // compiling stay for a later call.
  std::erase_if(compiling_, [&t](const gfx::Pipeline* pipeline) {
    if (pipeline->Status() == gfx::PipelineStatus::Compiling) return false;
    const double ms = pipeline->CompileMilliseconds();
    ++t.count;
    t.total_ms += ms;
    t.max_ms = std::max(t.max_ms, ms);
    return true;
  });
  return t;
}

// Meant to be called again until it is true. After that, or after a failure, it returns from a
// flag. The first call that finds the compile done makes the pipeline's own binding and looks up
// its variables, which BindingSet relies on.
bool PipelineCache::Ready(GamePipeline& p) {
  if (p.ready) return true;
  if (p.failed) return false;
  const gfx::PipelineStatus status = p.pipeline->Status();
  if (status == gfx::PipelineStatus::Compiling) return false;
  if (status != gfx::PipelineStatus::Ready) {
    p.failed = true;
    CoreLog().error("[cindral] {} failed to compile (VS {:016X}, PS {:016X})", p.name,
                    ShaderHash(p.shaders[0]), ShaderHash(p.shaders[1]));
    return false;
  }
  gfx::Pipeline& pipeline = *p.pipeline;
  const auto& variables = pipeline.Variables();
  // Gives the index of the variable at a binding, or -1 when the layout has none, as when a shader
  // does not use a block. The callers test for -1 before setting.
  auto index_of = [&](uint32_t binding) {
    for (size_t i = 0; i < variables.size(); ++i)
      if (variables[i].binding == binding) return static_cast<int>(i);
    return -1;
  };
  p.binding = pipeline.CreateResourceBinding();
  if (!p.binding) {
    p.failed = true;
    CoreLog().error("[cindral] {}: no shader resource binding", p.name);
    return false;
  }
  // By binding: the two stages' float-constant blocks have the same name.
  auto bind = [&](uint32_t binding, gfx::Buffer* buffer) {
    const int i = index_of(binding);
    if (i >= 0 && buffer) p.binding->Set(i, buffer);
  };
  bind(flat::kSharedMemory, buffers_.shared_memory);
  bind(flat::kSystemConstants, buffers_.system_constants);
  bind(flat::kBoolLoopConstants, buffers_.bool_loop_constants);
  bind(flat::kFetchConstants, buffers_.fetch_constants);
  if (p.motion) {
    bind(flat::kFloatConstantsPrevious, p.float_constants_previous.get());
    bind(flat::kMotionConstants, buffers_.motion_constants);
  }
  p.system_constants_variable = index_of(flat::kSystemConstants);
  p.float_constants_variable[0] = index_of(flat::kFloatConstantsVertex);
  p.float_constants_variable[1] = index_of(flat::kFloatConstantsPixel);
  for (uint32_t stage = 0; stage < 2; ++stage) {
    if (p.float_constants_variable[stage] >= 0)
      p.binding->Set(p.float_constants_variable[stage], p.float_constants[stage].get());
  }
  for (uint32_t stage = 0; stage < 2; ++stage) {
    p.texture_variables[stage].clear();
    p.sampler_variables[stage].clear();
    const HostShader* host = p.host_shaders[stage];
    const std::vector<uint32_t>* textures = TextureWords(p.shaders[stage]);
    const std::vector<uint32_t>* samplers = SamplerWords(p.shaders[stage]);
    if (!host || !textures || !samplers) continue;
    // Textures from the stage's base; samplers after the textures, or after
    // the signature's texture slots for a shader placed by them.
    const uint32_t base = StageResourceBase(stage);
    const uint32_t texture_count = static_cast<uint32_t>(textures->size());
    // A shader with 3 textures has its first sampler at base + 3 when placed by its own counts,
    // but at base + kTextures[stage] when placed by slots. Using the wrong rule would find another
    // variable or none.
    const uint32_t samplers_at =
        base + (host->signature_slots ? signature_slots::kTextures[stage] : texture_count);
    // A missing variable is pushed as -1 rather than skipped, so entry k still stands for the
    // shader's binding k and lines up with the views given to BindingSet.
    for (uint32_t k = 0; k < texture_count; ++k)
      p.texture_variables[stage].push_back(index_of(base + k));
    for (uint32_t k = 0; k < samplers->size(); ++k)
      p.sampler_variables[stage].push_back(index_of(samplers_at + k));
    // Same length as the variable lists, because ReleaseTextures walks both with one index; null
    // means nothing has been set yet.
    p.textures_set[stage].assign(p.texture_variables[stage].size(), nullptr);
    p.samplers_set[stage].assign(p.sampler_variables[stage].size(), nullptr);
  }
  p.ready = true;
  return true;
}

// Tries the last used set, then the sets with the same hash, then makes a new one. The result
// belongs to the pipeline and is valid until PruneBindingSets drops it. Null means the binding
// could not be made; nothing is stored then, so the next call tries again. Requires Ready to have
// returned true.
BindingSetRecord* PipelineCache::BindingSet(GamePipeline& p, std::span<const void* const> views,
                                            uint64_t frame, bool* created) {
  if (created) *created = false;
  const size_t bytes = views.size() * sizeof(const void*);
  // Views are compared as pointer values, not by content. The empty case skips memcmp, since an
  // empty span's data may be null. Stamping the frame on every hit is what keeps a set in use from
  // being pruned.
  if (BindingSetRecord* last = p.last_set;
      last && last->views.size() == views.size() &&
      (views.empty() || std::memcmp(last->views.data(), views.data(), bytes) == 0)) {
    last->frame = frame;
    return last;
  }
  const uint64_t hash = XXH3_64bits(views.data(), bytes);
  auto [first, end] = p.sets.equal_range(hash);
  // Different lists can share a hash, so the full list is compared before a set is taken.
  for (auto it = first; it != end; ++it) {
    BindingSetRecord& set = *it->second;
    if (set.views.size() == views.size() &&
        (views.empty() || std::memcmp(set.views.data(), views.data(), bytes) == 0)) {
      set.frame = frame;
      p.last_set = &set;
      return &set;
    }
  }
  auto set = std::make_unique<BindingSetRecord>();
  set->binding = p.pipeline->CreateResourceBinding();
  if (!set->binding) return nullptr;
  // The statics and the float constants as the pipeline's own binding has them.
  auto copy_buffer = [&](int index, gfx::Buffer* buffer) {
    if (index >= 0 && buffer) set->binding->Set(index, buffer);
  };
  // Writes the shared buffers by binding number; a variable of another kind yields null here and
  // is passed over. The float constants follow from the pipeline, so all its sets read the same
  // two buffers.
  const auto& variables = p.pipeline->Variables();
  for (size_t i = 0; i < variables.size(); ++i) {
    const uint32_t b = variables[i].binding;
    gfx::Buffer* buffer = b == flat::kSharedMemory        ? buffers_.shared_memory
                          : b == flat::kSystemConstants   ? buffers_.system_constants
                          : b == flat::kBoolLoopConstants ? buffers_.bool_loop_constants
                          : b == flat::kFetchConstants    ? buffers_.fetch_constants
                                                          : nullptr;
    copy_buffer(static_cast<int>(i), buffer);
  }
  for (uint32_t stage = 0; stage < 2; ++stage)
    copy_buffer(p.float_constants_variable[stage], p.float_constants[stage].get());
  // One cursor runs through the views in the order vertex textures, vertex samplers, pixel
  // textures, pixel samplers. With 1 and 1 for the vertex stage and 2 and 1 for the pixel stage,
  // views 0, 1, 2-3 and 4 are taken. It moves on even when the index is -1 or the view null, or
  // later views would land in the wrong variables.
  size_t at = 0;
  for (uint32_t stage = 0; stage < 2; ++stage) {
    for (int index : p.texture_variables[stage]) {
      if (at >= views.size()) break;
      const void* view = views[at++];
      if (index >= 0 && view) {
        set->binding->Set(index, static_cast<gfx::TextureView*>(const_cast<void*>(view)));
        ++variables_written_;
      }
    }
    for (int index : p.sampler_variables[stage]) {
      if (at >= views.size()) break;
      const void* sampler = views[at++];
      if (index >= 0 && sampler) {
        // The list is untyped, so this cast rests on the caller having put samplers exactly where
        // the order above expects them.
        set->binding->Set(index, static_cast<gfx::Sampler*>(const_cast<void*>(sampler)));
        ++variables_written_;
      }
    }
  }
  set->views.assign(views.begin(), views.end());
  set->hash = hash;
  set->frame = frame;
  // Taken before the move into the map; the record's address does not change when its owner does.
  BindingSetRecord* made = set.get();
  p.sets.emplace(hash, std::move(set));
  ++binding_sets_;
  p.last_set = made;
  if (created) *created = true;
  return made;
}

uint32_t PipelineCache::PruneBindingSets(uint64_t frame, uint64_t age) {
  uint32_t dropped = 0;
  for (auto& [desc, p] : pipelines_) {
    if (!p) continue;
    for (auto it = p->sets.begin(); it != p->sets.end();) {
      // With an age of 60, a set last used in frame 100 is kept in frame 159 and dropped in frame
      // 160. An age of 0 drops every set last used in this frame or before.
      if (it->second->frame + age <= frame) {
        // Cleared before the erase, or the next BindingSet would read a destroyed record through
        // its quick path.
        if (p->last_set == it->second.get()) p->last_set = nullptr;
        it = p->sets.erase(it);
        ++dropped;
        --binding_sets_;
      } else {
        ++it;
      }
    }
  }
  return dropped;
}

PipelineCache::Released PipelineCache::ReleaseTextures(uint64_t frame, uint64_t age) {
  Released released;
  released.binding_sets = PruneBindingSets(frame, age);
  for (auto& [desc, p] : pipelines_) {
    // The same age rule as for the sets, applied to the pipeline's own binding. Null entries are
    // failed creations, and a pipeline that Ready has not finished has no binding to clear.
    if (!p || !p->holds_textures || p->last_frame + age > frame || !p->binding) continue;
    for (uint32_t stage = 0; stage < 2; ++stage) {
      for (size_t k = 0; k < p->texture_variables[stage].size(); ++k) {
        if (p->texture_variables[stage][k] >= 0 && p->textures_set[stage][k]) {
          p->binding->Set(p->texture_variables[stage][k], static_cast<gfx::TextureView*>(nullptr));
        }
        // Reset together with the variable, so the record keeps matching what the binding holds.
        // Samplers are left set.
        p->textures_set[stage][k] = nullptr;
      }
    }
    p->holds_textures = false;
    ++released.pipelines;
  }
  // Bindings keep no texture alive here (the texture cache owns them), so
  // letting go of them frees none.
  return released;
}

}  // namespace cindral
