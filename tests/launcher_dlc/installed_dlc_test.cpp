// The installed packages: listing from both folders, the made-for-the-game
// decision (known keys, the package's own manifest, the closure over the
// manifests of packages that are on), turning off automatically unless the
// player turned a package on, moves, removal and the player's list.
#include "launcher/dlc/installed_dlc.h"

#include <algorithm>

#include "launcher/game_files/package_key.h"
#include "launcher/game_files/user_data.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using launcher::InstalledDlc;

bool KnownForTests(uint32_t key) {
  return key == launcher::PackageKey(u"Known");
}

std::string KeyBytes(std::u16string_view title) {
  const uint32_t key = launcher::PackageKey(title);
  return {static_cast<char>(key >> 24), static_cast<char>(key >> 16), static_cast<char>(key >> 8),
          static_cast<char>(key)};
}

class InstalledDlcTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    root_ = dir_ / "launcher";
    fs::create_directories(root_);
    on_ = launcher::TitleContentFolder(root_);
    off_ = launcher::DisabledDlcFolder(root_);
  }
  // A package folder with one data file, and a header naming it.
  void Install(const fs::path& parent, const std::string& name, std::u16string header = {},
               size_t bytes = 10) {
    WriteFile(parent / name / "data.bin", std::string(bytes, 'd'));
    if (header.empty()) return;
    std::string file(300, '\0');
    for (size_t i = 0; i < header.size(); ++i) {
      file[8 + 2 * i] = static_cast<char>(header[i] >> 8);
      file[9 + 2 * i] = static_cast<char>(header[i]);
    }
    WriteFile(launcher::DlcHeaderPath(root_, name), file);
  }
  std::vector<InstalledDlc> List() {
    const launcher::InstalledDlcListing listing = launcher::ListInstalledDlc(root_, KnownForTests);
    EXPECT_TRUE(listing.ok) << listing.error;
    return listing.packages;
  }
  const InstalledDlc* Find(const std::vector<InstalledDlc>& list, std::string_view name) {
    for (const InstalledDlc& p : list)
      if (p.folder_name == name) return &p;
    return nullptr;
  }
  fs::path root_, on_, off_;
};

TEST_F(InstalledDlcTest, NothingInstalledCreatesNothing) {
  EXPECT_TRUE(List().empty());
  EXPECT_FALSE(fs::exists(on_.parent_path()));
}

TEST_F(InstalledDlcTest, ListsFoldersOfBothPlacesWithTheirTitles) {
  Install(on_, "A1", u"Known");
  Install(off_, "A1", u"Known");  // the same name in both places: two records
  Install(on_, "spaces", u"   ");
  Install(on_, "b-folder", u"b", 25);
  // Windows' folder names differ by more than letter case.
#ifdef _WIN32
  constexpr const char* kUpperB = "B-upper";
#else
  constexpr const char* kUpperB = "B-folder";
#endif
  Install(on_, kUpperB, u"B");
  Install(on_, "a-folder", u"a");
  WriteFile(on_ / "loose.bin", "x");  // a file is no package
  // A link to a folder is no package.  Left out on Windows, where only a
  // privileged user may make a symbolic link (and Wine has none).
  fs::create_directories(dir_ / "elsewhere");
#ifndef _WIN32
  fs::create_directory_symlink(dir_ / "elsewhere", on_ / "linked");
#endif
  const std::vector<InstalledDlc> list = List();
  ASSERT_EQ(list.size(), 6u);
  std::vector<std::string> titles;
  for (const InstalledDlc& p : list)
    titles.push_back(p.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"B", "Known", "Known", "a", "b", "spaces"}));
  EXPECT_EQ(list[0].folder_name, kUpperB);
  EXPECT_NE(list[1].enabled, list[2].enabled);
  // A title of spaces shows the folder name, while its key is that of the spaces.
  const InstalledDlc* spaces = Find(list, "spaces");
  EXPECT_FALSE(spaces->made_for_game);
  EXPECT_EQ(Find(list, "b-folder")->size_bytes, 25u);
}

TEST_F(InstalledDlcTest, MadeForTheGameAndTheClosure) {
  Install(on_, "known", u"Known");
  Install(on_, "own", u"Own");
  // Its own manifest, the whole name in upper case.
  char own[64];
  std::snprintf(own, sizeof own, "CMANIFEST_%X.PAK.XEN", launcher::PackageKey(u"Own"));
  WriteFile(on_ / "own" / own, "");
  // known (made, on) names B; B (made through it, on) names C; C lies
  // before B in the listing.  D is named only by E, which is off.
  WriteFile(on_ / "known" / "cmanifest_other.pak.xen", "xx" + KeyBytes(u"B") + "yy");
  Install(on_, "b", u"B");
  WriteFile(on_ / "b" / "CManifest_list.Pak.Xen", KeyBytes(u"C"));
  Install(on_, "c", u"C");
  Install(off_, "e", u"E");
  WriteFile(off_ / "e" / "cmanifest_e.pak.xen", KeyBytes(u"D"));
  WriteFile(off_ / "e" / "cmanifest_own.pak.xen", KeyBytes(u"E"));
  Install(off_, "d", u"D");
  // A manifest-like name too short to have both parts is no manifest.
  Install(on_, "f", u"F");
  WriteFile(on_ / "known" / "cmanifest_.pak.xe", KeyBytes(u"F"));
  launcher::WriteTurnedOnByPlayer(root_, {"f"});

  const std::vector<InstalledDlc> list = List();
  for (const auto& [name, made] : std::vector<std::pair<const char*, bool>>{{"known", true},
                                                                            {"own", true},
                                                                            {"b", true},
                                                                            {"c", true},
                                                                            {"d", false},
                                                                            {"e", false},
                                                                            {"f", false}}) {
    ASSERT_NE(Find(list, name), nullptr) << name;
    EXPECT_EQ(Find(list, name)->made_for_game, made) << name;
  }
  // F is the player's: left on though not made for the game.
  EXPECT_TRUE(Find(list, "f")->enabled);
  EXPECT_FALSE(Find(list, "f")->turned_off_automatically);
}

