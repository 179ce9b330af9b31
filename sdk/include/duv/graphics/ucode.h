// Xenos shader microcode: the layout of every instruction word.
//
// A shader's microcode is an array of 32-bit words in host byte order, read
// in 96-bit slots (slot n = words 3n, 3n+1, 3n+2).  The first slots hold the
// control-flow program, two 48-bit control-flow instructions per slot; every
// ALU or fetch instruction that an exec runs fills one whole slot.
//
// Contents
//   [SECTION] Enumerations with the microcode's values
//   [SECTION] Bit fields: one descriptor per field, shared by readers and writers
//   [SECTION] Control-flow instructions and their fields
//   [SECTION] Fetch instruction fields
//   [SECTION] ALU instruction fields and export codes
//   [SECTION] ALU opcode tables
#pragma once

#include <cstddef>
#include <cstdint>

namespace duv::graphics {

//-----------------------------------------------------------------------------
// [SECTION] Enumerations with the microcode's values
//-----------------------------------------------------------------------------

enum class ShaderType : uint32_t { kVertex = 0, kPixel = 1 };

enum class ControlFlowOpcode : uint32_t {
  kNop = 0,
  kExec = 1,
  kExecEnd = 2,
  kBoolExec = 3,
  kBoolExecEnd = 4,
  kPredExec = 5,
  kPredExecEnd = 6,
  kLoopStart = 7,
  kLoopEnd = 8,
  kCall = 9,
  kReturn = 10,
  kJump = 11,
  kAlloc = 12,
  kBoolExecClean = 13,
  kBoolExecCleanEnd = 14,
  kSkip = 15,
};

enum class ControlFlowCondition : uint32_t { kAlways = 0, kBoolConstant = 1, kPredicate = 2 };

enum class AllocKind : uint32_t {
  kNone = 0,
  kPosition = 1,
  kInterpolators = 2,  // a vertex shader's interpolators, a pixel shader's colors
  kMemoryExport = 3,
};

enum class FetchOpcode : uint32_t {
  kVertexFetch = 0,
  kTextureFetch = 1,
  kGetBCF = 16,
  kGetCompTexLOD = 17,
  kGetGradients = 18,
  kGetWeights = 19,
  kSetTexLOD = 24,
  kSetGradientH = 25,
  kSetGradientV = 26,
};

enum class TextureDimension : uint32_t { k1D = 0, k2D = 1, k3D = 2, kCube = 3 };

// The exec family: opcodes that run a group of ALU and fetch instructions.
constexpr bool IsExecOpcode(ControlFlowOpcode op) {
  switch (op) {
    case ControlFlowOpcode::kExec:
    case ControlFlowOpcode::kExecEnd:
    case ControlFlowOpcode::kBoolExec:
    case ControlFlowOpcode::kBoolExecEnd:
    case ControlFlowOpcode::kPredExec:
    case ControlFlowOpcode::kPredExecEnd:
    case ControlFlowOpcode::kBoolExecClean:
    case ControlFlowOpcode::kBoolExecCleanEnd:
      return true;
    default:
      return false;
  }
}

//-----------------------------------------------------------------------------
// [SECTION] Bit fields
//-----------------------------------------------------------------------------

// A field of a control-flow instruction, held as one 48-bit value in a u64
// (word_a in bits 0-31, word_b in bits 32-47).
struct ControlFlowField {
  uint8_t shift;
  uint8_t width;

  constexpr uint64_t mask() const { return (uint64_t{1} << width) - 1; }
  constexpr uint32_t Get(uint64_t instruction) const {
    return static_cast<uint32_t>((instruction >> shift) & mask());
  }
  constexpr uint64_t Set(uint64_t instruction, uint32_t value) const {
    return (instruction & ~(mask() << shift)) | ((uint64_t{value} & mask()) << shift);
  }
};

// A field of a three-word ALU or fetch instruction slot.
struct SlotField {
  uint8_t word;
  uint8_t shift;
  uint8_t width;

