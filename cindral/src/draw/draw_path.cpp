/*
 * Turns each guest draw, described by the register file and its shader programs, into a host draw.
 * Initialize builds the caches and buffers in order of dependence; Draw adjusts a few registers
 * and runs DrawInternal, whose steps hand a DrawWork along and stop at the first one that cannot
 * go on. Small front caches and the remembered context state spare repeated lookups and state
 * changes between consecutive draws. Draws that moved are copied aside with their constants, and
 * DrawMotion replays them into a motion target before EndFrame drops them. EndFrame also creates
 * pipelines stored by earlier runs, saves the pipeline cache on a thread of its own and trims what
 * has gone unused.
 */
#include "draw/draw_path.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include <xxhash.h>

#include "cindral/d3d_calls.h"
#include "commands/command.h"
#include "device/device.h"
#include "device/log.h"
#include "draw/draw_options.h"
#include "draw/host_state.h"
#include "draw/pipeline_cache_file.h"
#include "draw/spirv_bindings.h"
#include "duv/graphics/draw_util.h"
#include "duv/graphics/primitive_processor.h"
#include "gfx/device.h"
#include "glsl/glsl.h"
#include "guest_memory/guest_memory.h"
#include "primitives/primitives.h"
#include "resolved/resolved_textures.h"
#include "state/state_tracker.h"
#include "targets/render_targets.h"
#include "textures/fetch_binding.h"
#include "textures/guest_textures.h"

namespace cindral {
namespace {

using duv::graphics::RegisterFile;
using duv::graphics::SpirvShader;
namespace dreg = duv::graphics::draw_util::reg;
namespace greg = duv::graphics::reg;
namespace prim = duv::graphics::primitive;

constexpr uint32_t kRbBlendRed = 0x2105;
constexpr uint32_t kRbStencilRefMask = 0x210D;
constexpr uint32_t kShaderConstant256X = 0x4400;
// A waiting draw polls every 200 microseconds. The limit runs from the draw's first wait, so
// translations and pipeline share the same three seconds.
constexpr auto kWaitStep = std::chrono::microseconds(200);
constexpr auto kWaitLimit = std::chrono::seconds(3);

// floor(v) as an integer, for v inside the int32_t range, without the
// library's floor: the conversion truncates, so a negative fraction steps
// down one.
int32_t FloorToInt(float v) {
  // For -1.5 the conversion gives -1, which is above the value, so the result is -2; -2.0 converts
  // exactly and stays.
  const int32_t truncated = int32_t(v);
  return float(truncated) > v ? truncated - 1 : truncated;
}

double MsSince(DrawPath::Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(DrawPath::Clock::now() - start).count();
}

std::shared_ptr<gfx::Buffer> MakeUniformBuffer(gfx::Device& device, const char* name,
                                               uint64_t size) {
  gfx::BufferDesc desc;
  desc.name = name;
  desc.size = size;
  desc.bind_flags = gfx::BIND_UNIFORM_BUFFER;
  desc.usage = gfx::Usage::Dynamic;
  return device.CreateBuffer(desc);
}

// Tells whether the primitive counts as a polygon for the rasterization test, the polygon offset
// and the host state. Patches are polygons only when the low two bits of the output path register
// are 1; types not listed, points and lines among them, give false.
bool Polygonal(const RegisterFile& regs, uint32_t primitive) {
  switch (primitive) {
    case prim::kTrianglePatch:
    case prim::kQuadPatch:
      return (regs.values[sreg::kVgtOutputPathCntl] & 3) == 1;
    case prim::kTriangleList:
    case prim::kTriangleFan:
    case prim::kTriangleStrip:
    case 7:  // triangle with flags
    case prim::kQuadList:
    case 14:  // quad strip
    case 15:  // polygon
      return true;
    default:
      return false;
  }
}

// Returns false for a primitive without a host topology and leaves the output as it was; the
// caller then counts the draw as failed.
bool HostTopology(uint32_t host_primitive, gfx::PrimitiveTopology& out) {
  switch (host_primitive) {
    case prim::kPointList:
      out = gfx::PrimitiveTopology::PointList;
      return true;
    case prim::kLineList:
      out = gfx::PrimitiveTopology::LineList;
      return true;
    case prim::kLineStrip:
      out = gfx::PrimitiveTopology::LineStrip;
      return true;
    case prim::kTriangleList:
      out = gfx::PrimitiveTopology::TriangleList;
      return true;
    case prim::kTriangleStrip:
      out = gfx::PrimitiveTopology::TriangleStrip;
      return true;
    default:
      return false;
  }
}

// A fetch constant takes six words, so constant 2 starts 12 words into the block. The mask keeps
// the index within the 32 constants, 192 words in all.
const uint32_t* FetchWords(const RegisterFile& regs, uint32_t fetch) {
  return &regs.values[greg::kShaderConstantFetch00 + 6 * (fetch & 31)];
}

// Saves registers for one draw and puts them back, also when the draw throws.
class SavedRegisters {
 public:
  explicit SavedRegisters(RegisterFile& regs) : regs_(regs) {}
  // Values go back in the order they were saved, so a register must be set once per object: after
  // a second Set, the first replacement value would be restored last and stay.
  ~SavedRegisters() {
    for (uint32_t i = 0; i < count_; ++i)
      regs_.values[saved_[i].first] = saved_[i].second;
  }
  void Set(uint32_t index, uint32_t value) {
    saved_[count_++] = {index, regs_.values[index]};
    regs_.values[index] = value;
  }

