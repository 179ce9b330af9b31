// Raw DEFLATE (no zlib header) into a buffer of a known size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace platform {

// Inflates `in` into `out`, which limits the output.  Returns the number of
// bytes produced, or nothing when the stream is damaged or would produce more
// than out.size() bytes.  Inputs and outputs must be below 2^31 bytes.
std::optional<size_t> InflateRaw(std::span<const uint8_t> in, std::span<uint8_t> out);

}  // namespace platform
