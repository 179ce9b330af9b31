/*
 * Builds the guest environment, attaches a title to it and takes it down again. Setup creates
 * guest memory, then the kernel state on top of it, then graphics, the function table, audio and
 * input. LoadXexImage needs that kernel state; it takes the title id and entry point from the
 * executable's header and connects content and achievements to them. PrepareModuleLaunch comes
 * last and turns the entry point into the main guest thread, which also needs the image given to
 * Setup.
 */
#include "duv/runtime.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "duv/content.h"
#include "duv/filesystem.h"
#include "duv/logging.h"
#include "duv/mmio.h"
#include "duv/runtime_options.h"
#include "platform/byte_order.h"

namespace duv {
namespace {

// The category is registered once, on the first call. Callers here test the returned pointer
// before logging.
spdlog::logger* KernelLog() {
  static const LogCategoryId id = RegisterLogCategory("kernel");
  return GetLoggerRaw(id);
}

// The executable's header: "XEX2", module flags, data offset, reserved,
// security offset, optional-header count, then (key, value) pairs. A key
// whose low byte is 0 or 1 holds its value in place; any other value is the
// offset of (low byte x 4) bytes.
constexpr uint32_t kXexMagic = 0x58455832;  // "XEX2"
constexpr uint32_t kXexKeyEntryPoint = 0x00010100;
constexpr uint32_t kXexKeyExecutionInfo = 0x00040006;
constexpr size_t kXexTitleIdInExecutionInfo = 12;
// Headers are a few kilobytes; the rest of the file is the image.
constexpr size_t kXexHeaderReadLimit = 4 << 20;

// Zero stands for a field the header did not give; PrepareModuleLaunch refuses a zero entry point.
struct XexHeader {
  uint32_t entry_point = 0;
  uint32_t title_id = 0;
};

// Each word is bounds-checked, so a count larger than the data ends in nullopt instead of a read
// past the end. Pair i starts at 0x18 + 8 * i: the third key is at 0x28 and its value at 0x2C.
// Keys that are absent are not an error and leave their field at zero.
std::optional<XexHeader> ParseXexHeader(const std::vector<uint8_t>& bytes) {
  auto word = [&](size_t offset) -> std::optional<uint32_t> {
    // Subtracting after the first test avoids a wrap for huge offsets. With 10 bytes, offset 6
    // passes and offset 7 does not.
    if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
    return platform::LoadBE<uint32_t>(bytes.data() + offset);
  };
  if (word(0) != kXexMagic) return std::nullopt;
  std::optional<uint32_t> count = word(0x14);
  if (!count) return std::nullopt;
  XexHeader header;
  for (uint32_t i = 0; i < *count; ++i) {
    std::optional<uint32_t> key = word(0x18 + size_t{i} * 8);
    std::optional<uint32_t> value = word(0x18 + size_t{i} * 8 + 4);
    if (!key || !value) return std::nullopt;
    if (*key == kXexKeyEntryPoint) {
      header.entry_point = *value;
    } else if (*key == kXexKeyExecutionInfo) {
      // This key ends in 06, so its value is the offset of 6 x 4 = 24 bytes, and the title id is
      // the word at byte 12 of them.
      std::optional<uint32_t> title = word(size_t{*value} + kXexTitleIdInExecutionInfo);
      if (!title) return std::nullopt;
      header.title_id = *title;
    }
  }
  return header;
}

// A file shorter than the limit is normal: read() then sets the end and fail bits but not the bad
// bit, and gcount() trims the buffer to what arrived. An empty file gives an empty buffer, which
// ParseXexHeader rejects for lack of the magic.
bool ReadHead(const std::filesystem::path& path, std::vector<uint8_t>& out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  out.resize(kXexHeaderReadLimit);
  file.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<size_t>(file.gcount()));
  return !file.bad();
}

}  // namespace