 private:
  RegisterFile& regs_;
  // Four slots are what Draw fills for a tiled draw. Set does not check the bound, so another
  // saved register needs a larger array.
  std::pair<uint32_t, uint32_t> saved_[4];
  uint32_t count_ = 0;
};

}  // namespace

DrawPath::DrawPath() = default;

DrawPath::~DrawPath() {
  // The save thread works on this object's members, so it must end before any of them goes.
  if (save_thread_.joinable()) save_thread_.join();
  motion_draws_.clear();
  motion_data_.clear();
  motion_pixel_shader_.reset();
  stored_.clear();
  fetch_buffer_.reset();
  bool_loop_buffer_.reset();
  system_buffer_.reset();
  for (SystemBlock& block : system_blocks_)
    block.buffer.reset();
  motion_buffer_.reset();
  cache_path_.clear();
  // The pipeline cache lets go of the state cache first, as it was given a bare pointer to it.
  if (pipeline_cache_) pipeline_cache_->SetStateCache(nullptr);
  storage_.reset();
  binding_state_.reset();
  // Pipelines are described by the addresses of translated shaders, so they go before the shader
  // cache that owns those.
  pipeline_cache_.reset();
  state_cache_.reset();
  shader_cache_.reset();
  primitives_.reset();
  textures_.reset();
  // Released last, since the primitives and the textures were built on a reference to it.
  guest_memory_.reset();
}

// [SECTION] Initialisation
bool DrawPath::Initialize(Device& device, RegisterFile& registers, duv::memory::Memory& memory,
                          ResolvedTextures* resolved, const float render_scale[2],
                          const std::filesystem::path& storage_path, uint64_t frame) {
  device_ = &device;
  registers_ = &registers;
  render_scale_[0] = render_scale[0];
  render_scale_[1] = render_scale[1];
  frame_ = frame;
  gfx::Device* render_device = device.RenderDevice();
  gfx::Context* context = device.ImmediateContext();
  if (!render_device || !context) return false;

  // Comes first because the primitives and textures take a reference to it and the pipelines bind
  // its buffer. A failure at any step returns false and leaves what was built so far to the
  // destructor.
  guest_memory_ = std::make_unique<GuestMemory>(memory, *render_device, *context);
  if (!guest_memory_->Initialize()) return false;

  primitives_ =
      std::make_unique<Primitives>(registers, memory, *guest_memory_, *render_device, *context);
  if (!primitives_->Initialize()) {
    CoreLog().error("[cindral] could not initialize primitive processing");
    return false;
  }

  // The cache takes the render scale because the translated shaders revert it; the last argument
  // decides whether they read it from each draw's constants or have it written into the
  // translation.
  shader_cache_ = std::make_unique<ShaderCache>();
  if (!shader_cache_->Initialize(render_device, render_scale_[0], render_scale_[1],
                                 draw_options::ScaleInConstants())) {
    return false;
  }

  textures_ = std::make_unique<GuestTextures>(registers, *guest_memory_, resolved, *render_device,
                                              *context);
  if (!textures_->Initialize()) return false;
  // The textures are told the number of the frame now being drawn, one past the last ended one;
  // EndFrame keeps the same distance.
  textures_->BeginFrame(frame_ + 1);

  binding_state_ = MakeFetchBindingState();
  if (!CreatePlaceholderTextures(*binding_state_, *render_device, resolved, *textures_))
    return false;

  system_buffer_ =
      MakeUniformBuffer(*render_device, "Cindral system constants", SystemConstants::kSize);
  // Block 0 is the buffer the pipelines are given as their shared one. The further blocks let
  // draws with other system constants keep their own contents side by side.
  system_blocks_[0].buffer = system_buffer_;
  for (size_t i = 1; i < kSystemBlocks; ++i) {
    system_blocks_[i].buffer =
        MakeUniformBuffer(*render_device, "Cindral system constants", SystemConstants::kSize);
    if (!system_blocks_[i].buffer) return false;
  }
  // The sizes follow the register blocks: 40 words of bool and loop constants make 160 bytes, and
  // 192 words of fetch constants make 768. The motion constants are one vec4.
  bool_loop_buffer_ = MakeUniformBuffer(*render_device, "Cindral bool/loop constants", 160);
  fetch_buffer_ = MakeUniformBuffer(*render_device, "Cindral fetch constants", 768);
  motion_buffer_ = MakeUniformBuffer(*render_device, "Cindral motion constants", 16);
  if (!system_buffer_ || !bool_loop_buffer_ || !fetch_buffer_ || !motion_buffer_) return false;

  pipeline_cache_ = std::make_unique<PipelineCache>();
  PipelineCache::SharedBuffers buffers;
  buffers.shared_memory = guest_memory_->buffer();
  buffers.system_constants = system_buffer_.get();
  buffers.bool_loop_constants = bool_loop_buffer_.get();
  buffers.fetch_constants = fetch_buffer_.get();
  buffers.motion_constants = motion_buffer_.get();
  pipeline_cache_->Initialize(render_device, buffers, device.pipeline_library);

  // Needs the shader cache and the pipeline cache in place, because it fills both from the files.
  if (!storage_path.empty()) OpenStorage(storage_path);

  const std::string& a2c = draw_options::AlphaToCoverage();
  // Just "dither" and "blend" are compared, so any other text behaves as "auto": blending on
  // surfaces with MSAA, dither at 1x.
  blend_on_msaa_ = a2c != "dither";
  blend_at_1x_ = a2c == "blend";
  CoreLog().info("[cindral] alpha to coverage: {}",
                 a2c == "blend" ? "blended by alpha, depth where alpha >= 0.5 (D69)"
                 : a2c == "dither"
                     ? "the shader's 2x2 dither, as at 1x on the console"
                     : "blended by alpha on surfaces with MSAA in the game (D69), the shader's "
                       "2x2 dither at 1x as on the console (D114)");
  return true;
}

// [SECTION] Front caches
SpirvShader* DrawPath::ShaderFor(uint32_t stage, const ShaderProgram& program,
                                 bool* analysis_failed) {
  *analysis_failed = false;
  // The slot is the low eight bits of hash plus stage, so hash 0xFF of stage 1 lands in slot 0.
  // Full hash and stage are compared before use, and a collision merely costs a lookup in the
  // shader cache. Failures are not kept here, so they go to the cache again.
  ShaderFront& front = shader_front_[(program.hash + stage) & 0xFF];
  if (front.shader && front.hash == program.hash && front.stage == stage) return front.shader;
  SpirvShader* shader = shader_cache_->Get(stage, program.microcode.data(),
                                           static_cast<uint32_t>(program.microcode.size()),
                                           program.hash, analysis_failed);
  if (shader) front = {program.hash, stage, shader};
  return shader;
}

// Returns the finished translation, or null. Null with `pending` set means it is still being made;
// null without it means it failed, and callers must tell the two apart.
const HostShader* DrawPath::TranslationFor(SpirvShader* shader, uint64_t modification,
                                           bool* pending) {
  *pending = false;
  // The modification is spread over 64 bits by an odd multiplier and the high bits are folded
  // down, since the slot is taken from the low ten bits. Shader and modification are compared in
  // full afterwards.
  uint64_t b = reinterpret_cast<uintptr_t>(shader) ^ (modification * 0x9E3779B97F4A7C15ull);
  TranslationFront& front = translation_front_[(b ^ (b >> 29)) & 1023];
  if (front.host && front.shader == shader && front.modification == modification) return front.host;
  const HostShader* host = shader_cache_->RequestTranslation(shader, modification, pending);
  // Just finished translations are kept, so a pending one is asked for again at the next call.
  if (host) front = {shader, modification, host};
  return host;
}

void DrawPath::LogProgramSource(uint32_t stage, const ShaderProgram& program) {
  std::string words;
  // At most 512 words are logged, nine characters each: a space and eight hex digits.
  const size_t n = std::min<size_t>(program.microcode.size(), 512);
  words.reserve(n * 9);
  for (size_t i = 0; i < n; ++i) {
    // The words as the guest holds them, big-endian.
    words += fmt::format(" {:08X}", __builtin_bswap32(program.microcode[i]));
  }
  CoreLog().error("[cindral] the {} program came from {} at {:#x} (packet {:#x}) in {}:{}",
                  stage ? "pixel" : "vertex", program.immediate ? "IM_LOAD_IMMEDIATE" : "IM_LOAD",
                  program.guest_address, program.packet_address, D3DCallName(program.kind), words);
}

// [SECTION] Draws
bool DrawPath::Draw(const ShaderProgram* vertex, const ShaderProgram* pixel,
                    std::span<const Copy> copies, std::span<const uint8_t> copied_bytes,
                    const std::array<HostTarget*, 5>& targets, bool tiled) {
  ++stats_.draw_calls;
  RegisterFile& regs = *registers_;
  SavedRegisters saved(regs);
  // Read before the next line clears the field: alpha to coverage still depends on whether the
  // game draws this surface with MSAA.
  surface_msaa_ = ((regs.values[dreg::kRbSurfaceInfo] >> 16) & 3) != 0;
  // Clears the sample count, bits 16 and 17, so the steps below see a surface at 1x. The saved
  // value returns when Draw ends.
  saved.Set(dreg::kRbSurfaceInfo, regs.values[dreg::kRbSurfaceInfo] & ~(3u << 16));
  // For a tiled draw the window offset becomes 0 and the scissor opens from the origin to 8192 by
  // 8192 (0x2000 in each half), so that the draw covers the whole surface at once. Bit 31 of the
  // top left register keeps its value.
  if (tiled) {
    saved.Set(dreg::kPaScWindowOffset, 0);
    saved.Set(dreg::kPaScWindowScissorTl, regs.values[dreg::kPaScWindowScissorTl] & 0x80000000u);
    saved.Set(dreg::kPaScWindowScissorBr, 0x20002000);
  }
  const bool drawn = DrawInternal(vertex, pixel, copies, copied_bytes, targets);
  if (drawn) ++stats_.drawn;
  return drawn;
}

// Hands out the id of the sampled resolve and clears it, so one id is reported once; 0 stands for
// none, also before Initialize has run.
uint32_t DrawPath::TakeSampledResolve() {
  if (!binding_state_) return 0;
  const uint32_t id = binding_state_->sampled_resolve_id;
  binding_state_->sampled_resolve_id = 0;
  return id;
}

// To be called when something else has changed the targets or the viewport on the context. The
// next draw then sets both again instead of trusting the remembered values.
void DrawPath::ForgetContextState() {
  targets_set_ = false;
  viewport_valid_ = false;
  last_committed_ = nullptr;
}

// What one draw's steps hand on to the next.
struct DrawPath::DrawWork {
  // The record lives on DrawInternal's stack for one draw. Its pointers borrow from the caller,
  // the caches and the targets, and own nothing.
  const ShaderProgram* vertex_program = nullptr;
  const ShaderProgram* pixel_program = nullptr;
  const std::array<HostTarget*, 5>* targets = nullptr;
  gfx::Context* context = nullptr;
  uint64_t uploads_before = 0;
  // The shaders and the primitives.
  uint32_t edram_mode = 0;
  SpirvShader* vs = nullptr;
  SpirvShader* ps = nullptr;
  uint32_t initiator = 0, guest_primitive = 0;
  bool polygonal = false;
  uint32_t interpolators = 0;
  // 0xFFFFFFFF means that no interpolator carries point coordinates.
  uint32_t point_interpolator = 0xFFFFFFFF;
  uint32_t depth_control = 0;
  duv::graphics::PrimitiveProcessor::ProcessedDraw processed;
  gfx::PrimitiveTopology topology{};
  // The translations. The wait's start is taken when a draw first waits:
  // most draws never read the clock.
  uint64_t vs_mod = 0, ps_mod = 0;
  const HostShader* vs_host = nullptr;
  const HostShader* ps_host = nullptr;
  bool vs_pending = false, ps_pending = false;
  bool waited = false;
  Clock::time_point wait_start{};
  // The targets.
  uint32_t masks = 0;
  gfx::TextureView* colors[4] = {};
  // One past the highest colour target in use, not the number in use: a draw to target 2 alone
  // gives 3, with null views in slots 0 and 1.
  uint32_t color_count = 0;
  HostTarget* last_color = nullptr;
  HostTarget* depth = nullptr;
  HostTarget* reference = nullptr;
  uint32_t samples = 0;
  bool a2c_blend = false;
  // The pipeline and what it binds.
  GamePipeline* pipeline = nullptr;
  duv::graphics::draw_util::ViewportInfo viewport;
  duv::graphics::draw_util::Scissor scissor;
  uint32_t fetch_mask = 0;
  uint32_t first_fetch_address = 0;
  gfx::Buffer* system_block = nullptr;
  gfx::ResourceBinding* binding = nullptr;
  bool needs_transition = false;
  uint32_t bindings_before = 0;
  // The host draw.
  bool scene_sized = false;
  float vp[6] = {};
  int32_t sc[4] = {};
  uint32_t count = 0;
  gfx::ValueType index_type = gfx::ValueType::UInt16;
  gfx::Buffer* index_buffer = nullptr;
  uint64_t index_offset = 0;
};

// The order carries data forward. Primitive processing decides the host stage that the vertex
// modification encodes, the targets and translations make up the pipeline description, and the
// viewport goes into the system constants. False means that no host draw was recorded.
bool DrawPath::DrawInternal(const ShaderProgram* vertex_program, const ShaderProgram* pixel_program,
                            std::span<const Copy> copies, std::span<const uint8_t> copied_bytes,
                            const std::array<HostTarget*, 5>& targets) {
  DrawWork w;
  w.vertex_program = vertex_program;
  w.pixel_program = pixel_program;
  w.targets = &targets;
  w.context = device_->ImmediateContext();
  // Taken before primitive processing, so that RequestDrawData notices uploads made by any step of
  // this draw.
  w.uploads_before = guest_memory_->upload_generation;
  if (!ChooseShaders(w) || !ProcessPrimitives(w) || !RequestTranslations(w) ||
      !WaitForTranslations(w) || !ChooseTargets(w)) {
    return false;
  }
  DescribePipeline(w);
  if (!FindPipeline(w) || !WaitForPipeline(w) || !ComputeViewportAndScissor(w)) return false;
  RequestDrawData(w, copies, copied_bytes);
  if (!WriteConstants(w) || !BindResources(w)) return false;
  SetTargetsAndPipeline(w);
  // Must follow WriteConstants, which gathers the constants it searches, and precede
  // SetViewportAndScissor, so that jitter switched on here already applies to this draw.
  SearchViewProjection(w);
  SetViewportAndScissor(w);
  SetDynamicState(w);
  RecordHostDraw(w);
  NoteMotion(w);
  return true;
}

// For draws that ought to have been drawn and could not be. Steps that skip a draw on purpose
// return a plain false and leave this count alone.
bool DrawPath::Failed() {
  ++stats_.failed;
  return false;
}

// The EDRAM mode, the vertex shader, memory export, whether the draw
// rasterizes at all and the pixel shader.
bool DrawPath::ChooseShaders(DrawWork& w) {
  RegisterFile& regs = *registers_;
  const uint32_t* r = regs.values;
  w.edram_mode = r[sreg::kRbModeControl] & 7;
  // Modes other than 4 and 5 draw nothing here. Mode 4 may run a pixel shader; mode 5 goes on
  // without one.
  if ((w.edram_mode != 4 && w.edram_mode != 5) || !w.vertex_program ||
      w.vertex_program->microcode.empty()) {
    return false;
  }
  bool analysis_failed = false;
  w.vs = ShaderFor(0, *w.vertex_program, &analysis_failed);
  if (!w.vs) {
    if (analysis_failed) LogProgramSource(0, *w.vertex_program);
    return Failed();
  }
  // Such a draw is skipped without counting as failed, and the warning is logged once.
  if (w.vs->memexport_data_written()) {
    if (!logged_vs_memexport_) {
      logged_vs_memexport_ = true;
      CoreLog().warn("[cindral] a vertex shader uses memory export: not supported yet");
    }
    return false;
  }
  w.initiator = r[greg::kVgtDrawInitiator];
  w.guest_primitive = w.initiator & 0x3F;
  w.polygonal = Polygonal(regs, w.guest_primitive);
  if (!duv::graphics::draw_util::DrawRasterizes(regs, w.polygonal)) return false;
  // A draw without a pixel program goes on with a null `ps`, which the later steps take as a draw
  // without colour output.
  if (w.edram_mode == 4 && w.pixel_program && !w.pixel_program->microcode.empty()) {
    w.ps = ShaderFor(1, *w.pixel_program, &analysis_failed);
    if (!w.ps) {
      if (analysis_failed) LogProgramSource(1, *w.pixel_program);
      return Failed();
    }
    if (w.ps->memexport_data_written()) {
      if (!logged_ps_memexport_) {
        logged_ps_memexport_ = true;
        CoreLog().warn("[cindral] a pixel shader uses memory export: not supported yet");
      }
      return false;
    }
    // Dropping a pixel shader the draw does not need also spares its translation and its textures.
    if (!duv::graphics::draw_util::PixelShaderNeeded(w.ps, regs, false)) w.ps = nullptr;
  }
  // Interpolators count when the vertex shader writes them and the pixel shader reads them: 0111
  // written and 0101 read give 0101. Both modifications carry this mask, so the two translations
  // agree on what passes between them.
  if (w.ps) {
    w.interpolators = w.vs->interpolators_written() &
                      w.ps->InterpolatorMask(r[sreg::kSqProgramCntl], r[sreg::kSqContextMisc],
                                             w.point_interpolator);
  }
  w.depth_control = duv::graphics::draw_util::EffectiveDepthControl(regs);
  return true;
}

// The primitive processing, the draw log and the host's primitive type.
bool DrawPath::ProcessPrimitives(DrawWork& w) {
  const uint32_t* r = registers_->values;
  if (!primitives_->Process(w.processed)) {
    if (!logged_primitive_) {
      logged_primitive_ = true;
      CoreLog().warn("[cindral] primitive processing failed (primitive type {})",
                     w.guest_primitive);
    }
    return Failed();
  }
  const duv::graphics::PrimitiveProcessor::ProcessedDraw& processed = w.processed;
  // The count runs over the whole session, so the option is a total and not a number per frame;
  // raising it while running logs further draws.
  if (int32_t(draw_log_count_) < draw_options::DrawLog()) {
    ++draw_log_count_;
    CoreLog().info(
        "[cindral] draw {}: VGT_DRAW_INITIATOR {:08X} DMA base {:08X} size {:08X}; guest {} x{} "
        "-> host {} x{}, index buffer type {}, VS type {}, VS {:016X} PS {:016X}",
        draw_log_count_, w.initiator, r[greg::kVgtDmaBase], r[greg::kVgtDmaSize],
        processed.guest_primitive, processed.guest_index_count, processed.host_primitive,
        processed.host_index_count, processed.index_source, processed.host_stage_kind,
        w.vs->ucode_hash(), w.ps ? w.ps->ucode_hash() : 0);
  }
  // Nothing is left to draw after processing, which is no failure.
  if (processed.host_index_count == 0) return false;
  if (!HostTopology(processed.host_primitive, w.topology)) {
    if (!logged_host_primitive_) {
      logged_host_primitive_ = true;
      CoreLog().warn("[cindral] host primitive type {} not supported", processed.host_primitive);
    }
    return Failed();
  }
  return true;
}

uint64_t DrawPath::VertexModification(const DrawWork& w) {
  const uint32_t* r = registers_->values;
  const SpirvShader* vs = w.vs;
  // With dynamic addressing the shader can reach registers its code does not name, so the count
  // must also cover the guest's allocation: 5 named registers and a field of 15 give 16. Other
  // shaders pass 0.
  const uint32_t vs_registers =
      vs->uses_dynamic_register_addressing()
          ? std::max(vs->register_count(), (r[sreg::kSqProgramCntl] & 0x3F) + 1)
          : 0;
  uint64_t vs_mod = shader_cache_->translator().DefaultVertexShaderModification(
      vs_registers, w.processed.host_stage_kind);
  // Keeps bits 17 to 24, 32 to 35 and 38 upwards of the default and clears the rest, so the fields
  // written below do not mix with old bits. Bits 0 to 15 then take the interpolators and bit 16
  // the point coordinates.
  vs_mod &= (uint64_t{0xFF} << 17) | (uint64_t{0xF} << 32) | (~uint64_t{0} << 38);
  vs_mod |= w.interpolators & 0xFFFF;
  // For host stage kind 9 the pixel shader's use of point coordinates decides; otherwise the draw
  // must be a point list whose vertex shader writes the first point size component.
  const bool point_coordinates =
      w.processed.host_stage_kind == 9
          ? w.point_interpolator != 0xFFFFFFFF
          : w.guest_primitive == prim::kPointList && (vs->point_size_components_written() & 1);
  if (point_coordinates) vs_mod |= uint64_t{1} << 16;
  // Bits 14 and 15 of the clip control move to bits 30 and 31, which the mask above left clear.
  vs_mod |= uint64_t((r[dreg::kPaClClipCntl] >> 14) & 3) << 30;
  return vs_mod;
}

uint64_t DrawPath::PixelModification(const DrawWork& w) {
  const uint32_t* r = registers_->values;
  const SpirvShader* ps = w.ps;
  const uint32_t ps_registers =
      ps->uses_dynamic_register_addressing()
          ? std::max(ps->register_count(), ((r[sreg::kSqProgramCntl] >> 8) & 0x3F) + 1)
          : 0;
  const uint64_t base = shader_cache_->translator().DefaultPixelShaderModification(ps_registers);
  // Clears bits 8 to 16 of the upper half for the fields below: bit 8 for point coordinates, bits
  // 9 to 12 for their interpolator, bit 13 for point lists and bit 14 for early tests.
  // Interpolator 3 sets 0x700.
  uint32_t high = uint32_t(base >> 32) & ~(0x1FFu << 8);
  if (w.point_interpolator != 0xFFFFFFFF) {
    high |= ((w.point_interpolator & 0xF) << 9) | (1u << 8);
    if (w.guest_primitive == prim::kPointList) high |= 1u << 13;
  }
  const uint32_t color_control = r[dreg::kRbColorcontrol];
  // Early tests would settle depth before the shader has run, so a shader that writes depth, drops
  // pixels or exports memory rules them out.
  bool early = !ps->writes_depth() && !ps->kills_pixels() && !ps->memexport_data_written();
  // Coverage or a test taken from the alpha of colour target 0 can also drop a pixel after the
  // shader. A low field of 7 lets every pixel pass, so bit 3 alone does not count then.
  if ((ps->color_targets_written() & 1) &&
      ((color_control & (1u << 4)) || ((color_control & (1u << 3)) && (color_control & 7) != 7))) {
    early = false;
  }
  if (early) high |= 1u << 14;
  // The lower half of the default is replaced by the interpolator mask alone; just its upper half
  // is carried over.
  return (uint64_t{high} << 32) | (w.interpolators & 0xFFFF);
}

// Each stage's modification and its translation, made or being made.
bool DrawPath::RequestTranslations(DrawWork& w) {
  // Both stages are requested before anything waits, so their translations can be made at the same
  // time.
  w.vs_mod = VertexModification(w);
  w.vs_host = TranslationFor(w.vs, w.vs_mod, &w.vs_pending);
  if (!w.vs_host && !w.vs_pending) return Failed();
  if (w.ps) {
    w.ps_mod = PixelModification(w);
    w.ps_host = TranslationFor(w.ps, w.ps_mod, &w.ps_pending);
    if (!w.ps_host && !w.ps_pending) return Failed();
  }
  return true;
}

// Waits for translations still being made when the draw must wait; a draw
// whose translations are not made is skipped.
bool DrawPath::WaitForTranslations(DrawWork& w) {
  // Without `wait_for_pipeline` a draw with pending translations goes straight to the skip below.
  if ((w.vs_pending || w.ps_pending) && wait_for_pipeline) {
    w.waited = true;
    w.wait_start = Clock::now();
    if (wait_started) wait_started();
    // Each round asks for both stages again; a stage that is already finished comes back at once
    // from the front cache. A translation that fails during the wait ends it as a failure.
    while ((w.vs_pending || w.ps_pending) && Clock::now() - w.wait_start < kWaitLimit) {
      std::this_thread::sleep_for(kWaitStep);
      w.vs_host = TranslationFor(w.vs, w.vs_mod, &w.vs_pending);
      if (!w.vs_host && !w.vs_pending) return Failed();
      if (w.ps) {
        w.ps_host = TranslationFor(w.ps, w.ps_mod, &w.ps_pending);
        if (!w.ps_host && !w.ps_pending) return Failed();
      }
    }
  }
  // Also reached when the three seconds run out. The targets are not chosen yet, so NoteWait gets
  // none: it counts the time but logs no line.
  if (w.vs_pending || w.ps_pending) {
    ++stats_.translation_skips;
    if (steady_pass) ++stats_.steady_skips;
    NoteWait(w, nullptr, false);
    return false;
  }
  return true;
}

// Adds the draw's whole wait to the statistics, translations and pipeline together, as both
// measure from the same start. A line is logged from 50 ms on, and only when the target is known.
void DrawPath::NoteWait(const DrawWork& w, HostTarget* first, bool depth) {
  if (!w.waited) return;
  const double ms = MsSince(w.wait_start);
  ++stats_.waited;
  stats_.wait_total_ms += ms;
  stats_.wait_max_ms = std::max(stats_.wait_max_ms, ms);
  if (ms >= 50 && first) {
    CoreLog().info(
        "[cindral] a draw waited {:.0f} ms for its pipeline (D101): target {}x{}{}, "
        "drawn on {} frames",
        ms, first->guest_width, first->guest_height, depth ? " depth" : "", pass_frames);
  }
}

// The colour and depth targets the draw writes, their sample counts and
// scales; the first of them is the reference for scales.
bool DrawPath::ChooseTargets(DrawWork& w) {
  const std::array<HostTarget*, 5>& targets = *w.targets;
  w.masks = duv::graphics::draw_util::ColorWriteMasks(*registers_,
                                                      w.ps ? w.ps->color_targets_written() : 0);
  for (uint32_t i = 0; i < 4; ++i) {
    // Target i owns the four mask bits from 4 * i: a mask of 0x0F0F writes targets 0 and 2.
    if (!((w.masks >> (4 * i)) & 0xF)) continue;
    if (!targets[i]) {
      // A target the guest writes but the host lacks loses its mask bits, so 0x0F0F without target
      // 2 becomes 0x000F and no later step counts on it.
      w.masks &= ~(0xFu << (4 * i));
      continue;
    }
    w.colors[i] = targets[i]->target_view;
    w.color_count = i + 1;
    w.last_color = targets[i];
  }
  // Slot 4 holds the depth target, which is used when either of the low two bits of the depth
  // control is set.
  HostTarget* depth = (w.depth_control & 3) ? targets[4] : nullptr;
  w.depth = depth;
  if (!w.color_count && !depth) {
    ++stats_.without_targets;
    return false;
  }
  // At least one target exists here, so `depth` is not null when there is no colour target.
  w.samples = w.last_color ? w.last_color->host_samples : depth->host_samples;
  if (w.last_color && depth && depth->host_samples != w.last_color->host_samples) {
    if (!logged_samples_) {
      logged_samples_ = true;
      CoreLog().warn("[cindral] color and depth targets with different sample counts");
    }
    return Failed();
  }
  HostTarget* reference = depth;
  for (uint32_t i = 0; i < 4; ++i) {
    if (w.colors[i]) {
      reference = targets[i];
      break;
    }
  }
  w.reference = reference;
  // One viewport and one scissor serve all targets of a draw, so a colour and a depth target at
  // different scales cannot be drawn together.
  if (depth && (depth->reduced != reference->reduced || depth->shadow != reference->shadow ||
                depth->native != reference->native)) {
    if (!logged_scales_) {
      logged_scales_ = true;
      CoreLog().warn(
          "[cindral] color and depth targets at different scales (one reduced, D49, a shadow "
          "map, D92, or a native reduced copy of the screen, D127)");
    }
    return Failed();
  }
  return true;
}

// The pipeline description. Every field but the zero gaps is written here
// or by FillHostRenderState, so the description is kept between draws
// instead of cleared.
void DrawPath::DescribePipeline(DrawWork& w) {
  RegisterFile& regs = *registers_;
  const std::array<HostTarget*, 5>& targets = *w.targets;
  // Uses the sample state saved by Draw, since the register itself now says 1x.
  w.a2c_blend = AlphaToCoverageByBlending(w.ps != nullptr, surface_msaa_, blend_on_msaa_,
                                          blend_at_1x_, regs.values[dreg::kRbColorcontrol]);
  PipelineDesc& desc = desc_;
  // The shaders' addresses identify them within this run. They mean nothing in another run, which
  // is why FindPipeline clears them before storing a description.
  desc.vertex_shader = reinterpret_cast<uintptr_t>(w.vs_host->shader.get());
  desc.pixel_shader = w.ps_host ? reinterpret_cast<uintptr_t>(w.ps_host->shader.get()) : 0;
  for (uint32_t i = 0; i < 4; ++i)
    desc.color_formats[i] = w.colors[i] ? static_cast<uint16_t>(targets[i]->host_format) : 0;
  // Written also when there is no depth target: the kept description would otherwise carry the
  // last draw's format into this pipeline.
  desc.depth_format = w.depth ? static_cast<uint16_t>(w.depth->host_format) : 0;
  desc.color_count = static_cast<uint8_t>(w.color_count);
  desc.sample_count = static_cast<uint8_t>(w.samples);
  desc.topology = static_cast<uint8_t>(w.topology);
  HostStateInputs in;
  in.polygonal = w.polygonal;
  in.has_depth_target = w.depth != nullptr;
  in.depth_control = w.depth_control;
  duv::graphics::draw_util::PolygonOffset(regs, w.polygonal, in.poly_offset_scale, in.poly_offset);
  in.reference_scale = std::max(w.reference->scale[0], w.reference->scale[1]);
  for (uint32_t i = 0; i < 4; ++i)
    in.color_masks[i] = w.colors[i] ? static_cast<uint8_t>((w.masks >> (4 * i)) & 0xF) : 0;
  in.alpha_to_coverage_by_blending = w.a2c_blend;
  const gfx::EnabledFeatures& features = device_->RenderDevice()->Features();
  in.wireframe_supported = features.wireframe_fill;
  in.depth_clamp_supported = features.depth_clamp;
  FillHostRenderState(regs, in, desc);
}

// The pipeline of the description. Consecutive draws mostly share their
// pipeline: the last one is kept beside the cache (whose pipelines live as
// long as it does). A pipeline made here is stored for the next run.
bool DrawPath::FindPipeline(DrawWork& w) {
  const PipelineDesc& desc = desc_;
  bool created = false;
  GamePipeline* pipeline = last_pipeline_;
  // A null last pipeline forces a new lookup even when the description is the same, so a failed
  // creation is not taken for a hit.
  if (!pipeline || !(desc == last_desc_)) {
    pipeline = pipeline_cache_->Get(desc, w.vs, w.vs_host, w.ps, w.ps_host, &created);
    last_pipeline_ = pipeline;
    last_desc_ = desc;
  }
  w.pipeline = pipeline;
  if (!pipeline) {
    if (!logged_pipeline_) {
      logged_pipeline_ = true;
      CoreLog().warn("[cindral] pipeline creation failed (more failures are not logged)");
    }
    return Failed();
  }
  if (created) {
    // The stored key names the shaders by hash and modification, which hold from run to run.
    // OpenStorage finds the shaders by these hashes, and PrepareStored fills in the new addresses.
    if (storage_) {
      PipelineKey key;
      key.vertex_hash = w.vs->ucode_hash();
      key.vertex_modification = w.vs_mod;
      key.pixel_hash = w.ps ? w.ps->ucode_hash() : 0;
      key.pixel_modification = w.ps ? w.ps_mod : 0;
      key.desc = desc;
      key.desc.vertex_shader = key.desc.pixel_shader = 0;
      storage_->AddPipeline(key);
    }
    // These two counters decide in EndFrame when the pipeline cache is saved.
    ++new_pipelines_;
    frames_since_new_ = 0;
  }
  return true;
}

// Waits for a pipeline still compiling when the draw must wait; a draw whose
// pipeline is not ready is skipped.
bool DrawPath::WaitForPipeline(DrawWork& w) {
  GamePipeline* pipeline = w.pipeline;
  bool ready = pipeline_cache_->Ready(*pipeline);
  if (!ready && !pipeline->failed && wait_for_pipeline) {
    // A wait begun for the translations keeps its start, so the limit and the reported time cover
    // both waits.
    if (!w.waited) w.wait_start = Clock::now();
    w.waited = true;
    if (wait_started) wait_started();
    while (!ready && !pipeline->failed && Clock::now() - w.wait_start < kWaitLimit) {
      std::this_thread::sleep_for(kWaitStep);
      ready = pipeline_cache_->Ready(*pipeline);
    }
  }
  HostTarget* first_target = w.reference;
  // The last argument is true for a draw to depth alone, where the reference is the depth target
  // itself.
  NoteWait(w, first_target, first_target == w.depth && !w.color_count);
  if (!ready) {
    // A pipeline that failed to compile counts as a failure; one still compiling counts as a skip,
    // and as a steady skip too when the pass is marked steady.
    if (pipeline->failed) return Failed();
    ++stats_.pipeline_skips;
    if (steady_pass) ++stats_.steady_skips;
    return false;
  }
  return true;
}

// The guest's viewport and scissor; a draw with an empty one is not drawn.
bool DrawPath::ComputeViewportAndScissor(DrawWork& w) {
  const RegisterFile& regs = *registers_;
  const HostTarget* reference = w.reference;
  // The guest's limit is the host's divided by the scale, so the scaled viewport still fits: 16384
  // at scale 2 allows 8192. Scales below 1 count as 1, and the result stays within 1 to 16384.
  const uint32_t max_x = std::clamp<uint32_t>(
      uint32_t(device_->max_viewport_width / std::max(1.0f, reference->scale[0])), 1, 16384);
  const uint32_t max_y = std::clamp<uint32_t>(
      uint32_t(device_->max_viewport_height / std::max(1.0f, reference->scale[1])), 1, 16384);
  duv::graphics::draw_util::ComputeViewport(regs, 1, 1, true, max_x, max_y, true, w.depth_control,
                                            false, false, w.ps && w.ps->writes_depth(), w.viewport);
  if (w.viewport.width == 0 || w.viewport.height == 0) return false;
  duv::graphics::draw_util::ComputeScissor(regs, w.scissor, true);
  if (w.scissor.width == 0 || w.scissor.height == 0) return false;
  return true;
}

// The textures and vertex data the draw reads, the copies it writes back,
// the upload ahead and the mirror's counters and buffer for the draw.
void DrawPath::RequestDrawData(DrawWork& w, std::span<const Copy> copies,
                               std::span<const uint8_t> copied_bytes) {
  const uint32_t* r = registers_->values;
  gfx::Context& context = *w.context;
  w.fetch_mask =
      (w.ps ? w.ps->texture_fetch_constants_used : 0) | w.vs->texture_fetch_constants_used;
  if (w.fetch_mask) textures_->RequestTextures(w.fetch_mask);
  const auto& usage = w.vs->constant_usage();
  bool has_fetch_address = false;
  for (uint32_t word = 0; word < 3; ++word) {
    // Each of the three words covers 32 vertex fetch constants of two registers each: bit 3 of
    // word 1 is constant 35, at registers 70 and 71 of the block. Clearing the lowest set bit
    // moves on to the next one.
    for (uint32_t bits = usage.vertex_fetch_bitmap[word]; bits; bits &= bits - 1) {
      const uint32_t i = word * 32 + static_cast<uint32_t>(__builtin_ctz(bits));
      const uint32_t* f = &r[greg::kShaderConstantFetch00 + 2 * i];
      // Type bits other than 3 do not mark a vertex fetch constant, so there is no range to
      // request.
      if ((f[0] & 3) != 3) continue;
      // The first valid address becomes part of the key by which NoteMotion recognises the draw in
      // the next frame.
      if (!has_fetch_address) {
        has_fetch_address = true;
        w.first_fetch_address = f[0] & ~3u;
      }
      guest_memory_->RequestRange(f[0] & ~3u, f[1] & 0x3FFFFFC);
    }
  }
  for (const Copy& copy : copies) {
    // A copy that reaches past the captured bytes is passed over. The sum is made in 64 bits so
    // that it cannot wrap below the size.
    if (uint64_t{copy.offset} + copy.length > copied_bytes.size()) continue;
    if (guest_memory_->WriteCopy(context, copy.guest_address, copied_bytes.data() + copy.offset,
                                 copy.length)) {
      ++stats_.copies_written_back;
    }
  }
  if (primitives_->FlushConvertedIndices()) ++stats_.buffer_copies;
  // Called when this draw has already caused an upload, so that the data of draws still to come
  // can go up in the same interruption.
  if (upload_ahead && guest_memory_->upload_generation != w.uploads_before) upload_ahead();
  // The mirror's counters move into the frame's statistics after the upload ahead, so that its
  // uploads are included, and restart from zero for the next draw.
  stats_.buffer_copies += guest_memory_->upload_count;
  stats_.bytes_uploaded += guest_memory_->bytes_uploaded;
  stats_.bytes_unchanged += guest_memory_->bytes_unchanged;
  stats_.bytes_compared += guest_memory_->bytes_compared;
  guest_memory_->upload_count = 0;
  guest_memory_->bytes_uploaded = guest_memory_->bytes_unchanged = 0;
  guest_memory_->bytes_compared = 0;
  // Comes after all uploads and written copies of this draw, since it readies the mirror's buffer
  // for the draw that follows.
  guest_memory_->PrepareForDraws(context);
}

// The system, float, bool/loop and fetch constants, and the vertex float
// constants that motion compares.
bool DrawPath::WriteConstants(DrawWork& w) {
  RegisterFile& regs = *registers_;
  const uint32_t* r = regs.values;
  gfx::Context& context = *w.context;
  // Kept between draws: the per-fetch entries are read only for the fetch
  // constants the draw uses, which are written below.
  SystemConstantInputs& sys = system_inputs_;
  sys.resolved_mask = 0;
  sys.primitive = &w.processed;
  sys.viewport = &w.viewport;
  sys.polygonal = w.polygonal;
  sys.used_fetch_mask = w.fetch_mask;
  sys.alpha_to_coverage_by_blending = w.a2c_blend;
  // Needs a depth target and both bits 1 and 2 of the depth control, the test and the write. The
  // motion steps read this flag again later.
  sys.depth_written = w.depth && (w.depth_control & 6) == 6;
  sys.render_scale[0] = render_scale_[0];
  sys.render_scale[1] = render_scale_[1];
  sys.target_scale[0] = w.reference->scale[0];
  sys.target_scale[1] = w.reference->scale[1];
  // Visits the used fetch constants alone, so entries of other constants may hold an earlier
  // draw's values. `resolved_mask` was cleared above because its bits are only ever added here.
  for (uint32_t mask = w.fetch_mask; mask; mask &= mask - 1) {
    const uint32_t f = static_cast<uint32_t>(__builtin_ctz(mask));
    const uint32_t* words = FetchWords(regs, f);
    uint32_t swizzle = 0;
    uint8_t signs = 0;
    FetchSwizzleAndSigns(*binding_state_, f, words, swizzle, signs);
    sys.swizzles[f] = static_cast<uint16_t>(swizzle);
    sys.signs[f] = signs;
    if (FetchIsResolved(*binding_state_, f, words)) sys.resolved_mask |= 1u << f;
  }
  // Blocks equal to the last draw's keep their ranges, so that the draw
  // pushes only the descriptors of those that changed.
  WriteSystemConstants(regs, sys, system_constants_);
  w.system_block = SystemBlockFor(system_constants_);
  if (!context.WriteDynamic(*w.system_block, system_constants_.words, SystemConstants::kSize))
    return Failed();
  UploadFloatConstants(*w.pipeline, 0, *w.vs);
  if (w.ps) UploadFloatConstants(*w.pipeline, 1, *w.ps);
  // Emptied for each draw, so an empty list afterwards means that nothing was gathered, and the
  // search and NoteMotion leave the draw alone.
  motion_values_.clear();
  motion_numbers_.clear();
  if (object_motion || camera_vote) GatherMotionConstants(*w.vs);
  context.WriteDynamic(*bool_loop_buffer_, &r[greg::kShaderConstantBool000], 160);
  context.WriteDynamic(*fetch_buffer_, &r[greg::kShaderConstantFetch00], 768);
  return true;
}

// The textures and samplers each stage binds, in the order of its binding
// words. A commit is counted when resources changed or a texture must move
// to a shader-readable state; the context writes only what changed either
// way.
void DrawPath::GatherBindings(DrawWork& w) {
  const RegisterFile& regs = *registers_;
  // On a reduced target the bias makes up for the lower resolution: scale 1 against a render scale
  // of 2 gives log2(0.5) = -1, one level sharper. Other targets take 0.
  const float lod_bias =
      w.reference->reduced ? std::log2(w.reference->scale[0] / render_scale_[0]) : 0.0f;
  SpirvShader* stage_shaders[2] = {w.vs, w.ps};
  views_.clear();
  w.needs_transition = false;
  // Lets SetTargetsAndPipeline see whether BindResources wrote a variable for this draw.
  w.bindings_before = stats_.bindings_set;
  for (uint32_t stage = 0; stage < 2; ++stage) {
    SpirvShader* shader = stage_shaders[stage];
    // A stage whose binding lists are not marked stored adds nothing. The acquire load comes
    // before the lists are read, so they are seen as they were when the mark was set.
    if (!shader || shader->bindings_stored.load(std::memory_order_acquire) != 2) continue;
    for (uint32_t word : shader->texture_binding_words) {
      // A binding word packs the fetch constant in bits 0 to 4, a two-bit field in bits 5 and 6
      // and a flag in bit 7: 0xC3 gives constant 3, field 2 and flag 1.
      const uint32_t f = word & 31;
      gfx::TextureView* view = TextureForFetch(*binding_state_, f, FetchWords(regs, f),
                                               (word >> 5) & 3, (word >> 7) & 1);
      if (view && view->GetTexture().State() != gfx::RESOURCE_STATE_SHADER_RESOURCE)
        w.needs_transition = true;
      // A null view is added too, so that the entries after it keep their places.
      views_.push_back(view);
    }
    for (uint32_t word : shader->sampler_binding_words) {
      const uint32_t f = word & 31;
      views_.push_back(SamplerForFetch(*binding_state_, FetchWords(regs, f), word, lod_bias));
    }
  }
}

// The gathered textures and samplers and the system constants' block, in
// the pipeline's binding set of their own or in its one binding.
bool DrawPath::BindResources(DrawWork& w) {
  GatherBindings(w);
  GamePipeline* pipeline = w.pipeline;
  gfx::ResourceBinding* binding = nullptr;
  // A pipeline with binding sets looks its binding up by the whole list of views, so a combination
  // met again costs no writes. The other kind has one binding, rewritten where the list differs.
  if (pipeline->per_set) {
    bool set_created = false;
    BindingSetRecord* set = pipeline_cache_->BindingSet(*pipeline, views_, frame_, &set_created);
    if (!set) return Failed();
    if (set_created) ++stats_.binding_sets_created;
    binding = set->binding.get();
  } else {
    binding = pipeline->binding.get();
    // `at` walks the flat list in the order GatherBindings filled it: textures, then samplers, for
    // the vertex stage and then the pixel stage. The two functions must change together, or the
    // casts below would take a sampler for a texture.
    size_t at = 0;
    for (uint32_t stage = 0; stage < 2; ++stage) {
      for (size_t k = 0; k < pipeline->texture_variables[stage].size() && at < views_.size();
           ++k, ++at) {
        auto* view = static_cast<gfx::TextureView*>(const_cast<void*>(views_[at]));
        if (pipeline->textures_set[stage][k] == view) continue;
        pipeline->textures_set[stage][k] = view;
        binding->Set(pipeline->texture_variables[stage][k], view);
        pipeline->holds_textures = true;
        ++stats_.bindings_set;
      }
      for (size_t k = 0; k < pipeline->sampler_variables[stage].size() && at < views_.size();
           ++k, ++at) {
        auto* sampler = static_cast<gfx::Sampler*>(const_cast<void*>(views_[at]));
        if (pipeline->samplers_set[stage][k] == sampler) continue;
        pipeline->samplers_set[stage][k] = sampler;
        binding->Set(pipeline->sampler_variables[stage][k], sampler);
        ++stats_.bindings_set;
      }
    }
  }
  // Set for both kinds of binding, because the block can change from draw to draw while the
  // textures stay the same.
  binding->Set(pipeline->system_constants_variable, w.system_block);
  w.binding = binding;
  return true;
}

// The render targets when they changed, then the pipeline and its resources;
// the context records only what changed.
void DrawPath::SetTargetsAndPipeline(DrawWork& w) {
  gfx::Context& context = *w.context;
  gfx::TextureView* depth_view = w.depth ? w.depth->target_view : nullptr;
  // All four colour slots are compared, null ones included, so a target that drops out between two
  // others counts as a change.
  if (!targets_set_ || w.color_count != last_color_count_ || depth_view != last_depth_ ||
      !std::equal(w.colors, w.colors + 4, last_colors_)) {
    context.SetRenderTargets(std::span<gfx::TextureView* const>(w.colors, w.color_count),
                             depth_view);
    std::copy(w.colors, w.colors + 4, last_colors_);
    last_depth_ = depth_view;
    last_color_count_ = w.color_count;
    targets_set_ = true;
    // New targets make the remembered viewport and binding worthless; both are set or counted
    // again below.
    viewport_valid_ = false;
    last_committed_ = nullptr;
  }
  context.SetPipeline(*w.pipeline->pipeline);
  context.CommitResources(*w.binding);
  // This decides the statistic alone; the commit above is made for every draw.
  if (w.binding != last_committed_ || w.system_block != last_committed_system_ ||
      stats_.bindings_set != w.bindings_before || w.needs_transition) {
    ++stats_.commits;
  }
  last_committed_ = w.binding;
  last_committed_system_ = w.system_block;
  // Marks the pipeline as drawn, so that the release at the frame's end does not take its textures
  // for unused.
  w.pipeline->last_frame = frame_;
}

// While the search runs, the first draw on the scene-sized target without
// jitter that writes depth and whose vertex constants hold a view-projection
// ends it.
void DrawPath::SearchViewProjection(DrawWork& w) {
  const HostTarget* reference = w.reference;
  w.scene_sized =
      reference->guest_width == scene_size[0] && reference->guest_height == scene_size[1];
  if (search_view_projection && w.scene_sized && !jitter && system_inputs_.depth_written &&
      !motion_numbers_.empty()) {
    uint32_t position = 0;
    bool transposed = false;
    if (FindViewProjection(motion_values_.data(), motion_numbers_.data(),
                           static_cast<uint32_t>(motion_numbers_.size()), &position, &transposed)) {
      // The jitter starts with this very draw, and draws earlier in the frame stay without it.
      // Clearing the search flag keeps the first matrix found.
      jitter = jitter_when_found;
      search_view_projection = false;
      view_projection_found = true;
      view_projection = MatrixFromConstants(motion_values_.data(), position, transposed);
      view_depths[0] = w.viewport.z_min;
      view_depths[1] = w.viewport.z_max;
    }
  }
}

// The viewport and scissor on the host, scaled to the target, widened and
// jittered as the frame asks; set when they changed.
void DrawPath::SetViewportAndScissor(DrawWork& w) {
  gfx::Context& context = *w.context;
  const HostTarget* reference = w.reference;
  const duv::graphics::draw_util::ViewportInfo& viewport = w.viewport;
  const duv::graphics::draw_util::Scissor& scissor = w.scissor;
  float scale_x = reference->scale[0], scale_y = reference->scale[1];
  float shift_x = 0, shift_y = 0;
  // In a widened view both axes take the smaller scale and the picture is centred in the rest. At
  // scales 3 by 2 and a guest width of 1280, x is shifted by (3 - 2) * 1280 / 2 = 640 pixels and y
  // by none.
  if (widened_view && scale_x != scale_y) {
    const float smaller = std::min(scale_x, scale_y);
    shift_x = (scale_x - smaller) * float(reference->guest_width) / 2;
    shift_y = (scale_y - smaller) * float(reference->guest_height) / 2;
    scale_x = scale_y = smaller;
  }
  float* vp = w.vp;
  vp[0] = float(viewport.x) * scale_x + shift_x;
  vp[1] = float(viewport.y) * scale_y + shift_y;
  vp[2] = float(viewport.width) * scale_x;
  vp[3] = float(viewport.height) * scale_y;
  vp[4] = viewport.z_min;
  vp[5] = viewport.z_max;
  // The offset moves the viewport and leaves the scissor in place, so the edge of the drawn area
  // does not shake with the jitter.
  if (jitter && w.scene_sized) {
    vp[0] += jitter_offset[0];
    vp[1] += jitter_offset[1];
  }
  int32_t* sc = w.sc;
  // Both edges are rounded to the nearest pixel on their own, instead of rounding the width, so
  // neighbouring rectangles still meet: at scale 1.5 a right edge at 15 and a left edge at 15 both
  // become 23.
  sc[0] = FloorToInt(float(scissor.left) * scale_x + shift_x + 0.5f);
  sc[1] = FloorToInt(float(scissor.top) * scale_y + shift_y + 0.5f);
  sc[2] = FloorToInt(float(scissor.left + scissor.width) * scale_x + shift_x + 0.5f);
  sc[3] = FloorToInt(float(scissor.top + scissor.height) * scale_y + shift_y + 0.5f);
  // The comparison is by bytes, so two zeros of different sign count as a change; that costs no
  // more than setting the same state again.
  if (!viewport_valid_ || std::memcmp(vp, last_viewport_, sizeof(w.vp)) != 0 ||
      std::memcmp(sc, last_scissor_, sizeof(w.sc)) != 0) {
    context.SetViewport({vp[0], vp[1], vp[2], vp[3], vp[4], vp[5]});
    context.SetScissor({sc[0], sc[1], sc[2], sc[3]});
    std::memcpy(last_viewport_, vp, sizeof(w.vp));
    std::memcpy(last_scissor_, sc, sizeof(w.sc));
    viewport_valid_ = true;
  }
}

// The stencil reference and the blend factors.
void DrawPath::SetDynamicState(DrawWork& w) {
  const uint32_t* r = registers_->values;
  // The reference is set only for pipelines that use stencil, from the low eight bits of the
  // register.
  if (desc_.stencil_on) w.context->SetStencilRef(r[kRbStencilRefMask] & 0xFF);
  float blend[4];
  // The four blend registers hold float bits, so they are copied and not converted.
  std::memcpy(blend, &r[kRbBlendRed], sizeof(blend));
  w.context->SetBlendFactors(blend);
}

// The host draw, from the guest's index buffer, the converted indices, the
// built-in ones or none.
void DrawPath::RecordHostDraw(DrawWork& w) {
  const duv::graphics::PrimitiveProcessor::ProcessedDraw& processed = w.processed;
  gfx::Context& context = *w.context;
  w.count = processed.host_index_count;
  w.index_type = processed.host_index_width ? gfx::ValueType::UInt32 : gfx::ValueType::UInt16;
  switch (processed.index_source) {
    case duv::graphics::kNone:
      break;
    case duv::graphics::kGuestBuffer:
      w.index_buffer = guest_memory_->buffer();
      w.index_offset = processed.guest_index_address;
      // No buffer remains set for a draw without indices; NoteMotion hands the null on and
      // DrawMotion tells by it which draw call to make.
      break;
    case duv::graphics::kConverted:
      w.index_buffer = primitives_->converted_index_buffer();
      // The processed draw holds a reference for converted indices, which the primitives turn into
      // an offset. For the built-in indices below, the same field is the offset itself.
      w.index_offset = primitives_->converted_index_offset(processed.host_index_buffer_ref);
      break;
    default:
      w.index_buffer = primitives_->builtin_index_buffer();
      w.index_offset = processed.host_index_buffer_ref;
      break;
  }
  if (processed.index_source == duv::graphics::kNone) {
    context.Draw(w.count, 1);
  } else {
    context.SetIndexBuffer(w.index_buffer, w.index_offset, w.index_type);
    context.DrawIndexed(w.count, 0, 0, 1);
  }
}

// Motion: a draw on the scene-sized target with jitter that writes depth is
// compared with the same draw of the last frame. Its camera's motion is
// offered to the vote; a draw that moved is kept for the motion pass,
// unless it moved with the camera alone and the vote's winner covers it.
void DrawPath::NoteMotion(DrawWork& w) {
  if (!jitter || !w.scene_sized || !(object_motion || camera_vote) ||
      !system_inputs_.depth_written || motion_numbers_.empty()) {
    return;
  }
  const uint32_t* r = registers_->values;
  SpirvShader* vs = w.vs;
  // What identifies a draw from one frame to the next: its vertex shader, its first vertex address
  // and its indices. The constants stay out of the key, since they are what is compared.
  struct {
    uint64_t hash;
    uint32_t fetch_address, dma_base, index_count, index_type;
  } key_bytes = {vs->ucode_hash(), w.first_fetch_address, r[greg::kVgtDmaBase],
                 w.processed.guest_index_count, uint32_t(w.processed.index_source)};
  // 8 bytes and four times 4 make 24. Padding would add undefined bytes to the hash, and the same
  // draw would no longer find itself.
  static_assert(sizeof(key_bytes) == 24);
  const uint64_t key = XXH3_64bits(&key_bytes, sizeof(key_bytes));
  const uint32_t registers = static_cast<uint32_t>(motion_numbers_.size());
  const uint8_t* previous = nullptr;
  // Records this frame's constants under the key and compares them with those of the last frame.
  // `previous` feeds the camera vote; a null `moved` ends the work for this draw further down.
  const uint8_t* moved = object_motion_.NoteConstants(key, motion_values_.data(),
                                                      motion_numbers_.data(), registers, &previous);
  Matrix4d reprojection{};
  bool has_reprojection = false;
  uint32_t position = 0;
  bool transposed = false;
  if (camera_vote && previous &&
      FindViewProjection(motion_values_.data(), motion_numbers_.data(), registers, &position,
                         &transposed)) {
    // The last frame's bytes are copied into floats so that both matrices can be built the same
    // way, at the same position and with the same transposition.
    std::vector<float>& last = motion_last_;
    last.resize(motion_values_.size());
    std::memcpy(last.data(), previous, last.size() * sizeof(float));
    const Matrix4d* offered =
        camera_vote_.Offer(MatrixFromConstants(motion_values_.data(), position, transposed),
                           MatrixFromConstants(last.data(), position, transposed));
    if (offered) {
      reprojection = *offered;
      has_reprojection = true;
    }
  }
  // Reached after the vote, so a draw that is not kept has still offered its camera. A vertex
  // shader that reads textures goes no further.
  if (!object_motion || !moved || vs->texture_fetch_constants_used) return;
  if (has_reprojection) {
    // Leaves out the four registers of the matrix. If all other constants are equal, the camera
    // alone has moved.
    if (object_motion_.ComparedRangesEqual(motion_values_.data(), moved, position, position + 4)) {
      // Moved with the camera alone: left to the camera's motion when the
      // vote agrees within a tenth of a pixel.
      Matrix4d winner;
      uint32_t votes = 0, offers = 0;
      // The winner needs at least 8 votes and at least half of the offers: 8 of 16 pass, 8 of 17
      // do not.
      if (camera_vote_.Winner(&winner, &votes, &offers) && votes > 7 && 2 * votes >= offers &&
          MovesLessThan(reprojection, winner, scene_size[0], scene_size[1], 0.1)) {
        ++stats_.still_draws;
        return;
      }
    } else {
      has_reprojection = false;  // it moved on its own: its own full motion
    }
  }
  // The pointers refer to this draw's own state, which KeepMotionDraw copies before it returns.
  MotionDrawInputs keep;
  keep.vertex = vs;
  keep.vertex_modification = w.vs_mod;
  keep.desc = &desc_;
  keep.last_constants = moved;
  keep.viewport = w.vp;
  keep.scissor = w.sc;
  keep.index_buffer = w.index_buffer;
  keep.index_offset = w.index_offset;
  keep.index_type = w.index_type;
  keep.count = w.count;
  keep.reprojection = has_reprojection ? &reprojection : nullptr;
  KeepMotionDraw(keep);
}

// [SECTION] Motion
void DrawPath::GatherMotionConstants(const SpirvShader& shader) {
  // The two lists run side by side: the four floats at 4 * i belong to register number i of the
  // other list. Registers come in ascending order, the packing UploadFloatConstants uses, so
  // DrawMotion can upload the values as they are. Numbers stay below 256 and fit a byte.
  const auto& usage = shader.constant_usage();
  const uint32_t* source = &registers_->values[greg::kShaderConstant000X];
  for (uint32_t word = 0; word < 4; ++word) {
    for (uint64_t bits = usage.float_bitmap[word]; bits; bits &= bits - 1) {
      const uint32_t reg = word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
      const size_t at = motion_values_.size();
      motion_values_.resize(at + 4);
      std::memcpy(&motion_values_[at], source + reg * 4, 16);
      motion_numbers_.push_back(static_cast<uint8_t>(reg));
    }
  }
}

// Makes the shader at the first need and keeps it. A failure is remembered as well, so it is
// neither retried nor logged for every draw.
bool DrawPath::MakeMotionPixelShader() {
  if (motion_pixel_shader_) return true;
  if (motion_shader_failed_) return false;
  const std::string source =
      std::string(
          "#version 450\nlayout(set = 0, binding = 0) uniform "
          "XeMotionConstants {\n  vec4 ndc_to_pixels;  // half the "
          "viewport's width, minus half its height\n};\nlayout(location = ") +
      std::to_string(kMotionPreviousLocation) +
      ") in vec4 previous_position;\nlayout(location = " + std::to_string(kMotionCurrentLocation) +
      ") in vec4 current_position;\nlayout(location = 0) out vec2 "
      "out_motion;\nvoid main() {\n  out_motion = (previous_position.xy / "
      "previous_position.w - current_position.xy / current_position.w) "
      "*\n               ndc_to_pixels.xy;\n}\n";
  std::vector<uint32_t> module = CompileGlsl(1, source, "Cindral motion PS");
  // The block moves to the motion constants' binding of the pipelines' set.
  bool moved = false;
  // Walks the SPIR-V module past its five header words. The upper half of an instruction's first
  // word is its length in words and the lower half its opcode; 71 is a decoration and 33 in its
  // third word the binding, whose number follows.
  for (size_t at = 5; at < module.size();) {
    const uint32_t n = module[at] >> 16;
    // A length of 0 would keep the loop in place forever, and one past the end would read beyond
    // the module.
    if (n == 0 || n > module.size() - at) break;
    if ((module[at] & 0xFFFF) == 71 && n >= 4 && module[at + 2] == 33) {
      module[at + 3] = flat::kMotionConstants;
      moved = true;
    }
    at += n;
  }
  std::unique_ptr<gfx::Shader> shader;
  if (moved) {
    gfx::ShaderDesc desc;
    desc.name = "Cindral motion PS";
    desc.stage = gfx::SHADER_TYPE_PIXEL;
    desc.spirv = module;
    shader = device_->RenderDevice()->CreateShader(desc);
  }
  // Also taken when no binding decoration was found: without the moved block the shader would not
  // fit the pipelines' set.
  if (!shader) {
    motion_shader_failed_ = true;
    CoreLog().error("[cindral] object motion: the motion pixel shader could not be created");
    return false;
  }
  auto host = std::make_unique<HostShader>();
  host->shader = std::move(shader);
  FlatResource block;
  block.binding = flat::kMotionConstants;
  block.kind = gfx::ResourceKind::UniformBuffer;
  block.name = "XeMotionConstants";
  host->resources.push_back(block);
  // The state is published after the shader and its resources are in place, so a reader that sees
  // it ready sees them too.
  host->state.store(HostShader::kReady, std::memory_order_release);
  motion_pixel_shader_ = std::move(host);
  return true;
}

// Copies all that is needed to replay the draw later, because registers, constants and viewport
// change with the next draw. If the shader or pipeline is not there yet, the draw goes without
// motion this frame instead of waiting.
void DrawPath::KeepMotionDraw(const MotionDrawInputs& in) {
  if (!MakeMotionPixelShader()) return;
  bool pending = false;
  const HostShader* motion_vs =
      shader_cache_->RequestMotionShader(in.vertex, in.vertex_modification, &pending);
  if (!motion_vs) return;
  // Starts from the draw's own description, so the geometry is rasterized alike, and changes its
  // outputs: one two-channel float target, no blending, no stencil.
  PipelineDesc desc = *in.desc;
  desc.vertex_shader = reinterpret_cast<uintptr_t>(motion_vs->shader.get());
  desc.pixel_shader = reinterpret_cast<uintptr_t>(motion_pixel_shader_->shader.get());
  std::fill(std::begin(desc.color_formats), std::end(desc.color_formats), uint16_t{0});
  desc.color_formats[0] = static_cast<uint16_t>(gfx::TextureFormat::RG16_FLOAT);
  desc.color_count = 1;
  for (BlendTargetDesc& target : desc.targets)
    target = {};
  desc.targets[0].write_mask = 3;  // red and green
  // Depth is compared for equality and not written, so motion lands just where this draw's surface
  // is the visible one. That relies on the replay using the draw's own viewport, jitter included.
  desc.depth_write = 0;
  desc.depth_func = static_cast<uint8_t>(gfx::ComparisonFunction::Equal);
  desc.stencil_on = desc.stencil_read_mask = desc.stencil_write_mask = 0;
  std::fill(std::begin(desc.front_stencil), std::end(desc.front_stencil), uint8_t{0});
  std::fill(std::begin(desc.back_stencil), std::end(desc.back_stencil), uint8_t{0});
  bool created = false;
  GamePipeline* pipeline = pipeline_cache_->Get(desc, in.vertex, motion_vs, nullptr,
                                                motion_pixel_shader_.get(), &created, true);
  if (created) {
    ++new_pipelines_;
    frames_since_new_ = 0;
  }
  if (!pipeline || !pipeline_cache_->Ready(*pipeline)) return;
  MotionDraw draw;
  draw.pipeline = pipeline;
  // An offset and not a pointer, since the byte store may move when later draws add to it.
  draw.data_offset = motion_data_.size();
  draw.float_bytes = static_cast<uint32_t>(motion_values_.size() * sizeof(float));
  std::copy(in.viewport, in.viewport + 6, draw.viewport);
  std::copy(in.scissor, in.scissor + 4, draw.scissor);
  draw.index_buffer = in.index_buffer;
  draw.index_offset = in.index_offset;
  draw.index_type = in.index_type;
  draw.count = in.count;
  if (in.reprojection) {
    draw.has_reprojection = true;
    draw.reprojection = *in.reprojection;
  }
  const auto append = [this](const void* bytes, size_t size) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    motion_data_.insert(motion_data_.end(), b, b + size);
  };
  // The order is a contract with DrawMotion: this frame's float constants, the last frame's in the
  // same size, the system constants, 160 bytes of bool and loop constants and 768 bytes of fetch
  // constants.
  append(motion_values_.data(), draw.float_bytes);
  append(in.last_constants, draw.float_bytes);
  append(system_constants_.words, SystemConstants::kSize);
  append(&registers_->values[greg::kShaderConstantBool000], 160);
  append(&registers_->values[greg::kShaderConstantFetch00], 768);
  motion_draws_.push_back(draw);
}

