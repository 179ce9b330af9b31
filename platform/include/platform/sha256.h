// SHA-256 of bytes and of files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace platform {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(std::span<const uint8_t> data);

// Hashes a file read in 1 MiB chunks through one buffer; nothing when the
// file cannot be opened or read.
std::optional<Sha256Digest> Sha256File(const std::filesystem::path& path);

// 64 lower-case hexadecimal digits, high nibble first.
std::string ToHex(const Sha256Digest& digest);

}  // namespace platform
