// presentation_tables OUT.h: writes the presentation passes' lookup tables
// as byte and float arrays.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "presentation_tables.h"

namespace {

bool WriteArray(std::FILE* out, const char* name, const std::vector<uint8_t>& bytes) {
  std::fprintf(out, "inline constexpr unsigned char %s[%zu] = {", name, bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i)
    std::fprintf(out, "%s%u,", i % 32 == 0 ? "\n" : "", bytes[i]);
  return std::fprintf(out, "\n};\n") > 0;
}

bool WriteFloats(std::FILE* out, const char* name, const std::vector<float>& values) {
  std::fprintf(out, "inline constexpr float %s[%zu] = {", name, values.size());
  for (size_t i = 0; i < values.size(); ++i)
    std::fprintf(out, "%s%.9ef,", i % 8 == 0 ? "\n" : "", static_cast<double>(values[i]));
  return std::fprintf(out, "\n};\n") > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: presentation_tables OUT.h\n");
    return 2;
  }
  const std::string temporary = std::string(argv[1]) + ".part";
  // LF line ends on every system: the header is compared byte for byte.
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (!out) {
    std::perror(temporary.c_str());
    return 1;
  }
  std::fprintf(out, "// Written by tools/presentation_tables: do not edit.\n#pragma once\n\n");
  using namespace presentation_tables;
  std::fprintf(out,
               "inline constexpr int kSmaaAreaWidth = %d, kSmaaAreaHeight = %d;\n"
               "inline constexpr int kSmaaSearchWidth = %d, kSmaaSearchHeight = %d;\n",
               kAreaWidth, kAreaHeight, kSearchWidth, kSearchHeight);
  std::fprintf(out, "inline constexpr int kNisPhases = %d, kNisTaps = %d;\n", kNisPhases, kNisTaps);
  bool ok = WriteArray(out, "kSmaaAreaTable", presentation_tables::SmaaAreaTable());
  ok = WriteArray(out, "kSmaaSearchTable", presentation_tables::SmaaSearchTable()) && ok;
  ok = WriteFloats(out, "kNisScalerCoefficients", NisScalerCoefficients()) && ok;
  ok = WriteFloats(out, "kNisSharpeningCoefficients", NisSharpeningCoefficients()) && ok;
  ok = std::fclose(out) == 0 && ok;
  // std::filesystem's rename replaces an older header on Windows too.
  std::error_code ec;
  if (ok) std::filesystem::rename(temporary, argv[1], ec);
  if (!ok || ec) {
    std::fprintf(stderr, "%s: %s\n", argv[1], ec ? ec.message().c_str() : "cannot be written");
    return 1;
  }
  return 0;
}
