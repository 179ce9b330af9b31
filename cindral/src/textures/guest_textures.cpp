/*
 * Keeps device copies of guest textures: compute shaders decode guest memory into a staging
 * buffer, which is then copied into the textures. Initialize must run first, since its pipelines
 * and BC flag decide which host format a texture gets. For each draw, RequestTextures drops
 * bindings whose fetch constants changed and calls the base cache; CreateTexture and
 * LoadTextureData are the device side of that work, and BoundTexture then gives the view for a
 * slot. A load shader number in a format record indexes both kLoadShaders and pipelines_, so the
 * tables must stay in step. BeginFrame finds the last finished frame, trims memory and raises the
 * binding generation.
 */
#include "textures/guest_textures.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include <fmt/format.h>
#include <xxh_x86dispatch.h>
#include <xxhash.h>

#include "device/log.h"
#include "duv/graphics/format_info.h"
#include "duv/memory.h"
#include "guest_memory/guest_memory.h"
#include "resolved/resolved_textures.h"

// The load modules, compiled from texture_load.comp at build time.
#include "texture_load_128bpb_cs.h"
#include "texture_load_16bpb_cs.h"
#include "texture_load_32bpb_cs.h"
#include "texture_load_64bpb_cs.h"
#include "texture_load_8bpb_cs.h"
#include "texture_load_bgrg8_rgb8_cs.h"
#include "texture_load_ctx1_cs.h"
#include "texture_load_depth_float_cs.h"
#include "texture_load_depth_unorm_cs.h"
#include "texture_load_dxn_rg8_cs.h"
#include "texture_load_dxt1_rgba8_cs.h"
#include "texture_load_dxt3_rgba8_cs.h"
#include "texture_load_dxt3a_cs.h"
#include "texture_load_dxt5_rgba8_cs.h"
#include "texture_load_dxt5a_r8_cs.h"
#include "texture_load_gbgr8_rgb8_cs.h"
#include "texture_load_r10g11b11_rgba16_cs.h"
#include "texture_load_r11g11b10_rgba16_cs.h"
#include "texture_load_r4g4b4a4_rgba8_cs.h"
#include "texture_load_r5g5b5a1_b5g5r5a1_cs.h"
#include "texture_load_r5g5b6_b5g6r5_swizzle_rbga_cs.h"
#include "texture_load_r5g6b5_rgba8_cs.h"