// Replays the kept draws into the motion target and returns how many were drawn. The list and its
// bytes are emptied in any case, so a call without a target drops the frame's draws.
uint32_t DrawPath::DrawMotion(gfx::TextureView* motion_target, gfx::TextureView* depth_view) {
  uint32_t drawn = 0;
  if (!motion_draws_.empty() && motion_target && depth_view) {
    gfx::Context& context = *device_->ImmediateContext();
    gfx::TextureView* const colors[1] = {motion_target};
    context.SetRenderTargets(colors, depth_view);
    // The targets were just set behind DrawInternal's back. The second call after the loop does
    // the same for the viewport, pipeline and binding the replay leaves on the context.
    ForgetContextState();
    guest_memory_->PrepareForDraws(context);
    for (const MotionDraw& draw : motion_draws_) {
      // The camera's motion is settled by now, so draws it covers within a tenth of a pixel are
      // left out here even if the vote was still open when they were kept.
      if (draw.has_reprojection && has_camera_winner &&
          MovesLessThan(draw.reprojection, camera_winner, scene_size[0], scene_size[1], 0.1)) {
        ++stats_.still_draws;
        continue;
      }
      GamePipeline& p = *draw.pipeline;
      const uint8_t* data = motion_data_.data() + draw.data_offset;
      const auto upload = [&context](gfx::Buffer* buffer, const void* bytes, size_t size) {
        if (!buffer) return;
        // Copies no more than the buffer holds; a null buffer is passed over.
        const size_t room = std::min<size_t>(size, buffer->Desc().size);
        if (void* mapped = context.MapDiscard(*buffer)) std::memcpy(mapped, bytes, room);
      };
      upload(p.float_constants[0].get(), data, draw.float_bytes);
      upload(p.float_constants_previous.get(), data + draw.float_bytes, draw.float_bytes);
      const uint8_t* rest = data + 2 * size_t{draw.float_bytes};
      upload(system_buffer_.get(), rest, SystemConstants::kSize);
      upload(bool_loop_buffer_.get(), rest + SystemConstants::kSize, 160);
      upload(fetch_buffer_.get(), rest + SystemConstants::kSize + 160, 768);
      // Half the viewport turns a difference in normalized coordinates into pixels: 1280 by 720
      // gives 640 and -360, the minus sign turning y over.
      const float ndc_to_pixels[4] = {draw.viewport[2] / 2, -draw.viewport[3] / 2, 0, 0};
      upload(motion_buffer_.get(), ndc_to_pixels, sizeof(ndc_to_pixels));
      context.SetPipeline(*p.pipeline);
      context.CommitResources(*p.binding);
      context.SetViewport({draw.viewport[0], draw.viewport[1], draw.viewport[2], draw.viewport[3],
                           draw.viewport[4], draw.viewport[5]});
      context.SetScissor({draw.scissor[0], draw.scissor[1], draw.scissor[2], draw.scissor[3]});
      if (draw.index_buffer) {
        context.SetIndexBuffer(draw.index_buffer, draw.index_offset, draw.index_type);
        context.DrawIndexed(draw.count, 0, 0, 1);
      } else {
        context.Draw(draw.count, 1);
      }
      ++drawn;
    }
    ForgetContextState();
  }
  stats_.motion_draws += drawn;
  motion_draws_.clear();
  motion_data_.clear();
  return drawn;
}

