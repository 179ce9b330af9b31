// The pack of pictures rasterised ahead of time for the Windows build: its
// layout, its refusal of damaged bytes, the search for a placement, the
// drawing of other placements, and that what it holds is what the host's
// rasteriser draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/dlc/page/dlc_pictures.h"
#include "launcher/icons/picture_pack.h"
#include "launcher/profiles/avatars.h"
#include "launcher/profiles/page/profile_pictures.h"
#include "launcher/settings/settings_pictures.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_text.h"

namespace {

using launcher::PackedKind;
using launcher::PackedPicture;
using launcher::PictureToPack;
using launcher::RgbaImage;

// Raw DEFLATE of `raw` in one stored block (no compression).
std::vector<uint8_t> Stored(const std::vector<uint8_t>& raw) {
  const auto n = static_cast<uint16_t>(raw.size());
  const auto inverse = static_cast<uint16_t>(~n);
  std::vector<uint8_t> out(5 + raw.size());
  out[0] = 0x01;  // the last block, stored
  out[1] = static_cast<uint8_t>(n);
  out[2] = static_cast<uint8_t>(n >> 8);
  out[3] = static_cast<uint8_t>(inverse);
  out[4] = static_cast<uint8_t>(inverse >> 8);
  std::copy(raw.begin(), raw.end(), out.begin() + 5);
  return out;
}

PictureToPack Record(std::string_view document, int width, int height, float scale, PackedKind kind,
                     const std::vector<uint8_t>& raw) {
  PictureToPack p;
  p.picture.document_hash = launcher::DocumentHash(document);
  p.picture.document_length = static_cast<uint32_t>(document.size());
  p.picture.width = width;
  p.picture.height = height;
  p.picture.scale = scale;
  p.picture.kind = kind;
  p.data = Stored(raw);
  return p;
}

RgbaImage Image(uint32_t width, uint32_t height, std::vector<uint8_t> pixels) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels = std::move(pixels);
  return image;
}

TEST(PicturePack, KeepsEveryFieldAndUnpacksBothKinds) {
  std::vector<PictureToPack> records;
  records.push_back(Record("rgba", 2, 1, 0.5f, PackedKind::kRgba, {1, 2, 3, 4, 5, 6, 7, 8}));
  records.back().picture.offset_x = -40.0f;
  records.back().picture.offset_y = 2.5f;
  records.back().picture.document_width = 1280.0f;
  records.back().picture.document_height = 760.0f;
  records.back().picture.pixels_hash = 0x0123456789abcdefull;
  records.push_back(Record("white", 3, 1, 0.125f, PackedKind::kWhiteAlpha, {0, 128, 255}));
  const std::vector<uint8_t> bytes = launcher::SerializePicturePack(records);
  ASSERT_EQ(bytes.size(), 12u + 2 * 64 + (5 + 8) + (5 + 3));

  const std::optional<std::vector<PackedPicture>> pack = launcher::ReadPicturePack(bytes);
  ASSERT_TRUE(pack);
  ASSERT_EQ(pack->size(), 2u);
  const PackedPicture& a = (*pack)[0];
  EXPECT_EQ(a.document_hash, launcher::DocumentHash("rgba"));
  EXPECT_EQ(a.document_length, 4u);
  EXPECT_EQ(a.width, 2);
  EXPECT_EQ(a.height, 1);
  EXPECT_EQ(a.scale, 0.5f);
  EXPECT_EQ(a.offset_x, -40.0f);
  EXPECT_EQ(a.offset_y, 2.5f);
  EXPECT_EQ(a.document_width, 1280.0f);
  EXPECT_EQ(a.document_height, 760.0f);
  EXPECT_EQ(a.kind, PackedKind::kRgba);
  EXPECT_EQ(a.pixels_hash, 0x0123456789abcdefull);

  const std::optional<RgbaImage> rgba = launcher::UnpackPicture(a);
  ASSERT_TRUE(rgba);
  EXPECT_EQ(rgba->pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // A white drawing: white wherever it is not transparent, else all 0.
  const std::optional<RgbaImage> white = launcher::UnpackPicture((*pack)[1]);
  ASSERT_TRUE(white);
  EXPECT_EQ(white->width, 3u);
  EXPECT_EQ(white->pixels,
            (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 128, 255, 255, 255, 255}));
}

