// The title's state-change variant (option title_state_changes, for tests of
// the renderer's draw verification): once the renderer's hooks have seen a
// device call, the title changes what the GPU is handed for it. It rewrites
// words of the packets the call wrote, and writes packets of its own between
// device calls, where no hook sees them; the GPU then executes other state
// than the calls set.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "tamba_pch.h"

namespace tamba::image::state_changes {

// Where the variant keeps its microcode: the interpolated-colour shader on a
// bool and a loop constant, and a copy of the memory-export shader with one
// more (empty) slot, so that the copy has other guest bytes.
inline constexpr uint32_t kBoolLoopPixelShaderPhysical = 0x00A06000;
inline constexpr uint32_t kExportCopyPhysical = 0x00A07000;
inline constexpr uint32_t kExportCopyExtraWords = 3;

// What the variant hands the GPU in place of what the calls set.
inline constexpr uint32_t kBoolWord = 1;             // bool constants 32 to 63
inline constexpr uint32_t kBoolWordValue = 1u << 5;  // b37
inline constexpr uint32_t kLoopConstant = 5;
inline constexpr uint32_t kLoopConstantValue = 4;

// The option.
bool On();

// Stores the variant's microcode in guest memory.
void StorePrograms(uint8_t* base);

// The command-buffer address the next device call writes its packets at.
uint32_t Position(uint8_t* base, uint32_t dev);

// In the packets written since `from`: the value of the type-0 write of
// `reg` gets the bits of `flip` flipped. With `restore`, the written value is
// set again after them, so that only the call's own draw executes the change.
void ChangeRegisterWrite(uint8_t* base, uint32_t dev, uint32_t from, uint32_t reg, uint32_t flip,
                         bool restore);

// In the packets written since `from`: value `index` of the SET_CONSTANT
// packet whose first word is `constant` (type << 16 | offset) gets the bits
// of `flip` flipped. With `restore`, the packet's values are set again after
// them.
void ChangeSetConstant(uint8_t* base, uint32_t dev, uint32_t from, uint32_t constant,
                       uint32_t index, uint32_t flip, bool restore);

// In the packets written since `from`: the program load of `type` (0 vertex,
// 1 pixel) loads `words` words at `physical` instead.
void ChangeProgramLoad(uint8_t* base, uint32_t dev, uint32_t from, uint32_t type, uint32_t physical,
                       uint32_t words);

// Packets of the variant's own, written between device calls: a
// SET_CONSTANT of consecutive values, and a program load.
void WriteSetConstant(uint8_t* base, uint32_t dev, uint32_t constant,
                      std::initializer_list<uint32_t> values);
void WriteProgramLoad(uint8_t* base, uint32_t dev, uint32_t type, uint32_t physical,
                      uint32_t words);

// Kicks the packets written since the last kick, as the device's KickSegment
// does, except that the GPU executes those in [repeat_begin, repeat_end)
// twice, the second time with `reg` at `value` (and at 0 after it), as a
// tiled frame executes a draw once for each tile.
void KickRepeating(uint8_t* base, uint32_t dev, uint32_t repeat_begin, uint32_t repeat_end,
                   uint32_t reg, uint32_t value);

}  // namespace tamba::image::state_changes