// "game:\data\a.bin" becomes data/a.bin under the game folder. The prefix is cut before the
// slashes are turned, because it contains a backslash itself. The match is case-sensitive, and a
// path with neither prefix is joined without cutting anything.
std::filesystem::path MapGuestPath(const std::filesystem::path& game_data,
                                   std::string_view guest_path) {
  std::string relative(guest_path);
  if (relative.size() > 5 && relative.starts_with("game:\\")) {
    relative.erase(0, 6);
  } else if (relative.size() > 2 && relative.starts_with("d:\\")) {
    relative.erase(0, 3);
  }
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return game_data / to_path(relative);
}

Runtime::Runtime(std::filesystem::path game_data, std::filesystem::path user_data,
                 std::filesystem::path update_data, std::filesystem::path cache,
                 std::filesystem::path metadata)
    : game_data_(std::move(game_data)),
      user_data_(std::move(user_data)),
      update_data_(std::move(update_data)),
      cache_(std::move(cache)),
      metadata_(std::move(metadata)) {}

// The order matters. The global handler and the video code lose their pointer before the graphics
// system shuts down, and the kernel state forgets the input system before that is destroyed, so
// none of them is left pointing at a dead object.
Runtime::~Runtime() {
  // Guest code reaches the GPU's registers through the process's handler.
  if (graphics_system_) {
    runtime::MMIOHandler::global_handler()->SetGraphicsSystem(nullptr);
    runtime::SetVideoGraphicsSystem(nullptr);
  }
  if (graphics_system_) graphics_system_->Shutdown();
  if (kernel_state_) kernel_state_->set_input_system(nullptr);
  input_system_.reset();
  audio_system_.reset();
  graphics_system_.reset();
  kernel_state_.reset();
}

// Works before and after Setup: the pointer is kept, and SetupCommon passes it to the kernel state
// it creates.
void Runtime::set_imgui_drawer(ui::ImGuiDrawer* drawer) {
  imgui_drawer_ = drawer;
  if (kernel_state_) kernel_state_->set_imgui_drawer(drawer);
}

uint32_t Runtime::Setup(RuntimeConfig config) {
  return SetupCommon(std::move(config));
}

// The image is kept by address, not copied, so it must live as long as the runtime may use it.
uint32_t Runtime::Setup(const PPCImageInfo& image, RuntimeConfig config) {
  image_ = &image;
  return SetupCommon(std::move(config));
}

// Can run once per runtime: set_up_ is raised before any step can fail, so a second call is
// refused even after a failed first one. A failure returns at once and leaves what was already
// built to the destructor.
uint32_t Runtime::SetupCommon(RuntimeConfig config) {
  if (set_up_) return kStatusInvalidDeviceState;
  set_up_ = true;
  headless_ = config.headless != 0;
  gpu_plugin_ = std::move(config.gpu_plugin);

  std::string error;
  memory_ = memory::Memory::Create(&error);
  if (!memory_) {
    if (auto* log = KernelLog()) log->error("guest memory: {}", error);
    return kStatusNoMemory;
  }
  kernel_state_ = std::make_unique<system::KernelState>(memory_.get());
  kernel_state_->set_imgui_drawer(imgui_drawer_);
  // At this point the kernel state has memory and the drawer, but graphics, audio and input do not
  // exist yet. kernel::InitializeKernel takes the same two arguments.
  if (config.kernel_initializer) config.kernel_initializer(*this, *kernel_state_);

  if (config.graphics_system) {
    graphics_system_ = std::move(config.graphics_system);
    uint32_t status = graphics_system_->Setup(system::MakeGraphicsServices(*memory_));
    if (StatusFailed(status)) return status;
    // Published only after its Setup succeeded, so guest register accesses are not sent to a
    // system that failed to start.
    runtime::MMIOHandler::global_handler()->SetGraphicsSystem(graphics_system_.get());
    runtime::SetVideoGraphicsSystem(graphics_system_.get());
  }
  if (image_ && !runtime::InstallFunctionTable(*image_, memory_->virtual_membase(), &error)) {
    if (auto* log = KernelLog()) log->error("function table: {}", error);
    return kStatusInvalidImageFormat;
  }
  if (config.audio_factory) audio_system_ = config.audio_factory(nullptr);
  if (config.input_factory) input_system_ = config.input_factory(true);
  // Without an input factory this hands the kernel state a null input system.
  if (kernel_state_) kernel_state_->set_input_system(input_system_.get());
  return kStatusSuccess;
}