// Finds the block whose contents equal these constants, so draws that alternate between a few sets
// keep their buffers. The last block is tried first. A use count of 0 marks a block never filled:
// it matches nothing and is the first to be taken.
gfx::Buffer* DrawPath::SystemBlockFor(const SystemConstants& constants) {
  const auto holds = [&constants](const SystemBlock& block) {
    return block.used &&
           std::memcmp(block.held.words, constants.words, SystemConstants::kSize) == 0;
  };
  const size_t last = last_system_block_;
  size_t pick = last;
  if (!holds(system_blocks_[last])) {
    // Another block that holds them, or else the one used longest ago.
    size_t oldest = last == 0 ? 1 : 0;
    // The last draw's block is passed over throughout, so it is not the one overwritten. This
    // needs at least two blocks.
    for (pick = 0; pick < kSystemBlocks; ++pick) {
      if (pick == last) continue;
      if (holds(system_blocks_[pick])) break;
      if (system_blocks_[pick].used < system_blocks_[oldest].used) oldest = pick;
    }
    if (pick == kSystemBlocks) {
      pick = oldest;
      // Notes what the block is about to hold; the caller writes the buffer right after.
      system_blocks_[pick].held = constants;
    }
  }
  system_blocks_[pick].used = ++system_uses_;
  last_system_block_ = pick;
  return system_blocks_[pick].buffer.get();
}

