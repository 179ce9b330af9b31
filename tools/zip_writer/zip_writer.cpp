/*
 * Builds a ZIP archive in memory in one pass over the entries, appending local records to one
 * buffer and directory records to another. The directory then goes after the last entry, followed
 * by the end record. Override fields change the numbers written, not the layout of the bytes.
 * WriteZipFile saves the same bytes to disk.
 */
#include "zip_writer.h"

#include <zlib.h>

#include <fstream>

#include "platform/byte_order.h"
#include "platform/crc32.h"

namespace tools {
namespace {

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Low byte first, as ZIP requires: 0x04034b50 becomes 50 4B 03 04.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutBytes(std::vector<uint8_t>& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

std::string DeflateRaw(const std::string& data, int level) {
  z_stream z{};
  // ZIP method 8 holds raw DEFLATE, hence the negative window bits.
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::vector<uint8_t> WriteZip(const ZipArchive& archive) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> directory;
  for (const ZipFile& f : archive.files) {
    const std::string packed = f.method == 8 ? DeflateRaw(f.data) : f.data;
    // ZIP checksums cover the uncompressed data, so this reads f.data and not packed.
    const uint32_t crc = f.crc32.value_or(
        platform::Crc32({reinterpret_cast<const uint8_t*>(f.data.data()), f.data.size()}));
    const uint32_t csize = f.compressed_size.value_or(static_cast<uint32_t>(packed.size()));
    const uint32_t usize = f.uncompressed_size.value_or(static_cast<uint32_t>(f.data.size()));
    // A descriptor forces bit 3 on. The other flags are only recorded: setting bit 0 does not
    // encrypt the data.
    const uint16_t flags = static_cast<uint16_t>(f.flags | (f.data_descriptor ? 0x08 : 0));
    // Taken before the local header is appended, since the directory entry must point at its
    // signature.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const std::string local_name = f.local_name.value_or(f.name);

    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, flags);
    Put16(out, f.method);
    Put32(out, 0);  // time and date
    // With a descriptor these three fields are 0 and the values follow the data. Overrides reach
    // the directory either way, and also the descriptor or, without one, this header.
    Put32(out, f.data_descriptor ? 0 : crc);
    Put32(out, f.data_descriptor ? 0 : csize);
    Put32(out, f.data_descriptor ? 0 : usize);
    Put16(out, static_cast<uint16_t>(local_name.size()));
    Put16(out, static_cast<uint16_t>(f.local_extra.size()));
    PutBytes(out, local_name);
    PutBytes(out, f.local_extra);
    PutBytes(out, packed);
    if (f.data_descriptor) {
      Put32(out, 0x08074b50);
      Put32(out, crc);
      Put32(out, csize);
      Put32(out, usize);
    }

    Put32(directory, 0x02014b50);
    Put16(directory, 20);
    Put16(directory, 20);
    Put16(directory, flags);
    Put16(directory, f.method);
    Put32(directory, 0);
    Put32(directory, crc);
    Put32(directory, csize);
    Put32(directory, usize);
    // The directory keeps f.name even when the local header carries another name.
    Put16(directory, static_cast<uint16_t>(f.name.size()));
    Put16(directory, 0);  // extra
    Put16(directory, 0);  // comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    Put32(directory, 0);  // external attributes
    Put32(directory, offset);
    PutBytes(directory, f.name);
  }
  // Must be read before the directory is appended. One stored entry "a" holding "hi" takes 30 + 1
  // + 2 bytes, so its directory starts at 33.
  const uint32_t directory_offset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), directory.begin(), directory.end());
  const uint16_t count = static_cast<uint16_t>(archive.files.size());
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, count);
  // The override alters the total only; the count for this disk above stays real.
  Put16(out, archive.entry_count.value_or(count));
  Put32(out, static_cast<uint32_t>(directory.size()));
  Put32(out, archive.directory_offset.value_or(directory_offset));
  Put16(out, static_cast<uint16_t>(archive.comment.size()));
  PutBytes(out, archive.comment);
  return out;
}

// Replaces an existing file. If the open fails, the write does nothing and the result is false.
bool WriteZipFile(const ZipArchive& archive, const std::filesystem::path& path) {
  const std::vector<uint8_t> bytes = WriteZip(archive);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

}  // namespace tools
