// Data linked into the launcher's executable: the seven fonts (201 to 207)
// and the pictures the UI kit draws.
#pragma once

#include <cstdint>
#include <span>

namespace launcher {

// The resource of that number, without a copy; empty when there is none.
std::span<const uint8_t> ResourceBytes(int id);

}  // namespace launcher
