/*
 * Creates buffers, textures, views, samplers, shader modules and occlusion queries on a Vulkan
 * device, translating API-neutral descriptions into Vulkan create structures. Each creation path
 * builds the wrapper object first and then fills in its handle, so a failed step can return null
 * and leave cleanup to the wrapper's destructor. Destructors pass handles to the device's
 * ReleaseLater instead of destroying them in place, because submitted work may still use them.
 * Initial contents go through the device's context, after memory has been bound.
 */
#include <algorithm>

#include "gfx/device.h"

namespace gfx {
namespace {

VkImageUsageFlags ImageUsage(uint32_t bind_flags) {
  // Transfer usage is added whatever the bind flags say, because uploads and copies need it and
  // Vulkan fixes an image's usage at creation.
  VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (bind_flags & BIND_SHADER_RESOURCE) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (bind_flags & BIND_RENDER_TARGET) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (bind_flags & BIND_DEPTH_STENCIL) usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  if (bind_flags & BIND_UNORDERED_ACCESS) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (bind_flags & BIND_INPUT_ATTACHMENT) usage |= VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
  return usage;
}

VkBufferUsageFlags BufferUsage(uint32_t bind_flags) {
  VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (bind_flags & BIND_VERTEX_BUFFER) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (bind_flags & BIND_INDEX_BUFFER) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (bind_flags & BIND_UNIFORM_BUFFER) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  // Read-only and writable shader buffers both become storage buffers, so either flag alone is
  // enough to set the bit.
  if (bind_flags & (BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS)) {
    usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  }
  if (bind_flags & BIND_INDIRECT_DRAW_ARGS) usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  return usage;
}

VkFilter ToVkFilter(FilterType f) {
  // Only Point gives nearest filtering. Anisotropic and ComparisonLinear also become linear here;
  // what sets them apart is filled in by the sampler conversion below.
  return f == FilterType::Point ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
}

VkSamplerAddressMode ToVk(AddressMode mode) {
  switch (mode) {
    case AddressMode::Wrap:
      return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case AddressMode::Mirror:
      return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case AddressMode::Border:
      return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    case AddressMode::MirrorOnce:
      return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    default:
      return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  }
}

}  // namespace

// The minification filter alone decides anisotropy and comparison; the magnification filter has no
// say in either.
VkSamplerCreateInfo ToVk(const SamplerDesc& desc) {
  VkSamplerCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  info.magFilter = ToVkFilter(desc.mag_filter);
  info.minFilter = ToVkFilter(desc.min_filter);
  info.mipmapMode = desc.mip_filter == FilterType::Point ? VK_SAMPLER_MIPMAP_MODE_NEAREST
                                                         : VK_SAMPLER_MIPMAP_MODE_LINEAR;
  info.addressModeU = ToVk(desc.address_u);
  info.addressModeV = ToVk(desc.address_v);
  info.addressModeW = ToVk(desc.address_w);
  info.mipLodBias = desc.mip_lod_bias;
  // An anisotropic filter with max_anisotropy of 1 would be the same as plain linear, so the
  // feature is switched on only from 2 upwards.
  const bool anisotropic = desc.min_filter == FilterType::Anisotropic && desc.max_anisotropy > 1;
  info.anisotropyEnable = anisotropic ? VK_TRUE : VK_FALSE;
  info.maxAnisotropy = anisotropic ? static_cast<float>(desc.max_anisotropy) : 1.0f;
  info.compareEnable = desc.min_filter == FilterType::ComparisonLinear ? VK_TRUE : VK_FALSE;
  info.compareOp = ToVk(desc.comparison);
  info.minLod = desc.min_lod;
  info.maxLod = desc.max_lod;
  const float* b = desc.border_color;
  // Core Vulkan has just a few fixed border colours, so the requested one is reduced to three.
  // Alpha 0 gives transparent black whatever the RGB, {0, 0, 0, 1} gives opaque black, and
  // anything else, such as {0.5, 0, 0, 1}, gives opaque white.
  info.borderColor = b[3] == 0 ? VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK
                     : (b[0] == 0 && b[1] == 0 && b[2] == 0) ? VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK
                                                             : VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
  return info;
}

// [SECTION] Buffers
std::shared_ptr<Buffer> Device::CreateBuffer(const BufferDesc& desc, const void* data) {
  std::shared_ptr<Buffer> buffer(new Buffer(*this, desc));
  // A dynamic buffer returns without a Vulkan buffer of its own, and any initial data passed with
  // it is not used.
  if (desc.usage == Usage::Dynamic) return buffer;  // ranges come from the dynamic heap
  if (desc.size == 0) return nullptr;
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = desc.size;
  info.usage = BufferUsage(desc.bind_flags);
  if (vkCreateBuffer(device_, &info, nullptr, &buffer->buffer_) != VK_SUCCESS) return nullptr;
  // Set only once the handle exists, so a failed vkCreateBuffer leaves the destructor with nothing
  // to release, while later failures still release the buffer.
  buffer->owns_buffer_ = true;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(device_, buffer->buffer_, &req);
  const MemoryKind kind =
      desc.usage == Usage::Staging ? MemoryKind::HostReadback : MemoryKind::DeviceLocal;
  // The allocation is stored in the wrapper before it is checked, so if binding fails the
  // destructor gives back both memory and handle.
  buffer->allocation_ = allocator_->Allocate(req, kind, true);
  if (!buffer->allocation_ ||
      vkBindBufferMemory(device_, buffer->buffer_, buffer->allocation_.memory,
                         buffer->allocation_.offset) != VK_SUCCESS) {
    return nullptr;
  }
  // The upload reads desc.size bytes from data, so the caller's block must be at least that long.
  if (data) context_->UpdateBuffer(*buffer, 0, desc.size, data);
  return buffer;
}

Buffer::~Buffer() {
  if (owns_buffer_) {
    // Handle and memory travel together, so the memory is not given up while the buffer bound to
    // it is still waiting for release.
    device_.ReleaseLater(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<uint64_t>(buffer_), allocation_);
  }
}

// [SECTION] Textures
std::shared_ptr<Texture> Device::CreateTexture(const TextureDesc& desc,
                                               const SubresourceData* data) {
  const VkFormat format = ToVkFormat(desc.format);
  // Unmapped formats and empty extents are refused before any object is made.
  if (format == VK_FORMAT_UNDEFINED || desc.width == 0 || desc.height == 0) return nullptr;
  std::shared_ptr<Texture> texture(new Texture(*this, desc));
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  const bool is_3d = desc.type == TextureType::Tex3D;
  const bool cube = desc.type == TextureType::Cube || desc.type == TextureType::CubeArray;
  info.imageType = is_3d ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
  info.format = format;
  // array_size_or_depth has two meanings: depth for a 3D texture, layer count for the rest. Cubes
  // are not multiplied by six, so a single cube has to ask for 6 layers.
  info.extent = {desc.width, desc.height, is_3d ? desc.array_size_or_depth : 1};
  info.mipLevels = std::max(1u, desc.mip_levels);
  info.arrayLayers = is_3d ? 1 : std::max(1u, desc.array_size_or_depth);
  info.samples = static_cast<VkSampleCountFlagBits>(std::max(1u, desc.sample_count));
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = ImageUsage(desc.bind_flags);
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // Without this flag Vulkan does not allow the cube views that CreateView makes for shader
  // access.
  if (cube) info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  if (GetFormatInfo(desc.format).type == ComponentType::Typeless) {
    // A typeless texture is viewed through concrete formats that differ from its own, which Vulkan
    // permits only for images created as mutable.
    info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  }
  if (vkCreateImage(device_, &info, nullptr, &texture->image_) != VK_SUCCESS) return nullptr;
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(device_, texture->image_, &req);
  texture->allocation_ = allocator_->Allocate(req, MemoryKind::DeviceLocal, false);
  if (!texture->allocation_ ||
      vkBindImageMemory(device_, texture->image_, texture->allocation_.memory,
                        texture->allocation_.offset) != VK_SUCCESS) {
    return nullptr;
  }
  if (data) {
    const uint32_t slices = info.arrayLayers;
    for (uint32_t slice = 0; slice < slices; ++slice) {
      for (uint32_t mip = 0; mip < info.mipLevels; ++mip) {
        // Initial data is ordered by slice, then by mip. With 4 mips, slice 2 mip 1 is entry 2 * 4
        // + 1 = 9, so the array needs arrayLayers * mipLevels entries.
        const SubresourceData& sub = data[slice * info.mipLevels + mip];
        // An entry with a null pointer leaves that subresource without initial contents.
        if (!sub.data) continue;
        Box box;
        // Each mip halves the size but stops at 1: a 256 by 64 texture at mip 7 gives 2 by max(1,
        // 0) = 1.
        box.max_x = std::max(1u, desc.width >> mip);
        box.max_y = std::max(1u, desc.height >> mip);
        // Depth shrinks with the mip level like width and height, whereas array layers keep their
        // count and are visited by the slice loop.
        box.max_z = is_3d ? std::max(1u, desc.array_size_or_depth >> mip) : 1;
        context_->UpdateTexture(*texture, mip, slice, box, sub.data, sub.stride);
      }
    }
    // This comes after all the copies, so the texture ends up ready for sampling. A texture
    // created without data gets no transition here.
    if (desc.bind_flags & BIND_SHADER_RESOURCE) {
      context_->TransitionState(*texture, RESOURCE_STATE_SHADER_RESOURCE);
    }
  }
  return texture;
}

Texture::~Texture() {
  // Views are released ahead of the image they refer to, and while the texture is still alive,
  // since their destructor reaches the device through it.
  for (auto& view : default_views_)
    view.reset();
  // Swap chain textures clear this flag because their images belong to the swapchain.
  if (owns_image_) {
    device_.ReleaseLater(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<uint64_t>(image_), allocation_);
  }
}

// Views are made on first use and kept for the texture's lifetime; the caller gets a borrowed
// pointer. A failed creation leaves the slot empty, so it returns null and the next call tries
// again.
TextureView* Texture::GetDefaultView(ViewType type) {
  auto& slot = default_views_[static_cast<int>(type)];
  if (!slot) {
    TextureViewDesc desc;
    desc.type = type;
    slot = CreateView(desc);
  }
  return slot.get();
}

std::unique_ptr<TextureView> Texture::CreateView(const TextureViewDesc& requested) {
  // Indexed by the numeric value of ViewType, so the order here must follow that enum.
  constexpr uint32_t kRequiredBind[] = {BIND_SHADER_RESOURCE, BIND_RENDER_TARGET,
                                        BIND_DEPTH_STENCIL, BIND_UNORDERED_ACCESS};
  if (!(desc_.bind_flags & kRequiredBind[static_cast<int>(requested.type)])) return nullptr;
  TextureViewDesc desc = requested;
  if (desc.format == TextureFormat::UNKNOWN) desc.format = desc_.format;
  const bool is_3d = desc_.type == TextureType::Tex3D;
  const uint32_t layers = is_3d ? 1 : std::max(1u, desc_.array_size_or_depth);
  // These checks come before the subtractions below, which would wrap around in unsigned
  // arithmetic if the start lay past the end.
  if (desc.first_slice >= layers || desc.first_mip >= desc_.mip_levels) return nullptr;
  // A count of zero means everything from the start onwards: with 6 layers and first_slice 2, the
  // view covers 4.
  if (desc.slice_count == 0) desc.slice_count = layers - desc.first_slice;
  if (desc.mip_count == 0) desc.mip_count = desc_.mip_levels - desc.first_mip;
  // Vulkan attachments must cover exactly one mip level. Unordered access views are cut to one as
  // well, whatever count was requested.
  if (desc.type != ViewType::ShaderResource) desc.mip_count = 1;
  if (desc.first_slice + desc.slice_count > layers) return nullptr;

  std::unique_ptr<TextureView> view(new TextureView(*this, desc));
  VkImageViewCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  info.image = image_;
  const bool cube = desc_.type == TextureType::Cube || desc_.type == TextureType::CubeArray;
  if (is_3d) {
    info.viewType = VK_IMAGE_VIEW_TYPE_3D;
  } else if (desc.type == ViewType::ShaderResource && cube && !desc.two_dimensional) {
    // The slice count picks the type: all 12 layers of a two-cube array give a cube array, while 6
    // of them starting at layer 6 give a plain cube.
    info.viewType = desc.slice_count > 6 ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
  } else if (desc.two_dimensional || desc_.type == TextureType::Tex2D ||
             (desc.type != ViewType::ShaderResource && desc.slice_count == 1)) {
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    // A 2D view type covers a single layer, so a larger requested count is reduced to the first
    // slice.
    desc.slice_count = 1;
  } else {
    info.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
  }
  // Stencil-plane formats view the stencil aspect; other shader views of a
  // depth texture see depth.
  const ComponentType type = GetFormatInfo(desc_.format).type;
  VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  if (type == ComponentType::Depth || type == ComponentType::DepthStencil) {
    const bool stencil_view = desc.format == TextureFormat::X24_TYPELESS_G8_UINT ||
                              desc.format == TextureFormat::X32_TYPELESS_G8X24_UINT;
    if (desc.type == ViewType::DepthStencil) {
      aspect =
          VK_IMAGE_ASPECT_DEPTH_BIT | (HasStencil(desc_.format) ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
    } else {
      aspect = stencil_view ? VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_DEPTH_BIT;
    }
    // Vulkan requires a depth or stencil view to keep the image's own format; the aspect mask, not
    // the format, selects the plane.
    info.format = ToVkFormat(desc_.format);
  } else {
    info.format = ToVkFormat(desc.format);
  }
  info.subresourceRange = {aspect, desc.first_mip, desc.mip_count, desc.first_slice,
                           desc.slice_count};
  // Stores the resolved description, so the view reports its real format and ranges instead of the
  // zeros and defaults that were requested.
  view->desc_ = desc;
  view->aspect_ = aspect;
  if (vkCreateImageView(device_.Handle(), &info, nullptr, &view->view_) != VK_SUCCESS) {
    return nullptr;
  }
  return view;
}

TextureView::~TextureView() {
  // The device is told before the handle is queued, because Vulkan may later give a new view the
  // same handle value.
  texture_.GetDevice().ForgetView(view_);
  texture_.GetDevice().ReleaseLater(VK_OBJECT_TYPE_IMAGE_VIEW, reinterpret_cast<uint64_t>(view_));
}

// [SECTION] Samplers and shaders
std::unique_ptr<Sampler> Device::CreateSampler(const SamplerDesc& desc) {
  std::unique_ptr<Sampler> sampler(new Sampler(*this));
  const VkSamplerCreateInfo info = ToVk(desc);
  if (vkCreateSampler(device_, &info, nullptr, &sampler->sampler_) != VK_SUCCESS) return nullptr;
  return sampler;
}

Sampler::~Sampler() {
  device_.ReleaseLater(VK_OBJECT_TYPE_SAMPLER, reinterpret_cast<uint64_t>(sampler_));
}

std::unique_ptr<Shader> Device::CreateShader(const ShaderDesc& desc) {
  // Vulkan does not accept a module with a code size of zero.
  if (desc.spirv.empty()) return nullptr;
  std::unique_ptr<Shader> shader(new Shader(*this));
  shader->name_ = desc.name;
  shader->stage_ = desc.stage;
  shader->entry_point_ = desc.entry_point;
  // The code words are copied only for compute shaders; for other stages the wrapper keeps just
  // the module.
  if (desc.stage == SHADER_TYPE_COMPUTE)
    shader->spirv_.assign(desc.spirv.begin(), desc.spirv.end());
  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // Vulkan wants bytes while the vector counts 32-bit words: 300 words give 1200.
  info.codeSize = desc.spirv.size() * sizeof(uint32_t);
  info.pCode = desc.spirv.data();
  if (vkCreateShaderModule(device_, &info, nullptr, &shader->module_) != VK_SUCCESS) {
    return nullptr;
  }
  return shader;
}

Shader::~Shader() {
  device_.ReleaseLater(VK_OBJECT_TYPE_SHADER_MODULE, reinterpret_cast<uint64_t>(module_));
}

// [SECTION] Queries
std::unique_ptr<Query> Device::CreateQuery(const QueryDesc& desc) {
  // Precise or not, occlusion queries depend on a device feature, so without it the caller gets
  // null.
  if (desc.type == QueryType::Occlusion && !enabled_.occlusion_queries) return nullptr;
  std::unique_ptr<Query> query(new Query(*this, desc));
  VkQueryPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
  info.queryType = VK_QUERY_TYPE_OCCLUSION;
  // Each query has a pool to itself, which is why GetData reads index 0.
  info.queryCount = 1;
  if (vkCreateQueryPool(device_, &info, nullptr, &query->pool_) != VK_SUCCESS) return nullptr;
  return query;
}

Query::~Query() {
  // The context is told first, so it does not go on referring to a query that is being destroyed.
  device_.ImmediateContext().ForgetQuery(*this);
  if (pool_) device_.ReleaseLater(VK_OBJECT_TYPE_QUERY_POOL, reinterpret_cast<uint64_t>(pool_));
}

// Polls without blocking. end_value_ is the submission that must finish first, and zero means
// there is no result to wait for: with end_value_ 12 and 11 completed it returns false. On false,
// samples is left untouched.
bool Query::GetData(uint64_t* samples, bool invalidate) {
  if (end_value_ == 0 || device_.CompletedSubmission() < end_value_) return false;
  uint64_t value = 0;
  // Without a wait flag the call reports not-ready instead of stalling. The 64-bit flag must match
  // the uint64_t it writes into.
  if (vkGetQueryPoolResults(device_.Handle(), pool_, 0, 1, sizeof(value), &value, sizeof(value),
                            VK_QUERY_RESULT_64_BIT) != VK_SUCCESS) {
    return false;
  }
  *samples = value;
  // Later calls then return false until end_value_ is set again.
  if (invalidate) end_value_ = 0;
  return true;
}

}  // namespace gfx
