// The interlocked render-target path drawn on the test device.  The device
// has no fragment shader interlock, so the translated pixel shader runs with
// only the interlock's begin and end (and their capability, extension and
// execution mode) taken out.  No two primitives of a draw share a sample,
// and every pixel shader invocation reads and writes only the words of its
// own samples, so the result is the one the interlock would give.  The
// guest's render-target memory is read back whole and compared word by
// word with a CPU model written from the guest's layout and rules: the
// sample order, the tile layout of colour and depth, the per-sample depth
// with polygon offset and slopes in both depth formats, the stencil
// functions and operations with their masks, kills, and colour packing.
#include <gtest/gtest.h>

#include <glslang/SPIRV/spirv.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "duv/graphics/xenos_conversions.h"
#include "gpu_harness.h"
#include "microcode_assembler.h"
#include "translator_test_util.h"

namespace duv::graphics {
namespace {

using namespace ucode_asm;
using Translator = SpirvShaderTranslator;
using Vec4 = std::array<float, 4>;

constexpr uint32_t kFlagWNotReciprocal = 1u << 10;
constexpr uint32_t kAlphaAlways = 7u << 16;
constexpr uint32_t kDepthFloat24 = 1u << 15;
constexpr uint32_t kDepthStencilOn = 1u << 23;
constexpr uint32_t kDepthLess = 1u << 24;
constexpr uint32_t kDepthEqual = 1u << 25;
constexpr uint32_t kDepthGreater = 1u << 26;
constexpr uint32_t kDepthWrite = 1u << 27;
constexpr uint32_t kStencilTest = 1u << 28;
constexpr uint32_t kEarlyWrite = 1u << 29;
constexpr uint32_t kDepthAlways = kDepthLess | kDepthEqual | kDepthGreater;

//-----------------------------------------------------------------------------
// The module without the interlock
//-----------------------------------------------------------------------------

// The words of `words` without the fragment shader interlock's instructions,
// capabilities, extension and execution modes; `begins` and `ends` count
// the removed begin and end instructions.
std::vector<uint32_t> WithoutInterlock(const std::vector<uint32_t>& words, int* begins, int* ends) {
  std::vector<uint32_t> out(words.begin(), words.begin() + 5);
  *begins = *ends = 0;
  for (size_t at = 5; at < words.size();) {
    uint32_t count = words[at] >> 16, opcode = words[at] & 0xFFFF;
    if (count == 0 || at + count > words.size()) return {};
    bool drop = false;
    switch (opcode) {
      case spv::OpCapability: {
        uint32_t c = words[at + 1];
        drop = c == spv::CapabilityFragmentShaderPixelInterlockEXT ||
               c == spv::CapabilityFragmentShaderSampleInterlockEXT ||
               c == spv::CapabilityFragmentShaderShadingRateInterlockEXT;
        break;
      }
      case spv::OpExtension: {
        const char* name = reinterpret_cast<const char*>(&words[at + 1]);
        drop = std::string(name, strnlen(name, (count - 1) * 4)) ==
               "SPV_EXT_fragment_shader_interlock";
        break;
      }
      case spv::OpExecutionMode: {
        uint32_t m = words[at + 2];
        drop = m >= spv::ExecutionModePixelInterlockOrderedEXT &&
               m <= spv::ExecutionModeShadingRateInterlockUnorderedEXT;
        break;
      }
      case spv::OpBeginInvocationInterlockEXT:
        drop = true;
        ++*begins;
        break;
      case spv::OpEndInvocationInterlockEXT:
        drop = true;
        ++*ends;
        break;
      default:
        break;
    }
    if (!drop) out.insert(out.end(), words.begin() + at, words.begin() + at + count);
    at += count;
  }
  return out;
}

//-----------------------------------------------------------------------------
// Guest programs
//-----------------------------------------------------------------------------

AluSource Relative(AluSource source) {
  source.relative = true;
  return source;
}

// a0 = maxa(r0.x); oPos = c[a0]: vertex i takes constant i.
std::vector<uint32_t> VertexProgram() {
  Program program;
  program.ExecEnd({Alu({.vector_opcode = 29,
                        .vector_dest = 1,
                        .vector_mask = 0,
                        .sources = {R(0, "xxxx"), R(0, "xxxx"), R(0)}}),
                   Alu({.vector_dest = 62,
                        .vector_mask = 0xF,
                        .is_export = true,
                        .constant_relative_a0 = true,
                        .sources = {Relative(C(0)), Relative(C(0)), R(0)}})});
  return program.Build();
}

constexpr uint32_t kVectorMad = 11;
constexpr uint32_t kVectorKillGe = 26;

// oC0 = r0.xyzx * c0 + c1, with the pixel position (x, y, 0, 0) in r0:
// every pixel gets a colour of its own, (x / 256, y / 128, 1/2, x / 128).
Instruction PositionColour() {
  return Alu({.vector_opcode = kVectorMad,
              .vector_dest = 0,
              .vector_mask = 0xF,
              .is_export = true,
              .sources = {R(0, "xyzx"), C(0), C(1)}});
}

enum class PixelShape {
  kColour,       // early form: the colour of the position
  kKill,         // early form with a kill of the pixels at x >= c2.x
  kDepthOnly,    // early form without colour targets
  kWritesDepth,  // late form: depth c3.x and the colour of the position
};

std::vector<uint32_t> PixelProgram(PixelShape shape) {
  Program program;
  switch (shape) {
    case PixelShape::kColour:
      program.ExecEnd({PositionColour()});
      break;
    case PixelShape::kKill:
      program.ExecEnd({Alu({.vector_opcode = kVectorKillGe,
                            .vector_dest = 1,
                            .vector_mask = 0,
                            .sources = {R(0), C(2), R(0)}}),
                       PositionColour()});
      break;
    case PixelShape::kDepthOnly:
      program.ExecEnd({Alu({.vector_dest = 1, .vector_mask = 0xF, .sources = {C(0), C(0), R(0)}})});
      break;
    case PixelShape::kWritesDepth:
      program.ExecEnd({Alu({.vector_dest = kExportDepth,
                            .vector_mask = 1,
                            .is_export = true,
                            .sources = {C(3), C(3), R(0)}}),
                       PositionColour()});
      break;
  }
  return program.Build();
}

//-----------------------------------------------------------------------------
// The draw's state and the CPU model
//-----------------------------------------------------------------------------

// An axis-aligned rectangle in host framebuffer coordinates, drawn as two
// triangles, with the depth plane z = z0 + dzdx * x + dzdy * y.
struct Rect {
  float x0, y0, x1, y1;
  float z0 = 0.5f, dzdx = 0.0f, dzdy = 0.0f;
  bool front = true;
};

struct EdramCase {
  std::string name;
  PixelShape shape = PixelShape::kColour;
  uint32_t width = 128, height = 64;
  uint32_t scale_x = 1, scale_y = 1;
  uint32_t samples_log2 = 0;
  bool two_sample_rasterization = true;
  uint32_t pitch_tiles = 2;  // tiles from one row of tiles to the next (32-bit formats)
  uint32_t depth_base_tiles = 0;
  uint32_t color_base_tiles = 64;
  uint32_t color_format = 96;  // format and flags of colour target 0
  uint32_t depth_flags = kDepthStencilOn | kDepthAlways | kDepthWrite;
  float offset_scale[2] = {0.0f, 0.0f};  // front, back
  float offset[2] = {0.0f, 0.0f};
  uint32_t stencil[2][2] = {{0, 0}, {0, 0}};  // front, back: (x, y)
  float kill_x = 1e30f;
  float shader_depth = 0.0f;
  // Each inner list is drawn in a render pass of its own, in order.
  std::vector<std::vector<Rect>> ranges;
  // The memory before the draw: a word pattern from this seed.
  uint32_t seed = 1;
  // Colour target 0's keep masks and blend state (0x00010001: none; the
  // clamp range is [0, 1]); the alpha test (0 off, 1 less, 6 greater or
  // equal) against `alpha_reference`.
  uint32_t keep[2] = {0, 0};
  uint32_t blend = 0x00010001;
  uint32_t alpha_test = 0;
  float alpha_reference = 0.5f;
  // Alpha to coverage: four 2-bit dither offsets, 0 for off.
  uint32_t alpha_to_mask = 0;
  // The modules' SPIR-V version (below 1.3 the memory is a Uniform block).
  uint32_t spirv_version = 0x00010500;
};

// The guest samples that alpha to coverage keeps: sample s of n is covered
// when alpha >= offset(s) - d x step(n), d the pixel's dither offset.
uint32_t AlphaToCoverage(const EdramCase& c, uint32_t px, uint32_t py, float alpha) {
  if (!c.alpha_to_mask) return 0xF;
  uint32_t d = (c.alpha_to_mask >> (2 * ((py & 1) * 2 + (px & 1)))) & 3;
  static constexpr float kOne[1] = {1.0f}, kTwo[2] = {0.5f, 1.0f},
                         kFour[4] = {0.75f, 0.25f, 0.5f, 1.0f};
  const float* offsets = c.samples_log2 == 0 ? kOne : c.samples_log2 == 1 ? kTwo : kFour;
  float step = c.samples_log2 == 0 ? 0.25f : c.samples_log2 == 1 ? 0.125f : 0.0625f;
  uint32_t mask = 0;
  for (uint32_t s = 0; s < (1u << c.samples_log2); ++s) {
    if (alpha >= offsets[s] - float(d) * step) mask |= 1u << s;
  }
  return mask;
}

uint32_t HostSamples(const EdramCase& c) {
  if (c.samples_log2 == 0) return 1;
  if (c.samples_log2 == 1 && c.two_sample_rasterization) return 2;
  return 4;
}

// Host sample positions inside a pixel (the standard ones).
std::vector<std::array<float, 2>> HostSamplePositions(uint32_t count) {
  if (count == 1) return {{0.5f, 0.5f}};
  if (count == 2) return {{0.75f, 0.75f}, {0.25f, 0.25f}};
  return {{0.375f, 0.125f}, {0.875f, 0.375f}, {0.125f, 0.625f}, {0.625f, 0.875f}};
}

// The host sample that each guest sample is, by the guest's sample order.
std::vector<uint32_t> GuestToHost(const EdramCase& c) {
  if (c.samples_log2 == 0) return {0};
  if (c.samples_log2 == 1)
    return c.two_sample_rasterization ? std::vector<uint32_t>{1, 0} : std::vector<uint32_t>{0, 2};
  return {0, 2, 1, 3};
}

// Offsets of the guest samples from the pixel centre for the depth.
std::array<float, 2> DepthOffset(const EdramCase& c, uint32_t s) {
  if (c.samples_log2 == 0) return {0.0f, 0.0f};
  if (c.samples_log2 == 1) {
    if (c.two_sample_rasterization)
      return s ? std::array{0.25f, 0.25f} : std::array{-0.25f, -0.25f};
    return s ? std::array{0.125f, 0.375f} : std::array{-0.125f, -0.375f};
  }
  static constexpr std::array<float, 2> kFour[4] = {
      {-0.125f, -0.375f}, {-0.375f, 0.125f}, {0.375f, -0.125f}, {0.125f, 0.375f}};
  return kFour[s];
}

// Where a sample's words are, from the memory's layout: tiles of 80 x 16
// samples (times the scales) in rows `pitch` words apart, a 32-bit sample
// one word and a 64-bit one two (40 samples to a tile row); the pixel's
// samples 0 and 1 down its first column, 2 and 3 down the second; depth
// with the two halves of each tile exchanged.
struct Layout {
  uint32_t width, height, half, tile, size, pitch;
  uint32_t samples_log2;