void DrawPath::UploadFloatConstants(GamePipeline& pipeline, uint32_t stage,
                                    const SpirvShader& shader) {
  const auto& usage = shader.constant_usage();
  // Nothing to do for a shader without float constants or a pipeline without a variable for them;
  // the index is negative in that case.
  if (!usage.float_count || pipeline.float_constants_variable[stage] < 0) return;
  gfx::Buffer& buffer = *pipeline.float_constants[stage];
  // The pixel shader's constants start 0x400 registers after the vertex shader's, that is, 256
  // vec4 further on.
  const uint32_t* source =
      &registers_->values[stage ? kShaderConstant256X : greg::kShaderConstant000X];
  const uint64_t limit = buffer.Desc().size;
  if (float_bytes_.size() < limit) float_bytes_.resize(limit);
  uint8_t* out = float_bytes_.data();
  uint64_t at = 0;
  // Runs of consecutive used registers, packed one after another.
  bool full = false;
  for (uint32_t word = 0; word < 4 && !full; ++word) {
    uint64_t bits = usage.float_bitmap[word];
    while (bits) {
      const uint32_t first = static_cast<uint32_t>(__builtin_ctzll(bits));
      // Shifting the run down to bit 0 makes its length the number of trailing ones: bits 1110
      // give first 1 and a run of 3. All 64 bits set is handled apart, since the count of trailing
      // zeros of 0 is undefined.
      const uint64_t shifted = bits >> first;
      const uint32_t run =
          shifted == ~uint64_t{0} ? 64 - first : static_cast<uint32_t>(__builtin_ctzll(~shifted));
      const uint32_t reg = word * 64 + first;
      const uint64_t bytes = uint64_t{run} * 16;
      // A run that does not fit is left out whole and ends the packing; the bytes before it are
      // still uploaded.
      if (at + bytes > limit) {
        full = true;
        break;
      }
      std::memcpy(out + at, source + reg * 4, bytes);
      at += bytes;
      // A shift by 64 is undefined, so a run that reaches the top of the word ends it directly.
      bits = first + run >= 64 ? 0 : bits & ~(((uint64_t{1} << run) - 1) << first);
    }
  }
  // A texture's size the shader reads from a constant: its host size.
  const auto replace_texture_size = [&] {
    if (texture_size_constants.empty()) return;
    TextureSizeReplacement replacement;
    // Supplies sizes for textures that come from a resolve; for other fetch constants it returns
    // false.
    const auto resolved_size = [this](uint32_t fetch, ResolvedSize& size) {
      const ResolveTarget* t =
          ResolvedTextureForFetch(*binding_state_, FetchWords(*registers_, fetch));
      if (!t || !t->texture) return false;
      size = {t->guest_width, t->guest_height, t->host_width, t->host_height};
      return true;
    };
    if (!FindTextureSizeConstant(texture_size_constants, stage, usage.float_bitmap,
                                 shader.texture_fetch_constants_used, source, resolved_size,
                                 replacement)) {
      return;
    }
    // Its place in the packed upload: the used registers below it.
    const uint32_t c = replacement.float_register;
    uint64_t position = 0;
    for (uint32_t word = 0; word < (c >> 6); ++word)
      position += static_cast<uint64_t>(__builtin_popcountll(usage.float_bitmap[word]));
    // The packed place is the number of used registers below this one: with c0, c1 and c5 used, c5
    // sits at place 2, byte 32.
    position += static_cast<uint64_t>(
        __builtin_popcountll(usage.float_bitmap[c >> 6] & ((uint64_t{1} << (c & 63)) - 1)));
    // The register may lie beyond what was packed, and then there is nothing to replace.
    if ((position + 1) * 16 > at) return;
    // Changes the packed copy alone; the guest's registers keep the game's own size.
    std::memcpy(out + position * 16, replacement.value, 16);
    if (!logged_texture_size_) {
      logged_texture_size_ = true;
      CoreLog().info(
          "[cindral] the {} shader's c{} holds the size of the texture at fetch constant {}: its "
          "host size {}x{} instead of the game's {}x{} (D93)",
          stage ? "pixel" : "vertex", c, replacement.fetch, replacement.size.host_width,
          replacement.size.host_height, replacement.size.guest_width,
          replacement.size.guest_height);
    }
  };
  if (!full) replace_texture_size();
  if (at) device_->ImmediateContext()->WriteDynamic(buffer, out, at);
}

