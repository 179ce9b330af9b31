// The Xenos register file and the names and value types of its registers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace duv::graphics {

enum class RegisterValueType : uint32_t {
  kU32 = 0,    // a 32-bit word or bit fields
  kFloat = 1,  // the bits of an IEEE-754 single
};

struct RegisterInfo {
  RegisterValueType type;
  const char* name;
};

struct RegisterName {
  uint32_t index;
  const char* name;
};

// Every register index 0x0000..0x5002 as a plain block of words: copied and
// compared as memory, interpreted only by the reader.
struct RegisterFile {
  static constexpr uint32_t kRegisterCount = 0x5003;

  uint32_t values[kRegisterCount] = {};

  float GetFloat(uint32_t index) const { return std::bit_cast<float>(values[index]); }

  // The name and type of `index`; null for an unnamed index or one above
  // 0x5002.
  static const RegisterInfo* GetRegisterInfo(uint32_t index);
};

static_assert(sizeof(RegisterFile) == RegisterFile::kRegisterCount * 4);

// All 3,434 named registers, by index.
std::span<const RegisterName> RegisterNames();

// Register indices the renderer refers to by name.
namespace reg {
inline constexpr uint32_t kRbSurfaceInfo = 0x2000;
inline constexpr uint32_t kRbColorInfo = 0x2001;
inline constexpr uint32_t kRbDepthInfo = 0x2002;
inline constexpr uint32_t kVgtDmaBase = 0x21FA;
inline constexpr uint32_t kVgtDmaSize = 0x21FB;
inline constexpr uint32_t kVgtDrawInitiator = 0x21FC;
inline constexpr uint32_t kShaderConstant000X = 0x4000;
inline constexpr uint32_t kShaderConstantFetch00 = 0x4800;
inline constexpr uint32_t kShaderConstantBool000 = 0x4900;
inline constexpr uint32_t kShaderConstantLoop00 = 0x4908;
}  // namespace reg

}  // namespace duv::graphics
