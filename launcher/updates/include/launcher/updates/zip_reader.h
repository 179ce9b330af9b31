// A reader for release archives in the ZIP format: single-part archives with
// stored or deflated entries.  ZIP64, encryption and other methods are
// refused with their own messages.  The whole archive is held in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace launcher {

struct ZipEntry {
  std::string name;  // bytes as stored; a name ending in '/' is a folder
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
};

class ZipReader {
 public:
  // Reads the archive and its central directory.  False with a message when
  // the archive cannot be used.
  bool Open(const std::filesystem::path& path, std::string& error);
  // The same over bytes already in memory.
  bool OpenBytes(std::vector<uint8_t> data, std::string& error);

  // Unpacks one entry into `out` (exactly its bytes) and checks its CRC-32.
  bool Extract(const ZipEntry& entry, std::vector<uint8_t>& out, std::string& error) const;

  const std::vector<ZipEntry>& entries() const { return entries_; }

 private:
  bool ReadDirectory(std::string& error);

  std::vector<uint8_t> data_;
  std::vector<ZipEntry> entries_;
};

}  // namespace launcher