  explicit Layout(const EdramCase& c)
      : width(80 * c.scale_x),
        height(16 * c.scale_y),
        half(40 * c.scale_x),
        tile(80 * c.scale_x * 16 * c.scale_y),
        size(2048 * tile),
        pitch(c.pitch_tiles * tile),
        samples_log2(c.samples_log2) {}

  std::array<uint32_t, 2> SampleCoordinates(uint32_t px, uint32_t py, uint32_t s) const {
    uint32_t columns = samples_log2 >= 2 ? 2 : 1, rows = samples_log2 >= 1 ? 2 : 1;
    return {px * columns + (s >= 2 ? 1 : 0), py * rows + (s & 1)};
  }
  uint32_t Depth(uint32_t base, uint32_t px, uint32_t py, uint32_t s) const {
    auto [x, y] = SampleCoordinates(px, py, s);
    uint32_t in_tile = (x % width + half) % width;
    return (base + (y / height) * pitch + (x / width) * tile + (y % height) * width + in_tile) %
           size;
  }
  uint32_t Colour(uint32_t base, bool wide, uint32_t px, uint32_t py, uint32_t s) const {
    auto [x, y] = SampleCoordinates(px, py, s);
    uint64_t word = wide ? uint64_t{y / height} * pitch * 2 + uint64_t{x / half} * tile +
                               (y % height) * width + (x % half) * 2
                         : uint64_t{y / height} * pitch + uint64_t{x / width} * tile +
                               (y % height) * width + x % width;
    return uint32_t((base + word) % size);
  }
};

// Colour packing of the formats the cases use.
uint32_t Unorm(float v, float scale) {
  v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  return uint32_t(v * scale + 0.5f);
}
uint32_t Fixed16(float v) {
  v = std::isnan(v) ? 0.0f : std::clamp(v, -32.0f, 32.0f);
  float scaled = v * (32767.0f / 32.0f);
  return uint32_t(int32_t(scaled + (scaled < 0.0f ? -0.5f : 0.5f))) & 0xFFFF;
}
std::array<uint32_t, 2> Pack(uint32_t format, const Vec4& c) {
  switch (format) {
    case 96:
      return {Unorm(c[0], 255) | Unorm(c[1], 255) << 8 | Unorm(c[2], 255) << 16 |
                  Unorm(c[3], 255) << 24,
              0};
    case 98:
      return {Unorm(c[0], 1023) | Unorm(c[1], 1023) << 10 | Unorm(c[2], 1023) << 20 |
                  Unorm(c[3], 3) << 30,
              0};
    case 117:
      return {Fixed16(c[0]) | Fixed16(c[1]) << 16, Fixed16(c[2]) | Fixed16(c[3]) << 16};
    default:  // 32-bit float
      return {std::bit_cast<uint32_t>(c[0]), 0};
  }
}

Vec4 Unpack8888(uint32_t word) {
  Vec4 c;
  for (int i = 0; i < 4; ++i)
    c[i] = float((word >> (8 * i)) & 255) * (1.0f / 255);
  return c;
}

float Clamped(float v) {
  return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// One blend factor's term, by the factor table; clamped to [0, 1] (the
// k_8_8_8_8 target clamps colour and alpha).
float Term(uint32_t factor, float value, float source, float source_alpha, float destination,
           float destination_alpha) {
  float product;
  switch (factor) {
    case 0:
      return 0.0f;
    case 4:
      product = value * source;
      break;
    case 5:
      product = value * (1.0f - source);
      break;
    case 6:
      product = value * source_alpha;
      break;
    case 7:
      product = value * (1.0f - source_alpha);
      break;
    case 8:
      product = value * destination;
      break;
    case 9:
      product = value * (1.0f - destination);
      break;
    case 10:
      product = value * destination_alpha;
      break;
    case 11:
      product = value * (1.0f - destination_alpha);
      break;
    default:  // one (the cases use no constant)
      product = value;
      break;
  }
  return Clamped(product);
}

float BlendPart(uint32_t operation, uint32_t source_factor, uint32_t destination_factor, float s,
                float d, float sa, float da, bool alpha) {
  if (operation == 2) return std::min(s, d);
  if (operation == 3) return std::max(s, d);
  float st = Term(source_factor, s, alpha ? sa : s, sa, alpha ? da : d, da);
  float dt = Term(destination_factor, d, alpha ? sa : s, sa, alpha ? da : d, da);
  if (operation == 1) return st - dt;
  if (operation == 4) return dt - st;
  return st + dt;
}

// The blend of a k_8_8_8_8 target by the state word: colour factors in bits
// 0-4 and 8-12 with the operation in 5-7, alpha likewise 16 bits up.
Vec4 Blend(const EdramCase& c, const Vec4& source, const Vec4& destination) {
  Vec4 s;
  for (int i = 0; i < 4; ++i)
    s[i] = Clamped(source[i]);
  uint32_t w = c.blend;
  Vec4 out;
  for (int i = 0; i < 3; ++i) {
    out[i] = BlendPart((w >> 5) & 7, w & 31, (w >> 8) & 31, s[i], destination[i], s[3],
                       destination[3], false);
  }
  out[3] = BlendPart((w >> 21) & 7, (w >> 16) & 31, (w >> 24) & 31, s[3], destination[3], s[3],
                     destination[3], true);
  return out;
}

uint32_t StencilOperation(uint32_t code, uint32_t word, uint32_t reference) {
  switch (code) {
    case 1:
      return 0;
    case 2:
      return reference;
    case 3:
      return std::min(word & 255, 254u) + 1;
    case 4:
      return std::max(word & 255, 1u) - 1;
    case 5:
      return ~word;
    case 6:
      return word + 1;
    case 7:
      return word - 1;
    default:
      return word;
  }
}

bool Covers(const Rect& r, float x, float y) {
  return x > r.x0 && x < r.x1 && y > r.y0 && y < r.y1;
}

// The memory after the case's draw, by the guest's rules.
void Model(const EdramCase& c, std::vector<uint32_t>& edram) {
  Layout layout(c);
  uint32_t depth_base = c.depth_base_tiles * layout.tile;
  uint32_t colour_base = c.color_base_tiles * layout.tile;
  bool wide = (c.color_format & 0x10) != 0;
  uint32_t host_count = HostSamples(c);
  auto positions = HostSamplePositions(host_count);
  std::vector<uint32_t> guest_to_host = GuestToHost(c);
  uint32_t guest_count = uint32_t(guest_to_host.size());
  bool writes_colour = c.shape != PixelShape::kDepthOnly;
  bool writes_depth = c.shape == PixelShape::kWritesDepth;
  uint32_t f = c.depth_flags;
  for (const auto& range : c.ranges) {
    for (const Rect& r : range) {
      int face = r.front ? 0 : 1;
      for (uint32_t py = 0; py < c.height; ++py) {
        for (uint32_t px = 0; px < c.width; ++px) {
          uint32_t coverage = 0;
          for (uint32_t s = 0; s < guest_count; ++s) {
            auto [sx, sy] = positions[guest_to_host[s]];
            if (Covers(r, float(px) + sx, float(py) + sy)) coverage |= 1u << s;
          }
          if (!coverage) continue;
          // The pixel position of the generated values, in guest pixels.
          float gx = float(px) * (c.scale_x > 1 ? 1.0f / float(c.scale_x) : 1.0f);
          float gy = float(py) * (c.scale_y > 1 ? 1.0f / float(c.scale_y) : 1.0f);
          if (c.shape == PixelShape::kKill && gx >= c.kill_x) continue;
          // The alpha test (functions less and greater or equal) on alpha
          // x / 128: a failing pixel keeps no sample.
          float alpha = gx * (1.0f / 128.0f) + 0.0f;
          if (c.alpha_test == 1 && !(alpha < c.alpha_reference)) continue;
          if (c.alpha_test == 6 && !(alpha >= c.alpha_reference)) continue;
          // Samples that alpha to coverage drops write neither depth nor
          // colour.
          coverage &= AlphaToCoverage(c, px, py, alpha);
          if (!coverage) continue;
          if (f & kDepthStencilOn) {
            float z, slope_x, slope_y;
            if (writes_depth) {
              z = std::clamp(c.shader_depth, 0.0f, 1.0f);
              slope_x = slope_y = 0.0f;
            } else {
              z = r.z0 + r.dzdx * (float(px) + 0.5f) + r.dzdy * (float(py) + 0.5f);
              slope_x = r.dzdx;
              slope_y = r.dzdy;
              float slope = std::max(std::fabs(slope_x), std::fabs(slope_y));
              z = z + (slope * c.offset_scale[face] + c.offset[face]);
            }
            uint32_t sx = c.stencil[face][0], sy = c.stencil[face][1];
            uint32_t reference = sx & 255, read_mask = (sx >> 8) & 255,
                     write_mask = (sx >> 16) & 255;
            for (uint32_t s = 0; s < guest_count; ++s) {
              if (!(coverage & (1u << s))) continue;
              uint32_t address = layout.Depth(depth_base, px, py, s);
              uint32_t old = edram[address];
              float zs = z;
              if (!writes_depth) {
                auto [dx, dy] = DepthOffset(c, s);
                zs = zs + (dx * slope_x + dy * slope_y);
              }
              zs = std::isnan(zs) ? 0.0f : std::clamp(zs, 0.0f, 1.0f);
              uint32_t d = (f & kDepthFloat24) ? Float32To20e4(zs, true)
                                               : uint32_t(std::nearbyint(zs * 16777215.0f));
              uint32_t stored = old >> 8;
              bool depth_pass = ((f & kDepthLess) && d < stored) ||
                                ((f & kDepthEqual) && d == stored) ||
                                ((f & kDepthGreater) && d > stored);
              bool stencil_pass = true;
              uint32_t w = old;
              if (f & kStencilTest) {
                uint32_t so = old & read_mask, rm = reference & read_mask;
                stencil_pass =
                    ((sy & 1) && rm < so) || ((sy & 2) && rm == so) || ((sy & 4) && rm > so);
                uint32_t shift = stencil_pass ? (depth_pass ? 6 : 9) : 3;
                uint32_t v = StencilOperation((sy >> shift) & 7, old, reference);
                w = (v & write_mask) | (old & ~write_mask);
              }
              bool pass = depth_pass && stencil_pass;
              if (!pass) coverage &= ~(1u << s);
              edram[address] = (pass && (f & kDepthWrite)) ? (w & 0xFF) | (d << 8) : w;
            }
          }
          if (!writes_colour) continue;
          Vec4 colour = {gx * (1.0f / 256.0f) + 0.0f, gy * (1.0f / 128.0f) + 0.0f, 0.5f,
                         gx * (1.0f / 128.0f) + 0.0f};
          if (c.keep[0] == 0xFFFFFFFF && c.keep[1] == 0xFFFFFFFF) continue;
          for (uint32_t s = 0; s < guest_count; ++s) {
            if (!(coverage & (1u << s))) continue;
            uint32_t address = layout.Colour(colour_base, wide, px, py, s);
            uint32_t second = (address + 1) % layout.size;
            Vec4 result = colour;
            if (c.blend != 0x00010001) {
              Vec4 destination = Unpack8888(edram[address]);
              result = Blend(c, colour, destination);
            }
            std::array<uint32_t, 2> packed = Pack(c.color_format, result);
            edram[address] = (packed[0] & ~c.keep[0]) | (edram[address] & c.keep[0]);
            if (wide) edram[second] = (packed[1] & ~c.keep[1]) | (edram[second] & c.keep[1]);
          }
        }
      }
    }
  }
}

void PutFloat(std::vector<uint8_t>& bytes, uint32_t offset, float value) {
  std::memcpy(bytes.data() + offset, &value, 4);
}
void PutUint(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, 4);
}

std::vector<uint8_t> SystemConstants(const EdramCase& c) {
  Layout layout(c);
  std::vector<uint8_t> bytes(544, 0);
  uint32_t alpha_function = c.alpha_test ? c.alpha_test << 16 : kAlphaAlways;
  PutUint(bytes, 0, kFlagWNotReciprocal | alpha_function | c.samples_log2 << 13 | c.depth_flags);
  PutFloat(bytes, 272, c.alpha_reference);
  PutUint(bytes, 276, c.alpha_to_mask);
  PutUint(bytes, 12, 0xFFFFFFFF);  // no line-loop closing index
  PutUint(bytes, 500, 0xFFFFFF);   // vertex_index_max
  for (uint32_t i = 0; i < 3; ++i)
    PutFloat(bytes, 124 + 4 * i, 1.0f);  // ndc_scale
  PutUint(bytes, 280, layout.pitch);
  PutUint(bytes, 284, c.depth_base_tiles * layout.tile);
  for (uint32_t n = 0; n < 4; ++n)
    PutFloat(bytes, 288 + 4 * n, 1.0f);  // colour exponent bias
  PutFloat(bytes, 304, c.offset_scale[0]);
  PutFloat(bytes, 308, c.offset_scale[1]);
  PutFloat(bytes, 312, c.offset[0]);
  PutFloat(bytes, 316, c.offset[1]);
  PutUint(bytes, 320, c.stencil[0][0]);
  PutUint(bytes, 324, c.stencil[0][1]);
  PutUint(bytes, 328, c.stencil[1][0]);
  PutUint(bytes, 332, c.stencil[1][1]);
  PutUint(bytes, 336, c.color_base_tiles * layout.tile);
  PutUint(bytes, 352, c.color_format);
  PutUint(bytes, 368, c.blend);
  for (uint32_t n = 1; n < 4; ++n)
    PutUint(bytes, 368 + 4 * n, 0x00010001);
  PutUint(bytes, 384, c.keep[0]);
  PutUint(bytes, 388, c.keep[1]);
  PutFloat(bytes, 424, 1.0f);  // colour and alpha clamp ranges [0, 1]
  PutFloat(bytes, 428, 1.0f);
  return bytes;
}

std::vector<float> PackConstants(const Shader& shader, const std::map<uint32_t, Vec4>& constants) {
  std::vector<float> packed;
  const ShaderConstantUsage& usage = shader.constant_usage();
  for (uint32_t i = 0; i < 256; ++i) {
    bool used =
        shader.uses_dynamic_float_addressing() || (usage.float_bitmap[i >> 6] >> (i & 63) & 1);
    if (!used) continue;
    auto it = constants.find(i);
    Vec4 value = it == constants.end() ? Vec4{0, 0, 0, 0} : it->second;
    packed.insert(packed.end(), value.begin(), value.end());
  }
  return packed;
}

// Vulkan's signed area of a triangle in framebuffer coordinates: positive
// is counter-clockwise, the front face of the harness's pipeline.
float Area(const std::array<float, 2>& a, const std::array<float, 2>& b,
           const std::array<float, 2>& c) {
  return -0.5f *
         ((a[0] * b[1] - b[0] * a[1]) + (b[0] * c[1] - c[0] * b[1]) + (c[0] * a[1] - a[0] * c[1]));
}

std::string Hex(uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

class EdramOnDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    harness_ = test::GpuHarness::Create(&error).release();
    if (!harness_) setup_error_ = error;
  }
  static void TearDownTestSuite() {
    delete harness_;
    harness_ = nullptr;
  }

