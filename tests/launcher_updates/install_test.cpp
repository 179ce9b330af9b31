/*
 * Checks the installer that unpacks a release archive over a program folder. Most tests build an
 * archive in memory, write it beside the program folder, install it and compare the folder's whole
 * tree with a snapshot or an expected map, so a stray backup or half-made folder fails them as
 * surely as a wrong file. Failures are injected by wrapping single operations of InstallFileOps
 * while the others still reach the real file system. The first tests cover the path rules the
 * installer depends on.
 */
#include <gtest/gtest.h>
#include <cerrno>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "folder_fixture.h"
#include "launcher/updates/install.h"
#include "zip_writer.h"

namespace launcher {
namespace {

using namespace launcher::testing;
using tools::ZipArchive;
using tools::ZipFile;

TEST(InstallPaths, SafeRelativePathTable) {
  struct Case {
    const char* path;
    bool safe;
  };
  // The rules apply on every platform, so that an archive is judged alike everywhere. A colon is
  // refused as a drive or stream mark, a tab as a control character, though 0x7F passes. Device
  // names count by the whole part before the dot: "COM1.txt" is refused, while "com10" and
  // "console" are ordinary names.
  const Case cases[] = {
      {"corvane", true},
      {"plugins/tool.so", true},
      {"docs/\xC3\xA9t\xC3\xA9.txt", true},
      {"a\x7F", true},
      {"", false},
      {"/abs", false},
      {"\\abs", false},
      {"C:/x", false},
      {"file:stream", false},
      {"a/../b", false},
      {"..", false},
      {"./a", false},
      {"a//b", false},
      {"a/", false},
      {"a\\b", false},
      {"a\tb", false},
      // Spellings a Windows file system resolves to another name.
      {"userdata./x", false},
      {"tamba_options.toml.", false},
      {"tamba_options.toml ", false},
      {"USERDA~1/x", false},
      {"nul", false},
      {"plugins/COM1.txt", false},
      {"lpt9", false},
      {"console", true},
      {"com10", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsSafeRelativePath(c.path), c.safe) << c.path;
}

TEST(InstallPaths, ProtectedAndBackupNames) {
  // Letter case is ignored. Folders are protected by the first part of the path, settings by the
  // .toml ending at any depth.
  for (const char* p : {"UserData/x.bin", "ASSETS/default.xex", "logs/old.log", "update/x",
                        "docs/readme.TOML", "tamba.toml"}) {
    EXPECT_TRUE(IsProtectedPath(p)) << p;
  }
  // Near misses: a folder's name must match whole, and "toml" without a dot is a name, not an
  // ending.
  for (const char* p : {"userdata.txt", "mylogs/a", "corvane", "toml"}) {
    EXPECT_FALSE(IsProtectedPath(p)) << p;
  }
  // The suffix may carry a number, as a second backup of the same file needs when the first name
  // is taken.
  for (const char* p :
       {"corvane-launcher.old-update", "plugins/tool.so.old-update2", "a.old-update15"}) {
    EXPECT_TRUE(IsBackupName(p)) << p;
  }
  // Refused are a suffix with no file name before it, and numbers with a sign, a leading zero or a
  // letter. A looser match could take a user's file for a backup.
  for (const char* p : {"corvane", ".old-update", "a.old-update-2", "a.old-update02",
                        "tamba_options.toml", "a.old-updatex"}) {
    EXPECT_FALSE(IsBackupName(p)) << p;
  }
}

// Gives each test its own root, with an empty program folder and the archive next to it. The
// archive stays outside the program folder so that it does not show up in the tree snapshots.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempFolder("install");
    program_ = root_ / "program";
    fs::create_directories(program_);
    archive_ = root_ / "release.zip";
  }
  void TearDown() override { fs::remove_all(root_); }

