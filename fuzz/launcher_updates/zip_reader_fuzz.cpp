// Feeds arbitrary bytes to the release archive reader: open, then unpack
// every entry it lists, streamed.  Nothing may read outside the archive,
// produce more than an entry declares, or allocate more than the reader's
// bounded pieces whatever the entries declare.
#include <cstddef>
#include <cstdint>
#include <span>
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
    uint64_t produced = 0;
    const bool ok = reader.ExtractTo(
        entry,
        [&](std::span<const uint8_t> piece) {
          if (piece.size() > (size_t{256} << 10)) __builtin_trap();
          produced += piece.size();
          return true;
        },
        error);
    if (produced > entry.uncompressed_size) __builtin_trap();
    if (ok && produced != entry.uncompressed_size) __builtin_trap();
    // Into memory only within the limit given.
    if (reader.Extract(entry, out, error, 1u << 20) && out.size() != entry.uncompressed_size) {
      __builtin_trap();
    }
    launcher::IsSafeRelativePath(entry.name);
    launcher::IsProtectedPath(entry.name);
  }
  return 0;
}