  // Draws the passes one after the other over one memory, which starts as
  // a word pattern from the first pass's seed, and compares the memory
  // after the last with the model's.
  void Run(const std::vector<EdramCase>& passes) {
    ASSERT_NE(harness_, nullptr) << setup_error_;
    ASSERT_TRUE(harness_->standard_sample_locations()) << "the model assumes the standard samples";
    size_t messages_before = harness_->messages().size();
    const EdramCase& first = passes.front();
    std::vector<uint32_t> memory(Layout(first).size);
    std::mt19937 random(first.seed);
    for (uint32_t& word : memory)
      word = random();
    std::vector<uint32_t> expected = memory;
    for (const EdramCase& c : passes) {
      Model(c, expected);
      DrawPass(c, memory);
      if (HasFatalFailure()) return;
    }
    int shown = 0;
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (memory[i] == expected[i]) continue;
      ++differing;
      if (shown++ < 8) {
        ADD_FAILURE() << first.name << ": word " << i << " is " << Hex(memory[i]) << ", expected "
                      << Hex(expected[i]);
      }
    }
    EXPECT_EQ(differing, 0u) << first.name;
    for (size_t i = messages_before; i < harness_->messages().size(); ++i)
      ADD_FAILURE() << first.name << ": " << harness_->messages()[i];
  }
  void Run(const EdramCase& c) { Run(std::vector<EdramCase>{c}); }

