// Fuzzes the content package header and file table reader.  The input is
// XORed onto a small valid package: its first 0x80 bytes onto the header's
// fields from 0x340 on (sizes, content type, the table's layout, count and
// first block, the descriptor type), the rest from the data area's start
// over the hash table and the table's blocks.  An odd-length input also cuts
// the file right after the input's end.  The reader must never ask for bytes
// outside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/dlc/package_reader.h"
#include "package_writer/package_writer.h"

namespace {

constexpr size_t kFieldsAt = 0x340;
constexpr size_t kFieldBytes = 0x80;

const std::string& BasePackage() {
  static const std::string bytes = [] {
    launcher::fixtures::PackagePlan plan;
    plan.header_size = 0x1711;  // data from 0x2000
    plan.display_names = {u"Fuzz Song", u"Second"};
    plan.title_name = u"Title";
    for (int i = 0; i < 70; ++i)
      plan.entries.push_back({i % 7 == 0 ? "Dir" + std::to_string(i) : "f" + std::to_string(i),
                              i % 7 == 0, static_cast<uint16_t>(i % 5 == 0 ? 0 : 0xFFFF)});
    plan.table_chain = {0, 2};
    return launcher::fixtures::PackageBytes(plan);
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string file = BasePackage();
  const size_t head = std::min(size, kFieldBytes);
  for (size_t i = 0; i < head; ++i)
    file[kFieldsAt + i] ^= static_cast<char>(data[i]);
  constexpr size_t kDataAt = 0x2000;
  const size_t rest = size - head;
  if (file.size() < kDataAt + rest || size % 2 == 1) file.resize(kDataAt + rest);
  for (size_t i = 0; i < rest; ++i)
    file[kDataAt + i] ^= static_cast<char>(data[head + i]);

  launcher::PackageHeader header;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  if (!launcher::ParsePackageHeader(bytes, header)) return 0;
  const launcher::PackageFileTable table = launcher::ReadPackageFileTable(
      header, file.size(), [&file](uint64_t offset, uint8_t* out, size_t count) {
        if (offset > file.size() || count > file.size() - offset) std::abort();
        std::memcpy(out, file.data() + offset, count);
        return true;
      });
  (void)table;
  return 0;
}
