// Reads arbitrary bytes as a pipeline list: the reader stays within the bytes,
// gives one of its error texts on failure, and a list it read writes back to
// bytes that read as the same list.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "draw/pipeline_list.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "pipeline list: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cindral::PipelineList list;
  std::string error;
  if (!cindral::ParsePipelineList(std::span<const uint8_t>(data, size), list, error)) {
    Check(error == "not a pipeline list" || error == "made for another Cindral version" ||
              error == "damaged",
          "an unknown error text");
    return 0;
  }
  Check(error.empty(), "an error text on success");
  for (const cindral::PipelineKey& key : list.pipelines) {
    Check(key.desc.vertex_shader == 0 && key.desc.pixel_shader == 0, "host shaders read");
  }
  const std::vector<uint8_t> bytes = cindral::PipelineListBytes(list);
  Check(bytes.size() <= size, "written back longer than read");
  cindral::PipelineList again;
  Check(cindral::ParsePipelineList(bytes, again, error), "written back unreadable");
  Check(again.title_id == list.title_id && again.shaders == list.shaders &&
            again.pipelines == list.pipelines &&
            again.translations.size() == list.translations.size(),
        "written back as another list");
  return 0;
}
