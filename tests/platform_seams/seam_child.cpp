// A child for the process tests on Windows, which has no shell to stand in.
// It reads its arguments as the system splits the command line.
//   seam_child exit <code>         ends with <code>
//   seam_child note <argument>...  writes the working folder and then each
//                                  argument as "[<argument>]", a line each,
//                                  to out.txt in the working folder
//   seam_child sleep <ms>          sleeps, then ends with 0
//   seam_child spawn <file>        starts "seam_child sleep 60000", writes
//                                  that child's id to <file>, and sleeps
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::vector<std::string> Arguments() {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i)
    arguments.push_back(Utf8(words[i]));
  LocalFree(words);
  return arguments;
}

int Note(const std::vector<std::string>& arguments) {
  std::string text = std::filesystem::current_path().string() + "\n";
  for (size_t i = 1; i < arguments.size(); ++i)
    text += "[" + arguments[i] + "]\n";
  std::ofstream out("out.txt", std::ios::binary);
  out << text;
  return out ? 0 : 1;
}

int Spawn(const std::filesystem::path& note) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const platform::StartResult started = platform::StartProcess(self, {"sleep", "60000"});
  if (!started.ok) return 2;
  std::ofstream(note, std::ios::binary) << started.process.id;
  Sleep(60000);
  return 0;
}

}  // namespace

int main() {
  const std::vector<std::string> arguments = Arguments();
  const std::string mode = arguments.empty() ? "" : arguments[0];
  const std::string value = arguments.size() > 1 ? arguments[1] : "";
  if (mode == "exit") return std::stoi(value);
  if (mode == "note") return Note(arguments);
  if (mode == "sleep") {
    Sleep(static_cast<DWORD>(std::stoul(value)));
    return 0;
  }
  if (mode == "spawn")
    return Spawn(std::filesystem::path(std::u8string(value.begin(), value.end())));
  return 100;
}
