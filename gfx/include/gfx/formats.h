// gfx formats and pipeline enumerations.
//
// The numbering of every enumeration here is the one the renderer's pipeline
// storage and pipeline list files hold; values must never be renumbered.
//
// [SECTION] Texture formats
// [SECTION] Format information
// [SECTION] Bind flags, usage and resource states
// [SECTION] Pipeline state enumerations
#pragma once

#include <cstdint>
#include <string_view>

#include <vulkan/vulkan.h>

namespace gfx {

// [SECTION] Texture formats
enum class TextureFormat : uint16_t {
  UNKNOWN = 0,
  RGBA32_TYPELESS = 1,
  RGBA32_FLOAT = 2,
  RGBA32_UINT = 3,
  RGBA32_SINT = 4,
  RGB32_TYPELESS = 5,
  RGB32_FLOAT = 6,
  RGB32_UINT = 7,
  RGB32_SINT = 8,
  RGBA16_TYPELESS = 9,
  RGBA16_FLOAT = 10,
  RGBA16_UNORM = 11,
  RGBA16_UINT = 12,
  RGBA16_SNORM = 13,
  RGBA16_SINT = 14,
  RG32_TYPELESS = 15,
  RG32_FLOAT = 16,
  RG32_UINT = 17,
  RG32_SINT = 18,
  R32G8X24_TYPELESS = 19,
  D32_FLOAT_S8X24_UINT = 20,
  R32_FLOAT_X8X24_TYPELESS = 21,
  X32_TYPELESS_G8X24_UINT = 22,
  RGB10A2_TYPELESS = 23,
  RGB10A2_UNORM = 24,
  RGB10A2_UINT = 25,
  R11G11B10_FLOAT = 26,
  RGBA8_TYPELESS = 27,
  RGBA8_UNORM = 28,
  RGBA8_UNORM_SRGB = 29,
  RGBA8_UINT = 30,
  RGBA8_SNORM = 31,
  RGBA8_SINT = 32,
  RG16_TYPELESS = 33,
  RG16_FLOAT = 34,
  RG16_UNORM = 35,
  RG16_UINT = 36,
  RG16_SNORM = 37,
  RG16_SINT = 38,
  R32_TYPELESS = 39,
  D32_FLOAT = 40,
  R32_FLOAT = 41,
  R32_UINT = 42,
  R32_SINT = 43,
  R24G8_TYPELESS = 44,
  D24_UNORM_S8_UINT = 45,
  R24_UNORM_X8_TYPELESS = 46,
  X24_TYPELESS_G8_UINT = 47,
  RG8_TYPELESS = 48,
  RG8_UNORM = 49,
  RG8_UINT = 50,
  RG8_SNORM = 51,
  RG8_SINT = 52,
  R16_TYPELESS = 53,
  R16_FLOAT = 54,
  D16_UNORM = 55,
  R16_UNORM = 56,
  R16_UINT = 57,
  R16_SNORM = 58,
  R16_SINT = 59,
  R8_TYPELESS = 60,
  R8_UNORM = 61,
  R8_UINT = 62,
  R8_SNORM = 63,
  R8_SINT = 64,
  A8_UNORM = 65,
  R1_UNORM = 66,
  RGB9E5_SHAREDEXP = 67,
  RG8_B8G8_UNORM = 68,
  G8R8_G8B8_UNORM = 69,
  BC1_TYPELESS = 70,
  BC1_UNORM = 71,
  BC1_UNORM_SRGB = 72,
  BC2_TYPELESS = 73,
  BC2_UNORM = 74,
  BC2_UNORM_SRGB = 75,
  BC3_TYPELESS = 76,
  BC3_UNORM = 77,
  BC3_UNORM_SRGB = 78,
  BC4_TYPELESS = 79,
  BC4_UNORM = 80,
  BC4_SNORM = 81,
  BC5_TYPELESS = 82,
  BC5_UNORM = 83,
  BC5_SNORM = 84,
  B5G6R5_UNORM = 85,
  B5G5R5A1_UNORM = 86,
  BGRA8_UNORM = 87,
  BGRX8_UNORM = 88,
  R10G10B10_XR_BIAS_A2_UNORM = 89,
  BGRA8_TYPELESS = 90,
  BGRA8_UNORM_SRGB = 91,
  BGRX8_TYPELESS = 92,
  BGRX8_UNORM_SRGB = 93,
  BC6H_TYPELESS = 94,
  BC6H_UF16 = 95,
  BC6H_SF16 = 96,
  BC7_TYPELESS = 97,
  BC7_UNORM = 98,
  BC7_UNORM_SRGB = 99,
};

// [SECTION] Format information
enum class ComponentType : uint8_t {
  Undefined,
  Float,
  Snorm,
  Unorm,
  UnormSrgb,
  Sint,
  Uint,
  Depth,
  DepthStencil,
  Compound,  // packed formats such as R11G11B10 or RGB10A2
  Compressed,
  Typeless,
};

struct FormatInfo {
  TextureFormat format;
  std::string_view name;  // "TEX_FORMAT_RGBA8_UNORM"
  VkFormat vk_format;     // VK_FORMAT_UNDEFINED where Vulkan has no image format
  uint8_t block_bytes;    // bytes per texel, or per 4x4 block for compressed formats
  uint8_t block_size;     // 1, or 4 for block-compressed formats
  uint8_t components;
  ComponentType type;
};

// The record of a format; the UNKNOWN record for values out of range.
const FormatInfo& GetFormatInfo(TextureFormat format);
VkFormat ToVkFormat(TextureFormat format);
// The format whose Vulkan format is `format`, or UNKNOWN.
TextureFormat FromVkFormat(VkFormat format);
bool IsDepthFormat(TextureFormat format);
bool HasStencil(TextureFormat format);
// Bytes of one mip level (width x height x depth texels, rounded up to blocks).
uint64_t MipLevelBytes(TextureFormat format, uint32_t width, uint32_t height, uint32_t depth);

// [SECTION] Bind flags, usage and resource states
enum BindFlags : uint32_t {
  BIND_NONE = 0,
  BIND_VERTEX_BUFFER = 0x1,
  BIND_INDEX_BUFFER = 0x2,
  BIND_UNIFORM_BUFFER = 0x4,
  BIND_SHADER_RESOURCE = 0x8,
  BIND_STREAM_OUTPUT = 0x10,
  BIND_RENDER_TARGET = 0x20,
  BIND_DEPTH_STENCIL = 0x40,
  BIND_UNORDERED_ACCESS = 0x80,
  BIND_INDIRECT_DRAW_ARGS = 0x100,
  BIND_INPUT_ATTACHMENT = 0x200,
};

enum class Usage : uint8_t { Immutable = 0, Default = 1, Dynamic = 2, Staging = 3 };

enum ResourceState : uint32_t {
  RESOURCE_STATE_UNKNOWN = 0,
  RESOURCE_STATE_UNDEFINED = 0x1,
  RESOURCE_STATE_VERTEX_BUFFER = 0x2,
  RESOURCE_STATE_CONSTANT_BUFFER = 0x4,
  RESOURCE_STATE_INDEX_BUFFER = 0x8,
  RESOURCE_STATE_RENDER_TARGET = 0x10,
  RESOURCE_STATE_UNORDERED_ACCESS = 0x20,
  RESOURCE_STATE_DEPTH_WRITE = 0x40,
  RESOURCE_STATE_DEPTH_READ = 0x80,
  RESOURCE_STATE_SHADER_RESOURCE = 0x100,
  RESOURCE_STATE_STREAM_OUT = 0x200,
  RESOURCE_STATE_INDIRECT_ARGUMENT = 0x400,
  RESOURCE_STATE_COPY_DEST = 0x800,
  RESOURCE_STATE_COPY_SOURCE = 0x1000,
  RESOURCE_STATE_RESOLVE_DEST = 0x2000,
  RESOURCE_STATE_RESOLVE_SOURCE = 0x4000,
  RESOURCE_STATE_INPUT_ATTACHMENT = 0x8000,
  RESOURCE_STATE_PRESENT = 0x10000,
};

// [SECTION] Pipeline state enumerations
enum class PrimitiveTopology : uint8_t {
  Undefined = 0,
  TriangleList = 1,
  TriangleStrip = 2,
  PointList = 3,
  LineList = 4,
  LineStrip = 5,
};

enum class FillMode : uint8_t { Undefined = 0, Wireframe = 1, Solid = 2 };
enum class CullMode : uint8_t { Undefined = 0, None = 1, Front = 2, Back = 3 };

enum class ComparisonFunction : uint8_t {
  Unknown = 0,
  Never = 1,
  Less = 2,
  Equal = 3,
  LessEqual = 4,
  Greater = 5,
  NotEqual = 6,
  GreaterEqual = 7,
  Always = 8,
};

enum class StencilOp : uint8_t {
  Undefined = 0,
  Keep = 1,
  Zero = 2,
  Replace = 3,
  IncrSat = 4,
  DecrSat = 5,
  Invert = 6,
  IncrWrap = 7,
  DecrWrap = 8,
};

enum class BlendFactor : uint8_t {
  Undefined = 0,
  Zero = 1,
  One = 2,
  SrcColor = 3,
  InvSrcColor = 4,
  SrcAlpha = 5,
  InvSrcAlpha = 6,
  DestAlpha = 7,
  InvDestAlpha = 8,
  DestColor = 9,
  InvDestColor = 10,
  SrcAlphaSat = 11,
  BlendFactorConstant = 12,
  InvBlendFactorConstant = 13,
  Src1Color = 14,
  InvSrc1Color = 15,
  Src1Alpha = 16,
  InvSrc1Alpha = 17,
};

enum class BlendOperation : uint8_t {
  Undefined = 0,
  Add = 1,
  Subtract = 2,
  RevSubtract = 3,
  Min = 4,
  Max = 5,
};

enum ColorMask : uint8_t {
  COLOR_MASK_NONE = 0,
  COLOR_MASK_RED = 1,
  COLOR_MASK_GREEN = 2,
  COLOR_MASK_BLUE = 4,
  COLOR_MASK_ALPHA = 8,
  COLOR_MASK_ALL = 15,
};

VkPrimitiveTopology ToVk(PrimitiveTopology topology);
VkCullModeFlags ToVk(CullMode mode);
VkCompareOp ToVk(ComparisonFunction function);
VkStencilOp ToVk(StencilOp op);
VkBlendFactor ToVk(BlendFactor factor);
VkBlendOp ToVk(BlendOperation op);

}  // namespace gfx