  void DrawPass(const EdramCase& c, std::vector<uint32_t>& memory) {
    Translator::Features features(false);
    features.spirv_version_word = c.spirv_version;
    features.storage_buffer_range_limit = 0xFFFFFFFF;
    features.host_32bit_indices = true;
    features.preserve_float_specials = true;
    Translator translator(features);
    translator.interlocked_render_target_emulation = true;
    translator.two_sample_rasterization = c.two_sample_rasterization;
    translator.target_scale_x = c.scale_x;
    translator.target_scale_y = c.scale_y;
    translator.target_scale_float_x = float(c.scale_x);
    translator.target_scale_float_y = float(c.scale_y);
    auto vertex = test::AnalyzedShader(ShaderType::kVertex, VertexProgram());
    auto pixel = test::AnalyzedShader(ShaderType::kPixel, PixelProgram(c.shape));
    uint64_t vertex_modification =
        translator.DefaultVertexShaderModification(vertex->register_count(), 0);
    // Generated values (the pixel position) in r0.
    uint64_t pixel_modification =
        translator.DefaultPixelShaderModification(std::max(pixel->register_count(), 2u)) |
        uint64_t{1} << 40;
    test::TranslationResult vs = test::Translate(translator, *vertex, vertex_modification);
    test::TranslationResult ps = test::Translate(translator, *pixel, pixel_modification);
    ASSERT_TRUE(vs.valid && ps.valid) << c.name;
    ASSERT_EQ(test::ValidateSpirv(ps.words, c.spirv_version), "") << c.name;
    int begins = 0, ends = 0;
    std::vector<uint32_t> pixel_words = WithoutInterlock(ps.words, &begins, &ends);
    ASSERT_EQ(begins, 1) << c.name;
    ASSERT_EQ(ends, 1) << c.name;
    ASSERT_EQ(test::ValidateSpirv(pixel_words, c.spirv_version), "") << c.name;

    // Vertices: six per rectangle, constant i for vertex i.
    std::map<uint32_t, Vec4> vertex_constants;
    test::EdramDraw draw;
    draw.width = c.width;
    draw.height = c.height;
    draw.samples = HostSamples(c);
    draw.ranges.clear();
    uint32_t vertex_index = 0;
    for (const auto& range : c.ranges) {
      draw.ranges.push_back({vertex_index, uint32_t(range.size() * 6)});
      for (const Rect& r : range) {
        std::array<float, 2> corners[4] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}};
        std::array<int, 3> triangles[2] = {{0, 1, 2}, {1, 3, 2}};
        for (auto& t : triangles) {
          if ((Area(corners[t[0]], corners[t[1]], corners[t[2]]) > 0) != r.front)
            std::swap(t[1], t[2]);
          for (int k : t) {
            auto [x, y] = corners[k];
            float z = r.z0 + r.dzdx * x + r.dzdy * y;
            vertex_constants[vertex_index++] = {x * (2.0f / float(c.width)) - 1.0f,
                                                y * (2.0f / float(c.height)) - 1.0f, z, 1.0f};
          }
        }
      }
    }
    ASSERT_LE(vertex_index, 256u) << c.name;
    test::DrawConstants constants;
    constants.system = SystemConstants(c);
    constants.vertex_float = PackConstants(*vertex, vertex_constants);
    constants.pixel_float =
        PackConstants(*pixel, {{0, {1.0f / 256.0f, 1.0f / 128.0f, 0.0f, 1.0f / 128.0f}},
                               {1, {0.0f, 0.0f, 0.5f, 0.0f}},
                               {2, {c.kill_x, 1e30f, 1e30f, 1e30f}},
                               {3, {c.shader_depth, 0.0f, 0.0f, 0.0f}}});

    draw.edram = std::move(memory);
    std::string error;
    bool drawn = harness_->DrawEdram(vs.words, pixel_words, constants, &draw, &error);
    memory = std::move(draw.edram);
    ASSERT_TRUE(drawn) << c.name << ": " << error;
  }

  static test::GpuHarness* harness_;
  static std::string setup_error_;
};

