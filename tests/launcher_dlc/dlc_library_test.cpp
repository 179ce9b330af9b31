// dlc_library.txt and content_packages.txt byte for byte, the scan of a DLC
// folder of written packages (made for this game or not, on or off, the
// walk's limits, damaged files, extracted copies by name and by display name
// within the size window, the order) and the removal of the copies.
#include "launcher/dlc/dlc_library.h"

#include <algorithm>

#include "launcher/dlc/installed_dlc.h"
#include "launcher/game_files/package_key.h"
#include "launcher/game_files/user_data.h"
#include "package_writer/package_writer.h"
#include "platform/path_text.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using launcher::DlcLibrary;
using launcher::DlcLibraryFile;
using launcher::fixtures::PackagePlan;

// Stands at the top of the file whatever the record holds. Lines end in CR LF on every platform.
constexpr char kComment[] =
    "# The DLC page's folder and the player's choices (paths in the folder).\r\n";

// The keys these tests treat as known.
bool KnownForTests(uint32_t key) {
  // Exactly one title is known, so other packages can count as made for this game only through a
  // manifest inside them.
  return key == launcher::PackageKey(u"Known Song");
}

// The smallest package the tests need: one display name in slot 0 and one file. content_size is
// the figure that extracted copies are measured against.
PackagePlan Package(std::u16string display_name, uint64_t content_size = 0) {
  PackagePlan plan;
  plan.display_names = {std::move(display_name)};
  plan.content_size = content_size;
  plan.entries = {{"data.bin"}};
  return plan;
}

// The name of the file that marks a package as made for this game. It is derived from the title's
// key, so a manifest for one title says nothing about another.
std::string Manifest(std::u16string_view title) {
  return launcher::ManifestName(launcher::PackageKey(title));
}

// The launcher's own folder and the DLC folder lie side by side in a temporary folder, so files
// the launcher writes never turn up in a scan. Tests fill the library, choose it, scan and then
// look at the result and at the files left on disk.
class DlcLibraryTest : public TempFolderTest {
 protected:
  void SetUp() override {
    // Has to come first, as both folders are built from the base class's dir_.
    TempFolderTest::SetUp();
    root_ = dir_ / "launcher";
    library_ = dir_ / "dlc";
    fs::create_directories(root_);
    fs::create_directories(library_);
  }
  // The choice is stored on disk, and Scan reads it from there.
  void Choose(const fs::path& folder) { ASSERT_TRUE(launcher::SetDlcLibraryFolder(root_, folder)); }
  void Put(const fs::path& relative, const PackagePlan& plan) {
    fs::create_directories((library_ / relative).parent_path());
    ASSERT_TRUE(launcher::fixtures::WritePackage(library_ / relative, plan));
  }
  // Scanning has an effect beyond its result: it also rewrites or deletes content_packages.txt,
  // which several tests read afterwards.
  DlcLibrary Scan(launcher::DlcScanLimits limits = {}) {
    return launcher::ScanDlcLibrary(root_, KnownForTests, limits);
  }
  // An installed folder with `bytes` bytes in a file, and its header file.
  void Install(const fs::path& parent, const std::string& name, uint64_t bytes,
               std::u16string header_name = {}) {
    WriteFile(parent / name / "content.bin", std::string(bytes, 'c'));
    if (!header_name.empty()) {
      // The display name starts at byte 8 as big-endian UTF-16, high byte first. The 264 bytes
      // leave room for (264 - 8) / 2 = 128 units, so header_name must not be longer.
      std::string header(264, '\0');
      for (size_t i = 0; i < header_name.size(); ++i) {
        header[8 + 2 * i] = static_cast<char>(header_name[i] >> 8);
        header[9 + 2 * i] = static_cast<char>(header_name[i]);
      }
      // Header files lie under the launcher's root whether the folder itself is among the enabled
      // or the disabled DLC.
      WriteFile(launcher::DlcHeaderPath(root_, name), header);
    }
  }
  // Returns the first package of that name, or null. The pointer goes into the library passed in,
  // which has to outlive it.
  const launcher::DlcLibraryEntry* Find(const DlcLibrary& library, std::string_view name) {
    for (const auto& p : library.packages)
      if (p.display_name == name) return &p;
    return nullptr;
  }
  fs::path root_, library_;
};

