// Package keys and the list of the keys known to be made for the game.
#include "launcher/game_files/package_key.h"

#include <algorithm>
#include <array>

namespace launcher {
namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit)
      value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    table[i] = value;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// The keys of the packages known to be made for the game, in ascending
// order.  The release fills this list in; this build ships it empty, so a
// package is taken as the game's only by what its own files say.
constexpr std::array<uint32_t, 0> kKnownPackageKeys = {};

}  // namespace

std::string PackageSlug(std::u16string_view title) {
  std::string slug;
  const size_t length = std::min(title.size(), kPackageSlugBytes);
  slug.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const char16_t unit = title[i];
    if (unit >= u'A' && unit <= u'Z') {
      slug.push_back(static_cast<char>(unit - u'A' + 'a'));
    } else if ((unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9')) {
      slug.push_back(static_cast<char>(unit));
    } else {
      slug.push_back('_');
    }
  }
  return slug;
}

uint32_t PackageKey(std::u16string_view title) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : PackageSlug(title))
    crc = (crc >> 8) ^ kCrcTable[(crc ^ static_cast<uint8_t>(byte)) & 0xFF];
  return crc;
}

bool IsKnownPackageKey(uint32_t key) {
  return std::binary_search(kKnownPackageKeys.begin(), kKnownPackageKeys.end(), key);
}

}  // namespace launcher