namespace cindral {

namespace {

using duv::graphics::FormatInfo;
using duv::graphics::texture_util::Dimension;
using F = gfx::TextureFormat;

//-----------------------------------------------------------------------------
// Host formats
//-----------------------------------------------------------------------------
constexpr uint32_t kXXXX = 0x000, kXYYY = 0x248, kXYZW = 0x688, kXYZZ = 0x488, kZYXW = 0x60A,
                   kZXYY = 0x242;

// A format with no host equivalent. CreateTexture turns it down because of the UNKNOWN format, but
// the channel map is still filled in, since HostSwizzleOf returns it without looking at the rest
// of the record.
constexpr HostFormatRecord None(uint32_t map) {
  return {F::UNKNOWN, kNoLoadShader, false, map, F::UNKNOWN};
}

// clang-format off
constexpr HostFormatRecord kHostFormats[64] = {
    None(kXXXX),                                              //  0 k_1_REVERSE
    None(kXXXX),                                              //  1 k_1
    {F::R8_UNORM, 0, false, kXXXX, F::R8_SNORM},               //  2 k_8
    {F::B5G5R5A1_UNORM, 5, false, kXYZW, F::UNKNOWN},          //  3 k_1_5_5_5
    {F::RGBA8_UNORM, 7, false, kXYZZ, F::UNKNOWN},             //  4 k_5_6_5
    {F::B5G6R5_UNORM, 8, false, kZXYY, F::UNKNOWN},            //  5 k_6_5_5
    {F::RGBA8_UNORM, 2, false, kXYZW, F::RGBA8_SNORM},         //  6 k_8_8_8_8
    {F::RGB10A2_UNORM, 2, false, kZYXW, F::UNKNOWN},           //  7 k_2_10_10_10
    {F::R8_UNORM, 0, false, kXXXX, F::R8_SNORM},               //  8 k_8_A
    None(kXXXX),                                              //  9 k_8_B
    {F::RG8_UNORM, 1, false, kXYYY, F::RG8_SNORM},             // 10 k_8_8
    {F::RGBA8_UNORM, 13, false, kXYZZ, F::UNKNOWN},            // 11 k_Cr_Y1_Cb_Y0_REP
    {F::RGBA8_UNORM, 15, false, kXYZZ, F::UNKNOWN},            // 12 k_Y1_Cr_Y0_Cb_REP
    None(kXYYY),                                              // 13 k_16_16_EDRAM
    None(kXYZW),                                              // 14 k_8_8_8_8_A
    {F::RGBA8_UNORM, 11, false, kXYZW, F::UNKNOWN},            // 15 k_4_4_4_4
    {F::RGBA16_UNORM, 18, false, kXYZZ, F::UNKNOWN},           // 16 k_10_11_11
    {F::RGBA16_UNORM, 16, false, kXYZZ, F::UNKNOWN},           // 17 k_11_11_10
    {F::BC1_UNORM, 3, true, kXYZW, F::UNKNOWN},                // 18 k_DXT1
    {F::BC2_UNORM, 4, true, kXYZW, F::UNKNOWN},                // 19 k_DXT2_3
    {F::BC3_UNORM, 4, true, kXYZW, F::UNKNOWN},                // 20 k_DXT4_5
    None(kXYZW),                                              // 21 k_16_16_16_16_EDRAM
    {F::R32_FLOAT, 35, false, kXXXX, F::UNKNOWN},              // 22 k_24_8
    {F::R32_FLOAT, 36, false, kXXXX, F::UNKNOWN},              // 23 k_24_8_FLOAT
    {F::R16_UNORM, 1, false, kXXXX, F::R16_SNORM},             // 24 k_16
    {F::RG16_UNORM, 2, false, kXYYY, F::RG16_SNORM},           // 25 k_16_16
    {F::RGBA16_UNORM, 3, false, kXYZW, F::RGBA16_SNORM},       // 26 k_16_16_16_16
    {F::R16_FLOAT, 1, false, kXXXX, F::UNKNOWN},               // 27 k_16_EXPAND
    {F::RG16_FLOAT, 2, false, kXYYY, F::UNKNOWN},              // 28 k_16_16_EXPAND
    {F::RGBA16_FLOAT, 3, false, kXYZW, F::UNKNOWN},            // 29 k_16_16_16_16_EXPAND
    {F::R16_FLOAT, 1, false, kXXXX, F::UNKNOWN},               // 30 k_16_FLOAT
    {F::RG16_FLOAT, 2, false, kXYYY, F::UNKNOWN},              // 31 k_16_16_FLOAT
    {F::RGBA16_FLOAT, 3, false, kXYZW, F::UNKNOWN},            // 32 k_16_16_16_16_FLOAT
    None(kXXXX),                                              // 33 k_32
    None(kXYYY),                                              // 34 k_32_32
    None(kXYZW),                                              // 35 k_32_32_32_32
    {F::R32_FLOAT, 2, false, kXXXX, F::UNKNOWN},               // 36 k_32_FLOAT
    {F::RG32_FLOAT, 3, false, kXYYY, F::UNKNOWN},              // 37 k_32_32_FLOAT
    {F::RGBA32_FLOAT, 4, false, kXYZW, F::UNKNOWN},            // 38 k_32_32_32_32_FLOAT
    None(kXXXX),                                              // 39 k_32_AS_8
    None(kXYYY),                                              // 40 k_32_AS_8_8
    None(kXXXX),                                              // 41 k_16_MPEG
    None(kXYYY),                                              // 42 k_16_16_MPEG
    None(kXXXX),                                              // 43 k_8_INTERLACED
    None(kXXXX),                                              // 44 k_32_AS_8_INTERLACED
    None(kXYYY),                                              // 45 k_32_AS_8_8_INTERLACED
    None(kXXXX),                                              // 46 k_16_INTERLACED
    None(kXXXX),                                              // 47 k_16_MPEG_INTERLACED
    None(kXYYY),                                              // 48 k_16_16_MPEG_INTERLACED
    {F::BC5_UNORM, 4, true, kXYYY, F::UNKNOWN},                // 49 k_DXN
    {F::RGBA8_UNORM, 2, false, kXYZW, F::RGBA8_SNORM},         // 50 k_8_8_8_8_AS_16_16_16_16
    {F::BC1_UNORM, 3, true, kXYZW, F::UNKNOWN},                // 51 k_DXT1_AS_16_16_16_16
    {F::BC2_UNORM, 4, true, kXYZW, F::UNKNOWN},                // 52 k_DXT2_3_AS_16_16_16_16
    {F::BC3_UNORM, 4, true, kXYZW, F::UNKNOWN},                // 53 k_DXT4_5_AS_16_16_16_16
    {F::RGB10A2_UNORM, 2, false, kZYXW, F::UNKNOWN},           // 54 k_2_10_10_10_AS_16_16_16_16
    {F::RGBA16_UNORM, 18, false, kXYZZ, F::UNKNOWN},           // 55 k_10_11_11_AS_16_16_16_16
    {F::RGBA16_UNORM, 16, false, kXYZZ, F::UNKNOWN},           // 56 k_11_11_10_AS_16_16_16_16
    None(kXYZZ),                                              // 57 k_32_32_32_FLOAT
    {F::R8_UNORM, 30, false, kXXXX, F::UNKNOWN},               // 58 k_DXT3A
    {F::BC4_UNORM, 3, true, kXXXX, F::UNKNOWN},                // 59 k_DXT5A
    {F::RG8_UNORM, 34, false, kXYYY, F::UNKNOWN},              // 60 k_CTX1
    None(kXYZW),                                              // 61 k_DXT3A_AS_1_1_1_1
    None(kXYZW),                                              // 62 k_8_8_8_8_GAMMA_EDRAM
    None(kXYZW),                                              // 63 k_2_10_10_10_FLOAT_EDRAM
};

// Replacements for the records above that have the block_compressed flag set. Each of those eight
// formats has a row here with the same channel map, so the swizzle does not depend on which record
// is picked. A compressed format added above without a row here would stay compressed even where
// HostFormatFor asks for the decoded form.
constexpr struct {
  uint32_t format;
  HostFormatRecord record;
} kDecompressed[] = {
    {18, {F::RGBA8_UNORM, 26, false, kXYZW, F::UNKNOWN}},
    {51, {F::RGBA8_UNORM, 26, false, kXYZW, F::UNKNOWN}},
    {19, {F::RGBA8_UNORM, 27, false, kXYZW, F::UNKNOWN}},
    {52, {F::RGBA8_UNORM, 27, false, kXYZW, F::UNKNOWN}},
    {20, {F::RGBA8_UNORM, 28, false, kXYZW, F::UNKNOWN}},
    {53, {F::RGBA8_UNORM, 28, false, kXYZW, F::UNKNOWN}},
    {49, {F::RG8_UNORM, 29, false, kXYYY, F::UNKNOWN}},
    {59, {F::R8_UNORM, 33, false, kXXXX, F::UNKNOWN}},
};

// The name is pasted twice: 8bpb_cs becomes the string "texture_load_8bpb_cs" and the SPIR-V array
// kTextureLoad_8bpb_cs, which comes from the generated header.
#define CINDRAL_LOAD(name, alignment, host_bytes, log2) \
  LoadShaderInfo{"texture_load_" #name, alignment, host_bytes, log2, kTextureLoad_##name}
// Position is meaning here: record {F::R8_UNORM, 30, ...} takes the entry at index 30. The empty
// entries hold the numbering in place and have a null name, by which Initialize skips them.
// Removing one would shift the shaders after it onto the wrong formats.
const LoadShaderInfo kLoadShaders[kLoadShaderSlots] = {
    CINDRAL_LOAD(8bpb_cs, 8, 1, 4),                         //  0
    CINDRAL_LOAD(16bpb_cs, 16, 2, 4),                       //  1
    CINDRAL_LOAD(32bpb_cs, 16, 4, 3),                       //  2
    CINDRAL_LOAD(64bpb_cs, 16, 8, 2),                       //  3
    CINDRAL_LOAD(128bpb_cs, 16, 16, 1),                     //  4
    CINDRAL_LOAD(r5g5b5a1_b5g5r5a1_cs, 16, 2, 4),           //  5
    {},                                                     //  6
    CINDRAL_LOAD(r5g6b5_rgba8_cs, 16, 4, 4),                //  7
    CINDRAL_LOAD(r5g5b6_b5g6r5_swizzle_rbga_cs, 16, 2, 4),  //  8
    {}, {},                                                 //  9, 10
    CINDRAL_LOAD(r4g4b4a4_rgba8_cs, 16, 4, 4),              // 11
    {},                                                     // 12
    CINDRAL_LOAD(gbgr8_rgb8_cs, 16, 8, 3),                  // 13
    {},                                                     // 14
    CINDRAL_LOAD(bgrg8_rgb8_cs, 16, 8, 3),                  // 15
    CINDRAL_LOAD(r10g11b11_rgba16_cs, 16, 8, 3),            // 16
    {},                                                     // 17
    CINDRAL_LOAD(r11g11b10_rgba16_cs, 16, 8, 3),            // 18
    {}, {}, {}, {}, {}, {}, {},                             // 19 - 25
    CINDRAL_LOAD(dxt1_rgba8_cs, 16, 4, 2),                  // 26
    CINDRAL_LOAD(dxt3_rgba8_cs, 16, 4, 1),                  // 27
    CINDRAL_LOAD(dxt5_rgba8_cs, 16, 4, 1),                  // 28
    CINDRAL_LOAD(dxn_rg8_cs, 16, 2, 1),                     // 29
    CINDRAL_LOAD(dxt3a_cs, 16, 1, 2),                       // 30
    {}, {},                                                 // 31, 32
    CINDRAL_LOAD(dxt5a_r8_cs, 16, 1, 2),                    // 33
    CINDRAL_LOAD(ctx1_cs, 16, 2, 2),                        // 34
    CINDRAL_LOAD(depth_unorm_cs, 16, 4, 3),                 // 35
    CINDRAL_LOAD(depth_float_cs, 16, 4, 3),                 // 36
};
#undef CINDRAL_LOAD
// clang-format on

constexpr F TypelessTwin(F format) {
  // Covers the host formats that have a signed view in kHostFormats. CreateTexture tells from a
  // changed format that it has to make two typed views, so a format given a signed view there but
  // missing here would fall to the default and get no signed view.
  switch (format) {
    case F::R8_UNORM:
      return F::R8_TYPELESS;
    case F::RG8_UNORM:
      return F::RG8_TYPELESS;
    case F::RGBA8_UNORM:
      return F::RGBA8_TYPELESS;
    case F::R16_UNORM:
      return F::R16_TYPELESS;
    case F::RG16_UNORM:
      return F::RG16_TYPELESS;
    case F::RGBA16_UNORM:
      return F::RGBA16_TYPELESS;
    default:
      return format;
  }
}

// Works by division, so the alignment need not be a power of two, but it must not be zero.
// AlignUp(100, 16) is (115 / 16) * 16 = 112.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The 64-bit form for buffer range sizes, so that rounding up happens before the check against the
// size of guest memory and cannot wrap.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Counts a started unit as a whole one: 10 texels in blocks of 4 are 13 / 4 = 3 blocks. Zero stays
// zero.
uint32_t DivideUp(uint32_t value, uint32_t divisor) {
  return (value + divisor - 1) / divisor;
}

// 4 MiB, the smallest staging buffer, so that a run of small loads does not create a new buffer
// for each slight growth.
constexpr uint32_t kMinStagingSize = 4u << 20;

}  // namespace

// The mask keeps the index inside the 64 rows whatever the upper bits hold.
const HostFormatRecord& HostFormatOf(uint32_t xenos_format) {
  return kHostFormats[xenos_format & 63];
}

// Formats without a row get their normal record back, so the call is valid for uncompressed
// formats too.
const HostFormatRecord& DecompressedHostFormatOf(uint32_t xenos_format) {
  for (const auto& row : kDecompressed) {
    if (row.format == (xenos_format & 63)) return row.record;
  }
  return HostFormatOf(xenos_format);
}

// A number past the table gives an empty entry. It is static because a reference to it is
// returned.
const LoadShaderInfo& LoadShader(uint32_t slot) {
  static const LoadShaderInfo kNone{};
  return slot < kLoadShaderSlots ? kLoadShaders[slot] : kNone;
}

//-----------------------------------------------------------------------------
// Host textures
//-----------------------------------------------------------------------------

GuestTextures::HostTexture::HostTexture(GuestTextures& cache, const TextureKey& key)
    : Texture(cache, key) {}

// Takes off the same byte count that CreateTexture set and added, so the totals balance only while
// both use host_memory_usage. The owner is reached through the cache, which must therefore still
// be a whole GuestTextures at this point.
GuestTextures::HostTexture::~HostTexture() {
  auto& owner = static_cast<GuestTextures&>(cache());
  owner.stats.textures_held -= 1;
  owner.stats.bytes_held -= host_memory_usage();
  signed_view.reset();
}

//-----------------------------------------------------------------------------
// Life and frames
//-----------------------------------------------------------------------------

GuestTextures::GuestTextures(const duv::graphics::RegisterFile& register_file,
                             GuestMemory& guest_memory, ResolvedTextures* resolved,
                             gfx::Device& device, gfx::Context& context)
    : TextureCache(register_file, guest_memory, 1, 1),
      guest_memory_(guest_memory),
      resolved_(resolved),
      device_(device),
      context_(context) {}

// The cache is emptied here and not left to the base destructor: ~HostTexture casts its cache to
// GuestTextures and writes its stats, and by the time the base destructor runs that part of the
// object is gone.
GuestTextures::~GuestTextures() {
  ClearCache();
  staging_.reset();
  for (Pipeline& p : pipelines_)
    p = Pipeline{};
}

// A shader or pipeline that fails is logged and its slot stays empty; the result is true all the
// same. Formats that need that slot are then turned down by CreateTexture, while the others keep
// working.
bool GuestTextures::Initialize() {
  bc_supported_ = device_.Features().texture_compression_bc;
  if (!bc_supported_) {
    CoreLog().warn("[cindral] no BC texture formats: compressed textures are decompressed");
  }
  for (uint32_t slot = 0; slot < kLoadShaderSlots; ++slot) {
    const LoadShaderInfo& info = kLoadShaders[slot];
    if (!info.name) continue;
    gfx::ShaderDesc shader_desc;
    shader_desc.name = info.name;
    shader_desc.stage = gfx::SHADER_TYPE_COMPUTE;
    shader_desc.spirv = info.spirv;
    Pipeline p;
    p.shader = device_.CreateShader(shader_desc);
    if (!p.shader) {
      CoreLog().error("[cindral] texture load shader {}: DiligentCore did not accept it",
                      info.name);
      continue;
    }
    gfx::ComputePipelineDesc desc;
    desc.name = fmt::format("Cindral {}", info.name);
    desc.shader = p.shader.get();
    // Dynamic, because RunLoadPass sets the source range again between dispatches and the staging
    // buffer can be replaced from one load to the next.
    desc.default_variable_type = gfx::VariableType::Dynamic;
    p.pipeline = device_.CreateComputePipeline(desc);
    if (!p.pipeline) {
      CoreLog().error("[cindral] texture load pipeline {}: DiligentCore did not create it",
                      info.name);
      continue;
    }
    p.binding = p.pipeline->CreateResourceBinding();
    p.dest = p.pipeline->VariableIndex("XeTextureLoadDest");
    p.source = p.pipeline->VariableIndex("XeTextureLoadSource");
    // RunLoadPass binds by these two indices and writes a whole TextureLoadConstants, so a
    // pipeline lacking either variable, or with a smaller constant block, must not be kept.
    if (p.dest < 0 || p.source < 0 ||
        p.pipeline->InlineConstantsName() != "XeTextureLoadConstants" ||
        p.pipeline->InlineConstantsSize() < sizeof(TextureLoadConstants)) {
      CoreLog().error("[cindral] texture load pipeline {}: resources not found by name", info.name);
      continue;
    }
    // Stored only after the checks have passed, so a slot holds either a complete pipeline or
    // nothing.
    pipelines_[slot] = std::move(p);
  }
  return true;
}

void GuestTextures::BeginFrame(uint64_t frame_index) {
  // The frame that ends now is done once the submission after the current
  // one is: commands recorded and not yet submitted go there.
  if (const uint64_t ended = current_submission_index(); ended != 0) {
    // If frame 7 ends when 20 submissions have been made, the pair is (7, 21): the frame counts as
    // done once the device reports submission 21 complete.
    frames_in_flight_.emplace_back(ended, device_.SubmittedValue() + 1);
    // A device that stops completing work keeps the list short; a frame
    // dropped from it is only ever counted done by a later one.
    if (frames_in_flight_.size() > 256) frames_in_flight_.pop_front();
  }
  const uint64_t completed = device_.CompletedSubmission();
  // The pairs are in the order they were added, with submission values that do not fall, so the
  // loop can stop at the first one not yet complete. Several frames may finish at once; the newest
  // of them remains in completed_frame_.
  while (!frames_in_flight_.empty() && frames_in_flight_.front().second <= completed) {
    completed_frame_ = frames_in_flight_.front().first;
    frames_in_flight_.pop_front();
  }
  BeginFrame(frame_index, completed_frame_);
}

// Trimming is given the last frame the device has finished, so it can tell textures still in use
// by recorded work from older ones. The generation rises last: a view kept from the frame before
// may belong to a texture that was just trimmed, and has to be asked for again.
void GuestTextures::BeginFrame(uint64_t frame_index, uint64_t completed_frame_index) {
  TrimToMemoryLimits(completed_frame_index);
  BeginSubmission(frame_index);
  TextureCache::BeginFrame();
  ++binding_generation_;
}

// Compares each used fetch constant with the copy from the last request and invalidates only those
// that differ, so an unchanged slot keeps its binding from draw to draw.
void GuestTextures::RequestTextures(uint32_t used_fetch_constant_mask) {
  const auto& registers = register_file().values;
  // mask & (mask - 1) clears the lowest set bit, so the loop runs once per used slot: 0b1010
  // visits slot 1, then slot 3.
  for (uint32_t mask = used_fetch_constant_mask; mask; mask &= mask - 1) {
    const uint32_t slot = std::countr_zero(mask);
    // A fetch constant is six registers long, so slot 3 starts 18 registers after the first.
    const uint32_t* words = &registers[duv::graphics::reg::kShaderConstantFetch00 + 6 * slot];
    // The valid bit is needed besides the comparison: before the first request the copy holds
    // nothing from the guest, and a constant could happen to equal it.
    if ((fetch_copies_valid_ >> slot & 1) && std::equal(words, words + 6, fetch_copies_[slot])) {
      continue;
    }
    std::copy_n(words, 6, fetch_copies_[slot]);
    fetch_copies_valid_ |= 1u << slot;
    InvalidateBinding(slot);
  }
  // Raised only for the time of the base call. It is a count and not a flag, so a nested request
  // does not end the outer one's mark when it returns.
  ++guest_memory_.texture_request_depth;
  TextureCache::RequestTextures(used_fetch_constant_mask);
  --guest_memory_.texture_request_depth;
}

// Null has two meanings, told apart by `mismatch`: false when the slot has no usable texture, true
// when there is one but its dimension differs from what the shader declares. The second case lets
// the caller report a mismatched placeholder.
gfx::TextureView* GuestTextures::BoundTexture(uint32_t slot, uint32_t dimension_class,
                                              bool is_signed, bool& mismatch) {
  mismatch = false;
  if (!(valid_bindings_mask() >> (slot & 31) & 1)) return nullptr;
  const TextureBinding& b = binding(slot);
  if (!b.key.is_valid() || !b.texture) return nullptr;
  const uint32_t dimension = b.key.dimension();
  // Key dimension 2 is 3D and 3 is cube. Dimensions 0 and 1 both pass for the remaining class,
  // since CreateTexture makes a 2D array for either.
  const bool matches = dimension_class == static_cast<uint32_t>(Dimension::k3D) ? dimension == 2
                       : dimension_class == static_cast<uint32_t>(Dimension::kCube)
                           ? dimension == 3
                           : dimension <= 1;
  if (!matches) {
    mismatch = true;
    return nullptr;
  }
  auto* texture = static_cast<HostTexture*>(b.texture);
  // Marks the use on each successful lookup. A caller that keeps the view skips this, which is one
  // reason the generation has to rise every frame.
  texture->MarkAsUsed();
  // A format without a signed view falls back to the normal view, so a signed request still gets a
  // texture.
  if (is_signed && texture->signed_view) return texture->signed_view.get();
  return texture->view;
}

//-----------------------------------------------------------------------------
// The cache's host steps
//-----------------------------------------------------------------------------

const HostFormatRecord& GuestTextures::HostFormatFor(const TextureKey& key) const {
  // CreateTexture, RunLoadPass and HostSwizzleOf each call this for the same key and must get the
  // same record, or the data written would not fit the texture. The answer therefore depends only
  // on the key and on bc_supported_, which Initialize sets once.
  const HostFormatRecord& record = HostFormatOf(key.format());
  if (!record.block_compressed) return record;
  const FormatInfo& info = FormatInfo::Get(key.format());
  // A compressed host texture needs a top level made of whole blocks. With 4x4 blocks, 128x64
  // stays compressed, while 130x64 leaves 130 % 4 = 2 texels over and is decoded instead.
  if (!bc_supported_ || key.width() % info.block_width != 0 ||
      key.height() % info.block_height != 0) {
    return DecompressedHostFormatOf(key.format());
  }
  return record;
}

// The map has three bits per component, lowest first. 0x60A reads as 2, 1, 0, 3, that is Z, Y, X,
// W, and 0x688 as 0, 1, 2, 3, the identity.
uint32_t GuestTextures::HostSwizzleOf(const TextureKey& key) const {
  return HostFormatFor(key).channel_map;
}

uint32_t GuestTextures::MaxTextureSize(uint32_t dimension) const {
  return dimension == static_cast<uint32_t>(Dimension::k3D) ? 2048 : 16384;
}

uint32_t GuestTextures::MaxTextureDepth(uint32_t dimension) const {
  return dimension == static_cast<uint32_t>(Dimension::kCube) ? 6 : 2048;
}

// Views kept under the old generation may no longer be what a slot is bound to, so an update to
// any slot makes all of them stale.
void GuestTextures::CountBindingUpdate(uint32_t) {
  ++binding_generation_;
}

// Asks about resolves only when the base level is outdated, and `resolved_` may be null. The
// lookup goes by the address of the base page, so a resolve elsewhere in the texture's memory is
// not found by it. The cheap tests come before the lookup.
bool GuestTextures::HasResolvedCopy(Texture& texture, bool base_outdated, bool) {
  if (!base_outdated || !resolved_) return false;
  const uint32_t format = texture.key().format();
  return CanHoldResolve(format) && resolved_->NewestAt(texture.key().base_page() << 12);
}

std::unique_ptr<duv::graphics::TextureCache::Texture> GuestTextures::CreateTexture(
    const TextureKey& key) {
  // A texture the device could not make is not asked for again.
  if (failed_host_textures_.count(key)) return nullptr;
  const HostFormatRecord& record = HostFormatFor(key);
  // Such a key is not put in failed_host_textures_, so the counter goes up on each attempt and
  // counts requests, not distinct textures.
  if (record.host_format == F::UNKNOWN || record.load_shader == kNoLoadShader ||
      !has_pipeline(record.load_shader)) {
    ++stats.textures_not_created;
    return nullptr;
  }
  const uint32_t dimension = key.dimension();
  gfx::TextureDesc desc;
  desc.name = fmt::format("Cindral texture {} format {}", key.base_page() << 12, key.format());
  // Dimensions 0 and 1 both become 2D arrays, even with a single layer, which is why BoundTexture
  // treats them as one class.
  desc.type = dimension == 2   ? gfx::TextureType::Tex3D
              : dimension == 3 ? gfx::TextureType::Cube
                               : gfx::TextureType::Tex2DArray;
  desc.width = key.width();
  desc.height = key.height();
  desc.array_size_or_depth = dimension == 3 ? 6 : key.depth();
  desc.mip_levels = key.mip_max_level() + 1;
  // Only a typeless texture can be viewed both as UNORM and as SNORM, so formats with a signed
  // view are created that way; the rest keep their own format.
  desc.format = record.signed_view_format != F::UNKNOWN ? TypelessTwin(record.host_format)
                                                        : record.host_format;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
  desc.usage = gfx::Usage::Default;
  std::shared_ptr<gfx::Texture> host = device_.CreateTexture(desc);
  if (!host) {
    CoreLog().error("[cindral] could not create {} ({}x{}x{}, {} mips)", desc.name, desc.width,
                    desc.height, desc.array_size_or_depth, desc.mip_levels);
    // Remembering the key also keeps the error from being logged again for every draw that uses
    // the texture.
    failed_host_textures_.insert(key);
    return nullptr;
  }
  // Sums the mip chain of one layer. A 3D texture's depth halves with each level and so belongs
  // inside the sum; array layers and cube faces do not shrink and are multiplied in afterwards. A
  // 256x256 RGBA8 cube with two mips takes (262144 + 65536) * 6 = 1966080 bytes.
  uint64_t bytes = 0;
  for (uint32_t level = 0; level < desc.mip_levels; ++level) {
    bytes += gfx::MipLevelBytes(
        desc.format, std::max(1u, desc.width >> level), std::max(1u, desc.height >> level),
        desc.type == gfx::TextureType::Tex3D ? std::max(1u, desc.array_size_or_depth >> level) : 1);
  }
  if (desc.type != gfx::TextureType::Tex3D) bytes *= desc.array_size_or_depth;

  auto texture = std::make_unique<HostTexture>(*this, key);
  texture->texture = std::move(host);
  gfx::TextureViewDesc view_desc;
  view_desc.format = record.host_format;
  texture->view = texture->texture->GetDefaultView(gfx::ViewType::ShaderResource);
  if (desc.format != record.host_format) {
    // A typeless texture: its default view is typeless, so both views are made.
    texture->typed_view = texture->texture->CreateView(view_desc);
    view_desc.format = record.signed_view_format;
    texture->signed_view = texture->texture->CreateView(view_desc);
    texture->view = texture->typed_view.get();
  }
  // The same number goes to the texture and to the stats, as the destructor subtracts what the
  // texture holds. There is no early return after the HostTexture is made, so one that is
  // destroyed has been counted.
  texture->SetHostMemoryUsage(bytes);
  ++stats.textures_held;
  stats.bytes_held += bytes;
  return texture;
}

// Base and mips are hashed and judged apart, so a write to one does not reload the other. A part
// whose bytes hash the same as at its last good load is skipped: the guest may have touched the
// memory without changing it.
bool GuestTextures::LoadTextureData(Texture& base_texture, bool load_base, bool load_mips) {
  auto& texture = static_cast<HostTexture&>(base_texture);
  const auto& layout = texture.layout();
  const uint8_t* guest = guest_memory_.memory().physical_membase();
  auto hash_of = [&](uint32_t address, uint64_t length, uint64_t& hash) {
    // Checked in 64 bits, so an address near the top of the range cannot wrap around and pass.
    if (uint64_t{address} + length > duv::memory::kPhysicalSize) return false;
    // The widest vector unit the processor has; the same value as XXH3_64bits.
    hash = XXH3_64bits_dispatch(guest + address, length);
    return true;
  };
  uint64_t base_hash = 0, mips_hash = 0;
  bool base_needed = false, mips_needed = false;
  if (load_base) {
    if (!hash_of(texture.key().base_page() << 12, layout.base.level_end, base_hash)) return false;
    base_needed = !texture.base_hash_valid || base_hash != texture.base_hash;
  }
  if (load_mips) {
    if (!hash_of(texture.key().mip_page() << 12, layout.mips_size, mips_hash)) return false;
    mips_needed = !texture.mips_hash_valid || mips_hash != texture.mips_hash;
  }
  if (!base_needed && !mips_needed) {
    ++stats.loads_skipped;
    return true;
  }
  // The stored hashes are not touched on failure, so the next call still sees a difference and
  // tries again.
  if (!RunLoadPass(texture, base_needed, mips_needed)) return false;
  // A part the guest wrote during the load (its watch is on already) may
  // have reached the mirror after the hash: it is loaded again next time.
  const uint32_t rewritten = texture.outdated_mask();
  // Bit 0 of the mask stands for the base and bit 1 for the mips. When the bit is set the new hash
  // is stored but marked invalid, which forces a load even if the bytes hash the same next time.
  if (base_needed) {
    texture.base_hash = base_hash;
    texture.base_hash_valid = !(rewritten & 1);
  }
  if (mips_needed) {
    texture.mips_hash = mips_hash;
    texture.mips_hash_valid = !(rewritten & 2);
  }
  return true;
}

//-----------------------------------------------------------------------------
// The load pass
//-----------------------------------------------------------------------------

// The staging buffer the load shaders write, grown by doubling to hold
// `total` bytes.
bool GuestTextures::EnsureStaging(uint64_t total) {
  // The buffer is shared by all loads and never shrinks; each pass overwrites it from offset 0. A
  // need of 9 MiB with 4 MiB held doubles to 8 and then to 16 MiB.
  if (staging_ && staging_size_ >= total) return true;
  uint64_t size = std::max(staging_size_, uint64_t{kMinStagingSize});
  while (size < total)
    size *= 2;
  // The size is cleared along with the buffer, so if creation fails the next call finds an empty
  // state and starts again from the minimum.
  staging_.reset();
  staging_size_ = 0;
  gfx::BufferDesc desc;
  desc.name = "Cindral texture load";
  desc.size = size;
  desc.bind_flags = gfx::BIND_UNORDERED_ACCESS;
  desc.usage = gfx::Usage::Default;
  staging_ = device_.CreateBuffer(desc);
  if (!staging_) return false;
  staging_size_ = size;
  return true;
}

// Works in two stages. First each stored guest level is decoded by one dispatch per layer into its
// own region of the staging buffer; then each mip is copied out to the texture slice by slice. The
// stages use different level ranges, because the smallest mips can share one stored level, the
// packed tail.
bool GuestTextures::RunLoadPass(HostTexture& texture, bool load_base, bool load_mips) {
  const TextureKey& key = texture.key();
  const HostFormatRecord& record = HostFormatFor(key);
  const uint32_t slot = record.load_shader;
  if (!has_pipeline(slot) || !texture.texture) return false;
  Pipeline& pipeline = pipelines_[slot];
  const LoadShaderInfo& shader = kLoadShaders[slot];
  const auto& layout = texture.layout();
  const bool is_3d = key.dimension() == 2;
  // A 3D texture is one layer with many slices, anything else many layers of one slice. The loops
  // below run over both, and one of the two counts is 1.
  const uint32_t layers = is_3d ? 1 : layout.array_size;
  const uint32_t depth = is_3d ? key.depth() : 1;
  const uint32_t first = load_base ? 0 : 1;
  const uint32_t last = load_mips ? key.mip_max_level() : 0;
  // Base alone gives levels 0 to 0, mips alone 1 to the last. Mips asked of a texture that has
  // none give 1 to 0, which is no work and counts as success.
  if (last < first) return true;

  const FormatInfo& info = FormatInfo::Get(key.format());
  const uint32_t guest_bytes = std::max(1u, info.BytesPerBlock());
  // Sets the unit for host rows: a guest block when the texture stays compressed, a single texel
  // when it is decoded. row_blocks, rows and the offsets inside a packed tail are all counted in
  // this unit.
  const bool host_blocks_are_guest_blocks = record.block_compressed;
  const uint32_t host_bw = host_blocks_are_guest_blocks ? info.block_width : 1;
  const uint32_t host_bh = host_blocks_are_guest_blocks ? info.block_height : 1;
  const uint32_t n = shader.blocks_per_invocation_log2;
  // An invocation handles 1 << n guest blocks in a row, so a host row must have room for a whole
  // number of them. For DXT1 with n = 2, a width of 100 is 25 blocks, rounded to 28, when
  // compressed, and 112 texels, a multiple of 4 << 2 = 16, when decoded.
  const uint32_t row_align = host_blocks_are_guest_blocks ? 1u << n : info.block_width << n;
  const uint32_t hbpb = shader.host_bytes_per_block;
  const uint32_t packed = layout.packed_level;
  // The last level to decode; levels after the packed one lie inside it. With packed = 3 and last
  // = 6, levels 0 to 3 are decoded. With packed = 0 the base is a tail itself and the mips share a
  // second one, so at most levels 0 and 1 are decoded.
  const uint32_t last_record = packed == 0 ? std::min(last, 1u) : std::min(last, packed);

  struct LevelStaging {
    const duv::graphics::texture_util::GuestLevel* record = nullptr;
    uint32_t guest_offset = 0;
    uint32_t width = 0, height = 0, slices = 0;  // texels and slices
    uint32_t blocks_x = 0, blocks_y = 0;         // guest blocks
    uint32_t row_blocks = 0, rows = 0;           // host
    uint64_t level_bytes = 0, offset = 0;
  };
  LevelStaging levels[duv::graphics::texture_util::kMipRecords + 1];
  uint64_t total = 0;
  for (uint32_t level = first; level <= last_record; ++level) {
    LevelStaging& s = levels[level];
    // When packed is 0, level 1 stands for the tail of all the mips, whose record is mips[0].
    // Otherwise the level is its own index.
    const uint32_t index = packed == 0 ? 0 : level;
    s.record = level == 0 ? &layout.base : &layout.mips[index];
    // Within guest memory: the cache creates no texture that reaches past it.
    s.guest_offset = level == 0 ? 0 : static_cast<uint32_t>(layout.mip_offsets[index]);
    // A tail is decoded over its full stored extent, since it holds several mips side by side; the
    // size of its first mip alone would cut off the others.
    const bool tail = packed != duv::graphics::texture_util::kNoPackedLevel && index == packed;
    if (tail) {
      s.blocks_x = s.record->extent_x;
      s.blocks_y = s.record->extent_y;
      s.width = s.blocks_x * info.block_width;
      s.height = s.blocks_y * info.block_height;
      s.slices = s.record->extent_z;
    } else {
      s.width = std::max(1u, key.width() >> level);
      s.height = std::max(1u, key.height() >> level);
      s.slices = std::max(1u, depth >> level);
      s.blocks_x = DivideUp(s.width, info.block_width);
      s.blocks_y = DivideUp(s.height, info.block_height);
    }
    s.row_blocks = AlignUp(DivideUp(s.width, host_bw), row_align);
    s.rows = DivideUp(s.height, host_bh);
    s.level_bytes = uint64_t{hbpb} * s.row_blocks * s.rows * s.slices;
    // Regions follow each other without gaps, and within a level so do its layers. The copy stage
    // finds a layer at offset + layer * level_bytes.
    s.offset = total;
    total += s.level_bytes * layers;
  }
  if (total == 0) return true;
  // The shader constants carry host_offset in 32 bits, so a larger total could not be addressed.
  if (total > 0xFFFFFFFFu) return false;

  if (!EnsureStaging(total)) return false;

  gfx::Buffer* mirror = guest_memory_.buffer();
  if (!mirror) return false;
  const uint32_t alignment = std::max(16u, shader.source_alignment);
  struct View {
    uint32_t address, size;
  };
  // The length is rounded up to the alignment, and an empty one to a single unit, as a bound range
  // must not be empty. The rounded end is what must fit in guest memory, so a range that ends
  // close to the top can be refused here even though hashing it passed.
  auto make_view = [&](uint32_t address, uint64_t length, View& view) {
    const uint64_t size = AlignUp(std::max(length, uint64_t{1}), uint64_t{alignment});
    if (uint64_t{address} + size > duv::memory::kPhysicalSize) return false;
    view = {address, static_cast<uint32_t>(size)};
    return true;
  };
  View base_view{}, mips_view{};
  // Only the ranges that will be read are checked: the base when the loop starts at 0, the mips
  // when it goes past 0. A base-only load thus does not fail over its mip address.
  if (first == 0 && !make_view(key.base_page() << 12, layout.base.level_end, base_view)) {
    return false;
  }
  if (last > 0 && !make_view(key.mip_page() << 12, layout.mips_size, mips_view)) return false;

  // The failure returns all lie above this line, so a refused load leaves no commands in the
  // context.
  guest_memory_.PrepareForDraws(context_);
  context_.SetPipeline(*pipeline.pipeline);
  // Set on every pass, because EnsureStaging may have replaced the buffer since the last one.
  pipeline.binding->Set(pipeline.dest, staging_.get());
  // Bit 0 is tiled, bit 1 is 3D, and the endianness starts at bit 2. A tiled 2D texture with
  // endianness 2 gives 0x90 | 1 | 8 = 0x99.
  const uint32_t flags = 0x90 | (key.tiled() ? 1u : 0u) | (is_3d ? 2u : 0u) | key.endianness() << 2;
  for (uint32_t level = first; level <= last_record; ++level) {
    const LevelStaging& s = levels[level];
    const View& view = level == 0 ? base_view : mips_view;
    // Guest offsets in the constants count from the start of this range, so the base and the mips,
    // which have separate addresses, each need their own.
    pipeline.binding->SetRange(pipeline.source, mirror, view.address, view.size);
    TextureLoadConstants c{};
    c.flags = flags;
    c.guest_offset = s.guest_offset;
    // The pitch is in blocks for tiled data and in bytes for linear data. A row pitch of 1024 with
    // 8-byte blocks is passed as 128 when tiled and as 1024 when linear.
    c.guest_pitch = key.tiled() ? s.record->row_pitch / guest_bytes : s.record->row_pitch;
    c.guest_slice_height = s.record->height_rows;
    c.size_x = s.blocks_x;
    c.size_y = s.blocks_y;
    c.size_z = s.slices;
    c.host_offset = static_cast<uint32_t>(s.offset);
    c.host_pitch = s.row_blocks * hbpb;
    c.height_texels = s.rows * host_bh;
    // A group spans 4 << n blocks across and 32 rows down. With n = 2, 100 by 100 blocks take 7 by
    // 4 groups; the last ones run past the edge, which the aligned row length allows for in x.
    const uint32_t groups_x = DivideUp(s.blocks_x, 4u << n);
    const uint32_t groups_y = DivideUp(s.blocks_y, 32);
    for (uint32_t layer = 0; layer < layers; ++layer) {
      context_.SetInlineConstants(gfx::SHADER_TYPE_COMPUTE, 0, sizeof(c), &c);
      context_.CommitResources(*pipeline.binding);
      context_.Dispatch(groups_x, groups_y, s.slices);
      // Moves both offsets to the next layer: guest layers are slice_size apart, staging layers
      // level_bytes apart. The constants are sent anew in each round for this reason.
      c.guest_offset += static_cast<uint32_t>(s.record->slice_size);
      c.host_offset += static_cast<uint32_t>(s.level_bytes);
    }
  }

  for (uint32_t level = first; level <= last; ++level) {
    const bool in_tail = packed != duv::graphics::texture_util::kNoPackedLevel && level >= packed;
    // Picks the decoded level a mip is in. With packed = 3, mips 3 to 6 all read level 3; with
    // packed = 0, mip 0 reads level 0 and the later ones read level 1.
    const uint32_t source = in_tail ? (packed == 0 ? std::min(level, 1u) : packed) : level;
    const LevelStaging& s = levels[source];
    const uint64_t row_stride = uint64_t{s.row_blocks} * hbpb;
    const uint64_t depth_stride = row_stride * s.rows;
    uint64_t inner = 0;
    if (in_tail) {
      uint32_t x = 0, y = 0, z = 0;
      duv::graphics::texture_util::PackedMipOffset(key.width(), key.height(), depth, key.format(),
                                                   level, x, y, z);
      // The tail position is in guest blocks. Decoded staging data is laid out in texels, so x and
      // y are scaled; z counts slices either way.
      if (!host_blocks_are_guest_blocks) {
        x *= info.block_width;
        y *= info.block_height;
      }
      // Whole slices, then rows, then units along the row. With 8-byte blocks, row_blocks = 16 and
      // a mip at x = 4, y = 4, z = 0, this gives 8 * (4 * 16 + 4) = 544 bytes.
      inner = uint64_t{hbpb} * ((uint64_t{z} * s.rows + y) * s.row_blocks + x);
    }
    gfx::Box box;
    // The box has the mip's own size, not the tail's, so neighbours in the tail are left out. The
    // strides still describe the full staging row and slice.
    box.max_x = std::max(1u, key.width() >> level);
    box.max_y = std::max(1u, key.height() >> level);
    const uint32_t slices = std::max(1u, depth >> level);
    for (uint32_t layer = 0; layer < layers; ++layer) {
      for (uint32_t m = 0; m < slices; ++m) {
        box.min_z = m;
        box.max_z = m + 1;
        const uint64_t offset = s.offset + layer * s.level_bytes + m * depth_stride + inner;
        context_.CopyBufferToTexture(*staging_, offset, row_stride, depth_stride, *texture.texture,
                                     level, layer, box);
      }
    }
  }
  // Counts staging bytes, which for decoded formats differ from the guest bytes read.
  ++stats.loads;
  stats.bytes_loaded += total;
  return true;
}

}  // namespace cindral
