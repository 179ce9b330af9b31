// A small Vulkan harness for translated shaders on the test device
// (lavapipe): draws a full-screen triangle with a translated vertex and pixel
// shader into a 4-channel float target and reads the pixels back, runs
// compute shaders over storage buffers, and counts every validation-layer
// message.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace duv::graphics::test {

// A texture of a draw, in an image of its own with one view.
struct TestTexture {
  VkImageViewType view_type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;  // 2D_ARRAY, 3D or CUBE
  VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;               // 4 or 16 bytes per texel
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t depth = 1;  // slices of a 3D image, layers of an array, 6 for a cube
  uint32_t levels = 1;
  // Every level in turn (each half the size of the one before, at least 1),
  // each layer by layer or slice by slice, rows from the top.
  std::vector<uint8_t> texels;
};
struct TestSampler {
  VkFilter mag_filter = VK_FILTER_NEAREST;
  VkFilter min_filter = VK_FILTER_NEAREST;
  VkSamplerMipmapMode mip_mode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
};
// The bindings of a translated stage's texture set: textures from binding
// 0, then the samplers.  Addresses clamp to the edge.
struct TestTextureSet {
  std::vector<TestTexture> textures;
  std::vector<TestSampler> samplers;
};

// The uniform data of one draw, by descriptor binding of set 1.
struct DrawConstants {
  std::vector<uint8_t> system;               // binding 0
  std::vector<float> vertex_float;           // binding 1, packed vec4s
  std::vector<float> pixel_float;            // binding 2, packed vec4s
  std::array<uint32_t, 8 + 32> bool_loop{};  // binding 3: 8 words of bools, 32 loop constants
  std::array<uint32_t, 192> fetch{};         // binding 4
  std::vector<uint32_t> shared_memory;       // set 0: guest memory from word 0, zeros after it
  uint32_t vertex_count = 3;                 // a full-screen triangle by default
  uint32_t first_vertex = 0;
  TestTextureSet vertex_textures;  // set 2
  TestTextureSet pixel_textures;   // set 3
};

// A draw into targets made for it (gpu_harness_targets.cpp): a colour
// target of 1 or 4 samples (resolved for reading) and optionally a 32-bit
// float depth target of as many samples that every fragment passes and
// writes (read through its sample 0).
struct TargetDraw {
  uint32_t samples = 1;
  bool depth = false;
  float depth_clear = 1.0f;
};
struct TargetPixels {
  std::vector<std::array<float, 4>> color;  // row-major RGBA, resolved
  std::vector<float> depth;                 // row-major, with `depth`
};

// A draw of the interlocked render-target path: no attachments, `samples`
// rasterization samples over width x height pixels, the guest's
// render-target memory at set 0 binding 1.  Each primitive range is drawn
// in a render pass of its own with a barrier after it, so that a later
// range sees what an earlier one wrote; within a range the primitives must
// not share a pixel.
struct EdramDraw {
  uint32_t width = 4;
  uint32_t height = 4;
  uint32_t samples = 1;  // 1, 2 or 4
  struct Range {
    uint32_t first_vertex = 0;
    uint32_t vertex_count = 3;
  };
  std::vector<Range> ranges = {{}};
  std::vector<uint32_t> edram;  // the memory before the draw, then after it
};

class GpuHarness {
 public:
  static constexpr uint32_t kWidth = 4;
  static constexpr uint32_t kHeight = 4;
  // Where element k of the split guest-memory binding starts in the buffer.
  static constexpr uint32_t kSplitBindingOffset = 4096;

  // Null with `error` set when there is no device.
  static std::unique_ptr<GpuHarness> Create(std::string* error);
  ~GpuHarness();

  bool preserves_float_specials() const { return float_controls_signed_zero_inf_nan_; }
  uint32_t api_version() const { return api_version_; }

