// Package keys: a checksum of a normalised form of a content package's
// title.  A package made for the game names its manifest file after its key,
// and the keys of the packages known to be made for the game are listed here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher {

// The longest slug: titles are cut after this many UTF-16 code units.
inline constexpr size_t kPackageSlugBytes = 42;

// The title's first 42 code units, one byte each: ASCII letters in lower
// case, ASCII digits as they are, every other unit "_".
std::string PackageSlug(std::u16string_view title);

// The CRC-32 register (reflected polynomial 0xEDB88320, start 0xFFFFFFFF)
// after the slug's bytes, without the final inversion; 0xFFFFFFFF for an
// empty title.
uint32_t PackageKey(std::u16string_view title);

// Whether the key is one of a package known to be made for the game.
bool IsKnownPackageKey(uint32_t key);

}  // namespace launcher
