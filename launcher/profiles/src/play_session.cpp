// The play-time session: top-ups while the game runs and the end's rest.
#include "launcher/profiles/play_session.h"

#include <time.h>

#include <ctime>

#include "launcher/profiles/achievements.h"
#include "profile_store/profile_store.h"

namespace launcher {
namespace {

// Adds the whole seconds since the mark, ending now on the wall clock.
bool AddSinceMark(PlaySession& session, const PlayClock& clock, uint64_t elapsed,
                  std::string* error) {
  // Clock units become whole seconds here; the fraction that is cut off is not lost, because the
  // mark moves by whole seconds only.
  const uint64_t seconds = elapsed / kPlayUnitsPerSecond;
  const int64_t end = clock.wall();
  const int64_t start = end - static_cast<int64_t>(seconds);
  // The flag is true until one write has succeeded. When a write fails, `counted` and the mark
  // both stay as they were, so a later tick offers the same span again.
  if (!AddTimePlayed(session.folder, kGameTitleId, start, end, !session.counted, error))
    return false;
  session.counted = true;
  // After 2.7 s the mark moves on by 2 s, and the remaining 0.7 s counts towards the next top-up.
  session.mark += seconds * kPlayUnitsPerSecond;
  return true;
}

}  // namespace

PlayClock SystemPlayClock() {
  return PlayClock{
      [] {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<uint64_t>(now.tv_sec) * kPlayUnitsPerSecond +
               static_cast<uint64_t>(now.tv_nsec) / 100;
      },
      [] { return static_cast<int64_t>(std::time(nullptr)); },
  };
}

void OpenPlaySession(PlaySession& session, std::filesystem::path profile_folder,
                     const PlayClock& clock) {
  session.folder = std::move(profile_folder);
  session.mark = clock.unbiased();
  session.counted = false;
}

bool TickPlaySession(PlaySession& session, const PlayClock& clock, std::string* error) {
  if (!session.open()) return true;
  const uint64_t now = clock.unbiased();
  // A clock reading behind the mark counts as no time; the unsigned subtraction would otherwise
  // wrap to a huge span.
  const uint64_t elapsed = now > session.mark ? now - session.mark : 0;
  if (elapsed < kPlayTopUpStep) return true;
  return AddSinceMark(session, clock, elapsed, error);
}

bool EndPlaySession(PlaySession& session, const PlayClock& clock, std::string* error) {
  if (!session.open()) return true;
  const uint64_t now = clock.unbiased();
  const uint64_t elapsed = now > session.mark ? now - session.mark : 0;
  bool ok = true;
  // A session without a written top-up must pass both minimums, one with a top-up only the second.
  if ((session.counted || elapsed > kPlayFirstEndMinimum) && elapsed > kPlayEndMinimum)
    ok = AddSinceMark(session, clock, elapsed, error);
  // Cleared even when the write failed.
  session.folder.clear();
  return ok;
}

}  // namespace launcher