test::GpuHarness* EdramOnDevice::harness_ = nullptr;
std::string EdramOnDevice::setup_error_;

// Edges at odd sixteenths of a pixel or on pixel boundaries never pass
// through a sample, so every sample is plainly inside or outside; the
// sixteenths 3 to 13 fall between every two neighbouring sample rows and
// columns, so that edge pixels keep each subset of samples in turn.
std::vector<std::vector<Rect>> CoverageRects(uint32_t width, uint32_t height) {
  float w = float(width), h = float(height);
  return {{{0.0f, 0.0f, w * 0.5f + 0.3125f, h * 0.25f + 0.6875f},
           {w * 0.5f + 3.5625f, 1.8125f, w - 1.1875f, h * 0.25f + 3.4375f},
           {2.3125f, h * 0.5f + 0.5625f, w * 0.75f + 0.1875f, h - 0.8125f},
           {w * 0.75f + 2.6875f, h * 0.5f + 1.3125f, w, h}}};
}

TEST_F(EdramOnDevice, SampleCoverageAndAddressesOverTileLayouts) {
  struct Layout {
    const char* name;
    uint32_t samples_log2;
    bool two_sample_rasterization;
    uint32_t scale_x, scale_y;
    uint32_t width, height;
    uint32_t pitch_tiles;
  };
  // Two host samples are left out: the device rasterizes one or four.
  const Layout layouts[] = {
      {"1 sample", 0, true, 1, 1, 128, 64, 2},
      {"2 samples rasterized as 4", 1, false, 1, 1, 128, 64, 2},
      {"4 samples", 2, true, 1, 1, 128, 64, 4},
      {"4 samples at scale 2x2", 2, true, 2, 2, 128, 64, 2},
      {"1 sample at scale 3x1", 0, true, 3, 1, 256, 32, 2},
  };
  struct Target {
    uint32_t format;
    uint32_t depth_base_tiles, color_base_tiles;
  };
  // k_8_8_8_8, k_2_10_10_10 and k_16_16_16_16 (64 bits); the depth of the
  // third and the colour of the fourth start near the end of the memory and
  // wrap to its start.  Depth and colour never share a word.
  const Target targets[] = {{96, 0, 300}, {98, 5, 140}, {117, 2047, 1020}, {96, 100, 2030}};
  for (const Layout& l : layouts) {
    for (const Target& t : targets) {
      EdramCase c;
      c.name = std::string(l.name) + ", format " + std::to_string(t.format) + ", depth base " +
               std::to_string(t.depth_base_tiles);
      c.samples_log2 = l.samples_log2;
      c.two_sample_rasterization = l.two_sample_rasterization;
      c.scale_x = l.scale_x;
      c.scale_y = l.scale_y;
      c.width = l.width;
      c.height = l.height;
      c.pitch_tiles = l.pitch_tiles;
      c.color_format = t.format;
      c.depth_base_tiles = t.depth_base_tiles;
      c.color_base_tiles = t.color_base_tiles;
      c.ranges = CoverageRects(l.width, l.height);
      c.seed = t.format + l.samples_log2;
      Run(c);
      if (HasFailure()) return;
      // SPIR-V 1.0 and 1.3 (the memory as a Uniform buffer block, then a
      // storage buffer block) draw the same.
      for (uint32_t version : {0x00010000u, 0x00010300u}) {
        if (t.format != 96 || l.scale_x != 1) continue;
        c.spirv_version = version;
        c.name += ", SPIR-V " + Hex(version);
        Run(c);
        if (HasFailure()) return;
      }
    }
  }
}

