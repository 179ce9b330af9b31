// Writes ZIP archives for tests: stored and deflated entries, data
// descriptors, comments, and deliberately odd records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tools {

struct ZipFile {
  std::string name;
  std::string data;
  uint16_t method = 8;           // 0 stored, 8 deflated; any other number stores `data` as is
  uint16_t flags = 0;            // bit 0: encrypted
  bool data_descriptor = false;  // local sizes 0, then a descriptor after the data
  std::optional<std::string> local_name;    // a local header name other than the directory's
  std::string local_extra;                  // extra field of the local header only
  std::optional<uint32_t> crc32;            // a checksum other than the data's
  std::optional<uint32_t> compressed_size;  // directory values other than the real ones
  std::optional<uint32_t> uncompressed_size;
};

struct ZipArchive {
  std::vector<ZipFile> files;
  std::string comment;
  std::optional<uint16_t> entry_count;       // e.g. 0xFFFF
  std::optional<uint32_t> directory_offset;  // e.g. 0xFFFFFFFF
};

// Builders, so tests change only the fields that matter to them.
inline ZipFile Entry(std::string name, std::string data, uint16_t method = 8) {
  ZipFile f;
  f.name = std::move(name);
  f.data = std::move(data);
  f.method = method;
  return f;
}

template <typename Edit>
ZipFile Entry(std::string name, std::string data, uint16_t method, Edit&& edit) {
  ZipFile f = Entry(std::move(name), std::move(data), method);
  edit(f);
  return f;
}

inline ZipArchive Archive(std::vector<ZipFile> files = {}) {
  ZipArchive a;
  a.files = std::move(files);
  return a;
}

template <typename Edit>
ZipArchive Archive(std::vector<ZipFile> files, Edit&& edit) {
  ZipArchive a = Archive(std::move(files));
  edit(a);
  return a;
}

std::vector<uint8_t> WriteZip(const ZipArchive& archive);
bool WriteZipFile(const ZipArchive& archive, const std::filesystem::path& path);

// Raw DEFLATE of `data` at the given level.
std::string DeflateRaw(const std::string& data, int level = 6);

}  // namespace tools
