// The first run of the profiles on the real launcher: with an empty profile
// store it opens the create-profile dialog, which nothing but Create leaves;
// the name is cut to 15 characters with its counter, an avatar, a photo
// picked with the launcher's chooser and a colour are chosen by keyboard,
// and Create writes the profile into the store and leaves the launcher on
// Play.  Screenshots of the dialog go into the build tree.
#include <pwd.h>
#include <unistd.h>

#include "page_test_support.h"

#include "app_test_support.h"
#include "launcher/image.h"
#include "platform/image.h"
#include "profile_store/profile_store.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::Count;
using launcher_test::LauncherSession;
using launcher_test::WaitFor;

// The name the dialog starts with: the account's full name, else its login
// name, trimmed and cut to 15 characters.
std::string AccountName() {
  const passwd* pw = ::getpwuid(::getuid());
  std::string name;
  if (pw != nullptr && pw->pw_gecos != nullptr) name = pw->pw_gecos;
  name = name.substr(0, name.find(','));
  if (name.empty() && pw != nullptr) name = pw->pw_name;
  return launcher::Utf8Prefix(launcher::TrimSpaces(name), 15);
}

// The number of the item last focused among `kind` ("avatar", "color").
int LastFocusedIndex(const LauncherSession& session, const std::string& kind) {
  const std::string log = session.Log();
  const std::string line = "profiles: focus on " + kind;
  const size_t at = log.rfind(line);
  if (at == std::string::npos) return -1;
  return log[at + line.size()] - '0';
}

// Pixels close to an RGB colour.
size_t CountColour(const launcher::RgbaImage& image, uint8_t r, uint8_t g, uint8_t b) {
  size_t count = 0;
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4)
    if (std::abs(image.pixels[i] - r) < 16 && std::abs(image.pixels[i + 1] - g) < 16 &&
        std::abs(image.pixels[i + 2] - b) < 16)
      ++count;
  return count;
}