// A plane over the whole area with every sample passing and writing, for
// the depth test of a later pass to compare with.
EdramCase DepthBase(const std::string& name, uint32_t samples_log2, bool float24) {
  EdramCase c;
  c.name = name;
  c.samples_log2 = samples_log2;
  c.pitch_tiles = samples_log2 >= 2 ? 4 : 2;
  c.depth_flags = kDepthStencilOn | kDepthAlways | kDepthWrite | (float24 ? kDepthFloat24 : 0);
  c.ranges = {{{0.0f, 0.0f, 128.0f, 64.0f, 0.25f, 1.0f / 512, -1.0f / 512}}};
  c.seed = 7 + samples_log2;
  // Float depth: a front offset of 5 x 2^-25 puts bits below the 20e4
  // mantissa of the depths (all below 0.5), so that its rounding counts.
  if (float24) c.offset[0] = 5.0f * std::ldexp(1.0f, -25);
  return c;
}

// Sloped rectangles have sides of powers of two, so that the rasterizer's
// depth plane (its setup divides by the area) is exact, and so is every
// sample's depth.
//
// Over the base plane: the same plane (every sample equal), a plane that
// crosses it, and the base plane back-facing with the back polygon offset
// (slope scale 2, offset 2^-12), each sample at its own offset from the
// pixel centre; then a back-facing rectangle pushed beyond 1 by an offset
// of 1, which clamps.
std::vector<EdramCase> DepthPasses(uint32_t samples_log2, bool float24, uint32_t function,
                                   bool write) {
  std::string name = std::string(float24 ? "20e4" : "unorm24") + ", " +
                     std::to_string(1u << samples_log2) + " samples, function " +
                     std::to_string(function) + (write ? ", write" : "");
  EdramCase base = DepthBase(name, samples_log2, float24);
  EdramCase test = base;
  test.depth_flags =
      kDepthStencilOn | function << 24 | (write ? kDepthWrite : 0) | (float24 ? kDepthFloat24 : 0);
  test.offset_scale[1] = 2.0f;
  test.offset[1] = 1.0f / 4096;
  test.ranges = {{{0.0f, 0.0f, 32.0f, 64.0f, 0.25f, 1.0f / 512, -1.0f / 512},
                  {48.0f, 0.0f, 80.0f, 64.0f, 0.5f, -1.0f / 256, 1.0f / 1024},
                  {96.0f, 0.0f, 128.0f, 32.0f, 0.25f, 1.0f / 512, -1.0f / 512, false}}};
  EdramCase clamped = test;
  clamped.offset[1] = 1.0f;
  clamped.ranges = {{{96.0f, 32.0f, 128.0f, 64.0f, 0.25f, 1.0f / 512, -1.0f / 512, false}}};
  return {base, test, clamped};
}

