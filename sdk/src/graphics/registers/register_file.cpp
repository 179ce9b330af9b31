/*
 * Builds the register names and value types wholly at compile time, so that lookups at run time
 * are plain array reads. The names in kNamedRuns and the generated families are joined and sorted
 * by index into kAllNames; kInfos follows it row for row, and kLookup turns a register index into
 * a row. GetRegisterInfo reads kLookup and then kInfos, while RegisterNames hands out kAllNames.
 * Each table is computed from the ones before it, so their order matters.
 */
#include "duv/graphics/register_file.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace duv::graphics {
namespace {

#include "register_names.inc"

// The patterned families: float constants, fetch, bool and loop constants,
// user clip planes and the CP_RTn groups.  Their names are written into one
// constant block at compile time.

struct FamilyNames {
  // SHADER_CONSTANT_BOOL_224_255 takes 28 characters plus the terminator. Add does not check
  // lengths, so a name must stay within 31 characters to keep its terminator.
  static constexpr size_t kSlot = 32;  // longest name plus its terminator, rounded up
  static constexpr size_t kCount = 2048 + 192 + 8 + 32 + 24 + 96;
  std::array<char, kSlot * kCount> text{};
  std::array<uint32_t, kCount> index{};
  size_t used = 0;

  // Joins the pieces into the next free slot. The terminator is not written: it is what remains of
  // the zero-filled text.
  constexpr void Add(uint32_t reg, std::initializer_list<std::string_view> pieces) {
    size_t at = used * kSlot;
    for (std::string_view p : pieces) {
      for (char c : p)
        text[at++] = c;
    }
    index[used++] = reg;
  }
};

// Fills the buffer from the right, padding with zeros: value 7 at width 3 gives "007". The view
// points into the buffer, so two numbers of one name need separate buffers.
constexpr std::string_view Digits(unsigned value, unsigned width, char* buffer) {
  for (unsigned i = 0; i < width; ++i) {
    buffer[width - 1 - i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return {buffer, width};
}

constexpr unsigned Width(unsigned value) {
  return value >= 10 ? 2 : 1;
}

constexpr FamilyNames MakeFamilies() {
  FamilyNames f;
  constexpr std::string_view kComponents[] = {"X", "Y", "Z", "W"};
  char a[4] = {};
  char b[4] = {};
  for (unsigned n = 0; n < 512; ++n) {
    for (unsigned c = 0; c < 4; ++c) {
      f.Add(0x4000 + 4 * n + c, {"SHADER_CONSTANT_", Digits(n, 3, a), "_", kComponents[c]});
    }
  }
  for (unsigned n = 0; n < 32; ++n) {
    for (unsigned m = 0; m < 6; ++m) {
      f.Add(0x4800 + 6 * n + m, {"SHADER_CONSTANT_FETCH_", Digits(n, 2, a), "_", Digits(m, 1, b)});
    }
  }
  for (unsigned k = 0; k < 8; ++k) {
    f.Add(0x4900 + k,
          {"SHADER_CONSTANT_BOOL_", Digits(32 * k, 3, a), "_", Digits(32 * k + 31, 3, b)});
  }
  for (unsigned n = 0; n < 32; ++n)
    f.Add(0x4908 + n, {"SHADER_CONSTANT_LOOP_", Digits(n, 2, a)});
  for (unsigned n = 0; n < 6; ++n) {
    for (unsigned c = 0; c < 4; ++c) {
      f.Add(0x2388 + 4 * n + c, {"PA_CL_UCP_", Digits(n, 1, a), "_", kComponents[c]});
    }
  }
  constexpr std::string_view kRtParts[] = {"_COMMAND", "_POLL_ADDRESS", "_REFERENCE",
                                           "_MASK",    "_BADR",         "_SIZE"};
  for (unsigned n = 0; n < 16; ++n) {
    for (unsigned p = 0; p < 6; ++p) {
      // The fifth register of group 14 has its own name.
      const std::string_view part = (n == 14 && p == 4) ? "_RADR" : kRtParts[p];
      // Group 14, part 4 lands on 0x04C0 + 84 + 4 = 0x0518 and becomes CP_RT14_RADR.
      f.Add(0x04C0 + 6 * n + p, {"CP_RT", Digits(n, Width(n), a), part});
    }
  }
  return f;
}

constexpr FamilyNames kFamilies = MakeFamilies();
// Fails the build when kCount and the loops of MakeFamilies disagree, which would leave empty rows
// with index 0.
static_assert(kFamilies.used == FamilyNames::kCount);

constexpr size_t kNamedCount = std::size(kNamedRuns) + FamilyNames::kCount;

constexpr bool IsFloatIndex(uint32_t index) {
  return (index >= 0x4000 && index < 0x4800) || (index >= 0x2388 && index < 0x23A0);
}

constexpr bool IsFloatName(std::string_view name) {
  return std::find(std::begin(kFloatNames), std::end(kFloatNames), name) != std::end(kFloatNames);
}

constexpr std::array<RegisterName, kNamedCount> MakeAllNames() {
  std::array<RegisterName, kNamedCount> all{};
  size_t n = 0;
  for (const RegisterName& r : kNamedRuns)
    all[n++] = r;
  for (size_t i = 0; i < FamilyNames::kCount; ++i) {
    // The row keeps a pointer into kFamilies, which therefore has to be a static object and not a
    // local one.
    all[n++] = {kFamilies.index[i], &kFamilies.text[i * FamilyNames::kSlot]};
  }
  std::sort(all.begin(), all.end(),
            [](const RegisterName& x, const RegisterName& y) { return x.index < y.index; });
  return all;
}

constexpr std::array<RegisterName, kNamedCount> kAllNames = MakeAllNames();
static_assert(kAllNames.size() == 3434);

constexpr std::array<RegisterInfo, kNamedCount> MakeInfos() {
  std::array<RegisterInfo, kNamedCount> infos{};
  for (size_t i = 0; i < kNamedCount; ++i) {
    const bool is_float = IsFloatIndex(kAllNames[i].index) || IsFloatName(kAllNames[i].name);
    infos[i] = {is_float ? RegisterValueType::kFloat : RegisterValueType::kU32, kAllNames[i].name};
  }
  return infos;
}

constexpr std::array<RegisterInfo, kNamedCount> kInfos = MakeInfos();

// Row of each index plus one; 0 for an unnamed index.
constexpr std::array<uint16_t, RegisterFile::kRegisterCount> MakeLookup() {
  // The zero fill marks every index as unnamed, which is why rows are stored plus one. The largest
  // value, 3434, fits in 16 bits.
  std::array<uint16_t, RegisterFile::kRegisterCount> lookup{};
  for (size_t i = 0; i < kNamedCount; ++i)
    lookup[kAllNames[i].index] = static_cast<uint16_t>(i + 1);
  return lookup;
}

constexpr auto kLookup = MakeLookup();

}  // namespace

const RegisterInfo* RegisterFile::GetRegisterInfo(uint32_t index) {
  // The range test must come first, as it guards the array read after it.
  if (index >= kRegisterCount || kLookup[index] == 0) return nullptr;
  return &kInfos[kLookup[index] - 1];
}

std::span<const RegisterName> RegisterNames() {
  return kAllNames;
}

}  // namespace duv::graphics
