// Hardware-register accesses of translated code: guest addresses
// 0x7F000000-0x7FFFFFFF never reach memory but come here.
#pragma once

#include <atomic>
#include <cstdint>

namespace duv::system {
class IGraphicsSystem;
}

namespace duv::runtime {

class MMIOHandler {
 public:
  // The GPU's registers: 0x7FC80000 + 4 * register number.
  static constexpr uint32_t kGpuRegisterBase = 0x7FC80000;
  static constexpr uint32_t kGpuRegisterEnd = 0x7FD00000;

  // The process's handler; never null.
  static MMIOHandler* global_handler();

  // Connects the GPU's registers (null disconnects them).
  void SetGraphicsSystem(system::IGraphicsSystem* graphics_system) {
    graphics_system_.store(graphics_system);
  }

  // A 32-bit register read into `value` (host order). False, with 0, when no
  // device answers at the address.
  bool CheckLoad(uint32_t address, uint32_t* value);
  // A 32-bit register write (host order). False when no device answers.
  bool CheckStore(uint32_t address, uint32_t value);

 private:
  std::atomic<system::IGraphicsSystem*> graphics_system_{nullptr};
};

}  // namespace duv::runtime
