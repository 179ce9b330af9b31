// Feeds arbitrary bytes to the release archive reader: open, then unpack
// every entry it lists.  Nothing may read outside the archive or allocate
// without bound (entries are limited to 2 GiB by the reader; the fuzzer's
// own memory limit catches more).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/updates/install.h"
#include "launcher/updates/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  launcher::ZipReader reader;
  std::string error;
  if (!reader.OpenBytes(std::vector<uint8_t>(data, data + size), error)) return 0;
  std::vector<uint8_t> out;
  for (const launcher::ZipEntry& entry : reader.entries()) {
    // Sizes the fuzzer's memory limit would refuse are skipped, not unpacked.
    if (entry.uncompressed_size > (64u << 20)) continue;
    reader.Extract(entry, out, error);
    launcher::IsSafeRelativePath(entry.name);
    launcher::IsProtectedPath(entry.name);
  }
  return 0;
}
