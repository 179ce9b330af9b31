// Guest programs that together use every control-flow opcode, every vector
// and scalar ALU opcode, predication, nested loops with aL-relative
// addressing, jumps, calls and a0-relative constants, and the stand-in
// title's own shaders.
#pragma once

#include <string>
#include <vector>

#include "duv/graphics/ucode.h"

namespace duv::graphics::test {

struct CorpusProgram {
  std::string name;
  ShaderType type;
  std::vector<uint32_t> words;
};

std::vector<CorpusProgram> TranslatorCorpus();

}  // namespace duv::graphics::test
