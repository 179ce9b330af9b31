// Counting the time played while the game runs: a session opens when the
// game starts, tops the profile's time-played file up every 60 seconds of
// running and adds the rest when the game ends.  Time is measured on a clock
// that stands still while the computer sleeps, so a suspended game counts
// nothing; the file records wall-clock intervals.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace launcher {

// The two clocks a session reads; tests give their own.
struct PlayClock {
  // 100 ns units that do not advance while the computer sleeps.
  std::function<uint64_t()> unbiased;
  // Seconds since 1970-01-01 UTC.
  std::function<int64_t()> wall;
};
// The system's: CLOCK_MONOTONIC and time().
PlayClock SystemPlayClock();

inline constexpr uint64_t kPlayUnitsPerSecond = 10'000'000;
// A top-up is due after this much running since the last addition.
inline constexpr uint64_t kPlayTopUpStep = 600'000'000;  // 60 s
// The end adds its rest only above this, unless the session was counted...
inline constexpr uint64_t kPlayFirstEndMinimum = 99'999'999;  // 10 s
// ...and never at or below this.
inline constexpr uint64_t kPlayEndMinimum = 9'999'999;  // 1 s

struct PlaySession {
  std::filesystem::path folder;  // the profile folder receiving the time; empty: closed
  uint64_t mark = 0;             // unbiased time up to which time was added
  bool counted = false;          // an addition of this session succeeded
  bool open() const { return !folder.empty(); }
};

// Opens the session for a profile folder at the clock's time now.
void OpenPlaySession(PlaySession& session, std::filesystem::path profile_folder,
                     const PlayClock& clock);

// Adds the whole seconds run since the mark when 60 s have passed; the part
// of a second left over is carried on.  A failed write changes nothing (the
// next pass tries again); false then, with `error` set.
bool TickPlaySession(PlaySession& session, const PlayClock& clock, std::string* error = nullptr);

// Adds the rest (when the session was counted or ran more than 10 s, and
// more than 1 s is left) and closes the session.  False when that addition
// failed, with `error` set; the session closes in any case.
bool EndPlaySession(PlaySession& session, const PlayClock& clock, std::string* error = nullptr);

}  // namespace launcher
