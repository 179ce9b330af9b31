// Raw DEFLATE (no zlib header): a whole stream into a buffer of a known size,
// or a stream in pieces into a sink.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace platform {

// Inflates `in` into `out`, which limits the output.  Returns the number of
// bytes produced, or nothing when the stream is damaged, ends early or would
// produce more than out.size() bytes.
std::optional<size_t> InflateRaw(std::span<const uint8_t> in, std::span<uint8_t> out);

}  // namespace platform