  constexpr uint32_t mask() const { return width >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << width) - 1; }
  constexpr uint32_t Get(const uint32_t* words) const { return (words[word] >> shift) & mask(); }
  // Reads the field as a two's-complement number of `width` bits.
  constexpr int32_t GetSigned(const uint32_t* words) const {
    uint32_t v = Get(words);
    uint32_t sign = uint32_t{1} << (width - 1);
    return static_cast<int32_t>(v ^ sign) - static_cast<int32_t>(sign);
  }
  constexpr void Set(uint32_t* words, uint32_t value) const {
    words[word] = (words[word] & ~(mask() << shift)) | ((value & mask()) << shift);
  }
};

//-----------------------------------------------------------------------------
// [SECTION] Control-flow instructions and their fields
//-----------------------------------------------------------------------------

constexpr uint64_t MakeControlFlowInstruction(uint32_t word_a, uint32_t word_b) {
  return uint64_t{word_a} | (uint64_t{word_b & 0xFFFF} << 32);
}
constexpr uint32_t ControlFlowWordA(uint64_t instruction) {
  return static_cast<uint32_t>(instruction);
}
constexpr uint32_t ControlFlowWordB(uint64_t instruction) {
  return static_cast<uint32_t>(instruction >> 32) & 0xFFFF;
}

// Control-flow instruction `half` (0 or 1) of the slot at `slot` (three words).
constexpr uint64_t ReadControlFlowInstruction(const uint32_t* slot, uint32_t half) {
  if (half == 0) return MakeControlFlowInstruction(slot[0], slot[1] & 0xFFFF);
  return MakeControlFlowInstruction((slot[1] >> 16) | (slot[2] << 16), slot[2] >> 16);
}
// Packs two control-flow instructions into a slot (the inverse of the above).
constexpr void WriteControlFlowPair(uint64_t first, uint64_t second, uint32_t* slot) {
  slot[0] = ControlFlowWordA(first);
  slot[1] = ControlFlowWordB(first) | (ControlFlowWordA(second) << 16);
  slot[2] = (ControlFlowWordA(second) >> 16) | (ControlFlowWordB(second) << 16);
}

namespace cf {
inline constexpr ControlFlowField kOpcode{44, 4};
// Exec family.
inline constexpr ControlFlowField kExecAddress{0, 12};
inline constexpr ControlFlowField kExecCount{12, 3};
inline constexpr ControlFlowField kExecYields{15, 1};
inline constexpr ControlFlowField kExecSequence{16, 12};
inline constexpr ControlFlowField kBoolIndex{34, 8};
// Shares bit 41 with the top of kBoolIndex; read only by opcodes 1, 2, 5, 6.
inline constexpr ControlFlowField kPredicateClean{41, 1};
inline constexpr ControlFlowField kConditionValue{42, 1};
// Loop start and loop end.
inline constexpr ControlFlowField kLoopAddress{0, 13};
inline constexpr ControlFlowField kLoopIsRepeat{13, 1};
inline constexpr ControlFlowField kLoopConstant{16, 5};
inline constexpr ControlFlowField kLoopIsPredicatedBreak{21, 1};
// Call and jump.
inline constexpr ControlFlowField kTarget{0, 13};
inline constexpr ControlFlowField kUnconditional{13, 1};
inline constexpr ControlFlowField kPredicated{14, 1};
// Alloc.
inline constexpr ControlFlowField kAllocSize{0, 3};
inline constexpr ControlFlowField kAllocKind{41, 2};
}  // namespace cf

constexpr ControlFlowOpcode ControlFlowOpcodeOf(uint64_t instruction) {
  return static_cast<ControlFlowOpcode>(cf::kOpcode.Get(instruction));
}

//-----------------------------------------------------------------------------
// [SECTION] Fetch instruction fields
//-----------------------------------------------------------------------------