  // Makes a graphics pipeline of the two modules; false with the reason.
  bool MakePipeline(const std::vector<uint32_t>& vertex, const std::vector<uint32_t>& pixel,
                    std::string* error);
  // The same with tessellation: `control` is a tessellation control module
  // for patches of `control_points`, `evaluation` the translated stage.
  bool MakeTessellationPipeline(const std::vector<uint32_t>& control,
                                const std::vector<uint32_t>& evaluation,
                                const std::vector<uint32_t>& pixel, uint32_t control_points,
                                std::string* error);
  // Makes a compute pipeline of a translated module (the memory-export
  // stage) with the translated shaders' layout; false with the reason.
  bool MakeTranslatedComputePipeline(const std::vector<uint32_t>& module, std::string* error);
  // Draws once with the pipeline made last, the target cleared to `clear`;
  // the pixels are row-major RGBA.
  bool Draw(const DrawConstants& constants, const std::array<float, 4>& clear,
            std::vector<std::array<float, 4>>* pixels, std::string* error);
  // Runs `groups` workgroups of a translated compute module (the
  // memory-export stage) with the draw's constants and guest memory.
  bool DispatchTranslated(const std::vector<uint32_t>& module, const DrawConstants& constants,
                          uint32_t groups, std::string* error);
  // The shared-memory buffer's words after the last draw.
  std::vector<uint32_t> SharedMemoryWords() const;
  // Makes a pipeline of the two modules for targets as `target` asks, draws
  // once and reads the targets back; false with the reason.
  bool DrawToTargets(const std::vector<uint32_t>& vertex, const std::vector<uint32_t>& pixel,
                     const DrawConstants& constants, const TargetDraw& target,
                     const std::array<float, 4>& clear, TargetPixels* pixels, std::string* error);
  // Makes a pipeline of the two modules for `draw`, draws its ranges and
  // reads the render-target memory back into draw->edram.
  bool DrawEdram(const std::vector<uint32_t>& vertex, const std::vector<uint32_t>& pixel,
                 const DrawConstants& constants, EdramDraw* draw, std::string* error);
  // Whether the device places samples at the standard positions.
  bool standard_sample_locations() const { return standard_sample_locations_; }
  // Runs a compute module with one storage buffer at set 0 binding 0 over
  // `data` (read and written), `groups` workgroups.
  bool RunCompute(const std::vector<uint32_t>& module, std::vector<uint32_t>* data, uint32_t groups,
                  std::string* error);

  // The vertex stage in front of a tessellation control stage.
  void SetTessellationVertexShader(std::vector<uint32_t> words) {
    tessellation_vertex_ = std::move(words);
  }

  // Pipeline settings, read by the next MakePipeline: strips instead of
  // lists, and a target that sums the fragments drawn into each pixel.
  bool triangle_strip = false;
  bool additive_blend = false;

  // Every validation message so far (warnings and errors).
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  GpuHarness() = default;
  bool Init(std::string* error);
  uint32_t MemoryType(uint32_t bits, VkMemoryPropertyFlags flags) const;
  struct Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    VkDeviceSize size = 0;
  };
  bool MakeBuffer(VkDeviceSize size, VkBufferUsageFlags usage, Buffer* buffer);
  void FreeBuffer(Buffer& buffer);
  VkShaderModule MakeModule(const std::vector<uint32_t>& words);
  // Makes the pipeline layout the modules' texture and sampler variables
  // need in sets 2 and 3 (gpu_harness_textures.cpp).
  bool UseLayoutFor(const std::vector<const std::vector<uint32_t>*>& modules, std::string* error);
  // The images, views and samplers of one draw, and their upload.
  struct DrawTextures {
    std::vector<VkImage> images;
    std::vector<VkDeviceMemory> memories;
    std::vector<VkImageView> views;
    std::vector<VkSampler> samplers;
    Buffer staging;
  };
  // Allocates all four sets, fills sets 2 and 3 from `constants` and records
  // the uploads into `command_buffer`.
  bool PrepareDrawSets(const DrawConstants& constants, VkCommandBuffer command_buffer,
                       VkDescriptorSet* sets, DrawTextures* textures, std::string* error);
  void FreeDrawTextures(DrawTextures& textures);
  bool Submit(VkCommandBuffer command_buffer, std::string* error);
  // Copies the constants and guest memory of a draw into their buffers and
  // writes sets 0 and 1.
  void UploadConstants(const DrawConstants& constants, VkDescriptorSet* sets);
  static VKAPI_ATTR VkBool32 VKAPI_CALL OnMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                  VkDebugUtilsMessageTypeFlagsEXT type,
                                                  const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                  void* user);

  VkInstance instance_ = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  uint32_t queue_family_ = 0;
  uint32_t api_version_ = 0;
  bool float_controls_signed_zero_inf_nan_ = false;
  bool standard_sample_locations_ = false;
  VkSampleCountFlags no_attachment_sample_counts_ = 0;
  VkPhysicalDeviceMemoryProperties memory_properties_{};
  VkCommandPool command_pool_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layouts_[4] = {};
  // The descriptor type of each binding of sets 2 and 3 of the current
  // layout.
  std::vector<VkDescriptorType> texture_set_bindings_[2];
  VkPipelineLayout pipeline_layout_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout compute_set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout compute_layout_ = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool_ = VK_NULL_HANDLE;
  VkRenderPass render_pass_ = VK_NULL_HANDLE;
  VkImage image_ = VK_NULL_HANDLE;
  VkDeviceMemory image_memory_ = VK_NULL_HANDLE;
  VkImageView image_view_ = VK_NULL_HANDLE;
  VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  Buffer readback_;
  Buffer shared_memory_;
  Buffer uniforms_[5];
  std::vector<std::string> messages_;
  std::vector<uint32_t> tessellation_vertex_;
};

}  // namespace duv::graphics::test
