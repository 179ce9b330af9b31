// Leak checking of the programs the tests start (the launcher, the game).
//
// Like every executable of a sanitizer build they keep the system libraries
// they would unload loaded and carry the list of what the sanitizers pass
// over (suppressions.cpp); the tests only keep that list's matches out of
// the programs' output.
#pragma once

#include <string>

namespace test_support {

// LSAN_OPTIONS for such a program.
inline std::string LeakCheckOptions() {
  return "print_suppressions=0";
}

}  // namespace test_support
