// Writes the stand-in title's game file, default.xex, and a header that holds
// its CRC-32 as the checksum the build expects: the development build's game
// program and launcher then take the stand-in file for the expected version.
//
//   stand_in_game_file <default.xex> [<expected_xex.h>]
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "image.h"
#include "platform/byte_order.h"
#include "platform/crc32.h"

namespace {

// The game's title identifier, as the launcher and the runtime read it.
constexpr uint32_t kTitleId = 0x3C710D2E;

// The XEX2 header the runtime's loader reads: the entry point and the
// execution information with the title identifier.
std::vector<uint8_t> StandInExecutable() {
  std::vector<uint8_t> bytes(0x40, 0);
  auto put = [&](size_t offset, uint32_t value) {
    platform::StoreBE<uint32_t>(bytes.data() + offset, value);
  };
  put(0x00, 0x58455832);  // "XEX2"
  put(0x08, 0x40);        // data offset
  put(0x14, 2);           // optional headers
  put(0x18, 0x00010100);  // entry point, in place
  put(0x1C, tamba::image::kEntryAddress);
  put(0x20, 0x00040006);  // execution info, at 0x28
  put(0x24, 0x28);
  put(0x28 + 12, kTitleId);
  return bytes;
}

bool WriteFile(const char* path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (out) return true;
  std::fprintf(stderr, "stand_in_game_file: cannot write %s\n", path);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: stand_in_game_file <default.xex> [<expected_xex.h>]\n");
    return 2;
  }
  const std::vector<uint8_t> executable = StandInExecutable();
  if (!WriteFile(argv[1], executable.data(), executable.size())) return 1;
  if (argc == 3) {
    char line[64];
    std::snprintf(line, sizeof(line), "#define CORVANE_DEFAULT_XEX_CRC32 0x%08Xu\n",
                  platform::Crc32(executable));
    const std::string header =
        "// Written by the build: the CRC-32 of the stand-in title's default.xex.\n"
        "#pragma once\n" +
        std::string(line);
    if (!WriteFile(argv[2], header.data(), header.size())) return 1;
  }
  return 0;
}