// [SECTION] Upload ahead
void DrawPath::GatherReadRanges(const ShaderProgram* vertex, const RegisterFile& regs,
                                std::vector<duv::graphics::SharedMemory::Range>& ranges) {
  // Collects the memory a coming draw will read, from the registers handed in and not from the
  // current ones. It looks for a shader already known and does not make one: an unknown shader
  // adds no ranges, and the draw requests its data itself later.
  if (!vertex || !shader_cache_) return;
  const ShaderFront& front = shader_front_[(vertex->hash) & 0xFF];
  SpirvShader* vs = front.shader && front.hash == vertex->hash && front.stage == 0
                        ? front.shader
                        : shader_cache_->Find(0, vertex->hash);
  if (!vs) return;
  constexpr uint32_t kLimit = 0x20000000;
  const auto& usage = vs->constant_usage();
  for (uint32_t word = 0; word < 3; ++word) {
    for (uint32_t bits = usage.vertex_fetch_bitmap[word]; bits; bits &= bits - 1) {
      const uint32_t i = word * 32 + static_cast<uint32_t>(__builtin_ctz(bits));
      const uint32_t* f = &regs.values[greg::kShaderConstantFetch00 + 2 * i];
      if ((f[0] & 3) != 3) continue;
      const uint32_t address = f[0] & ~3u, size = f[1] & 0x3FFFFFC;
      // Ranges that are empty or reach past 512 MiB are dropped; the sum is made in 64 bits so
      // that it cannot wrap.
      if (address >= kLimit || size == 0 || uint64_t{address} + size > kLimit) continue;
      ranges.push_back({address, size});
    }
  }
  const uint32_t initiator = regs.values[greg::kVgtDrawInitiator];
  const uint32_t count = initiator >> 16;
  // Source bits of 0 mean indices read from memory. An initiator of 0x00600804 has 96 indices, and
  // bit 11 makes them four bytes wide, so 384 bytes are added. The base is rounded down to the
  // index size.
  if (((initiator >> 6) & 3) == 0 && count) {
    const uint32_t width = (initiator & (1u << 11)) ? 4 : 2;
    const uint32_t address = regs.values[greg::kVgtDmaBase] & ~(width - 1);
    const uint64_t size = uint64_t{count} * width;
    if (address <= 0x1FFFFFFF && address + size <= kLimit)
      ranges.push_back({address, static_cast<uint32_t>(size)});
  }
}

