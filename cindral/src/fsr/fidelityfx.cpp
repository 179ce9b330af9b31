/*
 * Binds the FidelityFX runtime while the program runs and translates between its types and the
 * renderer's. LoadRuntime fills the caller's RuntimeLibrary only once the needed entry points are
 * found, and hands out a Vulkan lookup that the caller passes back to DeviceProcAddr when the
 * runtime asks for device functions. DescribeResource turns a texture into the runtime's form with
 * a format map the caller picks. Apart from the Vulkan loader held open here, state such as
 * message counts and previous times belongs to the callers.
 */
#include "fsr/fidelityfx.h"

#include <algorithm>
#include <cstring>

#include "device/log.h"
#include "platform/known_folders.h"
#include "platform/library.h"
#include "platform/vulkan_loader.h"

namespace cindral::fidelityfx {
namespace {

struct FormatRow {
  gfx::TextureFormat format;
  uint32_t surface;
};

// Fsr::Dispatch accepts a color or output format only if it is listed here, so adding a row also
// widens what the upscaler is given.
constexpr FormatRow kFormats[] = {
    {gfx::TextureFormat::RGBA32_FLOAT, ffx::kFormatRgba32Float},
    {gfx::TextureFormat::RGBA16_FLOAT, ffx::kFormatRgba16Float},
    {gfx::TextureFormat::RGB10A2_UNORM, ffx::kFormatRgb10A2Unorm},
    {gfx::TextureFormat::R11G11B10_FLOAT, ffx::kFormatR11G11B10Float},
    {gfx::TextureFormat::RGBA8_UNORM, ffx::kFormatRgba8Unorm},
    {gfx::TextureFormat::RGBA8_UNORM_SRGB, ffx::kFormatRgba8Srgb},
    {gfx::TextureFormat::RG16_FLOAT, ffx::kFormatRg16Float},
    {gfx::TextureFormat::R32_FLOAT, ffx::kFormatR32Float},
    {gfx::TextureFormat::BGRA8_UNORM, ffx::kFormatBgra8Unorm},
    {gfx::TextureFormat::BGRA8_UNORM_SRGB, ffx::kFormatBgra8Srgb},
};

// Each entry needs a row in kFormats too, since FrameGenerationFormat takes the runtime's value
// from there.
constexpr gfx::TextureFormat kFrameGenerationFormats[] = {
    gfx::TextureFormat::RGBA8_UNORM, gfx::TextureFormat::RG16_FLOAT, gfx::TextureFormat::R32_FLOAT,
    gfx::TextureFormat::BGRA8_UNORM};

// The loader, kept open while the lookup taken from it is in use.
platform::VulkanLoader& Loader() {
  static platform::VulkanLoader loader = platform::VulkanLoader::Open();
  return loader;
}

}  // namespace

// [SECTION] The library
bool LoadRuntime(RuntimeLibrary& library, bool with_configure, std::string_view prefix,
                 PFN_vkGetDeviceProcAddr& vk_lookup) {
  // A repeated call leaves vk_lookup as it is, so the caller has to keep the library and its
  // lookup together.
  if (library.Loaded()) return true;
  // The whole path of the executable's folder: never a cut-off one.
  const std::filesystem::path path = platform::ExecutableFolder() / kLibraryName;
  // With an empty folder the path would be just the file name and no longer point to a fixed
  // place, so nothing is loaded.
  void* handle = platform::ExecutableFolder().empty() ? nullptr : platform::LoadLibraryAt(path);
  if (!handle) {
    CoreLog().warn("{}{} is not next to the game's executable", prefix, kLibraryName);
    return false;
  }
  // Written before the entry points are checked, so it can change even when the result is false.
  // Loaded() is what tells whether the runtime can be used.
  vk_lookup =
      Loader().Loaded()
          ? reinterpret_cast<PFN_vkGetDeviceProcAddr>(Loader().Symbol("vkGetDeviceProcAddr"))
          : nullptr;
  // Gathered in a local because Loaded() looks at the handle alone: a partly filled library would
  // pass for a loaded one.
  RuntimeLibrary found;
  found.handle = handle;
  found.create_context =
      reinterpret_cast<ffx::CreateContextFn>(platform::LibrarySymbol(handle, "ffxCreateContext"));
  found.destroy_context =
      reinterpret_cast<ffx::DestroyContextFn>(platform::LibrarySymbol(handle, "ffxDestroyContext"));
  found.dispatch =
      reinterpret_cast<ffx::DispatchFn>(platform::LibrarySymbol(handle, "ffxDispatch"));
  found.query = reinterpret_cast<ffx::QueryFn>(platform::LibrarySymbol(handle, "ffxQuery"));
  if (with_configure)
    found.configure =
        reinterpret_cast<ffx::ConfigureFn>(platform::LibrarySymbol(handle, "ffxConfigure"));
  if (!found.create_context || !found.destroy_context || !found.dispatch || !found.query ||
      (with_configure && !found.configure) || !vk_lookup) {
    CoreLog().warn("{}{} or the Vulkan loader lacks an entry point", prefix, kLibraryName);
    platform::UnloadLibrary(handle);
    return false;
  }
  library = found;
  return true;
}

// [SECTION] Device functions
PFN_vkVoidFunction DeviceProcAddr(PFN_vkGetDeviceProcAddr lookup, VkDevice device,
                                  const char* name) {
  if (!lookup || !name) return nullptr;
  if (PFN_vkVoidFunction found = lookup(device, name)) return found;
  const size_t length = std::strlen(name);
  if (length < 4) return nullptr;
  const char* suffix = name + length - 3;
  if (std::strcmp(suffix, "KHR") != 0 && std::strcmp(suffix, "EXT") != 0) return nullptr;
  // Extension functions taken into core Vulkan lose their suffix: vkCreateRenderPass2KHR is tried
  // again as vkCreateRenderPass2. The length test above guarantees at least one letter in front of
  // the suffix.
  const std::string core(name, length - 3);
  return lookup(device, core.c_str());
}

// [SECTION] Messages
std::string NarrowText(const wchar_t* text) {
  std::string out;
  // Null text gives an empty string, the same as empty text.
  for (; text && *text; ++text) {
    // The unsigned cast turns a negative wchar_t into a large number, so it becomes "?" and not a
    // stray character.
    const auto unit = static_cast<uint32_t>(*text);
    out += unit >= 128 ? '?' : static_cast<char>(unit);
  }
  return out;
}

bool RuntimeMessages::Log(std::string_view prefix, uint32_t type, const wchar_t* text) {
  // fetch_add returns the count before this call: 0 to 31 pass, and the 33rd message, which sees
  // 32, is the first one dropped. The atomic keeps the limit exact when messages arrive on several
  // threads.
  if (count.fetch_add(1) >= kLimit) return false;
  const std::string narrow = NarrowText(text);
  if (type == 0) {
    CoreLog().error("{}{}", prefix, narrow);
  } else {
    CoreLog().warn("{}{}", prefix, narrow);
  }
  return true;
}

// [SECTION] Resources
uint32_t FidelityFxFormat(gfx::TextureFormat format) {
  for (const FormatRow& row : kFormats) {
    if (row.format == format) return row.surface;
  }
  return ffx::kFormatUnknown;
}

uint32_t FrameGenerationFormat(gfx::TextureFormat format) {
  // RGBA16_FLOAT, for instance, has a row in kFormats but is not listed for frame generation, so
  // it comes out as unknown here.
  for (gfx::TextureFormat taken : kFrameGenerationFormats) {
    if (taken == format) return FidelityFxFormat(format);
  }
  return ffx::kFormatUnknown;
}

ffx::Resource DescribeResource(gfx::Texture& texture, uint32_t state, bool output,
                               uint32_t (*format_map)(gfx::TextureFormat)) {
  ffx::Resource r;
  r.image = texture.Handle();
  r.type = ffx::kResourceTexture2D;
  r.format = format_map(texture.Desc().format);
  r.width = texture.Desc().width;
  r.height = texture.Desc().height;
  r.depth = 1;
  r.mip_count = 1;
  r.flags = 0;
  r.usage = output ? ffx::kUsageUnorderedAccess : ffx::kUsageReadOnly;
  // The state is only declared, so the caller must have moved the texture into it beforehand.
  r.state = state;
  return r;
}

// [SECTION] Frame time
float FrameTimeDelta(int64_t& previous_ns, int64_t now_ns) {
  // A previous time of 0 marks the first call. From 5,000,000 ns to 25,000,000 ns gives 20 ms; a
  // pause of two seconds is cut to 100 ms, and 0.2 ms is raised to 1 ms.
  const double delta =
      previous_ns == 0 ? 16.7 : static_cast<double>(now_ns - previous_ns) / 1'000'000.0;
  previous_ns = now_ns;
  return static_cast<float>(std::clamp(delta, 1.0, 100.0));
}

}  // namespace cindral::fidelityfx
