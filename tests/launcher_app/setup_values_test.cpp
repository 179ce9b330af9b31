// The setup page's numbers: sizes in GB with the language's separator, the
// percentage that shows 100 only once the extraction is done, and the time
// left from the smoothed rate.
#include <gtest/gtest.h>

#include "launcher/app/app.h"
#include "launcher/app/errors.h"
#include "launcher/game_files/page/setup_page.h"
#include "launcher/updates/page/updates_page.h"

namespace {

TEST(SetupValues, SizesInGbWithTheLanguagesSeparator) {
  EXPECT_EQ(launcher::FormatGb(6385225225ull, '.'), "5.9");
  EXPECT_EQ(launcher::FormatGb(6385225225ull, ','), "5,9");
  EXPECT_EQ(launcher::FormatGb(0, '.'), "0.0");
  EXPECT_EQ(launcher::FormatGb(1073741824ull * 3 / 2, '.'), "1.5");
}

// A failed extraction is worded in the page's language: the worker's own
// free-space check gives the sizes, the page its text and decimal separator.
TEST(SetupValues, AFailedExtractionIsWordedInThePagesLanguage) {
  launcher::ExtractionProgress space;
  space.state = launcher::kExtractionFailed;
  space.failed_path = "/games/assets";
  space.message = "Not enough free space: 6.0 GB needed, 1.5 GB free";
  space.space_needed = 1073741824ull * 6;
  space.space_free = 1073741824ull * 3 / 2;
  const launcher::LauncherTexts& german = launcher::TextsForLanguage(launcher::kLanguageGerman);
  const std::string worded = launcher::ExtractionFailureText(german, space);
  EXPECT_EQ(worded, launcher::FormatText(german[274], "6,0", "1,5"));
  EXPECT_EQ(worded.find("Not enough"), std::string::npos) << worded;

  launcher::ExtractionProgress io = space;
  io.space_needed = io.space_free = 0;
  io.message = "No space left on device";
  const launcher::LauncherTexts& english = launcher::TextsForLanguage(launcher::kLanguageEnglish);
  EXPECT_EQ(launcher::ExtractionFailureText(english, io), "/games/assets: No space left on device");
}

// The Play page's update card and the Updates page name the same state: a
// first check that failed is "Could not check", never "All up to date".
TEST(UpdateState, ThePlayCardAndTheUpdatesPageAgree) {
  const launcher::LauncherTexts& t = launcher::TextsForLanguage(launcher::kLanguageEnglish);
  launcher::UpdateCheck failed;
  failed.error = "could not resolve the host";
  launcher::UpdateCheck latest;
  latest.ok = true;
  launcher::Release newer;
  newer.tag = "v0.3.0";
  struct Case {
    const char* name;
    bool checking;
    const launcher::UpdateCheck* check;
    const launcher::Release* newer;
    std::string title;
  };
  const Case cases[] = {
      {"checking", true, nullptr, nullptr, "Checking…"},
      {"checking again after a failure", true, &failed, nullptr, "Checking…"},
      {"the first check failed", false, &failed, nullptr, "Could not check"},
      {"a newer release", false, &latest, &newer, "Version 0.3.0 available"},
      {"up to date", false, &latest, nullptr, "All up to date"},
      {"never checked", false, nullptr, nullptr, "Version 0.2.0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(launcher::UpdateStateTitle(t, c.checking, c.check, c.newer), c.title) << c.name;
}

TEST(SetupValues, PercentageReachesHundredOnlyWhenDone) {
  struct Case {
    int32_t state;
    uint64_t done, total;
    int percent;
  };
  const Case cases[] = {
      {launcher::kExtractionRunning, 0, 0, 0},       {launcher::kExtractionRunning, 505, 1000, 50},
      {launcher::kExtractionRunning, 999, 1000, 99}, {launcher::kExtractionRunning, 1000, 1000, 99},
      {launcher::kExtractionDone, 0, 0, 100},        {launcher::kExtractionFailed, 300, 1000, 30},
  };
  for (const Case& c : cases)
    EXPECT_EQ(launcher::ExtractionPercent(c.state, c.done, c.total), c.percent) << c.done;
}

TEST(SetupValues, TimeLeft) {
  const char* dash = "\xe2\x80\x94";
  EXPECT_EQ(launcher::TimeLeftText(0, 1000, 0.0), dash);         // no rate yet
  EXPECT_EQ(launcher::TimeLeftText(0, 1000, 1.0), dash);         // not above 1 byte per second
  EXPECT_EQ(launcher::TimeLeftText(1000, 1000, 50.0), dash);     // nothing left
  EXPECT_EQ(launcher::TimeLeftText(10, 100, 1.5), "01:00");      // 90 / 1.5 = 60 s
  EXPECT_EQ(launcher::TimeLeftText(0, 89, 2.0), "00:45");        // 44.5 rounds up
  EXPECT_EQ(launcher::TimeLeftText(0, 360059, 100.0), "60:01");  // minutes are not capped
}

}  // namespace