void DrawPath::UploadAhead(const std::vector<duv::graphics::SharedMemory::Range>& ranges,
                           uint32_t draws) {
  // The batch opens even when there is nothing to upload, and stays open until EndUploadAhead.
  ++guest_memory_->upload_batch;
  guest_memory_->upload_batch_active = true;
  if (ranges.empty()) return;
  guest_memory_->RequestRanges(ranges.data(), ranges.size());
  ++stats_.upload_ahead_batches;
  stats_.upload_ahead_draws += draws;
}

void DrawPath::EndUploadAhead() {
  // The check lets this be called before Initialize has made the mirror.
  if (guest_memory_) guest_memory_->upload_batch_active = false;
}

// [SECTION] Frame end
void DrawPath::EndFrame(uint64_t frame) {
  // Draws that DrawMotion did not replay are worthless now, as their constants and pipelines
  // belong to the frame that ended.
  motion_draws_.clear();
  motion_data_.clear();
  object_motion_.EndFrame();
  PrepareStored();
  if (storage_) storage_->Flush();
  // After a failed save the count is raised to at least 1 and the time since the last save is made
  // huge, so that the quiet time alone delays the next try.
  if (save_failed_.exchange(false)) {
    new_pipelines_ = std::max<uint32_t>(new_pipelines_, 1);
    frames_since_new_ = 0;
    frames_since_save_ = 0x80000000u;
  } else {
    ++frames_since_save_;
  }
  if (new_pipelines_) {
    ++frames_since_new_;
    // A save waits for 600 frames without a new pipeline and 18000 since the last save, 10 seconds
    // and 5 minutes at 60 frames a second, and for all stored pipelines to be handed over. Each
    // new pipeline restarts the quiet time.
    if (frames_since_new_ >= 600 && frames_since_save_ >= 18000 && stored_.empty()) {
      SavePipelineCache();
      frames_since_save_ = 0;
    }
  }
  primitives_->EndFrame();
  guest_memory_->EndFrame();
  frame_ = frame;
  textures_->BeginFrame(frame_ + 1);
  ++binding_state_->frame;
  if (pipeline_cache_->BindingSetsKept() > 16384) {
    const uint32_t dropped = pipeline_cache_->PruneBindingSets(frame_, 8);
    // A dropped set may own the binding committed last. The pointer is forgotten so that a new
    // binding at the same address is not taken for it.
    last_committed_ = nullptr;
    if (dropped && !logged_binding_sets_) {
      logged_binding_sets_ = true;
      CoreLog().warn(
          "[cindral] frame {}: over 16384 binding sets kept; {} not used in 8 frames dropped "
          "(D111, logged once)",
          frame_, dropped);
    }
  }
  if (frame_ % 600 == 0) {
    const PipelineCache::Released released = pipeline_cache_->ReleaseTextures(frame_, 600);
    if (released.binding_sets) last_committed_ = nullptr;
    if (released.pipelines || released.binding_sets) {
      CoreLog().info(
          "[cindral] frame {}: {} pipelines not drawn in 600 frames let go of their textures, {} "
          "binding sets not used in 600 frames dropped (D111); {} textures only they held freed "
          "({} MB)",
          frame_, released.pipelines, released.binding_sets, released.textures,
          released.bytes / 1048576);
    }
  }
}