  static ZipFile File(std::string name, std::string data) {
    return tools::Entry(std::move(name), std::move(data));
  }
  // The smallest archive accepted as a release: both programs at the top. Extra entries follow
  // them, so the first extra has index 2, which the overlap test relies on.
  static ZipArchive Release(std::vector<ZipFile> extra = {}) {
    ZipArchive a =
        tools::Archive({File("corvane-launcher", "launcher v2"), File("corvane", "game v2")});
    a.files.insert(a.files.end(), extra.begin(), extra.end());
    return a;
  }
  // Overwrites the archive of an earlier run, so one test can install several releases in turn.
  InstallResult Run(const ZipArchive& archive,
                    const InstallFileOps& ops = InstallFileOps::System()) {
    EXPECT_TRUE(tools::WriteZipFile(archive, archive_));
    return InstallRelease(archive_, program_, ops);
  }
  // Besides the two programs there is a plugin that the new releases may lack, and a save and a
  // settings file that an update must keep.
  void InstallOldVersion() {
    WriteText(program_ / "corvane-launcher", "launcher v1");
    WriteText(program_ / "corvane", "game v1");
    WriteText(program_ / "plugins/old.so", "only in v1");
    WriteText(program_ / "userdata/save.bin", "save");
    WriteText(program_ / "tamba_options.toml", "fullscreen = true\n");
  }

  fs::path root_;
  fs::path program_;
  fs::path archive_;
};

TEST_F(Install, ReplacesFilesKeepsTheRestAndStripsTheTopFolder) {
  InstallOldVersion();
  // Everything lies under one folder, which is removed before the protected paths are judged:
  // "Corvane-0.3/UserData/x.bin" becomes "UserData/x.bin" and is skipped. A protected entry does
  // not fail the release; the rest still installs.
  ZipArchive archive = tools::Archive({
      tools::Entry("Corvane-0.3/", "", 0),
      File("Corvane-0.3/corvane-launcher", "launcher v2"),
      File("Corvane-0.3/corvane", "game v2"),
      File("Corvane-0.3/plugins/new.so", "new"),
      File("Corvane-0.3/UserData/x.bin", "must not land"),
      File("Corvane-0.3/ASSETS/default.xex", "must not land"),
      File("Corvane-0.3/logs/old.log", "must not land"),
      File("Corvane-0.3/docs/readme.TOML", "must not land"),
      File("Corvane-0.3/tamba_options.toml", "must not land"),
      File("Corvane-0.3/userdata.txt", "lands"),
      File("Corvane-0.3/mylogs/a", "lands"),
  });
  const InstallResult r = Run(archive);
  ASSERT_TRUE(r.ok) << r.message;
  // Comparing the complete tree also shows that no backup, working folder or list of leftovers
  // remains.
  EXPECT_EQ(Tree(program_), (std::map<std::string, std::string>{
                                {"corvane-launcher", "launcher v2"},
                                {"corvane", "game v2"},
                                {"plugins", "<dir>"},
                                {"plugins/old.so", "only in v1"},
                                {"plugins/new.so", "new"},
                                {"userdata", "<dir>"},
                                {"userdata/save.bin", "save"},
                                {"tamba_options.toml", "fullscreen = true\n"},
                                {"userdata.txt", "lands"},
                                {"mylogs", "<dir>"},
                                {"mylogs/a", "lands"},
                            }));
}

TEST_F(Install, NoTopFolderStrippedWhenOneEntryLiesOutside) {
  // "outside.txt" does not share the folder "top", so nothing is stripped and the programs are not
  // found at the top level.
  const ZipArchive archive = tools::Archive(
      {File("top/corvane-launcher", "l"), File("top/corvane", "g"), File("outside.txt", "o")});
  const InstallResult r = Run(archive);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "the archive is not a release of this game");
  EXPECT_TRUE(Tree(program_).empty());
}