TEST_F(EdramOnDevice, DepthTestUnorm24WithSlopesAndPolygonOffset) {
  for (uint32_t function = 0; function < 8; ++function) {
    for (bool write : {false, true}) {
      Run(DepthPasses(2, false, function, write));
      if (HasFailure()) return;
    }
  }
  Run(DepthPasses(0, false, 1, true));
}

TEST_F(EdramOnDevice, DepthTest20e4WithSlopesAndPolygonOffset) {
  for (uint32_t function = 0; function < 8; ++function) {
    for (bool write : {false, true}) {
      Run(DepthPasses(function & 1 ? 2 : 0, true, function, write));
      if (HasFailure()) return;
    }
  }
}

// Every function with every operation in each of its three places, read
// and write masks that keep different bits, the front and the back state
// apart, over stored words of every value; the depth test (less, written)
// fails for part of the samples, so the depth-fail operation runs too.
TEST_F(EdramOnDevice, StencilFunctionsAndOperationsWithMasks) {
  const uint32_t read_masks[8] = {0xFF, 0x03, 0xF0, 0x0F, 0x81, 0x07, 0x3C, 0xC0};
  const uint32_t write_masks[8] = {0xFF, 0x0F, 0xF0, 0x3C, 0x81, 0xFF, 0x7E, 0x01};
  for (uint32_t function = 0; function < 8; ++function) {
    auto state = [&](uint32_t f, uint32_t reference) -> std::array<uint32_t, 2> {
      uint32_t fail = f, depth_fail = (f + 3) & 7, pass = (f + 6) & 7;
      return {reference | read_masks[f] << 8 | write_masks[(f + 5) & 7] << 16,
              f | fail << 3 | pass << 6 | depth_fail << 9};
    };
    EdramCase c;
    c.name = "stencil function " + std::to_string(function);
    c.samples_log2 = function & 1 ? 2 : 0;
    c.pitch_tiles = 4;
    c.depth_flags = kDepthStencilOn | kDepthLess | kDepthWrite | kStencilTest;
    auto front = state(function, 0x5A), back = state(7 - function, 0xA5);
    c.stencil[0][0] = front[0];
    c.stencil[0][1] = front[1];
    c.stencil[1][0] = back[0];
    c.stencil[1][1] = back[1];
    // Depth 0.25 to 0.5 of the range: below about two thirds of the stored
    // words.
    c.ranges = {{{0.0f, 0.0f, 64.0f, 64.0f, 0.25f, 1.0f / 512, 0.0f},
                 {64.0f, 0.0f, 128.0f, 64.0f, 0.25f, 1.0f / 512, 0.0f, false}}};
    c.seed = 100 + function;
    Run(c);
    if (HasFailure()) return;
  }
}