namespace fetch {
inline constexpr SlotField kOpcode{0, 0, 5};
// Shared by both fetch kinds.
inline constexpr SlotField kSourceRegister{0, 5, 6};  // address / coordinate register
inline constexpr SlotField kSourceRelative{0, 11, 1};
inline constexpr SlotField kResultRegister{0, 12, 6};
inline constexpr SlotField kResultRelative{0, 18, 1};
inline constexpr SlotField kResultSwizzle{1, 0, 12};
inline constexpr SlotField kIsPredicated{1, 31, 1};
inline constexpr SlotField kPredicateCondition{2, 31, 1};
}  // namespace fetch

namespace vfetch {
inline constexpr SlotField kFetchConstantSlot{0, 20, 5};
inline constexpr SlotField kFetchConstantSelector{0, 25, 2};
inline constexpr SlotField kPrefetchCount{0, 27, 3};
inline constexpr SlotField kAddressComponent{0, 30, 2};
inline constexpr SlotField kIsSigned{1, 12, 1};
inline constexpr SlotField kIsInteger{1, 13, 1};
inline constexpr SlotField kSignedFullRange{1, 14, 1};
inline constexpr SlotField kIsIndexRounded{1, 15, 1};
inline constexpr SlotField kDataFormat{1, 16, 6};
inline constexpr SlotField kExpAdjust{1, 24, 6};  // signed
inline constexpr SlotField kIsMini{1, 30, 1};
inline constexpr SlotField kStrideWords{2, 0, 8};
inline constexpr SlotField kOffsetWords{2, 8, 23};  // signed
}  // namespace vfetch

namespace tfetch {
inline constexpr SlotField kFetchValidOnly{0, 19, 1};
inline constexpr SlotField kFetchConstant{0, 20, 5};
inline constexpr SlotField kUnnormalizedCoordinates{0, 25, 1};
inline constexpr SlotField kCoordinateSwizzle{0, 26, 6};
inline constexpr SlotField kMagFilter{1, 12, 2};
inline constexpr SlotField kMinFilter{1, 14, 2};
inline constexpr SlotField kMipFilter{1, 16, 2};
inline constexpr SlotField kAnisoFilter{1, 18, 3};
inline constexpr SlotField kVolMagFilter{1, 24, 2};
inline constexpr SlotField kVolMinFilter{1, 26, 2};
inline constexpr SlotField kUseComputedLod{1, 28, 1};
inline constexpr SlotField kUseRegisterLod{1, 29, 1};
inline constexpr SlotField kUseRegisterGradients{2, 0, 1};
inline constexpr SlotField kLodBias{2, 2, 7};  // signed, 1/16 units
inline constexpr SlotField kDimension{2, 14, 2};
inline constexpr SlotField kOffsetX{2, 16, 5};  // signed, 1/2 units
inline constexpr SlotField kOffsetY{2, 21, 5};
inline constexpr SlotField kOffsetZ{2, 26, 5};
}  // namespace tfetch

// Texture filter values (mag, min, mip, volume filters).
inline constexpr uint32_t kTextureFilterPoint = 0;
inline constexpr uint32_t kTextureFilterLinear = 1;
inline constexpr uint32_t kTextureFilterBaseMap = 2;
inline constexpr uint32_t kTextureFilterKeep = 3;
inline constexpr uint32_t kAnisoFilterKeep = 7;

// Fetch result swizzle codes (3 bits per result component).
inline constexpr uint32_t kFetchSwizzleZero = 4;
inline constexpr uint32_t kFetchSwizzleOne = 5;
inline constexpr uint32_t kFetchSwizzleZeroAlt = 6;
inline constexpr uint32_t kFetchSwizzleUnwritten = 7;

//-----------------------------------------------------------------------------
// [SECTION] ALU instruction fields and export codes
//-----------------------------------------------------------------------------

