// Reads arbitrary bytes as a pipeline storage file: parsing stays within the
// bytes, and opening the file leaves one that reads back whole with the same
// records.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "draw/pipeline_storage.h"

namespace {

// Aborting makes the fuzzer keep the input as a crash, and the text on stderr tells which rule
// broke.
void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "pipeline storage: %s\n", what);
    std::abort();
  }
}

// Order counts: records are compared index by index. The sizes are compared first, so the loops
// below can index b by a's positions.
bool SameRecords(const cindral::StoredRecords& a, const cindral::StoredRecords& b) {
  if (a.shaders.size() != b.shaders.size() || a.translations.size() != b.translations.size() ||
      a.pipelines != b.pipelines) {
    return false;
  }
  for (size_t i = 0; i < a.shaders.size(); ++i) {
    if (a.shaders[i].stage != b.shaders[i].stage || a.shaders[i].hash != b.shaders[i].hash ||
        a.shaders[i].words != b.shaders[i].words) {
      return false;
    }
  }
  for (size_t i = 0; i < a.translations.size(); ++i) {
    if (a.translations[i].stage != b.translations[i].stage ||
        a.translations[i].hash != b.translations[i].hash ||
        a.translations[i].modification != b.translations[i].modification) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  cindral::StoredRecords parsed;
  const cindral::StorageParse parse = cindral::ParsePipelineStorage(bytes, parsed);
  // This must hold even when the header is invalid or the input is shorter than a header. For an
  // empty input valid_end is still at least the header size, past size 0, so the next check
  // applies only to a valid header.
  Check(parse.valid_end >= cindral::kPipelineStorageHeaderSize, "valid part before the header");
  Check(!parse.header_valid || parse.valid_end <= size, "valid part past the end");
  for (const cindral::PipelineKey& key : parsed.pipelines) {
    Check(key.desc.vertex_shader == 0 && key.desc.pixel_shader == 0, "host shaders read");
  }
  // Inputs above 65536 bytes end after the in-memory parse and skip the file work.
  if (size > (64u << 10)) return 0;

  // Through a file: Open repairs it, and the result reads back whole.
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("corvane_pipeline_storage_fuzz_" + std::to_string(::getpid()) + ".pipelines");
  {
    // The block closes the stream, so the bytes are flushed before Open reads the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  cindral::PipelineStorage storage;
  cindral::StoredRecords opened;
  Check(storage.Open(path, opened), "open failed");
  Check(SameRecords(opened, parsed), "open and parse read different records");
  cindral::StoredRecords again;
  // storage is still open here, so the repaired file must be readable without closing it first.
  Check(cindral::ReadPipelineStorage(path, again), "repaired header invalid");
  // With an invalid header the file must read back with no records.
  Check(SameRecords(again, parse.header_valid ? parsed : cindral::StoredRecords{}),
        "repair lost or added records");
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return 0;
}
