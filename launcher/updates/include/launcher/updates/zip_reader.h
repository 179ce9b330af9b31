// A reader for release archives in the ZIP format: single-part archives with
// stored or deflated entries.  ZIP64, encryption and other methods are
// refused with their own messages.  Only the central directory is held in
// memory; entries are streamed from the file in bounded pieces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_handle.h"

namespace launcher {

struct ZipEntry {
  std::string name;  // bytes as stored; a name ending in '/' is a folder
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
};

// Entries of 2 GiB or more are refused as damaged.
inline constexpr uint64_t kZipEntryLimit = uint64_t{1} << 31;
// The central directory (with the names) is read whole: at most this much.
inline constexpr uint64_t kZipDirectoryLimit = uint64_t{16} << 20;

class ZipReader {
 public:
  ZipReader();
  ~ZipReader();
  ZipReader(ZipReader&& other) noexcept;
  ZipReader& operator=(ZipReader&& other) noexcept;
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Reads the archive's central directory and keeps the file open.  False
  // with a message when the archive cannot be used.
  bool Open(const std::filesystem::path& path, std::string& error);
  // The same over bytes already in memory.
  bool OpenBytes(std::vector<uint8_t> data, std::string& error);

  // Where an entry's data begins and ends, from its local header; nothing
  // (with `error`) when the header is missing or the data leaves the archive.
  struct DataRange {
    uint64_t begin = 0;  // the local header
    uint64_t data = 0;   // the first byte of the data
    uint64_t end = 0;    // past the last byte of the data
  };
  std::optional<DataRange> EntryRange(const ZipEntry& entry, std::string& error) const;

  // Unpacks one entry in pieces of at most 256 KiB, each handed to `sink` in
  // order; a sink that returns false stops the unpacking (its own error set
  // by it).  Sizes are checked as the data comes, so no more than the entry
  // declares is ever produced, and the CRC-32 at the end.
  using Sink = std::function<bool(std::span<const uint8_t>)>;
  bool ExtractTo(const ZipEntry& entry, const Sink& sink, std::string& error) const;

  // Unpacks one entry into `out` (exactly its bytes); an entry that declares
  // more than `max_size` bytes is refused before anything is read.
  bool Extract(const ZipEntry& entry, std::vector<uint8_t>& out, std::string& error,
               uint64_t max_size = uint64_t{64} << 20) const;

  const std::vector<ZipEntry>& entries() const { return entries_; }
  uint64_t size() const { return size_; }

 private:
  bool ReadDirectory(std::string& error);
  bool ReadAt(uint64_t offset, std::span<uint8_t> out) const;

  platform::File file_;         // closed when the archive is in memory
  std::vector<uint8_t> bytes_;  // the archive, when opened from memory
  uint64_t size_ = 0;
  std::vector<ZipEntry> entries_;
};

}  // namespace launcher
