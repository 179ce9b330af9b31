// The DLC page's values without a window: sizes as the page writes them,
// the groups of the list (their keys, headings, order, rows and folds), and
// the coalescing of scans and listings asked for while one is pending.
#include <gtest/gtest.h>

#include "../support/wait.h"
#include "app_test_support.h"
#include "launcher/app/app.h"
#include "launcher/dlc/dlc_library.h"

namespace {

using namespace launcher;

TEST(DlcValues, SizesAsThePageWritesThem) {
  const struct {
    uint64_t bytes;
    const char* separator;
    const char* text;
  } cases[] = {
      {0, ".", "1 MB"},
      {1048575, ".", "1 MB"},
      {5000000, ".", "5 MB"},
      {1073741823, ".", "1024 MB"},
      {1073741824, ".", "1.0 GB"},
      {1073741824, ",", "1,0 GB"},
      {2000000000, ".", "1.9 GB"},
      {2000000000, ",", "1,9 GB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDlcSize(c.bytes, c.separator), c.text) << c.bytes;
}

DlcLibraryEntry Entry(std::string name, uint32_t title_id, std::string title_name = {},
                      bool for_game = false) {
  DlcLibraryEntry e;
  e.display_name = std::move(name);
  e.title_id = title_id;
  e.title_name = std::move(title_name);
  e.for_this_game = for_game;
  return e;
}

std::vector<std::string> Headings(const std::vector<DlcGroup>& groups) {
  std::vector<std::string> headings;
  for (const DlcGroup& g : groups)
    headings.push_back(g.heading);
  return headings;
}

TEST(DlcValues, GroupsHeadingsAndOrder) {
  DlcLibrary library;
  library.packages = {
      Entry("b3", 0x00000B0B, "B"),
      Entry("b2", 0x00000B0B, "B"),
      Entry("b1", 0x00000B0B, "A"),
      Entry("c1", 0x00000C0C, "A"),
      Entry("c2", 0x00000C0C, "A"),
      Entry("c3", 0x00000C0C, "B"),
      Entry("c4", 0x00000C0C, "B"),
      Entry("n", 0x00000D0D),
      Entry("g2", 0x3C710D2E),
      Entry("g1", 0x3C710D2E),
      Entry("z", 0x00000E0E, "Zeta", true),
      Entry("al", 0x00000F0F, "alpha", true),
      Entry("copy", 0x00000E0E, "Zeta", true),
  };
  library.packages.back().copy_name = "COPY";
  std::vector<InstalledDlc> installed(2);
  installed[0].folder_name = "COPY";
  installed[0].title = "Installed b";
  installed[1].folder_name = "other";
  installed[1].title = "Installed a";
  const std::vector<DlcGroup> groups = BuildDlcGroups(&library, &installed, "Installed copies");
  // The game's own, the installed, those holding a package for this game
  // (upper case first), the rest by heading.
  EXPECT_EQ(Headings(groups), (std::vector<std::string>{"3C710D2E", "Installed copies", "Zeta",
                                                        "alpha", "00000D0D", "A", "B"}));
  EXPECT_EQ(groups[0].rows[0].name, "g1");  // rows by name
  EXPECT_EQ(groups[1].key, uint64_t{1} << 32);
  EXPECT_EQ(groups[1].rows[0].name, "Installed a");
  EXPECT_FALSE(groups[1].rows[0].in_library_folder);
  EXPECT_TRUE(groups[1].rows[1].in_library_folder);
  EXPECT_EQ(groups[2].rows.size(), 1u);  // the package with a copy has no row of its own
  EXPECT_EQ(groups[5].key, 0x0C0Cu);     // two A, two B: A
  EXPECT_EQ(groups[6].key, 0x0B0Bu);     // two B, one A: B
}

TEST(DlcValues, GroupSwitchStateAndFolds) {
  DlcLibrary library;
  for (int i = 0; i < 12; ++i)
    library.packages.push_back(Entry("p" + std::to_string(i), 1));
  library.packages[3].turned_on = true;
  const std::vector<DlcGroup> groups = BuildDlcGroups(&library, nullptr, "");
  EXPECT_EQ(groups[0].on_count, 1u);
  EXPECT_EQ(groups[0].heading, "00000001");
  std::map<uint64_t, bool> choices;
  EXPECT_TRUE(DlcGroupOpen(choices, 1, 12));
  EXPECT_FALSE(DlcGroupOpen(choices, 1, 13));
  choices[1] = true;
  EXPECT_TRUE(DlcGroupOpen(choices, 1, 13));
  choices[1] = false;
  EXPECT_FALSE(DlcGroupOpen(choices, 1, 2));
  EXPECT_TRUE(BuildDlcGroups(nullptr, nullptr, "").empty());
}

// Any number of requests while a scan's result waits gives exactly one scan
// more, started when that result is taken; the same for listings.
TEST(DlcValues, RequestsDuringATaskGiveExactlyOneMore) {
  launcher_test::TempProgramFolder folder;
  App app(launcher_test::TestOptions(folder.path), 1, {"--game_data_root=/nowhere"});
  // One of each, as the first frame starts them; their results wait for a
  // poll, so both stay pending through the requests below.
  app.StartInstalledListing();
  app.StartDlcScan();
  EXPECT_EQ(app.dlc_page().scans_started(), 1);
  EXPECT_EQ(app.dlc_page().listings_started(), 1);
  for (int i = 0; i < 5; ++i) {
    app.StartDlcScan();
    app.StartInstalledListing();
  }
  EXPECT_EQ(app.dlc_page().scans_started(), 1);
  EXPECT_EQ(app.dlc_page().listings_started(), 1);
  // Frames until both have finished twice.
  EXPECT_TRUE(test_support::WaitFor([&] {
    app.PollDlc();
    return !app.dlc_page().scan_pending() && !app.dlc_page().listing_pending();
  }));
  EXPECT_EQ(app.dlc_page().scans_started(), 2);
  EXPECT_EQ(app.dlc_page().listings_started(), 2);
  ASSERT_TRUE(app.dlc_page().library().has_value());
  EXPECT_FALSE(app.dlc_page().library()->folder_found);
  // Nothing asked for meanwhile: nothing more.
  app.PollDlc();
  EXPECT_EQ(app.dlc_page().scans_started(), 2);
  app.WaitForTasksOnClose();
}

}  // namespace
