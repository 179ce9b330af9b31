// Paths as UTF-8 text and back.  std::filesystem's narrow forms go through
// the ANSI code page on Windows, which cannot hold every name: text that is
// stored, shown or compared goes through these instead.  On POSIX systems a
// path's bytes are kept as they are.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

std::filesystem::path PathOfUtf8(std::string_view utf8);
std::string Utf8OfPath(const std::filesystem::path& path);

}  // namespace platform
