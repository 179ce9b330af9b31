// Writes the stand-in title's game file, assets/default.xex beside the
// build's programs, so that the development build's launcher opens on its
// Play page and its Play runs the game program with the stand-in title.
//
//   stand_in_game_files <path of default.xex>
#include <cstdio>

#include "../game_startup/test_files.h"
#include "image.h"
#include "profile_store/achievements.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stand_in_game_files <default.xex>\n");
    return 2;
  }
  tamba::testing::WriteBytes(
      argv[1], tamba::testing::MakeExecutable(tamba::image::kEntryAddress, launcher::kGameTitleId,
                                              CORVANE_DEFAULT_XEX_CRC32));
  return 0;
}
