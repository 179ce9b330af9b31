// The launcher's command line: its own options (those beginning with
// "--launcher_"), the arguments it passes on to the game, and the
// environment flags that choose fullscreen.  Arguments are the process's
// argv without the program name, as the system hands them over: no quoting
// to undo.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// The launcher's own options.
inline constexpr std::string_view kFirstRunOption = "--launcher_first_run";
inline constexpr std::string_view kUpdateUrlOption = "--launcher_update_url=";
inline constexpr std::string_view kUpdatedFromOption = "--launcher_updated_from=";
inline constexpr std::string_view kUpdateTrustOption = "--launcher_update_ca=";
// Each chunk of a disc image extraction waits this many milliseconds, so
// that its progress can be watched (0 or absent: no wait).
inline constexpr std::string_view kExtractionPaceOption = "--launcher_extraction_pace_ms=";
// For tests only, never for players: the main loop's first pass after the
// window shows holds still for this many milliseconds without taking its
// events, as a hung launcher's would, so that the watchdog's hang check can
// be seen at work (0 or absent: no hold).
inline constexpr std::string_view kTestHoldLoopOption = "--launcher_test_hold_loop_ms=";
// Every argument beginning with this stays with the launcher.
inline constexpr std::string_view kLauncherOptionPrefix = "--launcher_";

// Whether one whole argument is exactly `name`.
bool HasArgument(std::span<const std::string> arguments, std::string_view name);

// The value of the first argument that begins with `name` (which ends with
// "="); empty when there is none.  A value written in double quotes loses
// them.  Only whole arguments count: the name inside another argument's value
// is not an option.
std::string ReadCommandLineValue(std::span<const std::string> arguments, std::string_view name);

// The release list the launcher checks: the value of --launcher_update_url=
// when it is an https address, else the built-in list.  Another scheme is
// refused (logged), so no argument can send the update check over plain
// HTTP or to a local file.
std::string ReleaseListUrl(std::span<const std::string> arguments);

// The certificates the update requests trust instead of the system's: the
// value of --launcher_update_ca= when it names a readable regular file by
// an absolute path (a release server of one's own); empty otherwise, and
// the system's certificates are used.  The server is checked either way.
std::string UpdateTrustFile(std::span<const std::string> arguments);

// The arguments without those beginning with one of the excluded prefixes,
// in their order.
std::vector<std::string> ArgumentsWithout(std::span<const std::string> arguments,
                                          std::span<const std::string_view> excluded);

// The same arguments as one text for the log: each preceded by one blank.
std::string JoinCommandLineTail(std::span<const std::string> arguments,
                                std::span<const std::string_view> excluded);

// The arguments the game is started with: all but the launcher's own.
std::vector<std::string> GameArguments(std::span<const std::string> arguments);

// The arguments of the new launcher after an update: this run's, less the
// update mark and the first-run option, then the mark of this version.
std::vector<std::string> RelaunchArguments(std::span<const std::string> arguments);
// "--launcher_updated_from=" followed by this launcher's version.
std::string RelaunchArgument();

// True when the environment variable is set to exactly "1" (at most 63
// characters are looked at).
bool EnvFlagIsOne(const char* name);

}  // namespace launcher