struct ProfilesFirstRun : ::testing::Test {
  launcher_test::TempProgramFolder folder;
  fs::path home = folder.path / "home";
  void SetUp() override {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    fs::create_directories(home / "Pictures");
    setenv("HOME", home.c_str(), 1);
    // No desktop chooser answers: the photo comes through the launcher's own.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // A 400 x 300 photo, a red left half and a blue right half: its centred
    // square is half red, half blue.
    platform::RgbaPixels photo;
    photo.width = 400;
    photo.height = 300;
    for (uint32_t y = 0; y < 300; ++y)
      for (uint32_t x = 0; x < 400; ++x)
        photo.pixels.insert(photo.pixels.end(),
                            {uint8_t(x < 200 ? 220 : 20), 30, uint8_t(x < 200 ? 20 : 220), 255});
    const std::vector<uint8_t> png = platform::EncodePngRgba(photo);
    std::ofstream(home / "me.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    std::ofstream(home / "notes.txt") << "not a picture\n";
  }
};

TEST_F(ProfilesFirstRun, CreateProfileDialogToPlay) {
  LauncherSession session(folder.path, /*with_profile=*/false);
  ASSERT_EQ(session.Problem(), "");
  fs::create_directories(folder.path / "data");
  ASSERT_TRUE(session.Start({"--game_data_root=" + (folder.path / "data").string()}));
  ASSERT_TRUE(session.WaitReady()) << session.Log();
  ASSERT_TRUE(session.WaitForLog("profiles: no current profile, the create-profile dialog opens"))
      << session.Log();
  const auto logged = [&](const std::string& line, size_t count = 1) {
    return [&session, line, count] { return Count(session.Log(), line) >= count; };
  };
  ASSERT_TRUE(session.WaitForLog("profiles: focus on profile_name")) << session.Log();

  // The account's name is there, all of it selected: one key takes it away.
  const std::string account = AccountName();
  if (!account.empty()) {
    ASSERT_TRUE(session.PressKey(XK_BackSpace, logged("profiles: name \"\" 0/15")))
        << session.Log();
  }
  ASSERT_TRUE(session.PressKey(XK_a, logged("profiles: name \"a\" 1/15"))) << session.Log();
  // Sixteen characters typed: the field keeps fifteen.
  const std::string typed = "bcdefghijklmnop";
  for (size_t i = 0; i + 1 < typed.size(); ++i) {
    const std::string line =
        "profiles: name \"a" + typed.substr(0, i + 1) + "\" " + std::to_string(i + 2) + "/15";
    ASSERT_TRUE(session.PressKey(XK_b + KeySym(i), logged(line))) << session.Log();
  }
  ASSERT_TRUE(session.PressKey(XK_p, [] { return true; }));
  const std::string full_name = "abcdefghijklmno";

  // Enter leaves the field; Down goes to the avatars, Left to the first.
  ASSERT_TRUE(session.PressKey(XK_Return, [] { return true; }));
  ASSERT_TRUE(session.PressKey(XK_Down, logged("profiles: focus on avatar"))) << session.Log();
  for (int tile = LastFocusedIndex(session, "avatar"); tile > 0; --tile)
    ASSERT_TRUE(
        session.PressKey(XK_Left, logged("profiles: focus on avatar" + std::to_string(tile - 1))))
        << session.Log();
  // Escape does not close the dialog: the next move still goes along the tiles.
  ASSERT_TRUE(session.PressKey(XK_Escape, [] { return true; }));
  ASSERT_TRUE(session.PressKey(XK_Right, logged("profiles: focus on avatar1"))) << session.Log();
  EXPECT_EQ(Count(session.Log(), "profiles: name \"" + full_name + "p\""), 0u) << session.Log();
  EXPECT_EQ(Count(session.Log(), "profiles: name \"" + full_name + "\" 15/15"), 1u)
      << session.Log();
  EXPECT_EQ(Count(session.Log(), "back: "), 0u) << session.Log();

  // An avatar, then the photo tile, which opens the chooser on the home
  // folder's pictures.
  ASSERT_TRUE(session.PressKey(XK_Right, logged("profiles: focus on avatar2"))) << session.Log();
  ASSERT_TRUE(session.PressKey(XK_Return, logged("profiles: avatar 2"))) << session.Log();
  for (const char* tile : {"avatar3", "avatar4", "avatar5"})
    ASSERT_TRUE(session.PressKey(XK_Right, logged(std::string("profiles: focus on ") + tile)))
        << session.Log();
  ASSERT_TRUE(session.PressKey(XK_Return, logged("profiles: choosing a photo in " + home.string())))
      << session.Log();
  EXPECT_EQ(Count(session.Log(), "profiles: asking the desktop's chooser for a photo"), 1u);
  EXPECT_EQ(Count(session.Log(), "profiles: no desktop chooser ("), 1u);
  ASSERT_TRUE(session.WaitForLog("profiles: chooser on me.png")) << session.Log();
  EXPECT_EQ(Count(session.Log(), "notes.txt"), 0u) << "not a picture, not listed";
  ASSERT_TRUE(session.PressKey(XK_Return, logged("profiles: chose " + (home / "me.png").string())))
      << session.Log();
  ASSERT_TRUE(
      session.WaitForLog("profiles: photo " + (home / "me.png").string() + " taken (256x256)"))
      << session.Log();
  EXPECT_EQ(Count(session.Log(), "profiles: the photo"), 0u) << session.Log();
  // The dialog once the photo is drawn.
  launcher::RgbaImage with_photo;
  EXPECT_TRUE(WaitFor([&] {
    with_photo = session.Screenshot();
    return CountColour(with_photo, 220, 30, 20) > 500 && CountColour(with_photo, 20, 30, 220) > 500;
  })) << "the photo is not shown";
  EXPECT_TRUE(
      launcher::SavePng(fs::path(CORVANE_BINARY_DIR) / "profiles_create_dialog.png", with_photo));

  // A colour.
  ASSERT_TRUE(session.PressKey(XK_Down, logged("profiles: focus on color"))) << session.Log();
  for (int swatch = LastFocusedIndex(session, "color"); swatch > 3; --swatch)
    ASSERT_TRUE(
        session.PressKey(XK_Left, logged("profiles: focus on color" + std::to_string(swatch - 1))))
        << session.Log();
  for (int swatch = LastFocusedIndex(session, "color"); swatch < 3; ++swatch)
    ASSERT_TRUE(
        session.PressKey(XK_Right, logged("profiles: focus on color" + std::to_string(swatch + 1))))
        << session.Log();
  ASSERT_TRUE(session.PressKey(XK_Return, logged("profiles: colour 3"))) << session.Log();

  // Create.
  ASSERT_TRUE(session.PressKey(XK_Down, logged("profiles: focus on create_profile")))
      << session.Log();
  ASSERT_TRUE(session.PressKey(XK_Return, logged("profiles: created profile"))) << session.Log();
  ASSERT_TRUE(session.WaitForLog("profiles: the dialog closes")) << session.Log();

  // The store holds the profile, read back with the store's own reader.
  const launcher::ProfileStore store = launcher::LoadProfileStore();
  ASSERT_EQ(store.profiles.size(), 1u);
  const launcher::PlayerProfile& profile = store.profiles[0];
  EXPECT_EQ(store.current, profile.id);
  EXPECT_EQ(profile.id.size(), 16u);
  EXPECT_EQ(profile.name, full_name);
  EXPECT_EQ(profile.avatar, "photo");
  EXPECT_EQ(profile.color, 3);
  const std::optional<launcher::RgbaImage> saved =
      launcher::LoadImageFile(profile.folder / "avatar.png");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->width, 256u);
  EXPECT_EQ(saved->height, 256u);
  // The centred square: red on the left, blue on the right.
  const auto pixel = [&](uint32_t x, uint32_t y) { return &saved->pixels[(y * 256 + x) * 4]; };
  EXPECT_GT(pixel(40, 128)[0], 150);
  EXPECT_LT(pixel(40, 128)[2], 100);
  EXPECT_GT(pixel(216, 128)[2], 150);
  EXPECT_LT(pixel(216, 128)[0], 100);
  // This game is recorded in the store now that it has a profile.
  const std::vector<launcher::GameInfo> games = launcher::ReadGameInfo(store.root);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].title_id, 0x3C710D2Eu);
  EXPECT_EQ(games[0].name, "Velvance: Emberline");

  // The launcher is on Play, and Play starts the game.
  EXPECT_EQ(Count(session.Log(), std::string(launcher_test::kPageLine)),
            Count(session.Log(), "page: Play"))
      << session.Log();
  const launcher::RgbaImage play = session.Screenshot();
  EXPECT_TRUE(launcher::SavePng(fs::path(CORVANE_BINARY_DIR) / "profiles_after_create.png", play));
  fs::copy_file(fs::path(CORVANE_BIN_DIR) / "tests" / "fake_game", folder.path / "corvane");
  ASSERT_TRUE(session.PressKey(XK_Return, logged("the game runs (process"))) << session.Log();
}

}  // namespace