// [SECTION] dlc_library.txt

TEST_F(DlcLibraryTest, LibraryFileIsWrittenByteForByte) {
  DlcLibraryFile record;
  // The folder line is written even when empty, while on and off lines appear only for entries.
  EXPECT_EQ(launcher::DlcLibraryFileText(record), std::string(kComment) + "folder=\r\n");
  record.folder = platform::PathOfUtf8("/media/Z\xC3\xBCrich/DLC");
  // Sets keep the entries in byte order, so the empty path comes first and "Zeta" stands before
  // "alpha". An empty path is a valid entry and gives a bare "on=".
  record.on_paths = {"b\\x.pkg", "", "a"};
  record.off_paths = {"Zeta", "alpha"};
  EXPECT_EQ(launcher::DlcLibraryFileText(record),
            std::string(kComment) +
                "folder=/media/Z\xC3\xBCrich/DLC\r\non=\r\non=a\r\non=b\\x.pkg\r\n"
                "off=Zeta\r\noff=alpha\r\n");
  // Entries that would break a line are never written.
  record.on_paths = {"a\r\nfolder=/etc"};
  record.off_paths.clear();
  // The whole entry is left out, not shortened. Written as it is, it would give a second folder
  // line, and the last folder line wins on reading.
  EXPECT_EQ(launcher::DlcLibraryFileText(record),
            std::string(kComment) + "folder=/media/Z\xC3\xBCrich/DLC\r\n");
}

TEST_F(DlcLibraryTest, LibraryFileReadingRules) {
  struct Case {
    const char* what;
    std::string text;
    std::string folder;
    std::set<std::string> on, off;
  };
  // Keys must match exactly, from the start of the line and with an equals sign. All carriage
  // returns at the end of a line are dropped, but spaces belong to the value. "on=" holds an empty
  // entry, while "off" without the sign holds none.
  const Case cases[] = {
      {"CR LF", "folder=/a\r\non=x\r\noff=y\r\n", "/a", {"x"}, {"y"}},
      {"LF alone", "folder=/a\non=x\noff=y", "/a", {"x"}, {"y"}},
      {"CR CR LF", "folder=/a\r\r\non=x\r\r\n", "/a", {"x"}, {}},
      {"the second folder line wins", "folder=/a\r\nfolder=/b\r\n", "/b", {}, {}},
      {"an empty on entry", "on=\r\n", "", {""}, {}},
      {"other spellings are ignored", "Folder=/a\r\n folder=/b\r\noff\r\nON=x\r\n", "", {}, {}},
      {"the same entry twice is held once", "off=y\r\noff=y\r\n", "", {}, {"y"}},
      {"spaces are kept", "on= x \r\n", "", {" x "}, {}},
  };
  for (const Case& c : cases) {
    const DlcLibraryFile record = launcher::ParseDlcLibraryFile(c.text);
    EXPECT_EQ(record.folder, fs::path(c.folder)) << c.what;
    EXPECT_EQ(record.on_paths, c.on) << c.what;
    EXPECT_EQ(record.off_paths, c.off) << c.what;
  }
}