// Only the header is read here; the code to run comes from the function table that SetupCommon
// installed. An unreadable file and a malformed header get different statuses, and the runtime's
// state changes only after both checks have passed.
uint32_t Runtime::LoadXexImage(std::string_view guest_path) {
  if (!kernel_state_) return kStatusInvalidDeviceState;
  const std::filesystem::path file = MapGuestPath(game_data_, guest_path);
  std::vector<uint8_t> head;
  if (!ReadHead(file, head)) return kStatusObjectNameNotFound;
  std::optional<XexHeader> header = ParseXexHeader(head);
  if (!header) return kStatusInvalidImageFormat;

  entry_point_ = header->entry_point;
  kernel_state_->set_title_id(header->title_id);
  content_manager_ = std::make_unique<kernel::ContentManager>(user_data_, header->title_id);
  kernel_state_->set_content_manager(content_manager_.get());
  // The packages the player turned on in the launcher, read where they lie.
  for (const std::string& problem : content_manager_->ReadContentPackagesList()) {
    if (auto* log = KernelLog()) log->warn("content: {}; not read", problem);
  }
  for (const kernel::ContentManager::ListedPackage& package : content_manager_->packages()) {
    if (auto* log = KernelLog()) {
      log->info("content: package {} (\"{}\", title {:08X}, {} files) read where it lies",
                path_to_utf8(package.path), package.display_name, package.title_id, package.files);
    }
  }

  // The title's list comes with its executable; the player's unlocks live
  // in the profile's folder.
  achievement_manager_.SetTitleAchievements(header->title_id, "en", {});
  const std::string& profile_root = cvar::FLAGS_profile_root_storage_();
  if (!profile_root.empty()) {
    achievement_manager_.UseUnlockFile(to_path(profile_root) / "achievements" /
                                       fmt::format("{:08X}.toml", header->title_id));
  }
  if (!user_data_.empty()) {
    std::string write_error;
    if (!achievement_manager_.WriteInfoFile(user_data_ / "achievements", &write_error)) {
      if (auto* log = KernelLog()) log->warn("achievements: {}", write_error);
      // A headless run ends the load over a failed info file, while a normal one goes on with just
      // the warning.
      if (headless_) return kStatusUnsuccessful;
    }
  }
  return kStatusSuccess;
}

// Gives null unless Setup received an image and LoadXexImage found a non-zero entry point. That
// address must also be known to the function table, or the error is logged and no thread is made.
system::XThread* Runtime::PrepareModuleLaunch() {
  if (!kernel_state_ || !image_ || entry_point_ == 0) return nullptr;
  GuestFunction entry = runtime::LookupFunction(entry_point_);
  if (!entry) {
    if (auto* log = KernelLog()) {
      log->error("the entry point {:08X} is not a translated function", entry_point_);
    }
    return nullptr;
  }
  return system::XThread::Create(kernel_state_.get(), entry, 0, "Main XThread");
}

namespace kernel {

void InitializeKernel(Runtime& runtime, system::KernelState& kernel_state) {
  kernel_state.set_achievement_manager(runtime.achievement_manager());
}

namespace crt {

bool InitHeap(int32_t size_mb, memory::Memory* memory) {
  // The heap lies in the virtual range below the guest stacks; the stand-in
  // memory keeps that range mapped, so only its size can fail.
  constexpr uint32_t kHeapRoomMb = (system::KernelState::kStackAreaBegin - 0x40000000u) >> 20;
  // The sign test comes first, so the cast never sees a negative size that would turn into a huge
  // one. The room is in whole megabytes, rounded down, and a request for exactly that much is
  // accepted.
  return memory != nullptr && size_mb > 0 && static_cast<uint32_t>(size_mb) <= kHeapRoomMb;
}

}  // namespace crt
}  // namespace kernel

}  // namespace duv
