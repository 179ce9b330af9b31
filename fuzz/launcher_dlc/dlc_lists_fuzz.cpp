// Fuzzes the DLC page's list files and the game's list of packages.  The
// first byte chooses the file; the rest is its text:
//   0  dlc_library.txt (the chosen folder and the player's choices), read
//      and written again: what was read comes back as it was
//   1  the player's list of packages turned on ("turned on by the
//      player.txt"), read, written and read back
//   2  content_packages.txt as the game reads it, each line a package path
//      (the folder /tmp/corvane_dlc_lists_fuzz holds a valid package "a.pkg"
//      and a damaged one "b.pkg" for lines to name)
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "duv/content.h"
#include "launcher/dlc/dlc_library.h"
#include "launcher/dlc/installed_dlc.h"
#include "launcher/game_files/user_data.h"
#include "package_writer/package_writer.h"
#include "platform/text_encoding.h"
#include "scratch_folder.h"

namespace {

constexpr uint32_t kGameTitleId = 0x3C710D2E;

bool Storable(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos &&
         platform::IsValidUtf8(text);
}

const fuzzing::ScratchFolder& Scratch() {
  static const fuzzing::ScratchFolder scratch("dlc_lists_fuzz");
  return scratch;
}

// The packages lines may name lie at a path of their own, the same in every
// process, so that inputs can name them; each is written whole under a
// temporary name and moved into place.
bool MakePackages() {
  const std::filesystem::path folder = "/tmp/corvane_dlc_lists_fuzz";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  launcher::fixtures::PackagePlan plan;
  plan.display_names = {u"Listed"};
  plan.entries.push_back({"song.dat", false, 0xFFFF});
  const std::string good = launcher::fixtures::PackageBytes(plan);
  const std::string temporary = ".part" + std::to_string(::getpid());
  for (const auto& [name, bytes] : {std::pair{"a.pkg", std::string_view(good)},
                                    std::pair{"b.pkg", std::string_view(good).substr(0, 0x1800)}}) {
    const std::filesystem::path part = folder / (name + temporary);
    std::ofstream(part, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::rename(part, folder / name, ec);
    if (ec) return false;
  }
  return true;
}

void LibraryFile(std::string_view text) {
  const launcher::DlcLibraryFile read = launcher::ParseDlcLibraryFile(text);
  const launcher::DlcLibraryFile back =
      launcher::ParseDlcLibraryFile(launcher::DlcLibraryFileText(read));
  const std::string folder = read.folder.string();
  if (Storable(folder) && back.folder != read.folder) std::abort();
  for (const auto& [mine, again] :
       {std::pair{&read.on_paths, &back.on_paths}, std::pair{&read.off_paths, &back.off_paths}}) {
    for (const std::string& entry : *mine) {
      if (Storable(entry) && !again->contains(entry)) std::abort();
    }
    for (const std::string& entry : *again) {
      if (!mine->contains(entry)) std::abort();  // nothing is made up
    }
  }
}

void PlayerList(const fuzzing::ScratchFolder& scratch, std::string_view text) {
  const std::filesystem::path& launcher_folder = scratch.path();
  const std::filesystem::path file = launcher::TurnedOnByPlayerPath(launcher_folder);
  scratch.Write(file.lexically_relative(launcher_folder), text);
  const std::set<std::string> read = launcher::ReadTurnedOnByPlayer(launcher_folder);
  launcher::WriteTurnedOnByPlayer(launcher_folder, read);
  const std::set<std::string> back = launcher::ReadTurnedOnByPlayer(launcher_folder);
  for (const std::string& name : read) {
    if (name.find_first_of("\r\n") == std::string::npos && !back.contains(name)) std::abort();
  }
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

void GameList(const fuzzing::ScratchFolder& scratch, std::string_view text) {
  // The harness keeps the game's reads inside its own files: no device or
  // kernel file is opened for a line that names one.
  for (std::string_view system : {"/proc", "/sys", "/dev"}) {
    if (text.find(system) != std::string_view::npos) return;
  }
  const std::filesystem::path user_data = scratch.path() / "userdata";
  duv::kernel::ContentManager content(user_data, kGameTitleId);
  scratch.Write(
      std::filesystem::path("userdata") / "0000000000000000" / "3C710D2E" / "content_packages.txt",
      text);
  const std::vector<std::string> problems = content.ReadContentPackagesList();
  for (const duv::kernel::ContentManager::ListedPackage& p : content.packages()) {
    if (p.files == 0 && p.path.filename() == "a.pkg") std::abort();
  }
  (void)problems;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool made = MakePackages();
  if (!made || size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      LibraryFile(text);
      break;
    case 1:
      PlayerList(Scratch(), text);
      break;
    default:
      GameList(Scratch(), text);
      break;
  }
  return 0;
}