TEST_F(DlcLibraryTest, LibraryFileRoundTripsAndIsReplacedWhole) {
  // A missing file reads as an empty record and not as an error.
  EXPECT_TRUE(launcher::ReadDlcLibraryFile(root_).folder.empty());
  EXPECT_TRUE(launcher::DlcLibraryFolder(root_).empty());
  DlcLibraryFile record;
  record.folder = dir_ / platform::PathOfUtf8("D\xC3\xA9j\xC3\xA0");
  record.on_paths = {"b", "a"};
  record.off_paths = {"c"};
  launcher::WriteDlcLibraryFile(root_, record);
  const fs::path path = launcher::DlcLibraryPath(root_);
  const std::string old_text = std::string(kComment) +
                               "folder=" + platform::Utf8OfPath(record.folder) +
                               "\r\non=a\r\non=b\r\noff=c\r\n";
  // Opened before the next write: a file replaced whole keeps its old bytes.
  // Windows renames over no open file, so there the reader reads first.
#ifdef _WIN32
  EXPECT_EQ(ReadAll(path), old_text);
  ASSERT_TRUE(launcher::SetDlcLibraryFolder(root_, dir_ / "new"));
#else
  std::ifstream before(path, std::ios::binary);
  // Only the folder changes; the on and off entries are read from the file and written back.
  ASSERT_TRUE(launcher::SetDlcLibraryFolder(root_, dir_ / "new"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), old_text);
#endif
  EXPECT_EQ(ReadAll(path), std::string(kComment) + "folder=" + (dir_ / "new").string() +
                               "\r\non=a\r\non=b\r\noff=c\r\n");
  EXPECT_EQ(launcher::DlcLibraryFolder(root_), dir_ / "new");
  // A folder that the file cannot hold is refused.
  EXPECT_FALSE(launcher::SetDlcLibraryFolder(root_, dir_ / "a\nb"));
  EXPECT_EQ(launcher::DlcLibraryFolder(root_), dir_ / "new");
  // The replacement must leave no temporary file beside the list.
  for (const auto& entry : fs::directory_iterator(path.parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
}

// [SECTION] content_packages.txt

TEST_F(DlcLibraryTest, ContentPackagesListIsWrittenByteForByte) {
  DlcLibrary library;
  library.folder = library_;
  // The four packages are one that is on, one that is off, one that is on but has an extracted
  // copy, and one that is on with a name outside ASCII. Only the first and the last belong in the
  // list.
  library.packages.resize(4);
  library.packages[0].path = library_ / "a" / "b";
  library.packages[0].turned_on = true;
  library.packages[1].path = library_ / "off";
  library.packages[2].path = library_ / "copy";
  library.packages[2].turned_on = true;
  library.packages[2].copy_name = "copy";
  library.packages[3].path = library_ / platform::PathOfUtf8("\xC3\xA9t\xC3\xA9");
  library.packages[3].turned_on = true;
  const std::string head = "# Written by the launcher's DLC page: the packages of " +
                           library_.string() + " turned on for this game, read where they are.\r\n";
  launcher::WriteContentPackages(root_, library);
  EXPECT_EQ(ReadAll(launcher::ContentPackagesPath(root_)),
            head + (library_ / "a" / "b").string() + "\r\n" +
                platform::Utf8OfPath(library_ / platform::PathOfUtf8("\xC3\xA9t\xC3\xA9")) +
                "\r\n");
  library.packages.clear();
  launcher::WriteContentPackages(root_, library);
  // A chosen folder with nothing turned on still gives a file, holding just the heading.
  EXPECT_EQ(ReadAll(launcher::ContentPackagesPath(root_)), head);
  // No folder: the list is deleted, and deleting it again is no error.
  library.folder.clear();
  launcher::WriteContentPackages(root_, library);
  EXPECT_FALSE(fs::exists(launcher::ContentPackagesPath(root_)));
  launcher::WriteContentPackages(root_, library);
  EXPECT_FALSE(fs::exists(launcher::ContentPackagesPath(root_)));
}

// Packages made for this game are on by default and others are off. The file records only choices
// that differ from this, so going back to the default removes the entry instead of adding an
// opposite one.
TEST_F(DlcLibraryTest, TurningPackagesOnAndOffKeepsOnlyDepartures) {
  // Stores the folder first, because the later writes have to carry it along, as the check on
  // file().folder shows.
  Choose(library_);
  DlcLibrary library;
  library.folder = library_;
  library.packages.resize(2);
  // The references stay valid because the vector is not resized after this.
  auto& made = library.packages[0];
  made.path = library_ / "made";
  made.relative_path = "made";
  made.for_this_game = true;
  made.turned_on = true;
  auto& other = library.packages[1];
  other.path = library_ / "other";
  other.relative_path = "other";
  // Reads the file anew at each call, so the checks see what was written and not what is in
  // memory.
  const auto file = [&] { return launcher::ReadDlcLibraryFile(root_); };

  launcher::SetDlcPackageOn(root_, library, 0, false);
  EXPECT_FALSE(made.turned_on);
  EXPECT_EQ(file().off_paths, std::set<std::string>{"made"});
  // Each change also writes the game's list at once, without another scan.
  EXPECT_EQ(ReadAll(launcher::ContentPackagesPath(root_)).find("made"), std::string::npos);
  launcher::SetDlcPackageOn(root_, library, 0, true);
  EXPECT_TRUE(file().off_paths.empty());
  EXPECT_TRUE(file().on_paths.empty());
  launcher::SetDlcPackageOn(root_, library, 1, true);
  EXPECT_EQ(file().on_paths, std::set<std::string>{"other"});
  EXPECT_NE(
      ReadAll(launcher::ContentPackagesPath(root_)).find(platform::Utf8OfPath(library_ / "other")),
      std::string::npos);
  launcher::SetDlcPackageOn(root_, library, 1, false);
  EXPECT_TRUE(file().on_paths.empty());
  EXPECT_TRUE(file().off_paths.empty());
  EXPECT_EQ(file().folder, library_);

  // An index past the packages writes nothing.
  fs::remove(launcher::DlcLibraryPath(root_));
  // Both files are removed first so that any write by the call would show. Index 2 is the first
  // one past the two packages.
  fs::remove(launcher::ContentPackagesPath(root_));
  launcher::SetDlcPackageOn(root_, library, 2, true);
  EXPECT_FALSE(fs::exists(launcher::DlcLibraryPath(root_)));
  EXPECT_FALSE(fs::exists(launcher::ContentPackagesPath(root_)));
}

// [SECTION] Scan

TEST_F(DlcLibraryTest, NoFolderOrAMissingOne) {
  // A list left from earlier. With no folder chosen the scan deletes it, as there is nothing it
  // could refer to.
  WriteFile(launcher::ContentPackagesPath(root_), "old");
  DlcLibrary library = Scan();
  EXPECT_TRUE(library.folder.empty());
  EXPECT_FALSE(library.folder_found);
  EXPECT_FALSE(fs::exists(launcher::ContentPackagesPath(root_)));

  WriteFile(launcher::ContentPackagesPath(root_), "old");
  // Neither a missing folder nor an ordinary file in its place counts as found. The scan then
  // keeps the choice and leaves the old list as it is, unlike the case without any folder.
  for (const fs::path& folder : {dir_ / "gone", dir_ / "file"}) {
    if (folder.filename() == "file") WriteFile(folder, "x");
    Choose(folder);
    library = Scan();
    EXPECT_EQ(library.folder, folder);
    EXPECT_FALSE(library.folder_found);
    EXPECT_TRUE(library.packages.empty());
    EXPECT_EQ(ReadAll(launcher::ContentPackagesPath(root_)), "old");
  }
}

TEST_F(DlcLibraryTest, DecidesForThisGameAndTheDefaults) {
  PackagePlan known = Package(u"Known Song");
  known.title_id = 0x41560817;  // another game's id does not matter
  Put("known.pkg", known);
  Put("sub/known off.pkg", known);
  PackagePlan own = Package(u"Own Manifest");
  // The manifest's name fits the package's own title, which is what makes the unknown title count.
  own.entries.push_back({Manifest(u"Own Manifest")});
  Put("own.pkg", own);
  PackagePlan deep = Package(u"Inner Manifest");
  deep.entries.push_back({Manifest(u"Inner Manifest"), false, 0});  // in a sub-directory
  Put("inner.pkg", deep);
  Put("other.pkg", Package(u"Other Game"));
  Put("other on.pkg", Package(u"Other Turned On"));
  PackagePlan second = Package(u"");  // slot 0 empty: the key comes from the file name
  // The shown name is taken from slot 1, but the key still comes from the file name with its
  // extension, hence a manifest for "slot.pkg".
  second.display_names = {u"", u"Second Slot"};
  second.entries.push_back({Manifest(u"slot.pkg")});
  Put("slot.pkg", second);
  PackagePlan type1 = Package(u"Type One");
  // A package of this content type is not listed at all.
  type1.content_type = 1;
  Put("type1.pkg", type1);
  Choose(library_);
  // Read back after Choose so that the chosen folder survives the write below.
  DlcLibraryFile file = launcher::ReadDlcLibraryFile(root_);
  // Stored paths use backslashes on every platform. The second entry names no package here and
  // must have no effect.
  file.off_paths = {"sub\\known off.pkg", "SUB\\KNOWN.PKG"};
  file.on_paths = {"other on.pkg"};
  launcher::WriteDlcLibraryFile(root_, file);

  const DlcLibrary library = Scan();
  EXPECT_TRUE(library.folder_found);
  struct Expect {
    const char* name;
    const char* relative;
    bool for_game;
    bool on;
  };
  // Two packages share the title "Known Song", so their path and state are left to the loop
  // further down.
  const Expect expected[] = {
      {"Inner Manifest", "inner.pkg", false, false},
      {"Known Song", nullptr, true, true},
      {"Other Game", "other.pkg", false, false},
      {"Other Turned On", "other on.pkg", false, true},
      {"Own Manifest", "own.pkg", true, true},
      {"Second Slot", "slot.pkg", true, true},
  };
  // Eight packages were put in the folder; the one of content type 1 is missing from the result.
  ASSERT_EQ(library.packages.size(), 7u);
  // These are both copies of "Known Song", "Own Manifest" and the one from slot.pkg.
  EXPECT_EQ(library.ForThisGameCount(), 4);
  for (const Expect& e : expected) {
    const auto* p = Find(library, e.name);
    ASSERT_NE(p, nullptr) << e.name;
    EXPECT_EQ(p->for_this_game, e.for_game) << e.name;
    if (e.relative != nullptr) {
      EXPECT_EQ(p->relative_path, e.relative) << e.name;
      EXPECT_EQ(p->turned_on, e.on) << e.name;
    }
  }
  int known_on = 0;
  for (const auto& p : library.packages) {
    if (p.display_name != "Known Song") continue;
    EXPECT_EQ(p.title_id, 0x41560817u);
    // Only the copy in the sub-folder was turned off by path. Turning one off must not affect
    // another with the same title.
    EXPECT_EQ(p.turned_on, p.relative_path == "known.pkg") << p.relative_path;
    known_on += p.turned_on;
  }
  // Also fails if the loop met no such package at all, which its own checks would not notice.
  EXPECT_EQ(known_on, 1);
  EXPECT_EQ(Find(library, "Type One"), nullptr);
}

TEST_F(DlcLibraryTest, SizesDamageAndNames) {
  PackagePlan plan = Package(u"Exact");
  // 0x1711 is 5905, so this file is nothing but its header. It is listed, while the next one, a
  // single byte shorter at 5904, is not.
  plan.header_size = 0x1711;
  plan.descriptor_type = 1;
  const std::string header = launcher::fixtures::PackageHeaderBytes(plan);
  ASSERT_EQ(header.size(), 5905u);
  WriteFile(library_ / "exact.pkg", header);
  plan.display_names = {u"Short"};
  WriteFile(library_ / "short.pkg", launcher::fixtures::PackageHeaderBytes(plan).substr(0, 5904));
  // Longer than the shortest package accepted, so it is its content that keeps it out.
  WriteFile(library_ / "notes.txt", std::string(6000, 'x'));
  PackagePlan title = Package(u"Named  ");
  // Spaces at the end of the title and display name are dropped in the result.
  title.title_name = u"Velvance  ";
  title.title_id = 0x12345678;
  Put("named.pkg", title);
  // With no display name in the package, the file name is shown, extension included.
  PackagePlan noname = Package(u"");
  Put("No Name.LIVE", noname);
  PackagePlan loop = Package(u"Looping");
  // The table's block chain runs from 0 to 1 and back to 0. The scan must come to an end and still
  // list the package from its header.
  loop.table_chain = {0, 1};
  loop.chain_end = 0;
  loop.table_block_count = 50;
  Put("loop.pkg", loop);
  Choose(library_);

  const DlcLibrary library = Scan();
  ASSERT_EQ(library.packages.size(), 4u);
  // Byte order: upper case first.
  EXPECT_EQ(library.packages[0].display_name, "Exact");
  // The order goes by display name and not by file name: "Looping" comes from loop.pkg, and
  // "Named" stands before "No Name.LIVE" because 'a' is less than 'o'.
  EXPECT_EQ(library.packages[1].display_name, "Looping");
  EXPECT_EQ(library.packages[2].display_name, "Named");
  EXPECT_EQ(library.packages[3].display_name, "No Name.LIVE");
  EXPECT_EQ(library.packages[0].file_size, 5905u);
  EXPECT_EQ(library.packages[2].title_name, "Velvance");
  EXPECT_EQ(library.packages[2].title_id, 0x12345678u);
  EXPECT_EQ(library.packages[2].path, library_ / "named.pkg");
  EXPECT_EQ(library.packages[3].file_size, fs::file_size(library_ / "No Name.LIVE"));
}

TEST_F(DlcLibraryTest, WalkLimits) {
  // Six folders below the library is the deepest place looked at.
  fs::path six = library_, seven;
  for (int level = 1; level <= 6; ++level)
    six /= "l" + std::to_string(level);
  seven = six / "l7";
  // Put takes paths relative to the library, so the absolute path is turned back into one.
  Put(six.lexically_relative(library_) / "six.pkg", Package(u"Six"));
  Put(seven.lexically_relative(library_) / "seven.pkg", Package(u"Seven"));
  // A link to a folder is not entered.  Left out on Windows, where only a
  // privileged user may make a symbolic link (and Wine has none).
  fs::create_directories(dir_ / "elsewhere");
  ASSERT_TRUE(launcher::fixtures::WritePackage(dir_ / "elsewhere" / "e.pkg", Package(u"Linked")));
#ifndef _WIN32
  fs::create_directory_symlink(dir_ / "elsewhere", library_ / "link");
#endif
  Choose(library_);
  DlcLibrary library = Scan();
  // Only the package on the sixth level remains. The one on the seventh is too deep, and the
  // linked one must not appear either.
  ASSERT_EQ(library.packages.size(), 1u);
  EXPECT_EQ(library.packages[0].display_name, "Six");
  EXPECT_EQ(library.packages[0].relative_path, "l1\\l2\\l3\\l4\\l5\\l6\\six.pkg");

  // 20,001 entries that are all packages (links to one file): 20,000 are read.
  // On Windows a tenth of both: under Wine the whole walk took two minutes.
  launcher::DlcScanLimits limits;
#ifdef _WIN32
  limits.most_entries = 2000;
#endif
  fs::remove_all(library_);
  fs::create_directories(library_);
  const fs::path first = library_ / "p0.pkg";
  ASSERT_TRUE(launcher::fixtures::WritePackage(first, Package(u"P")));
  // p0.pkg and the links make one entry more than the limit. Hard links are ordinary files to the
  // walk, and they spare writing the package thousands of times.
  for (uint64_t i = 1; i <= limits.most_entries; ++i)
    fs::create_hard_link(first, library_ / ("p" + std::to_string(i) + ".pkg"));
  library = Scan(limits);
  EXPECT_EQ(library.packages.size(), limits.most_entries);
  // Checked apart from the run above, which uses a smaller limit on Windows.
  EXPECT_EQ(launcher::DlcScanLimits{}.most_entries, 20000u);
}

TEST_F(DlcLibraryTest, FindsExtractedCopies) {
  // A content size of 1000000 accepts copies from 950000 to 1000000 bytes when matched by display
  // name. The folders installed below lie on both edges and one byte beyond each.
  Put("Song One.pkg", Package(u"Song One", 1000000));
  Put("by name.pkg", Package(u"By Name", 1000000));
  Put("low.pkg", Package(u"Low Edge", 1000000));
  Put("high.pkg", Package(u"High Edge", 1000000));
  Put("under.pkg", Package(u"Under", 1000000));
  Put("over.pkg", Package(u"Over", 1000000));
  // The lower bound is in whole numbers with the division first: 150 / 100 = 1, times 95 is 95. A
  // copy of 95 bytes therefore still matches; multiplying first would ask for 142.
  Put("small.pkg", Package(u"Small", 150));
  Put("twice a.pkg", Package(u"Twice", 1000));
  Put("twice b.pkg", Package(u"Twice", 1000));
  Put("known.pkg", Package(u"Known Song", 1000));
  Choose(library_);
  const fs::path on = launcher::TitleContentFolder(root_);
  const fs::path off = launcher::DisabledDlcFolder(root_);
  // A match by folder name needs no header file and ignores the size: 10 bytes are enough for a
  // package of 1000000.
  Install(on, "BY NAME.PKG", 10);                  // by name, letter case aside
  Install(off, "F0000001", 950000, u"low edge");   // by display name, 95 %
  Install(on, "F0000002", 1000000, u"HIGH EDGE");  // 100 %
  Install(on, "F0000003", 949999, u"Under");
  Install(on, "F0000004", 1000001, u"Over");
  Install(on, "F0000005", 95, u"Small");
  // Its size fits, but two packages carry this display name, so the folder can't be assigned to
  // either.
  Install(on, "F0000006", 1000, u"Twice");
  // This folder alone would match. The second one of the same name, though far too small, makes
  // the name ambiguous.
  Install(on, "F0000007", 999990, u"Song One");
  Install(on, "F0000008", 10, u"Song One");  // two folders with the name: neither
  Install(off, "Known.pkg", 10);

  const DlcLibrary library = Scan();
  // The result of Find is used without a check, so each name asked for must be in the library.
  const auto copy = [&](std::string_view name) { return Find(library, name)->copy_name; };
  EXPECT_EQ(copy("By Name"), "BY NAME.PKG");
  EXPECT_EQ(Find(library, "By Name")->copy_bytes, 10u);
  EXPECT_EQ(copy("Low Edge"), "F0000001");
  EXPECT_EQ(copy("High Edge"), "F0000002");
  EXPECT_EQ(Find(library, "High Edge")->copy_bytes, 1000000u);
  EXPECT_EQ(copy("Under"), "");
  EXPECT_EQ(copy("Over"), "");
  EXPECT_EQ(copy("Small"), "F0000005");
  EXPECT_EQ(copy("Song One"), "");
  for (const auto& p : library.packages) {
    if (p.display_name == "Twice") {
      EXPECT_EQ(p.copy_name, "");
    }
  }
  // The five are By Name, Low Edge, High Edge, Small and Known Song. Copies count whether they lie
  // in the enabled or the disabled folder.
  EXPECT_EQ(library.CopyCount(), 5);
  EXPECT_EQ(library.CopyBytes(), 10u + 950000 + 1000000 + 95 + 10);
  // A package that is on but has a copy is left out of the game's list.
  EXPECT_TRUE(Find(library, "Known Song")->turned_on);
  const std::string list = ReadAll(launcher::ContentPackagesPath(root_));
  EXPECT_EQ(list.find("known.pkg"), std::string::npos);
  // Once the copy is gone, the next scan lists it.
  fs::remove_all(off / "Known.pkg");
  // Called only for the list it writes.
  Scan();
  EXPECT_NE(ReadAll(launcher::ContentPackagesPath(root_))
                .find(platform::Utf8OfPath(library_ / "known.pkg")),
            std::string::npos);
}

TEST_F(DlcLibraryTest, FreeingCopiesCountsWhatWasDeleted) {
  DlcLibrary library;
  library.folder = library_;
  EXPECT_EQ(launcher::FreeDlcCopies(root_, library).count, 0);
  const fs::path on = launcher::TitleContentFolder(root_);
  const fs::path off = launcher::DisabledDlcFolder(root_);
  Install(on, "a", 100);
  Install(off, "b", 250);
  // The same name in both folders belongs to one package, so both must go while it counts once.
  Install(on, "both", 1);
  Install(off, "both", 1);
  library.packages.resize(5);
  library.packages[0].copy_name = "a";
  library.packages[0].copy_bytes = 100;
  library.packages[1].copy_name = "b";
  library.packages[1].copy_bytes = 250;
  library.packages[2].copy_name = "gone";  // vanished since the scan
  library.packages[2].copy_bytes = 7;
  library.packages[3].copy_name = "both";
  // Far from the two bytes really on disk, to show that the total adds up the sizes noted in the
  // scan: 100 + 250 + 1000 = 1350.
  library.packages[3].copy_bytes = 1000;
  // As a path this would lead out of the content folder. It is skipped, deletes nothing and adds
  // nothing to the totals.
  library.packages[4].copy_name = "..";
  library.packages[4].copy_bytes = 5;
  const launcher::FreedDlc freed = launcher::FreeDlcCopies(root_, library);
  // The vanished copy counts neither as a removal nor with its 7 bytes.
  EXPECT_EQ(freed.count, 3);
  EXPECT_EQ(freed.bytes, 1350u);
  EXPECT_FALSE(fs::exists(on / "a"));
  EXPECT_FALSE(fs::exists(off / "b"));
  EXPECT_FALSE(fs::exists(on / "both"));
  EXPECT_FALSE(fs::exists(off / "both"));
  // Only the copies go; the folder that held them stays.
  EXPECT_TRUE(fs::exists(on));
}

}  // namespace