TEST(PicturePack, RefusesDamagedBytes) {
  std::vector<PictureToPack> records;
  records.push_back(Record("doc", 2, 2, 1.0f, PackedKind::kRgba, std::vector<uint8_t>(16, 9)));
  const std::vector<uint8_t> good = launcher::SerializePicturePack(records);
  ASSERT_TRUE(launcher::ReadPicturePack(good));
  constexpr size_t kRecord = 12;
  auto with = [&](size_t at, std::vector<uint8_t> value) {
    std::vector<uint8_t> bytes = good;
    std::memcpy(bytes.data() + at, value.data(), value.size());
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } const cases[] = {
      {"empty", {}},
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 10)},
      {"index cut short", std::vector<uint8_t>(good.begin(), good.begin() + 12 + 63)},
      {"another magic", with(0, {'C', 'V', 'P', 'X'})},
      {"another version", with(4, {2, 0, 0, 0})},
      {"more records than bytes", with(8, {2, 0, 0, 0})},
      {"no width", with(kRecord + 12, {0, 0, 0, 0})},
      {"negative height", with(kRecord + 16, {0xff, 0xff, 0xff, 0xff})},
      {"no scale", with(kRecord + 20, {0, 0, 0, 0})},
      {"unknown kind", with(kRecord + 40, {2})},
      {"data past the end", with(kRecord + 52, {0xff, 0xff, 0, 0, 0, 0, 0, 0})},
      {"data longer than the pack", with(kRecord + 60, {0xff, 0, 0, 0})},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(launcher::ReadPicturePack(c.bytes)) << c.what;

  // A record whose data inflates to fewer pixels than its size is not drawn.
  records[0].data = Stored(std::vector<uint8_t>(15, 9));
  const std::vector<uint8_t> short_pixels = launcher::SerializePicturePack(records);
  const std::optional<std::vector<PackedPicture>> pack = launcher::ReadPicturePack(short_pixels);
  ASSERT_TRUE(pack);
  EXPECT_FALSE(launcher::UnpackPicture((*pack)[0]));
}

TEST(PicturePack, FindsTheExactPlacementElseTheNearestOfTheDocument) {
  std::vector<PictureToPack> records;
  const std::vector<uint8_t> none(4, 0);
  records.push_back(Record("a", 1, 1, 0.5f, PackedKind::kRgba, none));  // 0
  records.push_back(Record("a", 1, 1, 1.0f, PackedKind::kRgba, none));  // 1
  records.push_back(Record("a", 2, 2, 1.0f, PackedKind::kRgba, none));  // 2: more of the same
  records.push_back(Record("a", 1, 1, 2.0f, PackedKind::kRgba, none));  // 3
  records.push_back(Record("b", 1, 1, 1.5f, PackedKind::kRgba, none));  // 4
  records[1].picture.offset_x = 3.0f;
  const std::vector<uint8_t> bytes = launcher::SerializePicturePack(records);
  const std::vector<PackedPicture> pack = launcher::ReadPicturePack(bytes).value();

  EXPECT_EQ(launcher::FindPackedPicture(pack, "a", 1, 1, 1.0f, 3.0f, 0.0f), &pack[1]);
  EXPECT_EQ(launcher::FindPackedPicture(pack, "a", 2, 2, 1.0f, 0.0f, 0.0f), &pack[2]);
  EXPECT_EQ(launcher::FindPackedPicture(pack, "a", 1, 1, 1.0f, 0.0f, 0.0f), nullptr);  // offset
  EXPECT_EQ(launcher::FindPackedPicture(pack, "a", 1, 1, 1.5f, 0.0f, 0.0f), nullptr);  // scale
  EXPECT_EQ(launcher::FindPackedPicture(pack, "c", 1, 1, 1.5f, 0.0f, 0.0f), nullptr);

  struct Case {
    const char* document;
    float scale;
    int expected;  // record, -1 for none
  } const cases[] = {
      {"a", 1.0f, 2},   // the same scale, the larger
      {"a", 1.2f, 3},   // the smallest above
      {"a", 0.25f, 0},  // the smallest above
      {"a", 3.0f, 3},   // none above: the largest
      {"b", 1.0f, 4},   //
      {"c", 1.0f, -1},  // not in the pack
      {"", 1.0f, -1},
  };
  for (const Case& c : cases) {
    const PackedPicture* found = launcher::NearestPackedPicture(pack, c.document, c.scale);
    EXPECT_EQ(found, c.expected < 0 ? nullptr : &pack[c.expected])
        << c.document << " at " << c.scale;
  }
}

