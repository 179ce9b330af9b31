/*
 * Edits a device's command buffer after a call has written packets into it, so that the GPU
 * executes other state than the call set. A caller takes Position before a device call, makes the
 * call, then passes that address as `from` to a Change function, which walks the packets up to the
 * current write position and alters the first match in place. Restores and the Write functions add
 * packets at the end through Append, which moves the device's write pointer. Edits have to come
 * before the packets are kicked, and StorePrograms before a program load that names its microcode.
 */
#include "state_changes.h"

#include <iterator>
#include <vector>

#include "d3d_device.h"
#include "duv/cvar_define.h"
#include "duv/graphics_system.h"
#include "guest_layout.h"
#include "title_microcode.h"

namespace tamba::image::state_changes {
namespace {

namespace pm4 = duv::system::pm4;

bool g_state_changes = false;
constexpr duv::cvar::OptionDefinition kOptions[] = {
    {"title_state_changes", "Title", "false",
     "Test variant: after the hooks have seen a device call, the GPU is handed other state than "
     "the call set",
     &g_state_changes},
};
const duv::cvar::OptionRegistrars option_registrars(kOptions);

// The words a packet takes, header included.
uint32_t PacketWords(uint32_t header) {
  // The top two bits are the packet type. Types 0 and 3 hold their data word count less one, so a
  // program load with two data words has 1 there and takes 2 + 1 = 3 words.
  switch (header >> 30) {
    case 0:
      return 2 + ((header >> 16) & 0x3FFF);
    case 1:
      return 3;
    case 2:
      return 1;
    default:
      return 2 + ((header >> 16) & 0x3FFF);
  }
}

// The first packet in [from, to) with this header whose first data word
// `first` accepts, or 0.
template <typename Accept>
uint32_t FindPacket(uint8_t* base, uint32_t from, uint32_t to, uint32_t header, Accept first) {
  // Steps by whole packets, so a data word that happens to equal the header is not taken for one.
  // `from` must therefore be the start of a packet.
  for (uint32_t at = from; at < to; at += 4 * PacketWords(ppc_load<uint32_t>(base, at))) {
    if (ppc_load<uint32_t>(base, at) == header && first(ppc_load<uint32_t>(base, at + 4)))
      return at;
  }
  return 0;
}

void Append(uint8_t* base, uint32_t dev, const std::vector<uint32_t>& words) {
  uint32_t next = Position(base, dev);
  for (uint32_t w : words) {
    ppc_store<uint32_t>(base, next, w);
    next += 4;
  }
  // The device keeps the address of the last word written, not of the next free one, hence the 4
  // taken off here and added in Position.
  ppc_store<uint32_t>(base, dev + device::kCommandBufferWrite, next - 4);
}

}  // namespace

bool On() {
  return g_state_changes;
}

void StorePrograms(uint8_t* base) {
  uint32_t at = Virtual(kBoolLoopPixelShaderPhysical);
  for (uint32_t w : kBoolLoopPixelShaderMicrocode) {
    ppc_store<uint32_t>(base, at, w);
    at += 4;
  }
  at = Virtual(kExportCopyPhysical);
  for (uint32_t w : kExportVertexShaderMicrocode) {
    ppc_store<uint32_t>(base, at, w);
    at += 4;
  }
  for (uint32_t i = 0; i < kExportCopyExtraWords; ++i, at += 4)
    ppc_store<uint32_t>(base, at, 0);
}

uint32_t Position(uint8_t* base, uint32_t dev) {
  return ppc_load<uint32_t>(base, dev + device::kCommandBufferWrite) + 4;
}

void ChangeRegisterWrite(uint8_t* base, uint32_t dev, uint32_t from, uint32_t reg, uint32_t flip,
                         bool restore) {
  const uint32_t at = FindPacket(base, from, Position(base, dev), pm4::Type0(reg, 1),
                                 [](uint32_t) { return true; });
  if (!at) return;
  const uint32_t written = ppc_load<uint32_t>(base, at + 4);
  ppc_store<uint32_t>(base, at + 4, written ^ flip);
  // The restoring write lands behind the call's draw packet: a base vertex of 3 with flip 1 is
  // drawn as 2, then set to 3 again.
  if (restore) Append(base, dev, {pm4::Type0(reg, 1), written});
}

void ChangeSetConstant(uint8_t* base, uint32_t dev, uint32_t from, uint32_t constant,
                       uint32_t index, uint32_t flip, bool restore) {
  const uint32_t to = Position(base, dev);
  for (uint32_t at = from; at < to; at += 4 * PacketWords(ppc_load<uint32_t>(base, at))) {
    const uint32_t header = ppc_load<uint32_t>(base, at);
    if ((header >> 30) != 3 || ((header >> 8) & 0x7F) != pm4::kSetConstant ||
        ppc_load<uint32_t>(base, at + 4) != constant) {
      continue;
    }
    const uint32_t count = PacketWords(header) - 2;  // values after the constant word
    // `index` counts from the packet's first value, so 13 in a packet starting at c0 is c3.y and
    // needs at least 14 values. A shorter packet ends the search unchanged.
    if (index >= count) return;
    // Copied before the flip, so the restore appends the values the call wrote.
    std::vector<uint32_t> packet(PacketWords(header));
    for (uint32_t i = 0; i < packet.size(); ++i)
      packet[i] = ppc_load<uint32_t>(base, at + 4 * i);
    ppc_store<uint32_t>(base, at + 8 + 4 * index, packet[2 + index] ^ flip);
    if (restore) Append(base, dev, packet);
    return;
  }
}

void ChangeProgramLoad(uint8_t* base, uint32_t dev, uint32_t from, uint32_t type, uint32_t physical,
                       uint32_t words) {
  const uint32_t at = FindPacket(base, from, Position(base, dev), pm4::Type3(pm4::kImLoad, 2),
                                 [type](uint32_t w) { return (w & 3) == type; });
  if (!at) return;
  // The address word carries the program type in its low two bits, so `physical` must be a
  // multiple of 4.
  ppc_store<uint32_t>(base, at + 4, physical | type);
  ppc_store<uint32_t>(base, at + 8, words);
}

void WriteSetConstant(uint8_t* base, uint32_t dev, uint32_t constant,
                      std::initializer_list<uint32_t> values) {
  std::vector<uint32_t> packet{
      pm4::Type3(pm4::kSetConstant, 1 + static_cast<uint32_t>(values.size())), constant};
  packet.insert(packet.end(), values.begin(), values.end());
  Append(base, dev, packet);
}

void WriteProgramLoad(uint8_t* base, uint32_t dev, uint32_t type, uint32_t physical,
                      uint32_t words) {
  Append(base, dev, {pm4::Type3(pm4::kImLoad, 2), physical | type, words});
}

void KickRepeating(uint8_t* base, uint32_t dev, uint32_t repeat_begin, uint32_t repeat_end,
                   uint32_t reg, uint32_t value) {
  const uint32_t start = ppc_load<uint32_t>(base, dev + device::kSegmentStart);
  const uint32_t end = Position(base, dev);
  // All three pieces below must hold at least one word, except that the repeat may begin at the
  // segment's start. Otherwise nothing is kicked here, and the packets stay for the next
  // KickSegment.
  if (repeat_begin < start || repeat_end <= repeat_begin || end <= repeat_end) return;
  constexpr uint32_t kIndirect = pm4::Type3(pm4::kIndirectBuffer, 2);
  constexpr uint32_t kPhysical = 0x1FFFFFFF;
  WriteRing(base, dev,
            {kIndirect, start & kPhysical, (repeat_end - start) / 4, pm4::Type0(reg, 1), value,
             kIndirect, repeat_begin & kPhysical, (repeat_end - repeat_begin) / 4,
             pm4::Type0(reg, 1), 0, kIndirect, repeat_end & kPhysical, (end - repeat_end) / 4});
  // The next segment starts behind what was just kicked, so a following KickSegment does not hand
  // the same packets over again.
  ppc_store<uint32_t>(base, dev + device::kSegmentStart, end);
}

}  // namespace tamba::image::state_changes