// Kills, a shader without colour targets, a shader that writes its own
// depth (the late form), the early write, and the test switched off.
TEST_F(EdramOnDevice, KillsDepthOnlyShaderDepthAndTestOff) {
  std::vector<EdramCase> cases;
  for (uint32_t samples_log2 : {0u, 2u}) {
    EdramCase c;
    c.samples_log2 = samples_log2;
    c.pitch_tiles = 4;
    c.ranges = CoverageRects(128, 64);
    c.seed = 200 + samples_log2;
    std::string samples = std::to_string(1u << samples_log2) + " samples";
    for (uint32_t early : {0u, kEarlyWrite}) {
      std::string suffix = samples + (early ? ", early write" : "");
      EdramCase kill = c;
      kill.name = "kill at x >= 50, " + suffix;
      kill.shape = PixelShape::kKill;
      kill.kill_x = 50.0f;
      kill.depth_flags = kDepthStencilOn | kDepthLess | kDepthWrite | early;
      cases.push_back(kill);
      EdramCase depth_only = c;
      depth_only.name = "no colour target, " + suffix;
      depth_only.shape = PixelShape::kDepthOnly;
      depth_only.depth_flags = kDepthStencilOn | kDepthGreater | kDepthWrite | kStencilTest | early;
      depth_only.stencil[0][0] = 0x33 | 0xFF << 8 | 0xFF << 16;
      depth_only.stencil[0][1] = 7 | 6 << 3 | 3 << 6 | 7 << 9;
      cases.push_back(depth_only);
    }
    for (float depth : {0.375f, 1.5f}) {
      EdramCase shader_depth = c;
      shader_depth.name = "shader depth " + std::to_string(depth) + ", " + samples;
      shader_depth.shape = PixelShape::kWritesDepth;
      shader_depth.shader_depth = depth;
      shader_depth.depth_flags = kDepthStencilOn | kDepthFloat24 | kDepthWrite |
                                 (depth > 1.0f ? kDepthGreater | kDepthEqual : kDepthLess);
      cases.push_back(shader_depth);
    }
    EdramCase off = c;
    off.name = "depth and stencil off, " + samples;
    off.depth_flags = kDepthLess | kDepthWrite | kStencilTest;
    cases.push_back(off);
  }
  for (const EdramCase& c : cases) {
    Run(c);
    if (HasFailure()) return;
  }
}

// The colour completion: keep masks, blending with the stored colour, the
// alpha test dropping a pixel's samples and alpha to coverage some of them,
// depth and stencil included.
TEST_F(EdramOnDevice, KeepMasksBlendingAndAlphaTest) {
  std::vector<EdramCase> cases;
  for (uint32_t samples_log2 : {0u, 1u, 2u}) {
    EdramCase c;
    c.samples_log2 = samples_log2;
    c.two_sample_rasterization = false;
    c.pitch_tiles = 4;
    c.ranges = CoverageRects(128, 64);
    c.seed = 300 + samples_log2;
    std::string samples = ", " + std::to_string(1u << samples_log2) + " samples";
    EdramCase keep = c;
    keep.name = "top byte kept" + samples;
    keep.keep[0] = 0xFF000000;
    cases.push_back(keep);
    EdramCase untouched = c;
    untouched.name = "every bit kept" + samples;
    untouched.keep[0] = untouched.keep[1] = 0xFFFFFFFF;
    untouched.blend = 6 | 7 << 8 | 1 << 16 | 1 << 24;
    cases.push_back(untouched);
    EdramCase wide_keep = c;
    wide_keep.name = "64-bit halves kept" + samples;
    wide_keep.color_format = 117;
    wide_keep.keep[0] = 0x0000FFFF;
    wide_keep.keep[1] = 0xFFFF0000;
    cases.push_back(wide_keep);
    // Source alpha over the stored colour; alpha added and clamped.
    EdramCase over = c;
    over.name = "source alpha blending" + samples;
    over.blend = 6 | 0 << 5 | 7 << 8 | 1 << 16 | 0 << 21 | 1 << 24;
    cases.push_back(over);
    // Reverse subtract of destination colour times destination alpha,
    // minimum for alpha, with the top byte kept.
    EdramCase reverse = c;
    reverse.name = "reverse subtract and minimum" + samples;
    reverse.blend = 1 | 4 << 5 | 10 << 8 | 9 << 16 | 2 << 21 | 8 << 24;
    reverse.keep[0] = 0xFF000000;
    cases.push_back(reverse);
    EdramCase dither = c;
    dither.name = "alpha to coverage" + samples;
    dither.alpha_to_mask = 0xE4;
    dither.depth_flags = kDepthStencilOn | kDepthLess | kDepthWrite | kStencilTest;
    dither.stencil[0][0] = 0x80 | 0xFF << 8 | 0xFF << 16;
    dither.stencil[0][1] = 7 | 2 << 3 | 2 << 6 | 2 << 9;
    cases.push_back(dither);
    for (uint32_t function : {1u, 6u}) {
      EdramCase alpha = c;
      alpha.name = "alpha test " + std::to_string(function) + samples;
      alpha.alpha_test = function;
      alpha.depth_flags = kDepthStencilOn | kDepthAlways | kDepthWrite;
      cases.push_back(alpha);
    }
  }
  for (const EdramCase& c : cases) {
    Run(c);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace duv::graphics
