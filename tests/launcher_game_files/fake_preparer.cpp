// A stand-in for the game program's preparation run in the launcher's tests.
// It notes its arguments, writes the given progress lines to the file named
// by --cindral_prepare_pipelines (each replacing the file whole), optionally
// writes a prepared marker, then waits for a file or ends. A line "@<file>"
// waits until that file exists before the lines after it.
//
//   fake_preparer --cindral_prepare_pipelines=<progress file> [--prepare_note=<file>]
//                 [--line=<state>:<done>:<total>[:<message>] | --line=@<file>]... [--step_ms=N]
//                 [--marker=<file>:<line>[|<line>]...] [--wait_for=<file>] [--exit_code=N]
//
// Any other argument is ignored, so the launcher's game arguments can pass.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

void Replace(const std::string& path, const std::string& text) {
  {
    std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(path + ".tmp", path);
}

}  // namespace

int main(int argc, char** argv) {
  std::string progress, note, marker, wait_for;
  std::vector<std::string> lines;
  int step_ms = 0, exit_code = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](std::string_view name) { return std::string(a.substr(name.size())); };
    if (a.starts_with("--cindral_prepare_pipelines="))
      progress = value("--cindral_prepare_pipelines=");
    if (a.starts_with("--prepare_note=")) note = value("--prepare_note=");
    if (a.starts_with("--line=")) lines.push_back(value("--line="));
    if (a.starts_with("--step_ms=")) step_ms = std::atoi(value("--step_ms=").c_str());
    if (a.starts_with("--marker=")) marker = value("--marker=");
    if (a.starts_with("--wait_for=")) wait_for = value("--wait_for=");
    if (a.starts_with("--exit_code=")) exit_code = std::atoi(value("--exit_code=").c_str());
  }
  if (!note.empty()) {
    std::string text = "pid " + std::to_string(::getpid()) + "\ncwd " +
                       std::filesystem::current_path().string() + "\n";
    for (int i = 1; i < argc; ++i)
      text += std::string(argv[i]) + "\n";
    Replace(note, text);
  }
  for (std::string line : lines) {
    if (line.starts_with("@")) {
      while (!std::filesystem::exists(line.substr(1)))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // state:done:total[:message] -> "state done total[ message]\n"
    for (int colons = 0; colons < 3; ++colons) {
      const size_t at = line.find(':');
      if (at == std::string::npos) break;
      line[at] = ' ';
    }
    if (!progress.empty()) Replace(progress, line + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
  if (!marker.empty()) {
    const size_t colon = marker.find(':');
    std::string text;
    for (size_t at = colon + 1; at <= marker.size();) {
      const size_t bar = std::min(marker.find('|', at), marker.size());
      text += marker.substr(at, bar - at) + "\n";
      at = bar + 1;
    }
    std::ofstream(marker.substr(0, colon), std::ios::binary | std::ios::trunc) << text;
  }
  while (!wait_for.empty() && !std::filesystem::exists(wait_for))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return exit_code;
}