TEST_F(Install, RefusalsLeaveTheFolderUnchanged) {
  struct Case {
    const char* name;
    ZipArchive archive;
    std::string message;
  };
  // An unsafe path fails the whole release even under a protected folder, where a harmless entry
  // would just be skipped. The program names must match in letter case. The damaged entry is
  // stored uncompressed with a checksum that does not fit its three bytes.
  const Case cases[] = {
      {"traversal", Release({File("a/../b", "x")}), "unsafe path in the archive: a/../b"},
      {"traversal under userdata", Release({File("userdata/../../x", "x")}),
       "unsafe path in the archive: userdata/../../x"},
      {"drive", Release({File("C:/x", "x")}), "unsafe path in the archive: C:/x"},
      {"double slash", Release({File("a//b", "x")}), "unsafe path in the archive: a//b"},
      {"backslash", Release({File("a\\b", "x")}), "unsafe path in the archive: a\\b"},
      {"tab", Release({File("a\tb", "x")}), "unsafe path in the archive: a\tb"},
      {"protected alias", Release({File("userdata./save.bin", "x")}),
       "unsafe path in the archive: userdata./save.bin"},
      {"not UTF-8", Release({File("bad\xFF", "x")}), "unsafe path in the archive: bad\xFF"},
      {"missing game", tools::Archive({File("corvane-launcher", "l")}),
       "the archive is not a release of this game"},
      {"programs in another case",
       tools::Archive({File("Corvane-Launcher", "l"), File("Corvane", "g")}),
       "the archive is not a release of this game"},
      {"damaged entry",
       Release({tools::Entry("bad.bin", "abc", 0, [](ZipFile& f) { f.crc32 = 7; })}),
       "damaged zip archive (CRC): bad.bin"},
  };
  InstallOldVersion();
  // One snapshot serves every case, since each must leave the folder as the one before found it.
  const auto before = Tree(program_);
  for (const Case& c : cases) {
    const InstallResult r = Run(c.archive);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
    // 0 marks a failure without a special reason; a program that cannot be replaced reports 3
    // instead.
    EXPECT_EQ(r.reason, 0) << c.name;
    EXPECT_EQ(Tree(program_), before) << c.name;
  }
  fs::remove(archive_);
  const InstallResult r = InstallRelease(archive_, program_);
  EXPECT_EQ(r.message, "cannot open the archive");
  EXPECT_EQ(Tree(program_), before);
}

// Not on Windows: Wine 8 makes no symbolic links.
#ifndef _WIN32
TEST_F(Install, LinkInsideTheProgramFolderIsNotFollowed) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  // The entry "plugins/evil.so" would land outside the program folder if the link were followed.
  fs::create_directory_symlink(outside, program_ / "plugins");
  const InstallResult r = Run(Release({File("plugins/evil.so", "x")}));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(fs::is_empty(outside));
  // The programs are not installed either: one bad target stops the whole release.
  EXPECT_FALSE(fs::exists(program_ / "corvane"));
}
#endif

// Every move of the installation is made to fail in turn; each time the
// folder must end exactly as it was, the failure reported only afterwards.
TEST_F(Install, EveryFailedMoveRollsBackToTheSameTree) {
  InstallOldVersion();
  WriteText(program_ / "corvane.old-update", "an older backup that cannot go");
  // Covers three kinds of work to undo: replaced programs, a replaced plugin, and a new file whose
  // folders have to be made first.
  const ZipArchive archive =
      Release({File("plugins/old.so", "replaced"), File("new/deep/x.so", "n")});
  const auto before = Tree(program_);

  // Each round fails one move later than the last. The loop ends with the first round that has
  // fewer moves than `fail_at`, which is the round where the installation succeeds.
  for (int fail_at = 1;; ++fail_at) {
    int moves = 0;
    bool failed_one = false;
    InstallFileOps ops = InstallFileOps::System();
    const auto system = InstallFileOps::System();
    // Both kinds of move share one counter, so `fail_at` numbers them in the order they happen.
    // `op` and `code` are copied because they are parameters that end with this call, while the
    // returned function lives on in `ops`.
    const auto fail_or = [&](auto op, int code) {
      return [&, op, code](const fs::path& a, const fs::path& b) {
        // The count matches once per round, so later moves, including those that undo earlier
        // ones, reach the file system.
        if (++moves == fail_at) {
          failed_one = true;
          return code;
        }
        return op(a, b);
      };
    };
    // Different codes for the two kinds of move let the checks below tell from the message which
    // kind failed.
    ops.move_no_replace = fail_or(system.move_no_replace, ETXTBSY);
    ops.move_replace = fail_or(system.move_replace, ENOSPC);
    ops.remove = [&](const fs::path& p) {
      // The older backup is "in use": a new backup name must be chosen.
      if (p.filename() == "corvane.old-update") return EBUSY;
      return system.remove(p);
    };
    const InstallResult r = Run(archive, ops);
    if (!failed_one) {
      ASSERT_TRUE(r.ok) << r.message;
      // At least four failing moves must have been tried; otherwise the loop could pass having
      // tested next to nothing.
      EXPECT_GT(fail_at, 4);
      break;
    }
    ASSERT_FALSE(r.ok) << "move " << fail_at;
    EXPECT_EQ(Tree(program_), before) << "move " << fail_at << ": " << r.message;
    // A file that cannot be moved aside is reported with its name in `detail`; a new file that
    // cannot be put in place is reported as a write error without the special reason.
    if (r.message.starts_with("cannot replace")) {
      EXPECT_EQ(r.reason, 3) << r.message;
      EXPECT_FALSE(r.detail.empty());
      EXPECT_EQ(r.message, "cannot replace " + r.detail + " (" + std::to_string(ETXTBSY) + ")");
    } else {
      EXPECT_EQ(r.reason, 0);
      EXPECT_TRUE(r.message.starts_with("cannot write ")) << r.message;
      EXPECT_TRUE(r.message.ends_with("(" + std::to_string(ENOSPC) + ")")) << r.message;
    }
  }
  // The backup of "corvane" took the next free name.
  EXPECT_EQ(ReadText(program_ / "corvane"), "game v2");
  // The older backup could not be removed and stays untouched, while the one made by this
  // installation is gone after the success.
  EXPECT_EQ(ReadText(program_ / "corvane.old-update"), "an older backup that cannot go");
  EXPECT_FALSE(fs::exists(program_ / "corvane.old-update2"));
}

