/*
 * Finds a GPU plug-in library beside the executable, loads it and asks its entry point for a
 * graphics system. LoadGpuPlugin turns a short name into a path through FindGpuPlugin and passes
 * it to LoadGpuPluginFromPath, which reports a failure as null plus a text that LoadGpuPlugin then
 * logs. Separately, MakeGraphicsServices gathers the memory bases, the global lock and the logger
 * in one struct.
 */
#include <mutex>
#include <string>

#include "duv/filesystem.h"
#include "duv/graphics_system.h"
#include "duv/logging.h"
#include "duv/memory.h"
#include "duv/thread.h"
#include "platform/library.h"

namespace duv::system {
namespace {

spdlog::logger* GpuLog() {
  // The static registers the category once, on the first call; the logger is looked up again on
  // each call and may be null as far as LoadGpuPlugin is concerned, which tests it before use.
  static const LogCategoryId id = RegisterLogCategory("gpu");
  return GetLoggerRaw(id);
}

bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

GraphicsServices MakeGraphicsServices(memory::Memory& memory) {
  GraphicsServices services;
  services.virtual_membase = memory.virtual_membase();
  services.physical_membase = memory.physical_membase();
  services.global_critical_region = &thread::global_critical_region::mutex();
  services.log = GpuLog();
  return services;
}

std::filesystem::path FindGpuPlugin(std::string_view name, const std::filesystem::path& folder) {
  // The name becomes part of a file name: a path separator or ".." in it
  // would let an option choose a library anywhere.
  if (!IsPlainName(name) || folder.empty()) return {};
  const std::string base = "duvgpu-" + std::string(name);
  // The first existing file wins, and the plain name goes first: for "x" the base names tried are
  // duvgpu-x, duvgpu-xrd and duvgpu-xd, in that order.
  for (const char* suffix : {"", "rd", "d"}) {
    std::filesystem::path candidate = folder / platform::SharedLibraryName(base + suffix);
    std::error_code error;
    // With an error code passed in, a folder that cannot be read counts as "no such file" instead
    // of throwing.
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return {};
}

IGraphicsSystem* LoadGpuPluginFromPath(const std::filesystem::path& library,
                                       std::string_view backend, std::string* error) {
  auto fail = [&](std::string text) -> IGraphicsSystem* {
    if (error) *error = std::move(text);
    return nullptr;
  };
  if (!library.is_absolute()) {
    return fail("the GPU plug-in must be given by absolute path: " + path_to_utf8(library));
  }
  // Kept loaded for the life of the process: the graphics system's code
  // and vtable live in it.
  std::string reason;
  void* handle = platform::LoadLibraryAt(library, &reason);
  if (!handle) return fail("cannot load " + path_to_utf8(library) + ": " + reason);
  auto entry =
      reinterpret_cast<GpuPluginEntry>(platform::LibrarySymbol(handle, kGpuPluginEntryName));
  if (!entry) return fail(path_to_utf8(library) + " has no " + kGpuPluginEntryName);
  // A string_view need not end in a zero byte, so the back end is copied before c_str() hands it
  // to the plug-in. An empty one becomes "any".
  std::string backend_text(backend.empty() ? "any" : backend);
  IGraphicsSystem* system = entry(kGpuPluginInterfaceVersion, backend_text.c_str());
  if (!system) {
    return fail(path_to_utf8(library) + " offers no graphics system for back end '" + backend_text +
                "'");
  }
  return system;
}

IGraphicsSystem* LoadGpuPlugin(std::string_view name, std::string_view backend) {
  spdlog::logger* log = GpuLog();
  std::filesystem::path library = FindGpuPlugin(name, filesystem::GetExecutableFolder());
  if (library.empty()) {
    if (log) {
      log->error("GPU plug-in '{}' not found beside {}", name,
                 path_to_utf8(filesystem::GetExecutableFolder()));
    }
    return nullptr;
  }
  std::string error;
  IGraphicsSystem* system = LoadGpuPluginFromPath(library, backend, &error);
  if (!system && log) log->error("{}", error);
  if (system && log) log->info("GPU plug-in loaded from {}", path_to_utf8(library));
  return system;
}

}  // namespace duv::system
