// Buffers, textures, views and samplers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "gfx/formats.h"
#include "gfx/memory.h"

namespace gfx {

class Device;

// [SECTION] Buffers
struct BufferDesc {
  std::string name;
  uint64_t size = 0;
  uint32_t bind_flags = BIND_NONE;  // BindFlags
  Usage usage = Usage::Default;
};

// A Dynamic buffer has no memory of its own: each map with discard takes a
// new range of the device's dynamic heap, valid until the frame's commands
// complete.
class Buffer {
 public:
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  const BufferDesc& Desc() const { return desc_; }
  // The Vulkan buffer and offset a binding uses now.
  VkBuffer Handle() const { return buffer_; }
  VkDeviceSize Offset() const { return offset_; }
  uint32_t State() const { return state_; }
  // The host address of a staging buffer's memory; null for other buffers.
  void* Mapped() const { return allocation_.mapped; }

 private:
  friend class Device;
  friend class Context;
  Buffer(Device& device, BufferDesc desc) : device_(device), desc_(std::move(desc)) {}
  Device& device_;
  BufferDesc desc_;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkDeviceSize offset_ = 0;
  Allocation allocation_;
  bool owns_buffer_ = false;
  // A dynamic buffer's bytes as WriteDynamic wrote them, and the submission
  // count then (none: the range holds other bytes).
  std::vector<uint8_t> written_;
  uint64_t written_at_ = UINT64_MAX;
  uint32_t state_ = RESOURCE_STATE_UNDEFINED;
};

// [SECTION] Textures and views
enum class TextureType : uint8_t { Tex2D, Tex2DArray, Tex3D, Cube, CubeArray };

struct TextureDesc {
  std::string name;
  TextureType type = TextureType::Tex2D;
  uint32_t width = 1, height = 1;
  uint32_t array_size_or_depth = 1;  // slices (6 per cube), or depth for 3D
  uint32_t mip_levels = 1;
  uint32_t sample_count = 1;
  TextureFormat format = TextureFormat::UNKNOWN;
  uint32_t bind_flags = BIND_SHADER_RESOURCE;  // BindFlags
  Usage usage = Usage::Default;
};

// Initial data: one entry per subresource, slice-major then mip.
struct SubresourceData {
  const void* data = nullptr;
  uint64_t stride = 0;  // bytes per row
};

enum class ViewType : uint8_t { ShaderResource, RenderTarget, DepthStencil, UnorderedAccess };

struct TextureViewDesc {
  ViewType type = ViewType::ShaderResource;
  // UNKNOWN = the texture's format. A stencil format on a depth-stencil
  // texture (X24_TYPELESS_G8_UINT, X32_TYPELESS_G8X24_UINT) views its stencil.
  TextureFormat format = TextureFormat::UNKNOWN;
  bool two_dimensional = false;  // one slice of an array seen as a plain 2D texture
  uint32_t first_slice = 0;
  uint32_t slice_count = 0;  // 0 = all from first_slice
  uint32_t first_mip = 0;
  uint32_t mip_count = 0;  // 0 = all from first_mip
};

class Texture;

class TextureView {
 public:
  ~TextureView();
  TextureView(const TextureView&) = delete;
  TextureView& operator=(const TextureView&) = delete;

  const TextureViewDesc& Desc() const { return desc_; }
  Texture& GetTexture() const { return texture_; }
  TextureFormat Format() const { return desc_.format; }
  VkImageView Handle() const { return view_; }
  VkImageAspectFlags Aspect() const { return aspect_; }

 private:
  friend class Device;
  friend class Texture;
  TextureView(Texture& texture, TextureViewDesc desc) : texture_(texture), desc_(desc) {}
  Texture& texture_;
  TextureViewDesc desc_;
  VkImageView view_ = VK_NULL_HANDLE;
  VkImageAspectFlags aspect_ = 0;
};

// A view must not outlive its texture; the default views belong to the texture.
class Texture {
 public:
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  const TextureDesc& Desc() const { return desc_; }
  VkImage Handle() const { return image_; }
  uint32_t State() const { return state_; }
  // The default view of that type, made on first use; null when the bind
  // flags do not allow it.
  TextureView* GetDefaultView(ViewType type);
  std::unique_ptr<TextureView> CreateView(const TextureViewDesc& desc);
  Device& GetDevice() const { return device_; }

 private:
  friend class Device;
  friend class Context;
  friend class SwapChain;
  Texture(Device& device, TextureDesc desc) : device_(device), desc_(std::move(desc)) {}
  Device& device_;
  TextureDesc desc_;
  VkImage image_ = VK_NULL_HANDLE;
  Allocation allocation_;
  bool owns_image_ = true;  // false for swap-chain images
  uint32_t state_ = RESOURCE_STATE_UNDEFINED;
  VkImageLayout layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
  std::unique_ptr<TextureView> default_views_[4];
};

// [SECTION] Samplers
enum class FilterType : uint8_t { Point, Linear, Anisotropic, ComparisonLinear };
enum class AddressMode : uint8_t { Wrap, Mirror, Clamp, Border, MirrorOnce };

struct SamplerDesc {
  FilterType min_filter = FilterType::Linear;
  FilterType mag_filter = FilterType::Linear;
  FilterType mip_filter = FilterType::Linear;
  AddressMode address_u = AddressMode::Clamp;
  AddressMode address_v = AddressMode::Clamp;
  AddressMode address_w = AddressMode::Clamp;
  float mip_lod_bias = 0.0f;
  float min_lod = 0.0f;
  float max_lod = 1000.0f;
  uint32_t max_anisotropy = 0;
  ComparisonFunction comparison = ComparisonFunction::Never;
  float border_color[4] = {0, 0, 0, 0};
};

class Sampler {
 public:
  ~Sampler();
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;
  VkSampler Handle() const { return sampler_; }

 private:
  friend class Device;
  explicit Sampler(Device& device) : device_(device) {}
  Device& device_;
  VkSampler sampler_ = VK_NULL_HANDLE;
};

VkSamplerCreateInfo ToVk(const SamplerDesc& desc);

// [SECTION] Queries
enum class QueryType : uint8_t { Occlusion };

struct QueryDesc {
  std::string name;
  QueryType type = QueryType::Occlusion;
};

// One host query, begun and ended by the context (both outside any render
// pass). Recycle queries rather than making one per use.
class Query {
 public:
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  const QueryDesc& Desc() const { return desc_; }
  // Without waiting: false while the result is not there (not ended, not
  // submitted or not finished); else the samples that passed, precise where
  // the device counts them. `invalidate` forgets the result until the next
  // begin and end.
  bool GetData(uint64_t* samples, bool invalidate);

 private:
  friend class Device;
  friend class Context;
  Query(Device& device, QueryDesc desc) : device_(device), desc_(std::move(desc)) {}
  Device& device_;
  QueryDesc desc_;
  VkQueryPool pool_ = VK_NULL_HANDLE;
  uint64_t end_value_ = 0;  // submission that carries the end; 0 = none
  uint64_t cut_value_ = 0;  // submission that ended it while still open
};

}  // namespace gfx