TEST_F(Install, BackupsThatCannotGoAreListed) {
  InstallOldVersion();
  // An entry from an earlier update, which the new one must keep when it adds its own.
  WriteText(program_ / kLeftoversList, "plugins/x.so.old-update\r\n");
  InstallFileOps ops = InstallFileOps::System();
  const auto system = InstallFileOps::System();
  // Failing to delete a backup does not fail the update, since the new files are already in place;
  // the name is written down instead.
  ops.remove = [&](const fs::path& p) {
    if (p.filename() == "corvane-launcher.old-update") return ETXTBSY;  // the running launcher
    return system.remove(p);
  };
  const InstallResult r = Run(Release(), ops);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(ReadText(program_ / kLeftoversList),
            "plugins/x.so.old-update\r\ncorvane-launcher.old-update\r\n");
  // The old program is still whole under its backup name, while the backup that could be deleted
  // is not kept.
  EXPECT_EQ(ReadText(program_ / "corvane-launcher.old-update"), "launcher v1");
  EXPECT_FALSE(fs::exists(program_ / "corvane.old-update"));
  EXPECT_FALSE(fs::exists(program_ / kWorkingFolder));
}

// Every central record from `first` on points at the local record of entry
// `target` (all entries' records are walked from the directory's start).
std::vector<uint8_t> PointRecordsAt(std::vector<uint8_t> bytes, size_t first, size_t target) {
  const auto u16 = [&](size_t at) { return static_cast<size_t>(bytes[at] | bytes[at + 1] << 8); };
  // The end record takes 22 bytes when the archive has no comment, as is assumed here. Its bytes
  // 16 to 19 hold the offset of the central directory, lowest byte first.
  const size_t end = bytes.size() - 22;
  size_t p = static_cast<size_t>(bytes[end + 16] | bytes[end + 17] << 8 | bytes[end + 18] << 16 |
                                 static_cast<size_t>(bytes[end + 19]) << 24);
  std::vector<size_t> records;
  while (p < end) {
    records.push_back(p);
    // A central record is 46 fixed bytes followed by name, extra field and comment, whose lengths
    // stand at 28, 30 and 32. The walk relies on the directory reaching right up to the end
    // record.
    p += 46 + u16(p + 28) + u16(p + 30) + u16(p + 32);
  }
  // Bytes 42 to 45 of a central record hold the offset of its local record, so copying them
  // redirects the entry while its name and sizes stay.
  for (size_t i = first; i < records.size(); ++i)
    std::copy_n(&bytes[records[target] + 42], 4, &bytes[records[i] + 42]);
  return bytes;
}