TEST(PicturePack, OtherPlacementsAreCropsOrAreasOfTheNearest) {
  // 4 x 4 pixels, each a colour of its own, at scale 1.
  std::vector<uint8_t> pixels;
  for (uint8_t i = 0; i < 16; ++i) {
    pixels.insert(pixels.end(),
                  {static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 16), i, 255});
  }
  const RgbaImage source = Image(4, 4, pixels);
  PackedPicture placed;
  placed.width = 4;
  placed.height = 4;
  placed.scale = 1.0f;
  // The same scale moved by whole pixels: the pixels as they are, and
  // transparent past the source.
  const RgbaImage crop = launcher::ResamplePicture(source, placed, 3, 2, 1.0f, -2.0f, -3.0f);
  ASSERT_EQ(crop.pixels.size(), 3u * 2 * 4);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      const int sx = x + 2;
      const int sy = y + 3;
      const uint8_t* got = &crop.pixels[(y * 3 + x) * 4];
      if (sx >= 4 || sy >= 4) {
        EXPECT_EQ(got[3], 0) << x << "," << y;
        continue;
      }
      EXPECT_EQ(std::memcmp(got, &pixels[(sy * 4 + sx) * 4], 4), 0) << x << "," << y;
    }
  }

  // Half the scale: each pixel the mean of 2 x 2 source pixels in
  // premultiplied alpha.  Red, transparent, blue, blue: a quarter of red's
  // and half of blue's light over three quarters' cover.
  const RgbaImage quad = Image(2, 2, {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255});
  placed.width = 2;
  placed.height = 2;
  placed.scale = 2.0f;
  const RgbaImage mean = launcher::ResamplePicture(quad, placed, 1, 1, 1.0f, 0.0f, 0.0f);
  EXPECT_EQ(mean.pixels, (std::vector<uint8_t>{85, 0, 170, 191}));
}

// The pack the program holds (Windows), else the one the build writes for
// this test with the host's rasteriser (Linux).
std::vector<uint8_t> PackBytes() {
  const std::span<const uint8_t> embedded = launcher::EmbeddedPictureBytes();
  if (!embedded.empty()) return {embedded.begin(), embedded.end()};
#ifdef CORVANE_PICTURE_PACK
  std::ifstream in(CORVANE_PICTURE_PACK, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
#else
  return {};
#endif
}

// On Linux: the pack's pixels are what librsvg draws for the same request,
// byte for byte.  On Windows: what the launcher draws for each request is
// the pixels the host's rasteriser drew (their hash, taken before packing).
TEST(PicturePack, HoldsWhatTheHostRasteriserDraws) {
  const std::vector<uint8_t> bytes = PackBytes();
  const std::optional<std::vector<PackedPicture>> pack = launcher::ReadPicturePack(bytes);
  ASSERT_TRUE(pack);
  // Every record unpacks to the pixels the host's rasteriser gave.
  for (const PackedPicture& record : *pack) {
    const std::optional<RgbaImage> pixels = launcher::UnpackPicture(record);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(launcher::PixelsHash(*pixels), record.pixels_hash)
        << record.width << "x" << record.height;
  }
  // The pack also holds the profiles' avatars, which this library does not
  // know.
  const std::vector<launcher::PictureRequest> requests = launcher::BuiltInPictureRequests();
  ASSERT_GT(pack->size(), requests.size());
  // Every 7th request (every icon, look and size in turn), and the art.
  size_t checked = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    const launcher::PictureRequest& r = requests[i];
    if (i % 7 != 0 && r.width <= 96) continue;
    SCOPED_TRACE(std::to_string(i) + ": " + std::to_string(r.width) + "x" +
                 std::to_string(r.height) + " " + r.document.substr(0, 160));
    const PackedPicture* record = launcher::FindPackedPicture(*pack, r.document, r.width, r.height,
                                                              r.scale, r.offset_x, r.offset_y);
    ASSERT_NE(record, nullptr);
    const std::optional<RgbaImage> drawn = launcher::RasterizeSvgPixels(
        r.document, r.width, r.height, r.scale, r.offset_x, r.offset_y);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(launcher::PixelsHash(*drawn), record->pixels_hash);
    const std::optional<RgbaImage> packed = launcher::UnpackPicture(*record);
    ASSERT_TRUE(packed);
    EXPECT_TRUE(packed->pixels == drawn->pixels);
    ++checked;
  }
  EXPECT_GT(checked, requests.size() / 8);
}

TEST(PicturePack, HoldsTheAvatarsAtTheirSizes) {
  const std::vector<uint8_t> bytes = PackBytes();
  const std::optional<std::vector<PackedPicture>> pack = launcher::ReadPicturePack(bytes);
  ASSERT_TRUE(pack);
  for (const launcher::BuiltInAvatar& avatar : launcher::kBuiltInAvatars) {
    SCOPED_TRACE(std::string(avatar.key));
    const std::string document = launcher::SvgDocument(avatar.body, launcher::kAvatarViewBox);
    for (int n : {16, 69, 77, 160}) {
      const float scale = static_cast<float>(n) / launcher::kAvatarViewBox;
      const PackedPicture* record = launcher::FindPackedPicture(*pack, document, n, n, scale, 0, 0);
      ASSERT_NE(record, nullptr) << n;
      const std::optional<RgbaImage> drawn =
          launcher::RasterizeSvgPixels(document, n, n, scale, 0, 0);
      ASSERT_TRUE(drawn);
      EXPECT_EQ(launcher::PixelsHash(*drawn), record->pixels_hash) << n;
    }
  }
}