// Hands over the frame's figures and resets the counters it takes them from, so it is meant to be
// called once per frame. Parts that do not exist yet leave their figures at zero.
DrawFrameStats DrawPath::TakeFrameStats() {
  DrawFrameStats s = stats_;
  stats_ = {};
  s.object_motion_matched = std::exchange(object_motion_.matched, 0);
  s.object_motion_moved = std::exchange(object_motion_.moved, 0);
  if (binding_state_) {
    // The four counters are, in order, resolved textures, guest textures, placeholders and
    // textures of another dimension.
    uint64_t* kinds = binding_state_->bound_by_kind;
    s.bound_resolved = static_cast<uint32_t>(kinds[0]);
    s.bound_guest = static_cast<uint32_t>(kinds[1]);
    s.bound_placeholder = static_cast<uint32_t>(kinds[2]);
    s.bound_other_dimension = static_cast<uint32_t>(kinds[3]);
    std::fill(kinds, kinds + 4, 0);
  }
  if (pipeline_cache_) {
    s.bindings_set += pipeline_cache_->TakeVariablesWritten();
    s.binding_sets_kept = pipeline_cache_->BindingSetsKept();
    const TimingStats t = pipeline_cache_->TakeTiming();
    s.pipelines_created = t.count;
    s.creation_total_ms = t.total_ms;
    s.creation_max_ms = t.max_ms;
    const TimingStats c = pipeline_cache_->TakeCompileTiming();
    s.pipelines_compiled = c.count;
    s.compile_total_ms = c.total_ms;
    s.compile_max_ms = c.max_ms;
  }
  if (guest_memory_) {
    s.unwatched_pages = guest_memory_->unwatched_count();
    s.unwatched_copy_bytes = guest_memory_->committed_copy_bytes();
  }
  if (shader_cache_) {
    const ShaderCacheStats c = shader_cache_->TakeStats();
    s.shader_analyses = c.analyses;
    s.analysis_total_ms = c.analysis_total_ms;
    s.analysis_max_ms = c.analysis_max_ms;
    s.translations = c.jobs;
    s.translation_total_ms = c.job_total_ms;
    s.translation_max_ms = c.job_max_ms;
  }
  return s;
}

// This and the getters below return the textures' own totals without resetting them, unlike
// TakeFrameStats, and 0 before the textures exist.
uint64_t DrawPath::TextureLoads() const {
  return textures_ ? textures_->stats.loads : 0;
}
uint64_t DrawPath::TextureLoadBytes() const {
  return textures_ ? textures_->stats.bytes_loaded : 0;
}
uint64_t DrawPath::TextureLoadsSkipped() const {
  return textures_ ? textures_->stats.loads_skipped : 0;
}
uint64_t DrawPath::TexturesNotCreated() const {
  return textures_ ? textures_->stats.textures_not_created : 0;
}
uint64_t DrawPath::HostTextureCount() const {
  return textures_ ? textures_->stats.textures_held : 0;
}
uint64_t DrawPath::HostTextureBytes() const {
  return textures_ ? textures_->stats.bytes_held : 0;
}

// [SECTION] Pipeline persistence
void DrawPath::OpenStorage(const std::filesystem::path& storage_path) {
  gfx::Device& render_device = *device_->RenderDevice();
  // The ending is added to the whole name and replaces none. Two files lie side by side: the
  // driver's cache data here and the list of shaders, translations and pipelines below.
  cache_path_ = storage_path;
  cache_path_ += ".vkcache";
  const std::vector<uint8_t> data = LoadPipelineCacheFile(cache_path_, render_device.Properties());
  state_cache_ = render_device.CreatePipelineStateCache(data);
  pipeline_cache_->SetStateCache(state_cache_.get());

  storage_ = std::make_unique<PipelineStorage>();
  std::filesystem::path storage_file = storage_path;
  storage_file += ".pipelines";
  StoredRecords records;
  // Without the list the draw path still runs: nothing is preloaded or recorded, and the driver's
  // cache opened above stays in use.
  if (!storage_->Open(storage_file, records)) {
    storage_.reset();
    return;
  }
  // Shaders go first, as the translations and pipelines below name them by hash and look them up
  // in the cache.
  for (const StoredShader& s : records.shaders) {
    shader_cache_->GetByWords(s.stage, s.words.data(), static_cast<uint32_t>(s.words.size()),
                              nullptr);
  }
  for (const StoredTranslation& t : records.translations) {
    if (SpirvShader* shader = shader_cache_->Find(t.stage, t.hash)) {
      bool pending = false;
      shader_cache_->RequestTranslation(shader, t.modification, &pending);
    }
  }
  const bool has_d24s8 = DeviceHasD24S8(render_device);
  for (const PipelineKey& key : records.pipelines) {
    StoredPipeline stored;
    stored.vertex = shader_cache_->Find(0, key.vertex_hash);
    stored.pixel = key.pixel_hash ? shader_cache_->Find(1, key.pixel_hash) : nullptr;
    // A pipeline whose shader cannot be found is passed over; it can still be made when a draw
    // needs it.
    if (!stored.vertex || (key.pixel_hash && !stored.pixel)) continue;
    stored.vertex_modification = key.vertex_modification;
    stored.pixel_modification = key.pixel_modification;
    stored.desc = key.desc;
    // A list written on a device with the 24-bit format can be read on one without it, so the
    // depth format is exchanged for the 32-bit float one with stencil.
    if (!has_d24s8 && stored.desc.depth_format == uint16_t(gfx::TextureFormat::D24_UNORM_S8_UINT))
      stored.desc.depth_format = uint16_t(gfx::TextureFormat::D32_FLOAT_S8X24_UINT);
    bool pending = false;
    // Starts the translation; the answer is not used here, since PrepareStored asks again until it
    // is finished.
    shader_cache_->RequestTranslation(stored.vertex, stored.vertex_modification, &pending);
    if (stored.pixel)
      shader_cache_->RequestTranslation(stored.pixel, stored.pixel_modification, &pending);
    stored_.push_back(stored);
  }
  // Connected after the records have been replayed, so the replay itself runs without the storage
  // attached.
  shader_cache_->SetStorage(storage_.get());
  stored_at_load_ = stored_.size();
  storage_opened_ = Clock::now();
  CoreLog().info(
      "[cindral] pipeline storage {}: {} shaders, {} translations and {} pipelines from earlier "
      "runs; pipeline cache {} KB",
      storage_file.string(), records.shaders.size(), records.translations.size(),
      records.pipelines.size(), data.size() / 1024);
}

// Turns stored records into pipelines, at most 64 a call, to spread the work over frames. Records
// whose translations are still pending stay in the list for the next frame.
void DrawPath::PrepareStored() {
  if (stored_.empty()) return;
  uint32_t made = 0;
  for (size_t i = 0; i < stored_.size() && made < 64;) {
    StoredPipeline& s = stored_[i];
    bool vs_pending = false, ps_pending = false;
    const HostShader* vs_host =
        shader_cache_->RequestTranslation(s.vertex, s.vertex_modification, &vs_pending);
    const HostShader* ps_host =
        s.pixel ? shader_cache_->RequestTranslation(s.pixel, s.pixel_modification, &ps_pending)
                : nullptr;
    if (vs_pending || ps_pending) {
      ++i;
      continue;
    }
    // Copied first, because the next line overwrites the entry with the last one. The index is not
    // advanced then, so the entry moved here is looked at next.
    const StoredPipeline record = s;
    s = stored_.back();
    stored_.pop_back();
    // If a translation failed, the record is dropped without a pipeline and does not count towards
    // the 64.
    if (vs_host && (ps_host || !record.pixel)) {
      PipelineDesc desc = record.desc;
      desc.vertex_shader = reinterpret_cast<uintptr_t>(vs_host->shader.get());
      desc.pixel_shader = ps_host ? reinterpret_cast<uintptr_t>(ps_host->shader.get()) : 0;
      // The null says that nobody asks whether it was created: such a pipeline is neither stored
      // again nor counted as new for the next save.
      pipeline_cache_->Get(desc, record.vertex, vs_host, record.pixel, ps_host, nullptr);
      ++made;
    }
  }
  if (stored_.empty() && !stored_logged_) {
    stored_logged_ = true;
    CoreLog().info(
        "[cindral] pipeline storage: the {} stored pipelines created in {:.0f} ms after the "
        "first draw (compiled on {} compile threads beside the renderer's, {} still "
        "compiling); {} pipelines with the resource signature, {} with their own layout (D131)",
        stored_at_load_, MsSince(storage_opened_), device_->RenderDevice()->CompileThreadCount(),
        pipeline_cache_->PipelinesCompiling(), pipeline_cache_->PipelinesWithSignature(),
        pipeline_cache_->PipelinesWithOwnLayout());
  }
}

void DrawPath::SavePipelineCache() {
  // A save still running makes this return at once and leaves the count of new pipelines as it is.
  if (!state_cache_ || cache_path_.empty() || save_running_.load()) return;
  // The earlier thread has finished its work but must be joined: assigning to a joinable
  // std::thread ends the program.
  if (save_thread_.joinable()) save_thread_.join();
  save_running_.store(true);
  // The thread holds its own share of the cache, so the data lives as long as the save needs it.
  std::shared_ptr<gfx::PipelineStateCache> cache = state_cache_;
  // Taken and cleared before the thread starts, so pipelines made during the save count towards
  // the next one.
  const uint32_t count = new_pipelines_;
  new_pipelines_ = 0;
  save_thread_ = std::thread([this, cache, path = cache_path_, count] {
    const Clock::time_point start = Clock::now();
    const std::vector<uint8_t> data = cache->GetData();
    const bool saved = !data.empty() && SavePipelineCacheFile(path, data);
    if (saved) {
      CoreLog().info(
          "[cindral] pipeline cache saved: {} KB, {} new pipelines, in {:.0f} ms on "
          "its own thread",
          data.size() / 1024, count, MsSince(start));
    } else {
      // Leaves the new try to EndFrame, which picks the flag up on its own thread; the thread
      // itself does not touch the counters.
      save_failed_.store(true);
    }
    // Cleared last, after the result is known, so that a new save cannot begin while this one is
    // still writing the file.
    save_running_.store(false);
  });
}

}  // namespace cindral
