#include "launcher/updates/zip_reader.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/crc32.h"
#include "platform/files.h"
#include "platform/inflate.h"

namespace launcher {
namespace {

constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kDirectoryEntry = 0x02014b50;
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kDirectoryEntrySize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kMaxCommentSize = 65535;
constexpr uint64_t kSizeLimit = uint64_t{1} << 31;

uint16_t U16(const std::vector<uint8_t>& d, uint64_t at) {
  return platform::LoadLE<uint16_t>(&d[at]);
}
uint32_t U32(const std::vector<uint8_t>& d, uint64_t at) {
  return platform::LoadLE<uint32_t>(&d[at]);
}

}  // namespace

bool ZipReader::Open(const std::filesystem::path& path, std::string& error) {
  entries_.clear();
  data_.clear();
  if (!platform::ReadFile(path, data_).ok) {
    error = "cannot open the archive";
    return false;
  }
  return ReadDirectory(error);
}

bool ZipReader::OpenBytes(std::vector<uint8_t> data, std::string& error) {
  entries_.clear();
  data_ = std::move(data);
  return ReadDirectory(error);
}

bool ZipReader::ReadDirectory(std::string& error) {
  const uint64_t size = data_.size();
  if (size < kEndRecordSize) {
    error = "not a zip archive";
    return false;
  }
  // The record sits at the end, after a comment of up to 65535 bytes; the
  // match nearest the end wins.
  uint64_t end = 0;
  bool found = false;
  const uint64_t last = size - kEndRecordSize;
  for (uint64_t back = 0; back <= kMaxCommentSize && back <= last; ++back) {
    if (U32(data_, last - back) == kEndOfDirectory) {
      end = last - back;
      found = true;
      break;
    }
  }
  if (!found) {
    error = "not a zip archive";
    return false;
  }
  const uint16_t count = U16(data_, end + 10);
  const uint64_t dir_size = U32(data_, end + 12);
  const uint64_t dir_offset = U32(data_, end + 16);
  if (count == 0xFFFF || dir_offset == 0xFFFFFFFF || dir_offset + dir_size > end) {
    error = "unsupported zip archive (ZIP64)";
    return false;
  }
  uint64_t p = dir_offset;
  for (uint32_t i = 0; i < count; ++i) {
    if (p + kDirectoryEntrySize > end || U32(data_, p) != kDirectoryEntry) {
      error = "damaged zip archive";
      return false;
    }
    const uint8_t flags = data_[p + 8];
    ZipEntry entry;
    entry.method = U16(data_, p + 10);
    entry.crc32 = U32(data_, p + 16);
    entry.compressed_size = U32(data_, p + 20);
    entry.uncompressed_size = U32(data_, p + 24);
    const uint64_t name_length = U16(data_, p + 28);
    const uint64_t extra_length = U16(data_, p + 30);
    const uint64_t comment_length = U16(data_, p + 32);
    entry.local_header_offset = U32(data_, p + 42);
    if (p + kDirectoryEntrySize + name_length > end) {
      error = "damaged zip archive";
      return false;
    }
    entry.name.assign(reinterpret_cast<const char*>(&data_[p + kDirectoryEntrySize]), name_length);
    if ((flags & 1) != 0 || entry.compressed_size == 0xFFFFFFFF ||
        entry.uncompressed_size == 0xFFFFFFFF || entry.local_header_offset == 0xFFFFFFFF) {
      error = "unsupported zip entry (encrypted or ZIP64): " + entry.name;
      return false;
    }
    entries_.push_back(std::move(entry));
    p += kDirectoryEntrySize + name_length + extra_length + comment_length;
  }
  return true;
}

bool ZipReader::Extract(const ZipEntry& entry, std::vector<uint8_t>& out,
                        std::string& error) const {
  const uint64_t size = data_.size();
  const uint64_t l = entry.local_header_offset;
  const auto damaged = [&] {
    error = "damaged zip archive: " + entry.name;
    return false;
  };
  if (l + kLocalHeaderSize > size || U32(data_, l) != kLocalHeader) return damaged();
  const uint64_t start = l + kLocalHeaderSize + U16(data_, l + 26) + U16(data_, l + 28);
  if (start + entry.compressed_size > size || entry.compressed_size >= kSizeLimit ||
      entry.uncompressed_size >= kSizeLimit) {
    return damaged();
  }
  out.assign(entry.uncompressed_size, 0);
  const std::span<const uint8_t> packed(data_.data() + start, entry.compressed_size);
  switch (entry.method) {
    case 8: {
      const std::optional<size_t> n = platform::InflateRaw(packed, out);
      if (!n || *n != out.size()) return damaged();
      break;
    }
    case 0:
      if (entry.compressed_size != entry.uncompressed_size) return damaged();
      if (!packed.empty()) std::memcpy(out.data(), packed.data(), packed.size());
      break;
    default:
      error = "unsupported compression in " + entry.name;
      return false;
  }
  if (platform::Crc32(out) != entry.crc32) {
    error = "damaged zip archive (CRC): " + entry.name;
    return false;
  }
  return true;
}

}  // namespace launcher