// The pages' own line pictures at every scale the UI takes (0.5 to 4 in
// steps of 1/40), at the pixel size the kit gives them there: on Linux the
// pack's pixels are what librsvg draws for the same document, byte for byte;
// on Windows what the launcher draws is the pixels the host's rasteriser
// drew.  Each is a visible drawing at its size at scale 1.
TEST(PicturePack, HoldsThePagesLinePicturesAtEveryScale) {
  const std::vector<uint8_t> bytes = PackBytes();
  const std::optional<std::vector<PackedPicture>> pack = launcher::ReadPicturePack(bytes);
  ASSERT_TRUE(pack);
  struct Case {
    const char* what;
    launcher::LinePicture picture;
    int smallest, largest;  // pixels at scales 0.5 and 4, by hand
  } const cases[] = {
      {"games page's star", launcher::kStarPicture, 9, 72},
      {"games page's pinned star", launcher::kPinnedStarPicture, 9, 72},
      {"this game's tile icon", launcher::kThisGameTilePicture, 19, 150},  // 37.44 points
      {"DLC page's note", launcher::kDlcNotePicture, 11, 88},
      {"Game settings", launcher::kGameSettingsPicture, 10, 80},
      {"Video settings", launcher::kVideoSettingsPicture, 10, 80},
      {"Graphics settings", launcher::kGraphicsSettingsPicture, 10, 80},
  };
  struct RestoreScale {
    ~RestoreScale() { launcher::SetUiScale(1.0f); }
  } restore;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> document =
        launcher::SvgIconDocument(c.picture.drawing, c.picture.stroke_width);
    ASSERT_TRUE(document);
    std::vector<int> sizes;
    for (int step = 20; step <= 160; ++step) {
      launcher::SetUiScale(static_cast<float>(step) / 40.0f);
      const int n = launcher::PicturePixelSize(c.picture.points);
      if (sizes.empty() || sizes.back() != n) sizes.push_back(n);
    }
    ASSERT_EQ(sizes.front(), c.smallest);
    ASSERT_EQ(sizes.back(), c.largest);
    for (int n : sizes) {
      const float scale = static_cast<float>(n) / 24.0f;
      const PackedPicture* record =
          launcher::FindPackedPicture(*pack, *document, n, n, scale, 0, 0);
      ASSERT_NE(record, nullptr) << n;
      const std::optional<RgbaImage> drawn =
          launcher::RasterizeSvgPixels(*document, n, n, scale, 0, 0);
      ASSERT_TRUE(drawn) << n;
      EXPECT_EQ(launcher::PixelsHash(*drawn), record->pixels_hash) << n;
      const std::optional<RgbaImage> packed = launcher::UnpackPicture(*record);
      ASSERT_TRUE(packed) << n;
      EXPECT_TRUE(packed->pixels == drawn->pixels) << n;
    }
    const int n = launcher::PicturePixelSize(c.picture.points, 1.0f);
    const std::optional<RgbaImage> at_one =
        launcher::RasterizeSvgPixels(*document, n, n, static_cast<float>(n) / 24.0f, 0, 0);
    ASSERT_TRUE(at_one);
    double cover = 0;
    for (size_t i = 3; i < at_one->pixels.size(); i += 4)
      cover += at_one->pixels[i] / 255.0;
    EXPECT_GT(cover, 0.03 * n * n);
    EXPECT_LT(cover, 0.6 * n * n);
  }
}

// A size the pack does not hold still draws the icon: a 50-pixel icon
// covers (50/48)^2 of the 48-pixel one's area, within a few per cent, on
// either rasteriser.
TEST(PicturePack, SizesBetweenThePackedOnesDrawTheSameIcon) {
  for (launcher::Icon icon : {launcher::Icon::kPlay, launcher::Icon::kGamepad,
                              launcher::Icon::kClock, launcher::Icon::kCheck}) {
    SCOPED_TRACE(std::string(launcher::IconName(icon)));
    const std::string document = launcher::IconDocument(launcher::IconElements(icon), 2.0f, false);
    const std::optional<RgbaImage> small =
        launcher::RasterizeSvgPixels(document, 48, 48, 2.0f, 0, 0);
    const std::optional<RgbaImage> large =
        launcher::RasterizeSvgPixels(document, 50, 50, 50.0f / 24.0f, 0, 0);
    ASSERT_TRUE(small && large);
    auto coverage = [](const RgbaImage& image) {
      double sum = 0;
      for (size_t i = 3; i < image.pixels.size(); i += 4)
        sum += image.pixels[i];
      return sum;
    };
    const double ratio = coverage(*large) / coverage(*small);
    EXPECT_NEAR(ratio, (50.0 * 50.0) / (48.0 * 48.0), 0.06);
  }
}

}  // namespace
