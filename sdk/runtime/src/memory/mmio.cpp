/*
 * Turns 32-bit loads and stores in the GPU register window into register accesses on the attached
 * graphics system, and returns false for any other address or when none is attached.
 */
#include "duv/mmio.h"

#include "duv/graphics_system.h"

namespace duv::runtime {
namespace {

// The register number behind a GPU window address, or -1.
int64_t GpuRegister(uint32_t address) {
  if (address < MMIOHandler::kGpuRegisterBase || address >= MMIOHandler::kGpuRegisterEnd ||
      (address & 3)) {
    return -1;
  }
  // Registers lie four bytes apart: base + 0x10 gives number 4.
  uint32_t number = (address - MMIOHandler::kGpuRegisterBase) >> 2;
  if (number >= system::reg::kRegisterCount) return -1;
  return number;
}

}  // namespace

MMIOHandler* MMIOHandler::global_handler() {
  static MMIOHandler handler;
  return &handler;
}

bool MMIOHandler::CheckLoad(uint32_t address, uint32_t* value) {
  *value = 0;
  // Loaded once, so the null check and the call use the same pointer.
  system::IGraphicsSystem* gpu = graphics_system_.load();
  int64_t number = GpuRegister(address);
  if (!gpu || number < 0) return false;
  *value = gpu->ReadRegister(static_cast<uint32_t>(number));
  return true;
}

bool MMIOHandler::CheckStore(uint32_t address, uint32_t value) {
  system::IGraphicsSystem* gpu = graphics_system_.load();
  int64_t number = GpuRegister(address);
  if (!gpu || number < 0) return false;
  gpu->WriteRegister(static_cast<uint32_t>(number), value);
  return true;
}

}  // namespace duv::runtime
