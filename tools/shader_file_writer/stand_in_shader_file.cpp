// Writes the stand-in title's shader file: a container for each of its
// shaders, in a chunk chain of raw DEFLATE payloads, the form the game's
// profile names.
//
//   stand_in_shader_file <MaterialLibrary.bin.xen>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/files.h"
#include "shader_file_writer.h"
#include "title_microcode.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stand_in_shader_file <shader file>\n");
    return 2;
  }
  namespace image = tamba::image;
  std::vector<uint8_t> contents;
  auto add = [&](uint8_t stage, std::span<const uint32_t> microcode) {
    const std::vector<uint8_t> container = shader_file_writer::Container(stage, microcode, 16);
    contents.insert(contents.end(), container.begin(), container.end());
  };
  add(0, image::kVertexShaderMicrocode);
  add(1, image::kPixelShaderMicrocode);
  add(0, image::kAttributeVertexShaderMicrocode);
  add(1, image::kTexturePixelShaderMicrocode);
  add(1, image::kColorPixelShaderMicrocode);
  // Small chunks, so that the chain has several links even for these few
  // shaders.
  const std::vector<uint8_t> file = shader_file_writer::ChunkedFile(contents, 128);
  const std::filesystem::path path = argv[1];
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  const platform::FileResult written = platform::ReplaceFileAtomically(path, file);
  if (!written.ok) {
    std::fprintf(stderr, "stand_in_shader_file: %s\n", written.message.c_str());
    return 1;
  }
  return 0;
}