TEST_F(InstalledDlcTest, TurnsOffWhatIsNotMadeForTheGame) {
  Install(on_, "stranger", u"Stranger", 40);
  Install(on_, "known", u"Known");
  std::vector<InstalledDlc> list = List();
  const InstalledDlc* stranger = Find(list, "stranger");
  EXPECT_FALSE(stranger->enabled);
  EXPECT_TRUE(stranger->turned_off_automatically);
  EXPECT_EQ(stranger->size_bytes, 40u);  // measured where it now lies
  EXPECT_TRUE(fs::exists(off_ / "stranger" / "data.bin"));
  EXPECT_TRUE(Find(list, "known")->enabled);
  EXPECT_TRUE(launcher::ReadTurnedOnByPlayer(root_).empty());

  // The player turns it on: the list keeps it on from then on.
  ASSERT_TRUE(launcher::SetInstalledDlcOn(root_, "stranger", true));
  EXPECT_EQ(ReadAll(launcher::TurnedOnByPlayerPath(root_)), "stranger\r\n");
  list = List();
  EXPECT_TRUE(Find(list, "stranger")->enabled);
  EXPECT_FALSE(Find(list, "stranger")->made_for_game);
  // Off again: the name leaves the list, and the file goes with the last name.
  ASSERT_TRUE(launcher::SetInstalledDlcOn(root_, "stranger", false));
  EXPECT_FALSE(fs::exists(launcher::TurnedOnByPlayerPath(root_)));
}

TEST_F(InstalledDlcTest, MovesRefuseNamesThatLeadOut) {
  Install(off_, "pkg");
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "c:d", "../pkg"})
    EXPECT_FALSE(launcher::SetInstalledDlcOn(root_, name, true)) << name;
  EXPECT_FALSE(launcher::SetInstalledDlcOn(root_, "missing", true));
  EXPECT_FALSE(fs::exists(launcher::TurnedOnByPlayerPath(root_)));
  EXPECT_TRUE(launcher::SetInstalledDlcOn(root_, "pkg", true));
  EXPECT_TRUE(fs::exists(on_ / "pkg" / "data.bin"));
  EXPECT_FALSE(fs::exists(off_ / "pkg"));
}

TEST_F(InstalledDlcTest, RemovalDeletesFolderHeaderAndListEntry) {
  Install(on_, "gone", u"Gone");
  Install(on_, "keep");
  // A link inside the package to a sibling package: removed, not followed.
  // The links are left out on Windows, where only a privileged user may make
  // one (and Wine has none).
#ifndef _WIN32
  fs::create_directory_symlink(on_ / "keep", on_ / "gone" / "link");
#endif
  launcher::WriteTurnedOnByPlayer(root_, {"gone", "keep", "absent"});
  EXPECT_TRUE(launcher::RemoveInstalledDlc(root_, "gone"));
  EXPECT_FALSE(fs::exists(on_ / "gone"));
  EXPECT_TRUE(fs::exists(on_ / "keep" / "data.bin"));
  EXPECT_FALSE(fs::exists(launcher::DlcHeaderPath(root_, "gone")));
  EXPECT_EQ(ReadAll(launcher::TurnedOnByPlayerPath(root_)), "absent\r\nkeep\r\n");
  // A name that is not installed: false, yet its header and line go.
  WriteFile(launcher::DlcHeaderPath(root_, "absent"), std::string(264, '\0'));
  EXPECT_FALSE(launcher::RemoveInstalledDlc(root_, "absent"));
  EXPECT_FALSE(fs::exists(launcher::DlcHeaderPath(root_, "absent")));
  EXPECT_EQ(ReadAll(launcher::TurnedOnByPlayerPath(root_)), "keep\r\n");
#ifndef _WIN32
  // A link named like a package is not deleted through.
  fs::create_directory_symlink(on_ / "keep", off_ / "alias");
  EXPECT_FALSE(launcher::RemoveInstalledDlc(root_, "alias"));
  EXPECT_TRUE(fs::exists(on_ / "keep" / "data.bin"));
#endif
  EXPECT_FALSE(launcher::RemoveInstalledDlc(root_, ".."));
  EXPECT_TRUE(fs::exists(on_));
}

TEST_F(InstalledDlcTest, PlayersListFormat) {
  launcher::WriteTurnedOnByPlayer(root_, {"b", "B", "a"});
  EXPECT_EQ(ReadAll(launcher::TurnedOnByPlayerPath(root_)), "B\r\na\r\nb\r\n");
  WriteFile(launcher::TurnedOnByPlayerPath(root_), "x  \r\n\r\n  \ny\r\r\nz");
  EXPECT_EQ(launcher::ReadTurnedOnByPlayer(root_), (std::set<std::string>{"x", "y", "z"}));
  launcher::WriteTurnedOnByPlayer(root_, {});
  EXPECT_FALSE(fs::exists(launcher::TurnedOnByPlayerPath(root_)));
}

}  // namespace