// Releases built to make the installer write more, or elsewhere, than a
// release may: each is refused (or its hostile part skipped) and leaves the
// program folder as it was.
TEST_F(Install, HostileReleases) {
  InstallOldVersion();
  // Part of the snapshot, and it shows at the end that a shipped list does not replace an existing
  // one.
  WriteText(program_ / kLeftoversList, "corvane.old-update\r\n");
  const auto before = Tree(program_);

  // In the finished archive the programs are entries 0 and 1 and the copies 2 to 9, so redirecting
  // from 3 on to 2 makes all copies share the data of copy0.bin.
  std::vector<ZipFile> many;
  for (int i = 0; i < 8; ++i)
    many.push_back(File("copy" + std::to_string(i) + ".bin", std::string(4096, 'z')));
  // Eight central records, all on the local record of the first big file.
  const std::vector<uint8_t> overlapping = PointRecordsAt(tools::WriteZip(Release(many)), 3, 2);
  std::vector<ZipFile> huge;
  for (int i = 0; i < 3; ++i) {
    // Each entry holds a single byte but declares almost 2 GiB, so the refusal has to come from
    // adding up the declared sizes.
    huge.push_back(tools::Entry("huge" + std::to_string(i), "x", 8,
                                [](ZipFile& f) { f.uncompressed_size = 0x7FFFFFF0u; }));
  }
  const ZipArchive over_the_bound = Release(huge);

  struct Case {
    const char* name;
    // Raw bytes rather than a ZipArchive, because the overlapping archive is altered after it was
    // written.
    std::vector<uint8_t> bytes;
    std::function<std::optional<uint64_t>(const fs::path&)> free_space;
    std::string message;
  };
  const auto ten_mib = [](const fs::path&) { return std::optional<uint64_t>(10u << 20); };
  const Case cases[] = {
      {"central records sharing one local record", overlapping, nullptr,
       "damaged zip archive: copy0.bin and copy1.bin overlap"},
      // 3 * 0x7FFFFFF0 + 18 bytes, rounded up to whole MiB.
      {"more than a release holds", tools::WriteZip(over_the_bound), nullptr,
       "the archive unpacks to 6144 MB, more than a release holds (4096 MB)"},
      // 18 bytes and the 64 MiB spare, rounded up.
      {"more than the volume holds", tools::WriteZip(Release()), ten_mib,
       "not enough free space for the update: it needs 65 MB, 10 MB are free"},
  };
  for (const Case& c : cases) {
    {
      // The inner scope closes the stream, so the whole archive is on disk before the installer
      // opens it.
      std::ofstream out(archive_, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(c.bytes.data()),
                static_cast<std::streamsize>(c.bytes.size()));
    }
    InstallFileOps ops = InstallFileOps::System();
    // Cases without a function of their own ask the real volume.
    if (c.free_space) ops.free_space = c.free_space;
    const InstallResult r = InstallRelease(archive_, program_, ops);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
    EXPECT_EQ(Tree(program_), before) << c.name;
  }

  // A shipped list of backups is never written: the next clean-up would
  // delete what it names.
  const InstallResult r =
      Run(Release({File(std::string(kLeftoversList), "plugins/old.so.old-update\r\n"),
                   File("UPDATE-LEFTOVERS.TXT", "x")}));
  // The shipped lists are skipped, not refused, so the rest of the release installs.
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(ReadText(program_ / kLeftoversList), "corvane.old-update\r\n");
  // By its exact name: where letter case is ignored, the list answers to it.
  for (const auto& entry : fs::directory_iterator(program_))
    EXPECT_NE(entry.path().filename().string(), "UPDATE-LEFTOVERS.TXT");
  EXPECT_EQ(ReadText(program_ / "corvane"), "game v2");
}

// A long name a thousand folders deep installs, and rolls back, whole.
// Not on Windows: there the C++ library lists and removes folders only up to
// the system's classic path length (260 characters), so the test could
// neither compare the tree nor clean up after itself.
#ifndef _WIN32
TEST_F(Install, DeepNamesInstall) {
  std::string deep;
  for (int i = 0; i < 1000; ++i)
    deep += "d/";
  deep += "file.bin";
  // 1000 times "d/" and the file name make 2008 characters; the check keeps the name long if the
  // loop is changed.
  ASSERT_GT(deep.size(), 2000u);
  const InstallResult r = Run(Release({File(deep, "deep")}));
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(ReadText(program_ / deep), "deep");

  // The same name under a new top folder, with a program that cannot be
  // replaced: every folder made for it goes again.
  InstallFileOps ops = InstallFileOps::System();
  const auto system = InstallFileOps::System();
  // Moving the installed "corvane" aside fails. That program is there only because the first
  // installation succeeded, so the two halves of the test must stay in this order.
  ops.move_no_replace = [&](const fs::path& from, const fs::path& to) {
    return from.filename() == "corvane" ? ETXTBSY : system.move_no_replace(from, to);
  };
  // Taken after the first installation, so the deep tree under "d" must survive the rollback while
  // the one under "e" must vanish.
  const auto before = Tree(program_);
  const InstallResult failed = Run(Release({File("e/" + deep, "deep")}), ops);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(Tree(program_), before);
}
#endif

}  // namespace
}  // namespace launcher
