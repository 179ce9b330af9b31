/*
 * Reads the launcher's own options out of an argument list and builds the lists handed to the game
 * and to a relaunched launcher. Values are found by prefix, so a value stands in the same argument
 * as its name. A release address or certificate file is checked before it is returned; a refused
 * one is logged, and the built-in address or an empty string takes its place. The argument lists
 * passed in are not changed.
 */
#include "launcher/app/command_line.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "launcher/log.h"
#include "launcher/updates/http_client.h"
#include "launcher/updates/releases.h"

namespace launcher {

bool HasArgument(std::span<const std::string> arguments, std::string_view name) {
  for (const std::string& argument : arguments)
    if (argument == name) return true;
  return false;
}

// The name is a plain prefix and must carry its own separator: with the name "--x=", the argument
// --x="a b" gives a b. The first match wins, even with an empty value, which looks the same to the
// caller as a missing option.
std::string ReadCommandLineValue(std::span<const std::string> arguments, std::string_view name) {
  for (const std::string& argument : arguments) {
    if (!std::string_view(argument).starts_with(name)) continue;
    std::string_view value = std::string_view(argument).substr(name.size());
    if (value.starts_with('"')) {
      value.remove_prefix(1);
      const size_t end = value.find('"');
      if (end != std::string_view::npos) value = value.substr(0, end);
    }
    return std::string(value);
  }
  return {};
}

std::string ReleaseListUrl(std::span<const std::string> arguments) {
  const std::string url = ReadCommandLineValue(arguments, kUpdateUrlOption);
  if (url.empty()) return std::string(kReleaseListUrl);
  // The scheme in any letter case, as addresses allow.
  std::string scheme = url.substr(0, 8);
  for (char& c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "https://" && url.size() > 8) {
    LogLine("release list from the command line: %s", url.c_str());
    return url;
  }
  LogLine("release list address refused (not https): %s", url.c_str());
  return std::string(kReleaseListUrl);
}

std::string UpdateTrustFile(std::span<const std::string> arguments) {
  const std::string file = ReadCommandLineValue(arguments, kUpdateTrustOption);
  if (file.empty()) return file;
  std::error_code error;
  const std::filesystem::path path(file);
  // With the error_code overload a failed lookup counts as "not a file" and does not throw.
  if (!path.is_absolute() || !std::filesystem::is_regular_file(path, error)) {
    LogLine("update certificates refused (not an absolute path of a file): %s", file.c_str());
    return {};
  }
  LogLine("update certificates from the command line: %s", file.c_str());
  return file;
}

// Drops by prefix: "--a" removes "--a=1" and also "--ab". The order of the rest is kept.
std::vector<std::string> ArgumentsWithout(std::span<const std::string> arguments,
                                          std::span<const std::string_view> excluded) {
  std::vector<std::string> kept;
  for (const std::string& argument : arguments) {
    bool drop = false;
    for (std::string_view prefix : excluded)
      drop = drop || argument.starts_with(prefix);
    if (!drop) kept.push_back(argument);
  }
  return kept;
}

// Each argument gets a leading space, so the tail can be appended directly to a program name; no
// arguments give an empty tail.
std::string JoinCommandLineTail(std::span<const std::string> arguments,
                                std::span<const std::string_view> excluded) {
  std::string tail;
  for (const std::string& argument : ArgumentsWithout(arguments, excluded)) {
    tail += ' ';
    tail += argument;
  }
  return tail;
}

std::vector<std::string> GameArguments(std::span<const std::string> arguments) {
  const std::string_view excluded[] = {kLauncherOptionPrefix};
  return ArgumentsWithout(arguments, excluded);
}

std::string RelaunchArgument() {
  return std::string(kUpdatedFromOption) + std::string(kLauncherVersion);
}

// An earlier updated-from argument is dropped before the new one is added, so repeated updates do
// not pile them up.
std::vector<std::string> RelaunchArguments(std::span<const std::string> arguments) {
  const std::string_view excluded[] = {"--launcher_updated_from", kFirstRunOption};
  std::vector<std::string> kept = ArgumentsWithout(arguments, excluded);
  kept.push_back(RelaunchArgument());
  return kept;
}

// Just the exact text "1" counts; an unset variable, "01" or "true" gives false.
bool EnvFlagIsOne(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && strnlen(value, 64) <= 63 && std::strcmp(value, "1") == 0;
}

}  // namespace launcher
