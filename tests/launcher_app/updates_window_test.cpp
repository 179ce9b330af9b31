// The Updates page of the real launcher against the loopback release
// server: the states of a check (up to date, a newer release, no network, a
// refused certificate, the rate limit), the release notes, a download with
// its progress, the checksum, the installation and the restart into the new
// version (the release holds this launcher with another version text); a
// download stopped by closing leaves nothing behind, and an installation
// that fails puts everything back and says why.
#include "page_test_support.h"

#include "app_test_support.h"
#include "platform/sha256.h"
#include "release_server.h"
#include "zip_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher_test;
using launcher::testing::ReleaseServer;
using nlohmann::json;

constexpr uint32_t kAccent = 0xff6a1a;
constexpr uint32_t kFailure = 0xf07b6b;
constexpr uint32_t kSuccess = 0x5bc489;
constexpr uint32_t kBlueHeading = 0x6aa6f2;  // the second heading's colour

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// This launcher built with the version "0.9.0".
std::string NextLauncherBuild() {
  return ReadBytes(fs::path(CORVANE_BIN_DIR) / "tests" / "corvane-launcher-next");
}

const char* const kNotes =
    "## Fixed\r\n- The **crash** on start\r\n- [issue 12](https://example.com/12)\r\n\r\n"
    "## Added\r\nA paragraph that goes on\r\nover two lines.\r\n";

struct UpdatesTest : ::testing::Test {
  TempProgramFolder folder;
  std::unique_ptr<ReleaseServer> server;
  int runs = 0;

  void SetUp() override {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    server = std::make_unique<ReleaseServer>(folder.path / "server");
  }
  void TearDown() override { server.reset(); }

  // A program folder of its own for each launcher run.
  fs::path NewProgramFolder() {
    const fs::path program = folder.path / ("run" + std::to_string(++runs));
    fs::create_directories(program / "data");
    std::ofstream(program / "corvane", std::ios::binary) << "game v1";
    return program;
  }

  json ReleaseJson(const std::string& tag, const std::string& notes, const fs::path& archive,
                   const std::string& path, const std::string& digest) const {
    json release = {{"tag_name", tag},
                    {"name", tag},
                    {"body", notes},
                    {"published_at", "2026-11-02T10:00:00Z"},
                    {"html_url", "https://example.com/" + tag},
                    {"assets", json::array()}};
    if (!archive.empty()) {
      release["assets"].push_back({{"name", "Corvane-" + tag + ".zip"},
                                   {"browser_download_url", "https://127.0.0.1:{port}" + path},
                                   {"size", fs::file_size(archive)},
                                   {"digest", "sha256:" + digest}});
    }
    return release;
  }
};

// One launcher on the Updates page with its check done.
struct UpdatesRun {
  LauncherSession session;
  fs::path program;
  int width = 0, height = 0;

  explicit UpdatesRun(fs::path folder) : session(folder), program(std::move(folder)) {}

  bool Open(const std::string& url, const std::string& trust) {
    std::vector<std::string> arguments = {"--launcher_update_url=" + url,
                                          "--game_data_root=" + (program / "data").string()};
    if (!trust.empty()) arguments.push_back("--launcher_update_ca=" + trust);
    if (!session.Start(arguments) || !session.WaitShown(60s)) return false;
    XWindowAttributes attributes;
    XGetWindowAttributes(session.display, session.LauncherWindow(), &attributes);
    width = attributes.width;
    height = attributes.height;
    if (!WaitFor([&] { return LogCount(session, "page: Play") > 0; }, 30s)) return false;
    // Q goes to the previous tab, which from Play is Updates.
    return PressUntilLogged(session, XK_q, "page: Updates");
  }
  float s() const { return ScaleOf(width, height); }
  float PageTop() const { return std::round(72 * s()); }
  float CardTop() const { return PageTop() + 80 * s(); }
  // The main button's centre: under the header block (56) and the cells.
  float ButtonY() const {
    const float cells = 24 + 12 * 1.424f + 4 + 20 * 1.482f;
    return CardTop() + (24 + 56 + 18 + cells + 18 + 28) * s();
  }
  float ButtonX() const { return 300 * s(); }
  void ClickButton() const { ClickAt(session, int(ButtonX()), int(ButtonY())); }
  // The status card's icon tile.
  size_t TileColour(uint32_t rgb) const {
    const float x = 64 * s(), y = CardTop() + 24 * s();
    return CountColourIn(session.Screenshot(), int(x), int(y), int(x + 56 * s()), int(y + 56 * s()),
                         rgb, 20);
  }
  bool Check(const std::string& line) {
    return Until([&] { ClickButton(); }, [&] { return LogCount(session, line) > 0; });
  }
  void Save(const std::string& name) const {
    EXPECT_TRUE(launcher::SavePng(fs::path(CORVANE_BINARY_DIR) / name, session.Screenshot()));
  }
  // Closed through its window, as a player closes it.
  int Close() {
    CloseWindow(session.display, session.LauncherWindow());
    return session.WaitExit(60s);
  }
};

