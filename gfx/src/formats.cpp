/*
 * Translates texture formats and fixed-function state values into their Vulkan equivalents, and
 * answers size and depth questions about formats. A constexpr table holds one row per format;
 * GetFormatInfo indexes it by enumeration value, and the size, depth, stencil and forward Vulkan
 * lookups go through that accessor, while FromVkFormat scans the rows in the other direction. The
 * ToVk overloads do not use the table: they are switches or small arrays with a fallback for
 * values they do not list. Nothing here is mutable, so no function needs a lock.
 */
#include "gfx/formats.h"

#include <array>

namespace gfx {
namespace {

using F = TextureFormat;
using C = ComponentType;

// The stringized name is more than a label: FromVkFormat searches it for TYPELESS to tell typeless
// rows from typed ones. The bytes argument is per block and block is that block's edge in texels,
// 1 for uncompressed formats, which lets MipLevelBytes treat both sorts alike.
#define GFX_ROW(fmt, vk, bytes, block, comps, type)              \
  FormatInfo {                                                   \
    F::fmt, "TEX_FORMAT_" #fmt, vk, bytes, block, comps, C::type \
  }

// Vulkan has no typeless formats, so a typeless row borrows a concrete one: RGBA32_TYPELESS takes
// UINT, RGBA8_TYPELESS takes UNORM. Packed names look reversed, as RGB10A2 against A2B10G10R10,
// because Vulkan names packed fields from the highest bit down. The four names for 24-bit depth
// with stencil share one Vulkan format and are typed DepthStencil, typeless ones included. Rows
// with VK_FORMAT_UNDEFINED, such as A8_UNORM, have a size but no Vulkan counterpart here.
constexpr std::array kFormats = {
    GFX_ROW(UNKNOWN, VK_FORMAT_UNDEFINED, 0, 1, 0, Undefined),
    GFX_ROW(RGBA32_TYPELESS, VK_FORMAT_R32G32B32A32_UINT, 16, 1, 4, Typeless),
    GFX_ROW(RGBA32_FLOAT, VK_FORMAT_R32G32B32A32_SFLOAT, 16, 1, 4, Float),
    GFX_ROW(RGBA32_UINT, VK_FORMAT_R32G32B32A32_UINT, 16, 1, 4, Uint),
    GFX_ROW(RGBA32_SINT, VK_FORMAT_R32G32B32A32_SINT, 16, 1, 4, Sint),
    GFX_ROW(RGB32_TYPELESS, VK_FORMAT_R32G32B32_UINT, 12, 1, 3, Typeless),
    GFX_ROW(RGB32_FLOAT, VK_FORMAT_R32G32B32_SFLOAT, 12, 1, 3, Float),
    GFX_ROW(RGB32_UINT, VK_FORMAT_R32G32B32_UINT, 12, 1, 3, Uint),
    GFX_ROW(RGB32_SINT, VK_FORMAT_R32G32B32_SINT, 12, 1, 3, Sint),
    GFX_ROW(RGBA16_TYPELESS, VK_FORMAT_R16G16B16A16_UINT, 8, 1, 4, Typeless),
    GFX_ROW(RGBA16_FLOAT, VK_FORMAT_R16G16B16A16_SFLOAT, 8, 1, 4, Float),
    GFX_ROW(RGBA16_UNORM, VK_FORMAT_R16G16B16A16_UNORM, 8, 1, 4, Unorm),
    GFX_ROW(RGBA16_UINT, VK_FORMAT_R16G16B16A16_UINT, 8, 1, 4, Uint),
    GFX_ROW(RGBA16_SNORM, VK_FORMAT_R16G16B16A16_SNORM, 8, 1, 4, Snorm),
    GFX_ROW(RGBA16_SINT, VK_FORMAT_R16G16B16A16_SINT, 8, 1, 4, Sint),
    GFX_ROW(RG32_TYPELESS, VK_FORMAT_R32G32_UINT, 8, 1, 2, Typeless),
    GFX_ROW(RG32_FLOAT, VK_FORMAT_R32G32_SFLOAT, 8, 1, 2, Float),
    GFX_ROW(RG32_UINT, VK_FORMAT_R32G32_UINT, 8, 1, 2, Uint),
    GFX_ROW(RG32_SINT, VK_FORMAT_R32G32_SINT, 8, 1, 2, Sint),
    GFX_ROW(R32G8X24_TYPELESS, VK_FORMAT_D32_SFLOAT_S8_UINT, 8, 1, 2, DepthStencil),
    GFX_ROW(D32_FLOAT_S8X24_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT, 8, 1, 2, DepthStencil),
    GFX_ROW(R32_FLOAT_X8X24_TYPELESS, VK_FORMAT_D32_SFLOAT_S8_UINT, 8, 1, 2, DepthStencil),
    GFX_ROW(X32_TYPELESS_G8X24_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT, 8, 1, 2, DepthStencil),
    GFX_ROW(RGB10A2_TYPELESS, VK_FORMAT_A2B10G10R10_UINT_PACK32, 4, 1, 4, Typeless),
    GFX_ROW(RGB10A2_UNORM, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4, 1, 4, Compound),
    GFX_ROW(RGB10A2_UINT, VK_FORMAT_A2B10G10R10_UINT_PACK32, 4, 1, 4, Compound),
    GFX_ROW(R11G11B10_FLOAT, VK_FORMAT_B10G11R11_UFLOAT_PACK32, 4, 1, 3, Compound),
    GFX_ROW(RGBA8_TYPELESS, VK_FORMAT_R8G8B8A8_UNORM, 4, 1, 4, Typeless),
    GFX_ROW(RGBA8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, 4, 1, 4, Unorm),
    GFX_ROW(RGBA8_UNORM_SRGB, VK_FORMAT_R8G8B8A8_SRGB, 4, 1, 4, UnormSrgb),
    GFX_ROW(RGBA8_UINT, VK_FORMAT_R8G8B8A8_UINT, 4, 1, 4, Uint),
    GFX_ROW(RGBA8_SNORM, VK_FORMAT_R8G8B8A8_SNORM, 4, 1, 4, Snorm),
    GFX_ROW(RGBA8_SINT, VK_FORMAT_R8G8B8A8_SINT, 4, 1, 4, Sint),
    GFX_ROW(RG16_TYPELESS, VK_FORMAT_R16G16_UINT, 4, 1, 2, Typeless),
    GFX_ROW(RG16_FLOAT, VK_FORMAT_R16G16_SFLOAT, 4, 1, 2, Float),
    GFX_ROW(RG16_UNORM, VK_FORMAT_R16G16_UNORM, 4, 1, 2, Unorm),
    GFX_ROW(RG16_UINT, VK_FORMAT_R16G16_UINT, 4, 1, 2, Uint),
    GFX_ROW(RG16_SNORM, VK_FORMAT_R16G16_SNORM, 4, 1, 2, Snorm),
    GFX_ROW(RG16_SINT, VK_FORMAT_R16G16_SINT, 4, 1, 2, Sint),
    GFX_ROW(R32_TYPELESS, VK_FORMAT_R32_UINT, 4, 1, 1, Typeless),
    GFX_ROW(D32_FLOAT, VK_FORMAT_D32_SFLOAT, 4, 1, 1, Depth),
    GFX_ROW(R32_FLOAT, VK_FORMAT_R32_SFLOAT, 4, 1, 1, Float),
    GFX_ROW(R32_UINT, VK_FORMAT_R32_UINT, 4, 1, 1, Uint),
    GFX_ROW(R32_SINT, VK_FORMAT_R32_SINT, 4, 1, 1, Sint),
    GFX_ROW(R24G8_TYPELESS, VK_FORMAT_D24_UNORM_S8_UINT, 4, 1, 2, DepthStencil),
    GFX_ROW(D24_UNORM_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT, 4, 1, 2, DepthStencil),
    GFX_ROW(R24_UNORM_X8_TYPELESS, VK_FORMAT_D24_UNORM_S8_UINT, 4, 1, 2, DepthStencil),
    GFX_ROW(X24_TYPELESS_G8_UINT, VK_FORMAT_D24_UNORM_S8_UINT, 4, 1, 2, DepthStencil),
    GFX_ROW(RG8_TYPELESS, VK_FORMAT_R8G8_UINT, 2, 1, 2, Typeless),
    GFX_ROW(RG8_UNORM, VK_FORMAT_R8G8_UNORM, 2, 1, 2, Unorm),
    GFX_ROW(RG8_UINT, VK_FORMAT_R8G8_UINT, 2, 1, 2, Uint),
    GFX_ROW(RG8_SNORM, VK_FORMAT_R8G8_SNORM, 2, 1, 2, Snorm),
    GFX_ROW(RG8_SINT, VK_FORMAT_R8G8_SINT, 2, 1, 2, Sint),
    GFX_ROW(R16_TYPELESS, VK_FORMAT_R16_UINT, 2, 1, 1, Typeless),
    GFX_ROW(R16_FLOAT, VK_FORMAT_R16_SFLOAT, 2, 1, 1, Float),
    GFX_ROW(D16_UNORM, VK_FORMAT_D16_UNORM, 2, 1, 1, Depth),
    GFX_ROW(R16_UNORM, VK_FORMAT_R16_UNORM, 2, 1, 1, Unorm),
    GFX_ROW(R16_UINT, VK_FORMAT_R16_UINT, 2, 1, 1, Uint),
    GFX_ROW(R16_SNORM, VK_FORMAT_R16_SNORM, 2, 1, 1, Snorm),
    GFX_ROW(R16_SINT, VK_FORMAT_R16_SINT, 2, 1, 1, Sint),
    GFX_ROW(R8_TYPELESS, VK_FORMAT_R8_UINT, 1, 1, 1, Typeless),
    GFX_ROW(R8_UNORM, VK_FORMAT_R8_UNORM, 1, 1, 1, Unorm),
    GFX_ROW(R8_UINT, VK_FORMAT_R8_UINT, 1, 1, 1, Uint),
    GFX_ROW(R8_SNORM, VK_FORMAT_R8_SNORM, 1, 1, 1, Snorm),
    GFX_ROW(R8_SINT, VK_FORMAT_R8_SINT, 1, 1, 1, Sint),
    GFX_ROW(A8_UNORM, VK_FORMAT_UNDEFINED, 1, 1, 1, Unorm),
    GFX_ROW(R1_UNORM, VK_FORMAT_UNDEFINED, 1, 1, 1, Unorm),
    GFX_ROW(RGB9E5_SHAREDEXP, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, 4, 1, 3, Compound),
    GFX_ROW(RG8_B8G8_UNORM, VK_FORMAT_UNDEFINED, 4, 1, 4, Compound),
    GFX_ROW(G8R8_G8B8_UNORM, VK_FORMAT_UNDEFINED, 4, 1, 4, Compound),
    GFX_ROW(BC1_TYPELESS, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 8, 4, 3, Compressed),
    GFX_ROW(BC1_UNORM, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 8, 4, 3, Compressed),
    GFX_ROW(BC1_UNORM_SRGB, VK_FORMAT_BC1_RGBA_SRGB_BLOCK, 8, 4, 3, Compressed),
    GFX_ROW(BC2_TYPELESS, VK_FORMAT_BC2_UNORM_BLOCK, 16, 4, 4, Compressed),
    GFX_ROW(BC2_UNORM, VK_FORMAT_BC2_UNORM_BLOCK, 16, 4, 4, Compressed),
    GFX_ROW(BC2_UNORM_SRGB, VK_FORMAT_BC2_SRGB_BLOCK, 16, 4, 4, Compressed),
    GFX_ROW(BC3_TYPELESS, VK_FORMAT_BC3_UNORM_BLOCK, 16, 4, 4, Compressed),
    GFX_ROW(BC3_UNORM, VK_FORMAT_BC3_UNORM_BLOCK, 16, 4, 4, Compressed),
    GFX_ROW(BC3_UNORM_SRGB, VK_FORMAT_BC3_SRGB_BLOCK, 16, 4, 4, Compressed),
    GFX_ROW(BC4_TYPELESS, VK_FORMAT_BC4_UNORM_BLOCK, 8, 4, 1, Compressed),
    GFX_ROW(BC4_UNORM, VK_FORMAT_BC4_UNORM_BLOCK, 8, 4, 1, Compressed),
    GFX_ROW(BC4_SNORM, VK_FORMAT_BC4_SNORM_BLOCK, 8, 4, 1, Compressed),
    GFX_ROW(BC5_TYPELESS, VK_FORMAT_BC5_UNORM_BLOCK, 16, 4, 2, Compressed),
    GFX_ROW(BC5_UNORM, VK_FORMAT_BC5_UNORM_BLOCK, 16, 4, 2, Compressed),
    GFX_ROW(BC5_SNORM, VK_FORMAT_BC5_SNORM_BLOCK, 16, 4, 2, Compressed),
    GFX_ROW(B5G6R5_UNORM, VK_FORMAT_R5G6B5_UNORM_PACK16, 2, 1, 3, Compound),
    GFX_ROW(B5G5R5A1_UNORM, VK_FORMAT_A1R5G5B5_UNORM_PACK16, 2, 1, 4, Compound),
    GFX_ROW(BGRA8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, 4, 1, 4, Unorm),
    GFX_ROW(BGRX8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, 4, 1, 4, Unorm),
    GFX_ROW(R10G10B10_XR_BIAS_A2_UNORM, VK_FORMAT_UNDEFINED, 4, 1, 4, Compound),
    GFX_ROW(BGRA8_TYPELESS, VK_FORMAT_B8G8R8A8_UNORM, 4, 1, 4, Typeless),
    GFX_ROW(BGRA8_UNORM_SRGB, VK_FORMAT_B8G8R8A8_SRGB, 4, 1, 4, UnormSrgb),
    GFX_ROW(BGRX8_TYPELESS, VK_FORMAT_B8G8R8A8_UNORM, 4, 1, 4, Typeless),
    GFX_ROW(BGRX8_UNORM_SRGB, VK_FORMAT_B8G8R8A8_SRGB, 4, 1, 4, UnormSrgb),
    GFX_ROW(BC6H_TYPELESS, VK_FORMAT_BC6H_UFLOAT_BLOCK, 16, 4, 3, Compressed),
    GFX_ROW(BC6H_UF16, VK_FORMAT_BC6H_UFLOAT_BLOCK, 16, 4, 3, Compressed),
    GFX_ROW(BC6H_SF16, VK_FORMAT_BC6H_SFLOAT_BLOCK, 16, 4, 3, Compressed),
    GFX_ROW(BC7_TYPELESS, VK_FORMAT_BC7_UNORM_BLOCK, 16, 4, 4, Compressed),
    GFX_ROW(BC7_UNORM, VK_FORMAT_BC7_UNORM_BLOCK, 16, 4, 4, Compressed),
    GFX_ROW(BC7_UNORM_SRGB, VK_FORMAT_BC7_SRGB_BLOCK, 16, 4, 4, Compressed),
};
#undef GFX_ROW

// A swapped or doubled row, or one left out in the middle, puts a later row off its index and
// makes this false. The loop walks the rows, not the enumeration, so a format appended at the
// enumeration's end still needs its row added by hand.
constexpr bool RowsInOrder() {
  for (size_t i = 0; i < kFormats.size(); ++i) {
    if (static_cast<size_t>(kFormats[i].format) != i) return false;
  }
  return true;
}
static_assert(RowsInOrder(), "one row per format, in enumeration order");

}  // namespace

// The reference points into static storage, so callers may keep it. A value past the table gets
// row 0, UNKNOWN, with zero bytes, a block edge of 1 and no Vulkan format; callers therefore need
// no null check and never divide by a zero block size.
const FormatInfo& GetFormatInfo(TextureFormat format) {
  const size_t index = static_cast<size_t>(format);
  return index < kFormats.size() ? kFormats[index] : kFormats[0];
}

VkFormat ToVkFormat(TextureFormat format) {
  return GetFormatInfo(format).vk_format;
}

// The reverse is not exact where rows share a Vulkan format, as the first typed row wins:
// VK_FORMAT_B8G8R8A8_UNORM gives BGRA8_UNORM, even for a texture made as BGRX8_UNORM. A format
// that no row holds gives UNKNOWN.
TextureFormat FromVkFormat(VkFormat format) {
  if (format == VK_FORMAT_UNDEFINED) return TextureFormat::UNKNOWN;
  // Prefer a typed row over a typeless one sharing the Vulkan format.
  TextureFormat found = TextureFormat::UNKNOWN;
  for (const FormatInfo& info : kFormats) {
    if (info.vk_format != format) continue;
    // Tests the name and not the component type, because R24G8_TYPELESS is typed DepthStencil.
    // VK_FORMAT_D24_UNORM_S8_UINT thus passes over that row and returns D24_UNORM_S8_UINT from the
    // next one.
    if (info.name.find("TYPELESS") == std::string_view::npos) return info.format;
    if (found == TextureFormat::UNKNOWN) found = info.format;
  }
  return found;
}

// Goes by the table's component type, so R24G8_TYPELESS and X24_TYPELESS_G8_UINT count as depth,
// while R32_TYPELESS and R16_TYPELESS do not, although depth formats of those sizes exist.
bool IsDepthFormat(TextureFormat format) {
  const ComponentType type = GetFormatInfo(format).type;
  return type == ComponentType::Depth || type == ComponentType::DepthStencil;
}

// CompileGraphics uses this both to allow the stencil test and to name a stencil attachment
// format, so the two agree.
bool HasStencil(TextureFormat format) {
  return GetFormatInfo(format).type == ComponentType::DepthStencil;
}

// Takes the extent of the level itself, not of level 0, and assumes tightly packed rows and
// slices; alignment needed by a copy is up to the caller. A zero extent or UNKNOWN gives 0.
uint64_t MipLevelBytes(TextureFormat format, uint32_t width, uint32_t height, uint32_t depth) {
  const FormatInfo& info = GetFormatInfo(format);
  const uint32_t block = info.block_size;
  // Rounds up, since a partly covered block is stored in full: a 5 by 5 BC1 level has (5 + 3) / 4
  // = 2 blocks each way, so 2 * 2 * 1 * 8 = 32 bytes. Widening to 64 bits before adding keeps
  // widths near the 32-bit limit from wrapping.
  const uint64_t blocks_x = (uint64_t{width} + block - 1) / block;
  const uint64_t blocks_y = (uint64_t{height} + block - 1) / block;
  return blocks_x * blocks_y * depth * info.block_bytes;
}

// A value without a case becomes a triangle list. CompileGraphics enables primitive restart for
// the two strip topologies by name, so a new strip must be added there too.
VkPrimitiveTopology ToVk(PrimitiveTopology topology) {
  switch (topology) {
    case PrimitiveTopology::TriangleStrip:
      return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    case PrimitiveTopology::PointList:
      return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case PrimitiveTopology::LineList:
      return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case PrimitiveTopology::LineStrip:
      return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    default:
      return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  }
}

VkCullModeFlags ToVk(CullMode mode) {
  switch (mode) {
    case CullMode::Front:
      return VK_CULL_MODE_FRONT_BIT;
    case CullMode::Back:
      return VK_CULL_MODE_BACK_BIT;
    default:
      return VK_CULL_MODE_NONE;
  }
}

// The array position is the enumeration's value, so both must keep the same order. Vulkan's own
// order is one step off: value 2 is LESS here but EQUAL as a VkCompareOp, so a plain cast would
// select the wrong test.
VkCompareOp ToVk(ComparisonFunction function) {
  constexpr VkCompareOp kOps[] = {VK_COMPARE_OP_ALWAYS,        VK_COMPARE_OP_NEVER,
                                  VK_COMPARE_OP_LESS,          VK_COMPARE_OP_EQUAL,
                                  VK_COMPARE_OP_LESS_OR_EQUAL, VK_COMPARE_OP_GREATER,
                                  VK_COMPARE_OP_NOT_EQUAL,     VK_COMPARE_OP_GREATER_OR_EQUAL,
                                  VK_COMPARE_OP_ALWAYS};
  const size_t i = static_cast<size_t>(function);
  return i < std::size(kOps) ? kOps[i] : VK_COMPARE_OP_ALWAYS;
}

// Positions 0 and 1 both keep, which again shifts the rest by one: value 3 is REPLACE here, but
// INCREMENT_AND_CLAMP as a VkStencilOp.
VkStencilOp ToVk(StencilOp op) {
  constexpr VkStencilOp kOps[] = {VK_STENCIL_OP_KEEP,
                                  VK_STENCIL_OP_KEEP,
                                  VK_STENCIL_OP_ZERO,
                                  VK_STENCIL_OP_REPLACE,
                                  VK_STENCIL_OP_INCREMENT_AND_CLAMP,
                                  VK_STENCIL_OP_DECREMENT_AND_CLAMP,
                                  VK_STENCIL_OP_INVERT,
                                  VK_STENCIL_OP_INCREMENT_AND_WRAP,
                                  VK_STENCIL_OP_DECREMENT_AND_WRAP};
  const size_t i = static_cast<size_t>(op);
  return i < std::size(kOps) ? kOps[i] : VK_STENCIL_OP_KEEP;
}

// Value 5 gives SRC_ALPHA and 6 its complement; 0 gives ZERO, while a value past the end gives
// ONE. The SRC1 factors read the fragment shader's second colour output and need Vulkan's
// dualSrcBlend feature.
VkBlendFactor ToVk(BlendFactor factor) {
  constexpr VkBlendFactor kFactors[] = {VK_BLEND_FACTOR_ZERO,
                                        VK_BLEND_FACTOR_ZERO,
                                        VK_BLEND_FACTOR_ONE,
                                        VK_BLEND_FACTOR_SRC_COLOR,
                                        VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
                                        VK_BLEND_FACTOR_SRC_ALPHA,
                                        VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                        VK_BLEND_FACTOR_DST_ALPHA,
                                        VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
                                        VK_BLEND_FACTOR_DST_COLOR,
                                        VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
                                        VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
                                        VK_BLEND_FACTOR_CONSTANT_COLOR,
                                        VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
                                        VK_BLEND_FACTOR_SRC1_COLOR,
                                        VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
                                        VK_BLEND_FACTOR_SRC1_ALPHA,
                                        VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA};
  const size_t i = static_cast<size_t>(factor);
  return i < std::size(kFactors) ? kFactors[i] : VK_BLEND_FACTOR_ONE;
}

// With Min and Max, Vulkan ignores the blend factors, so those that CompileGraphics sets beside
// them have no effect.
VkBlendOp ToVk(BlendOperation op) {
  switch (op) {
    case BlendOperation::Subtract:
      return VK_BLEND_OP_SUBTRACT;
    case BlendOperation::RevSubtract:
      return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BlendOperation::Min:
      return VK_BLEND_OP_MIN;
    case BlendOperation::Max:
      return VK_BLEND_OP_MAX;
    default:
      return VK_BLEND_OP_ADD;
  }
}

}  // namespace gfx
