// Runs a fuzz target's entry point over the files or folders named on the
// command line (and one empty input), for builds without libFuzzer.  Folders
// are run in the order of their file names, so a replay is the same on every
// machine.  When an input crashes, its name is written to standard error
// first, so that the test's output says which one came back.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The input being run, for the crash handler (a fixed buffer: the handler
// may only write it out).
char g_current[4096] = "(the empty input)";
constexpr int kCrashSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
// The handlers in place before ours (a sanitizer's), given the signal back.
void (*g_previous[std::size(kCrashSignals)])(int) = {};

void OnCrash(int signal) {
  const char head[] = "fuzz replay: crashed on ";
  (void)!::write(2, head, sizeof head - 1);
  (void)!::write(2, g_current, std::strlen(g_current));
  (void)!::write(2, "\n", 1);
  for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
    if (kCrashSignals[i] == signal) {
      std::signal(signal, g_previous[i] == SIG_ERR ? SIG_DFL : g_previous[i]);
    }
  }
  std::raise(signal);
}

void RunFile(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::snprintf(g_current, sizeof g_current, "%s", name.c_str());
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  for (size_t i = 0; i < std::size(kCrashSignals); ++i)
    g_previous[i] = std::signal(kCrashSignals[i], OnCrash);
  LLVMFuzzerTestOneInput(nullptr, 0);
  int inputs = 1;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg, ec)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& file : files) {
        RunFile(file);
        ++inputs;
      }
    } else {
      RunFile(arg);
      ++inputs;
    }
  }
  std::printf("ran %d inputs\n", inputs);
  return 0;
}