namespace alu {
inline constexpr SlotField kVectorDest{0, 0, 6};
inline constexpr SlotField kVectorDestRelative{0, 6, 1};
inline constexpr SlotField kConstantsAbsolute{0, 7, 1};
inline constexpr SlotField kScalarDest{0, 8, 6};
inline constexpr SlotField kScalarDestRelativeOrExportZero{0, 14, 1};
inline constexpr SlotField kExport{0, 15, 1};
inline constexpr SlotField kVectorWriteMask{0, 16, 4};
inline constexpr SlotField kScalarWriteMask{0, 20, 4};
inline constexpr SlotField kVectorSaturate{0, 24, 1};
inline constexpr SlotField kScalarSaturate{0, 25, 1};
inline constexpr SlotField kScalarOpcode{0, 26, 6};
// Indexed by source number - 1.
inline constexpr SlotField kSourceSwizzle[3] = {{1, 16, 8}, {1, 8, 8}, {1, 0, 8}};
inline constexpr SlotField kSourceNegate[3] = {{1, 26, 1}, {1, 25, 1}, {1, 24, 1}};
inline constexpr SlotField kSource[3] = {{2, 16, 8}, {2, 8, 8}, {2, 0, 8}};
inline constexpr SlotField kSourceIsRegister[3] = {{2, 31, 1}, {2, 30, 1}, {2, 29, 1}};
inline constexpr SlotField kPredicateCondition{1, 27, 1};
inline constexpr SlotField kIsPredicated{1, 28, 1};
inline constexpr SlotField kConstantRelativeA0{1, 29, 1};  // set: a0, clear: aL
inline constexpr SlotField kSecondConstantRelative{1, 30, 1};
inline constexpr SlotField kFirstConstantRelative{1, 31, 1};
inline constexpr SlotField kVectorOpcode{2, 24, 5};
// The temporary register operand of the scalar-constant rows (42-47), split
// over three places.
inline constexpr SlotField kScalarConstRegisterHigh{1, 2, 4};  // register bits 2-5
inline constexpr SlotField kScalarConstRegisterMid{2, 29, 1};  // register bit 1
inline constexpr SlotField kScalarConstRegisterLow{0, 26, 1};  // register bit 0
}  // namespace alu

// Bits of a register source byte.
inline constexpr uint32_t kAluSourceRegisterMask = 0x3F;
inline constexpr uint32_t kAluSourceRelativeBit = 0x40;
inline constexpr uint32_t kAluSourceAbsoluteBit = 0x80;

// Export codes of an ALU destination with the export bit set.
inline constexpr uint32_t kExportColor0 = 0;         // pixel: 0-3
inline constexpr uint32_t kExportInterpolator0 = 0;  // vertex: 0-15
inline constexpr uint32_t kExportAddress = 32;
inline constexpr uint32_t kExportData0 = 33;  // 33-37: eM0-eM4
inline constexpr uint32_t kExportDataCount = 5;
inline constexpr uint32_t kExportDepth = 61;
inline constexpr uint32_t kExportPosition = 62;
inline constexpr uint32_t kExportPointSize = 63;

//-----------------------------------------------------------------------------
// [SECTION] ALU opcode tables
//-----------------------------------------------------------------------------

// Flags of an ALU opcode row.
inline constexpr uint32_t kAluOpWritesAddress = 1;
inline constexpr uint32_t kAluOpSetsPredicate = 2;
inline constexpr uint32_t kAluOpKills = 4;

inline constexpr uint32_t kAluVectorMad = 11;
inline constexpr uint32_t kAluVectorMax = 2;
inline constexpr uint32_t kAluScalarRetainPrev = 50;

struct AluVectorOpcodeInfo {
  const char* name;
  uint8_t source_masks[3];  // components read from sources 1-3, bit per x, y, z, w
  uint8_t flags;

  constexpr uint32_t operand_count() const {
    return source_masks[2] ? 3 : source_masks[1] ? 2 : source_masks[0] ? 1 : 0;
  }
};

struct AluScalarOpcodeInfo {
  const char* name;
  uint8_t operand_count;  // 0, 1, or 2 for the scalar-constant rows
  bool two_components;    // a one-operand row that reads two components
  uint8_t flags;
};

// The row of a vector opcode (0-31) or a scalar opcode (0-63); larger values
// are reduced to the field's width.
const AluVectorOpcodeInfo& GetAluVectorOpcodeInfo(uint32_t opcode);
const AluScalarOpcodeInfo& GetAluScalarOpcodeInfo(uint32_t opcode);

}  // namespace duv::graphics
