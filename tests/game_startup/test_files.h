// Helpers of the start-up tests: per-test folders, file contents, and a
// game executable fixture whose checksum is chosen.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/byte_order.h"
#include "platform/crc32.h"

namespace tamba::testing {

// A fresh folder for the running test, removed when it goes out of scope.
class TestFolder {
 public:
  TestFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::temp_directory_path() /
            ("game_startup-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Four bytes that, appended to `data`, give the whole a CRC-32 of `target`.
inline std::string CrcForcingTail(std::string_view data, uint32_t target) {
  const uint32_t state =
      ~platform::Crc32(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  uint32_t wanted = ~target;
  for (int bit = 0; bit < 32; ++bit) {
    wanted = (wanted & 0x80000000u) ? ((wanted ^ 0xEDB88320u) << 1) | 1 : wanted << 1;
  }
  const uint32_t tail = wanted ^ state;
  std::string bytes(4, '\0');
  platform::StoreLE<uint32_t>(bytes.data(), tail);
  return bytes;
}

// A game executable's header naming `entry` and `title_id`, made to have the
// CRC-32 `crc`.
inline std::string MakeExecutable(uint32_t entry, uint32_t title_id, uint32_t crc) {
  std::string bytes(0x40, '\0');
  auto put = [&](size_t offset, uint32_t value) {
    platform::StoreBE<uint32_t>(bytes.data() + offset, value);
  };
  put(0x00, 0x58455832);  // "XEX2"
  put(0x08, 0x40);        // data offset
  put(0x14, 2);           // optional headers
  put(0x18, 0x00010100);  // entry point, in place
  put(0x1C, entry);
  put(0x20, 0x00040006);  // execution info, at 0x28
  put(0x24, 0x28);
  put(0x28 + 12, title_id);
  return bytes + CrcForcingTail(bytes, crc);
}

}  // namespace tamba::testing