TEST_F(UpdatesTest, CheckStates) {
  const fs::path empty;
  ASSERT_TRUE(server->Start({
      {"/current",
       {{"port_in_body", true},
        {"body", json::array({ReleaseJson("v0.2.0", kNotes, empty, "", "")}).dump()}}},
      {"/newer",
       {{"port_in_body", true},
        {"body", json::array({ReleaseJson("v0.9.0", kNotes, empty, "", ""),
                              ReleaseJson("v0.2.0", "Older notes.", empty, "", "")})
                     .dump()}}},
      {"/limited",
       {{"status", 403}, {"headers", {{"x-ratelimit-remaining", "0"}}}, {"body", "{}"}}},
  }));
  // Another authority than the server's: its certificate is refused.
  ASSERT_EQ(launcher::testing::RunAndWait({"python3", launcher::testing::kServerScript.string(),
                                           "certs", (folder.path / "other_ca").string()}),
            0);
  const struct {
    const char* name;
    std::string url;
    fs::path trust;
    const char* logged;
    uint32_t tile;
    bool german = false;
  } cases[] = {
      {"up_to_date", server->Url("/current"), server->ca(),
       "update check: ok, 1 listed, none newer", kSuccess},
      {"no_network", "https://127.0.0.1:1/list", server->ca(), "update check failed: ", kFailure},
      {"bad_certificate", server->Url("/current"), folder.path / "other_ca" / "ca.pem",
       "update check failed: ", kFailure},
      {"rate_limited", server->Url("/limited"), server->ca(), "update check failed (rate-limited)",
       kFailure},
      // The page in German, with a newer release and its notes.
      {"newer_de", server->Url("/newer"), server->ca(), "update check: ok, 2 listed, newer: v0.9.0",
       kAccent, true},
      {"failed_de", "https://127.0.0.1:1/list", server->ca(), "update check failed: ", kFailure,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdatesRun run(NewProgramFolder());
    ASSERT_EQ(run.session.Problem(), "");
    if (c.german)
      std::ofstream(run.program / "tamba_options.toml", std::ios::app)
          << "launcher_language = 3\r\n";
    ASSERT_TRUE(run.Open(c.url, c.trust.string())) << run.session.Log();
    ASSERT_TRUE(run.Check(c.logged)) << run.session.Log();
    EXPECT_TRUE(WaitFor([&] { return run.TileColour(c.tile) > 40; }, 20s)) << c.name;
    run.Save(std::string("updates_") + c.name + ".png");
    EXPECT_EQ(run.Close(), 0);
  }
}

TEST_F(UpdatesTest, DownloadsVerifiesInstallsAndRestartsIntoTheNewVersion) {
  const std::string next = NextLauncherBuild();
  const fs::path archive = folder.path / "Corvane-0.9.0.zip";
  ASSERT_TRUE(tools::WriteZipFile(tools::Archive({tools::Entry("Corvane/corvane-launcher", next),
                                                  tools::Entry("Corvane/corvane", "game v2")}),
                                  archive));
  const std::string digest = platform::ToHex(*platform::Sha256File(archive));
  const fs::path empty;
  const json list = json::array({ReleaseJson("v0.9.0", kNotes, archive, "/release.zip", digest),
                                 ReleaseJson("v0.2.0", "Older notes.", empty, "", "")});
  ASSERT_TRUE(server->Start({
      {"/list", {{"port_in_body", true}, {"body", list.dump()}}},
      // In pieces, so that the progress shows.
      {"/release.zip", {{"body_file", archive.string()}, {"chunk", 131072}, {"delay", 0.05}}},
  }));
  const fs::path program = NewProgramFolder();
  UpdatesRun run(program);
  ASSERT_EQ(run.session.Problem(), "");
  ASSERT_TRUE(run.Open(server->Url("/list"), server->ca().string())) << run.session.Log();
  ASSERT_TRUE(run.Check("update check: ok, 2 listed, newer: v0.9.0")) << run.session.Log();
  // The newer release: the accent tile, and its notes with the second
  // heading's blue.
  EXPECT_TRUE(WaitFor([&] { return run.TileColour(kAccent) > 2000; }, 20s));
  const float s = run.s();
  const auto notes_colour = [&](uint32_t rgb) {
    return CountColourIn(run.session.Screenshot(), int(584 * s), int(run.PageTop() + 60 * s),
                         run.width - int(40 * s), run.height - int(80 * s), rgb, 16);
  };
  EXPECT_TRUE(WaitFor([&] { return notes_colour(kBlueHeading) > 30; }, 20s)) << "no release notes";
  run.Save("updates_newer_en.png");

  // Update now: the download's progress, the checksum, the installation.
  ASSERT_TRUE(Until([&] { run.ClickButton(); },
                    [&] { return LogCount(run.session, "update: downloading") > 0; }))
      << run.session.Log();
  const float bar_y = run.ButtonY() + 28 * s + 14 * s + 13 * 1.424f * s + 8 * s + 3 * s;
  const auto bar_fill = [&](const launcher::RgbaImage& shot, float from, float to) {
    const float left = 64 * s, width = 472 * s;
    return CountColourIn(shot, int(left + from * width), int(bar_y - 2 * s), int(left + to * width),
                         int(bar_y + 2 * s), kAccent, 30);
  };
  bool partial = false;
  WaitFor(
      [&] {
        const launcher::RgbaImage shot = run.session.Screenshot();
        partial = bar_fill(shot, 0.0f, 0.1f) > 5 && bar_fill(shot, 0.9f, 1.0f) == 0;
        if (partial) {
          EXPECT_TRUE(
              launcher::SavePng(fs::path(CORVANE_BINARY_DIR) / "updates_downloading_en.png", shot));
        }
        return partial || LogCount(run.session, "update: install") > 0 ||
               LogCount(run.session, "closing for the new version") > 0;
      },
      60s);
  EXPECT_TRUE(partial) << "no frame showed the download part done";
  // Verified and installed (the checksum's refusal is tested below), then
  // closed for the new version.
  EXPECT_TRUE(
      WaitFor([&] { return LogCount(run.session, "closing for the new version") > 0; }, 60s))
      << run.session.Log();

  // The new launcher: this program with the other version text, in the
  // program folder, started with the mark of the old version.
  const fs::path new_log = program / "logs" / "launcher_002.log";
  ASSERT_TRUE(
      WaitFor([&] { return ReadAll(new_log).find("page: Play") != std::string::npos; }, 60s))
      << run.session.Log();
  const std::string log = ReadAll(new_log);
  EXPECT_NE(log.find(", corvane 0.9.0, "), std::string::npos) << log;
  EXPECT_NE(log.find("--launcher_updated_from=0.2.0"), std::string::npos) << log;
  EXPECT_EQ(ReadBytes(program / "corvane-launcher"), next);
  EXPECT_EQ(ReadBytes(program / "corvane"), "game v2");
  EXPECT_FALSE(fs::exists(program / "update"));
  const auto new_window = [&] { return FindMappedWindow(run.session.display, kLauncherTitle); };
  ASSERT_TRUE(WaitFor([&] { return new_window() != None; }, 60s));
  // Its Play page drawn (the PLAY button's accent), on the display the test
  // has to itself.
  launcher::RgbaImage screen;
  EXPECT_TRUE(WaitFor(
      [&] {
        screen = CaptureScreen(run.session.display);
        return CountColourIn(screen, 0, 0, int(screen.width), int(screen.height), kAccent, 12) >
               2000;
      },
      60s));
  EXPECT_TRUE(launcher::SavePng(fs::path(CORVANE_BINARY_DIR) / "updates_restarted_en.png", screen));
  // Closing it ends the old launcher too, with its exit code.
  CloseWindow(run.session.display, new_window());
  EXPECT_EQ(run.session.WaitExit(60s), 0);
}

TEST_F(UpdatesTest, StoppedDownloadLeavesNothingAndFailedInstallPutsEverythingBack) {
  const fs::path slow = folder.path / "Corvane-0.9.0.zip";
  // A large archive served slowly: the launcher closes while it comes.
  ASSERT_TRUE(tools::WriteZipFile(
      tools::Archive({tools::Entry("Corvane/corvane-launcher", std::string(8 << 20, 'x'), 0),
                      tools::Entry("Corvane/corvane", "game v2")}),
      slow));
  // An archive whose third file cannot be put in place: "notes" is a file
  // in the program folder, so "notes/readme.txt" cannot be made.
  const fs::path blocked = folder.path / "Corvane-0.9.1.zip";
  ASSERT_TRUE(
      tools::WriteZipFile(tools::Archive({tools::Entry("Corvane/corvane-launcher", "launcher v2"),
                                          tools::Entry("Corvane/corvane", "game v2"),
                                          tools::Entry("Corvane/notes/readme.txt", "new")}),
                          blocked));
  const json slow_list = json::array({ReleaseJson("v0.9.0", kNotes, slow, "/slow.zip",
                                                  platform::ToHex(*platform::Sha256File(slow)))});
  const json blocked_list = json::array({ReleaseJson(
      "v0.9.1", kNotes, blocked, "/blocked.zip", platform::ToHex(*platform::Sha256File(blocked)))});
  const json wrong_list =
      json::array({ReleaseJson("v0.9.1", kNotes, blocked, "/blocked.zip", std::string(64, '0'))});
  ASSERT_TRUE(server->Start({
      {"/slow", {{"port_in_body", true}, {"body", slow_list.dump()}}},
      {"/blocked", {{"port_in_body", true}, {"body", blocked_list.dump()}}},
      {"/wrong", {{"port_in_body", true}, {"body", wrong_list.dump()}}},
      {"/slow.zip", {{"body_file", slow.string()}, {"chunk", 65536}, {"delay", 0.1}}},
      {"/blocked.zip", {{"body_file", blocked.string()}}},
  }));

  {  // Closed during the download.
    const fs::path program = NewProgramFolder();
    UpdatesRun run(program);
    ASSERT_EQ(run.session.Problem(), "");
    const std::string launcher_before = ReadBytes(program / "corvane-launcher");
    ASSERT_TRUE(run.Open(server->Url("/slow"), server->ca().string())) << run.session.Log();
    ASSERT_TRUE(run.Check("update check: ok, 1 listed, newer: v0.9.0")) << run.session.Log();
    ASSERT_TRUE(Until([&] { run.ClickButton(); },
                      [&] { return LogCount(run.session, "update: downloading") > 0; }));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(program / "update"); }, 30s));
    EXPECT_EQ(run.Close(), 0);
    EXPECT_FALSE(fs::exists(program / "update"));
    for (const auto& entry : fs::recursive_directory_iterator(program))
      EXPECT_NE(entry.path().extension(), ".zip") << entry.path();
    EXPECT_EQ(ReadBytes(program / "corvane-launcher"), launcher_before);
    EXPECT_EQ(ReadBytes(program / "corvane"), "game v1");
  }
  {  // The checksum does not match: nothing is installed.
    const fs::path program = NewProgramFolder();
    UpdatesRun run(program);
    ASSERT_TRUE(run.Open(server->Url("/wrong"), server->ca().string())) << run.session.Log();
    ASSERT_TRUE(run.Check("update check: ok, 1 listed, newer: v0.9.1")) << run.session.Log();
    ASSERT_TRUE(Until([&] { run.ClickButton(); },
                      [&] { return LogCount(run.session, "update: failed") > 0; }))
        << run.session.Log();
    EXPECT_EQ(ReadBytes(program / "corvane"), "game v1");
    EXPECT_EQ(run.Close(), 0);
  }
  {  // The installation fails on its third file and is rolled back.
    const fs::path program = NewProgramFolder();
    std::ofstream(program / "notes", std::ios::binary) << "old notes";
    UpdatesRun run(program);
    const std::string launcher_before = ReadBytes(program / "corvane-launcher");
    ASSERT_TRUE(run.Open(server->Url("/blocked"), server->ca().string())) << run.session.Log();
    ASSERT_TRUE(run.Check("update check: ok, 1 listed, newer: v0.9.1")) << run.session.Log();
    ASSERT_TRUE(Until([&] { run.ClickButton(); },
                      [&] { return LogCount(run.session, "update: failed") > 0; }))
        << run.session.Log();
    // The reason under the button, in the failure colour.
    const float s = run.s();
    const float line_y = run.ButtonY() + 28 * s + 14 * s;
    EXPECT_TRUE(WaitFor(
        [&] {
          return CountColourIn(run.session.Screenshot(), int(64 * s), int(line_y), int(536 * s),
                               int(line_y + 19 * s), kFailure, 30) > 30;
        },
        20s))
        << "the page does not say why";
    run.Save("updates_install_failed_en.png");
    EXPECT_EQ(ReadBytes(program / "corvane-launcher"), launcher_before);
    EXPECT_EQ(ReadBytes(program / "corvane"), "game v1");
    EXPECT_EQ(ReadBytes(program / "notes"), "old notes");
    EXPECT_FALSE(fs::exists(program / "update"));
    for (const auto& entry : fs::directory_iterator(program))
      EXPECT_EQ(entry.path().string().find(".old-update"), std::string::npos) << entry.path();
    EXPECT_TRUE(run.session.process.Running());
    EXPECT_EQ(run.Close(), 0);
  }
}

}  // namespace
