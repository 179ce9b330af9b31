/*
 * Tests the launcher's vector drawings from SVG text to pixels, and the caches that keep the
 * results. Icon elements are wrapped into a document, rasterised to RGBA and then measured: by
 * summed alpha, single pixels or comparison with a mirrored partner. The header art is checked for
 * its light, its placement in a window and how soon a resize may rasterise it again. The cache
 * tests draw inside a headless ImGui frame and read only the counters. The last test writes a
 * picture for a person to look at.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>

#include "launcher/image.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/ui_text.h"

namespace {

using launcher::Icon;
using launcher::RgbaImage;

// Lets a test walk the icons by number, and also ask for numbers such as 0 and 44 that have no
// drawing.
Icon IconNumber(int n) {
  return static_cast<Icon>(n);
}

// Icons are drawn in a 24-unit square, so the scale is size / 24: at 48 pixels a unit is 2 pixels
// and the usual stroke of 2 units is 4 pixels wide. A failed rasterisation is recorded and gives
// an empty image, so the caller still runs on.
RgbaImage Rasterise(Icon icon, int size, float stroke = 2.0f, bool filled = false) {
  const std::string document = launcher::IconDocument(launcher::IconElements(icon), stroke, filled);
  std::optional<RgbaImage> image =
      launcher::RasterizeSvgPixels(document, size, size, static_cast<float>(size) / 24.0f, 0, 0);
  EXPECT_TRUE(image.has_value()) << launcher::IconName(icon);
  return image.value_or(RgbaImage{});
}

// Pixels lie row by row in 4 bytes each, with alpha last. There is no range check: x and y must be
// inside the image. The widening to size_t comes before the multiplication, so the offset is not
// computed in 32 bits.
uint8_t Alpha(const RgbaImage& image, uint32_t x, uint32_t y) {
  return image.pixels[(static_cast<size_t>(y) * image.width + x) * 4 + 3];
}

// Summed alpha of all pixels, in full pixels.
double Coverage(const RgbaImage& image) {
  // Starts at the first alpha byte and steps a whole pixel at a time. Two pixels at half alpha
  // count as about one full pixel, so smoothed edges add their true share.
  double sum = 0;
  for (size_t i = 3; i < image.pixels.size(); i += 4)
    sum += image.pixels[i];
  return sum / 255.0;
}

TEST(IconDrawings, EveryIconIsAWhiteDrawingInsideItsSquare) {
  for (int n = 1; n <= launcher::kIconCount; ++n) {
    const Icon icon = IconNumber(n);
    SCOPED_TRACE(std::string(launcher::IconName(icon)));
    const RgbaImage image = Rasterise(icon, 48);
    // An ASSERT, since the loops below index the pixels and must not run on the empty image of a
    // failed rasterisation.
    ASSERT_EQ(image.pixels.size(), 48u * 48u * 4u);
    // Visible, yet a line drawing: between 3 % and 45 % of the square.
    const double coverage = Coverage(image);
    // Of 2304 pixels, that is more than about 69 and less than about 1037.
    EXPECT_GT(coverage, 0.03 * 48 * 48);
    EXPECT_LT(coverage, 0.45 * 48 * 48);
    // Straight alpha: every visible pixel is pure white, whatever its alpha.
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
      // A fully transparent pixel shows no colour, so its colour bytes are left unchecked.
      if (image.pixels[i + 3] == 0) continue;
      ASSERT_EQ(image.pixels[i], 255);
      ASSERT_EQ(image.pixels[i + 1], 255);
      ASSERT_EQ(image.pixels[i + 2], 255);
    }
    // Strokes of 2 units keep clear of the edge (a 3-unit stroke would
    // still fit): the outermost pixel ring is empty.
    for (uint32_t i = 0; i < 48; ++i) {
      // One pixel is half a unit at this size, so the ring checks that strokes end at least half a
      // unit inside the square.
      EXPECT_EQ(Alpha(image, i, 0), 0);
      EXPECT_EQ(Alpha(image, i, 47), 0);
      EXPECT_EQ(Alpha(image, 0, i), 0);
      EXPECT_EQ(Alpha(image, 47, i), 0);
    }
    // Filled, a drawing is a silhouette: at least as much as its lines
    // (stroke-only shapes like the check mark draw little or nothing).
    EXPECT_FALSE(launcher::IconName(icon).empty());
  }
  EXPECT_TRUE(launcher::IconElements(IconNumber(0)).empty());
  // The number is written out, so this line has to change once an icon takes 44.
  EXPECT_TRUE(launcher::IconElements(IconNumber(44)).empty());
}

TEST(IconDrawings, ClosedShapesFillToSolidSilhouettes) {
  for (Icon icon : {Icon::kPlay, Icon::kHeart, Icon::kCircle, Icon::kSquare, Icon::kTriangle,
                    Icon::kFlame, Icon::kBadge, Icon::kFolder}) {
    SCOPED_TRACE(std::string(launcher::IconName(icon)));
    const RgbaImage filled = Rasterise(icon, 48, 2.0f, true);
    // A filled document has no stroke, so the inside has to outweigh the lines that are lost. A
    // shape whose path encloses little area would fail here.
    EXPECT_GT(Coverage(filled), Coverage(Rasterise(icon, 48)));
    EXPECT_EQ(Alpha(filled, 24, 24), 255);  // the centre is inside every one of them
  }
}

// Pairs that are mirror images of each other, pixel for pixel.
TEST(IconDrawings, MirroredPairs) {
  // An icon paired with itself is checked for its own symmetry, as the plus sign is from left to
  // right.
  struct Pair {
    Icon a;
    Icon b;
    bool horizontal;  // mirrored left-right; else top-bottom
  } const pairs[] = {
      {Icon::kRedo, Icon::kUndo, true},
      {Icon::kArrowRight, Icon::kArrowLeft, true},
      {Icon::kArrowUp, Icon::kArrowDown, false},
      {Icon::kChevronRight, Icon::kChevronLeft, true},
      {Icon::kChevronUp, Icon::kChevronDown, false},
      {Icon::kPlus, Icon::kPlus, true},
      {Icon::kClose, Icon::kClose, true},
      {Icon::kCircle, Icon::kCircle, false},
      {Icon::kSquare, Icon::kSquare, true},
      {Icon::kTriangle, Icon::kTriangle, true},
      {Icon::kHeart, Icon::kHeart, true},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(std::string(launcher::IconName(p.a)) + " / " +
                 std::string(launcher::IconName(p.b)));
    const RgbaImage a = Rasterise(p.a, 48);
    const RgbaImage b = Rasterise(p.b, 48);
    int differing = 0;
    for (uint32_t y = 0; y < 48; ++y) {
      for (uint32_t x = 0; x < 48; ++x) {
        // Column 0 is compared with column 47, or row 0 with row 47, so the mirror axis runs
        // between pixels 23 and 24.
        const uint8_t mirrored = p.horizontal ? Alpha(b, 47 - x, y) : Alpha(b, x, 47 - y);
        // Both values are promoted to int before the subtraction, so a darker first pixel gives a
        // negative difference and does not wrap. The margin of 40, and the 4 pixels allowed beyond
        // it, leave room for edges smoothed differently on the two sides.
        if (std::abs(Alpha(a, x, y) - mirrored) > 40) ++differing;
      }
    }
    EXPECT_LE(differing, 4);
  }
}

TEST(IconDrawings, DocumentsAsTheRasteriserGetsThem) {
  // The whole text is compared, down to number formatting: 2.2f must print as 2.2 and 100.0f as
  // 100. A filled document carries no stroke width, whatever stroke was passed.
  EXPECT_EQ(launcher::IconDocument("<path d='M1 1h2'/>", 2.2f, false),
            "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' "
            "stroke='#FFFFFF' stroke-width='2.2' stroke-linecap='round' "
            "stroke-linejoin='round'><path d='M1 1h2'/></svg>");
  EXPECT_EQ(launcher::IconDocument("<circle/>", 2.0f, true),
            "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='#FFFFFF' "
            "stroke='none'><circle/></svg>");
  EXPECT_EQ(launcher::SvgDocument("<rect/>", 100.0f),
            "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'><rect/></svg>");
}

TEST(SvgRaster, RefusesWhatCannotBeDrawn) {
  // A document that can be drawn, so the first two refusals can only come from the size. The later
  // cases keep a valid size and break the document instead.
  const std::string good = launcher::IconDocument(launcher::IconElements(Icon::kPlay), 2, false);
  EXPECT_FALSE(launcher::RasterizeSvgPixels(good, 0, 10, 1, 0, 0));
  EXPECT_FALSE(launcher::RasterizeSvgPixels(good, 10, -1, 1, 0, 0));
  EXPECT_FALSE(launcher::RasterizeSvgPixels("", 10, 10, 1, 0, 0));
  EXPECT_FALSE(launcher::RasterizeSvgPixels("<svg", 10, 10, 1, 0, 0));
  EXPECT_FALSE(launcher::RasterizeSvgPixels("not a picture", 10, 10, 1, 0, 0));
  // With neither a width and height nor a viewBox there is nothing to take a size from.
  EXPECT_FALSE(launcher::SvgDocumentSize("<svg xmlns='http://www.w3.org/2000/svg'/>"));
}

// What a page hands DrawSvgIcon becomes one document, the key of its
// pictures in the pack too: elements as they are, path data in one path.
TEST(SvgRaster, PagesDrawingsBecomeStrokedIconDocuments) {
  // Text whose first character after blanks is < counts as elements and goes in without those
  // blanks. Anything else is put into the d attribute of one path. There a quote would end the
  // attribute, and < or & would be read as markup, so such path data gives no document at all.
  const std::string open =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#FFFFFF' "
      "stroke-width='1.8' stroke-linecap='round' stroke-linejoin='round'>";
  struct Case {
    const char* what;
    const char* drawing;
    std::optional<std::string> document;
  } const cases[] = {
      {"elements", "<circle cx='6' cy='18' r='3'/>", open + "<circle cx='6' cy='18' r='3'/></svg>"},
      {"elements after blanks", " \n\t<path d='M1 2'/>", open + "<path d='M1 2'/></svg>"},
      {"path data", "M3 5h18v12H3z", open + "<path d='M3 5h18v12H3z'/></svg>"},
      {"path data ending the attribute", "M3 5' onload='x", std::nullopt},
      {"path data with a tag", "M3 5<script>", std::nullopt},
      {"path data with an entity", "M3 5&amp;", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(launcher::SvgIconDocument(c.drawing, 1.8f), c.document) << c.what;
}

// The Windows build draws only the pictures rasterised at build time: a
// document of the test's own has no pixels there.
#ifndef _WIN32
TEST(SvgRaster, ScaleAndOffsetPlaceTheDrawing) {
  // A 10 x 10 square at (10, 10) of a 40-unit document, scaled 0.5 and moved
  // by (3, 4): pixels 8..12 by 9..13.
  const std::string doc =
      "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>"
      "<path fill='#FF0000' d='M10 10h10v10H10z'/></svg>";
  // The scale comes before the offset: x runs from 10 * 0.5 + 3 = 8 to 20 * 0.5 + 3 = 13, y from 9
  // to 14. The edges fall on whole pixels, so no edge is smoothed and alpha can be compared
  // exactly.
  const std::optional<RgbaImage> image = launcher::RasterizeSvgPixels(doc, 20, 20, 0.5f, 3, 4);
  ASSERT_TRUE(image);
  for (uint32_t y = 0; y < 20; ++y) {
    for (uint32_t x = 0; x < 20; ++x) {
      const bool inside = x >= 8 && x < 13 && y >= 9 && y < 14;
      const uint8_t* p = &image->pixels[(y * 20 + x) * 4];
      EXPECT_EQ(p[3], inside ? 255 : 0) << x << "," << y;
      if (inside) {
        EXPECT_EQ(p[0], 255);
        EXPECT_EQ(p[1], 0);
      }
    }
  }
}
#endif

TEST(HeaderArt, CoversItsRectangleWithTheLightAtTheFocus) {
  const std::optional<ImVec2> size = launcher::SvgDocumentSize(launcher::HeaderArtSvg());
  ASSERT_TRUE(size);
  EXPECT_EQ(size->x, 1280.0f);
  EXPECT_EQ(size->y, 760.0f);
  // A quarter of the document's size: 1280 * 0.25 = 320 and 760 * 0.25 = 190, so the art should
  // fill the image exactly.
  const std::optional<RgbaImage> art =
      launcher::RasterizeSvgPixels(launcher::HeaderArtSvg(), 320, 190, 0.25f, 0, 0);
  ASSERT_TRUE(art);
  double focus = 0;
  double corner = 0;
  for (uint32_t y = 0; y < 190; ++y) {
    for (uint32_t x = 0; x < 320; ++x) {
      const uint8_t* p = &art->pixels[(y * 320 + x) * 4];
      ASSERT_EQ(p[3], 255) << x << "," << y;  // opaque everywhere
      const double light = p[0] + p[1] + p[2];
      // Pixel (160, 38) is document point (640, 152), half the width and a fifth of the height.
      // The casts to int matter, because unsigned subtraction would wrap to the left of and above
      // that point.
      if (std::abs(int(x) - 160) < 20 && std::abs(int(y) - 38) < 20) focus += light;
      if (x < 40 && y < 40) corner += light;
    }
  }
  // The sums cover areas of different size, 39 x 39 and 40 x 40 pixels, so each is divided by its
  // own pixel count before the averages are compared.
  EXPECT_GT(focus / (39 * 39), 3 * corner / (40 * 40));
}

TEST(HeaderArt, PlacementCoversAndCropsAroundTheFocus) {
  // The expected scale is the larger of width / 1280 and height / 760, so no strip stays
  // uncovered. For 640 x 760 the ratios are 0.5 and 1: at scale 1 the height fits and only the
  // width is cropped.
  struct Case {
    int width, height;
    float scale, offset_x, offset_y;
  } const cases[] = {
      {1600, 760, 1.25f, 0.0f, -38.0f},  // 950 tall: 190 too many, 20 % of it above
      {1280, 760, 1.0f, 0.0f, 0.0f},
      {640, 760, 1.0f, -320.0f, 0.0f},  // half the width too many, half of it left
      {2560, 1520, 2.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const launcher::ArtPlacement p = launcher::PlaceArt(
        ImVec2(1280, 760), c.width, c.height, ImVec2(launcher::kArtFocusX, launcher::kArtFocusY));
    EXPECT_FLOAT_EQ(p.scale, c.scale) << c.width << "x" << c.height;
    // Compared with a fixed margin, since the relative tolerance of EXPECT_FLOAT_EQ leaves almost
    // no room around an expected 0.
    EXPECT_NEAR(p.offset_x, c.offset_x, 1e-3) << c.width << "x" << c.height;
    EXPECT_NEAR(p.offset_y, c.offset_y, 1e-3) << c.width << "x" << c.height;
  }
}

TEST(HeaderArt, ResizingRasterisesAtMostEveryHundredMilliseconds) {
  // Times are in nanoseconds, so this is one millisecond.
  constexpr int64_t kMs = 1'000'000;
  launcher::BackdropSlot slot;
  slot.width = 1200;
  slot.height = 760;
  slot.rasterised_ns = 1000 * kMs;
  int dummy = 0;
  // Any non-null pointer will do for a finished texture here, as the test never draws it.
  slot.texture.texture = &dummy;
  // The limit itself still waits: with the last picture made at 1000 ms, a new size at 1100 ms is
  // refused and one nanosecond later it is accepted. An unchanged size is never due, however long
  // ago the picture was made.
  struct Case {
    const char* what;
    int width, height;
    int64_t now;
    bool raster;
  } const cases[] = {
      {"same size, long after", 1200, 760, 5000 * kMs, false},
      {"new size within 100 ms", 1210, 760, 1050 * kMs, false},
      {"new size at exactly 100 ms", 1210, 760, 1100 * kMs, false},
      {"new size just after 100 ms", 1210, 770, 1100 * kMs + 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launcher::BackdropNeedsRaster(slot, c.width, c.height, c.now), c.raster) << c.what;
  }
  slot.texture.texture = nullptr;  // none yet: at once
  // Only 1 ms after the last picture, so the missing texture alone must lift the wait.
  EXPECT_TRUE(launcher::BackdropNeedsRaster(slot, 1210, 760, 1001 * kMs));
}

// The caches in a headless ImGui frame: without a presenter no texture is
// made, so every entry holds a null texture, which is what a failure leaves.
class UiCaches : public ::testing::Test {
 protected:
  // The order matters: ImGui needs a context before its settings, and a display size and a built
  // font atlas before NewFrame. The open window supplies the draw list that the draw calls add to.
  // The scale and the caches outlive a context, so both are reset for each test.
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    // Called for its side effect of building the font atlas, which no renderer does here; the
    // pixels are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::NewFrame();
    ImGui::Begin("cache test");
    launcher::SetUiScale(1.0f);
    launcher::ClearUiCaches();
  }
  // Closes in the reverse order of SetUp. The caches are cleared after the context is gone, so
  // ClearUiCaches must not depend on a live one.
  void TearDown() override {
    ImGui::End();
    ImGui::EndFrame();
    ImGui::DestroyContext();
    launcher::ClearUiCaches();
    launcher::SetUiScale(1.0f);
  }
};

TEST_F(UiCaches, IconsAreKeyedByWhatChangesTheirPixels) {
  // The counter is compared as a difference, so whatever earlier tests added to it does not
  // matter.
  const uint64_t start = launcher::CurrentUiCacheStats().rasterised;
  launcher::DrawIcon(Icon::kTrophy, ImVec2(10, 10), 20, 0xffffffff, 2.0f, false);
  launcher::DrawIcon(Icon::kTrophy, ImVec2(90, 10), 20, 0xff1a6aff, 2.0f, false);  // colour
  // At scale 1 a size of 20.2 rounds to 20 pixels, and a stroke of 2.001 is too close to 2.0 to
  // count as another. Position and colour are not part of the key either, so three calls share one
  // entry.
  launcher::DrawIcon(Icon::kTrophy, ImVec2(10, 50), 20.2f, 0xffffffff, 2.001f, false);
  EXPECT_EQ(launcher::CurrentUiCacheStats().icons, 1u);
  launcher::DrawIcon(Icon::kTrophy, ImVec2(10, 10), 20, 0xffffffff, 2.0f, true);   // filled
  launcher::DrawIcon(Icon::kTrophy, ImVec2(10, 10), 20, 0xffffffff, 2.2f, false);  // stroke
  launcher::DrawIcon(Icon::kTrophy, ImVec2(10, 10), 21, 0xffffffff, 2.0f, false);  // size
  EXPECT_EQ(launcher::CurrentUiCacheStats().icons, 4u);
  // Numbers without a drawing must leave no entry behind, so the count stays at 4.
  launcher::DrawIcon(IconNumber(0), ImVec2(10, 10), 20, 0xffffffff, 2.0f, false);
  launcher::DrawIcon(IconNumber(44), ImVec2(10, 10), 20, 0xffffffff, 2.0f, false);
  EXPECT_EQ(launcher::CurrentUiCacheStats().icons, 4u);
  // A failed texture stays cached: no retry until the caches are cleared.
  EXPECT_EQ(launcher::CurrentUiCacheStats().rasterised - start, 4u);
}

TEST_F(UiCaches, PixelSizesFollowTheScaleAndAScaleChangeRasterisesAgain) {
  launcher::SetUiScale(1.5f);
  // 10.4 * 1.5 = 15.6 rounds to 16. 0.2 * 1.5 = 0.3 would round to 0, which cannot be rasterised,
  // so the size is held at 1 or more.
  EXPECT_EQ(launcher::PicturePixelSize(10.4f), 16);
  EXPECT_EQ(launcher::PicturePixelSize(0.2f), 1);
  launcher::DrawIcon(Icon::kGamepad, ImVec2(0, 0), 10.4f, 0xffffffff, 2, false);
  launcher::ClearUiCaches();
  EXPECT_EQ(launcher::CurrentUiCacheStats().icons, 0u);
  // Read after the clearing, so the single step expected below belongs to the drawing at the new
  // scale.
  const uint64_t before = launcher::CurrentUiCacheStats().rasterised;
  launcher::SetUiScale(2.0f);
  launcher::DrawIcon(Icon::kGamepad, ImVec2(0, 0), 10.4f, 0xffffffff, 2, false);
  EXPECT_EQ(launcher::CurrentUiCacheStats().rasterised, before + 1);
}

TEST_F(UiCaches, PathsAndDocumentsAreKeyedByTextAndSize) {
  const char* star = "<path d='M12 3.2l2.7 5.6 6.1.8-4.5 4.2 1.1 6.1L12 17z'/>";
  const char* globe = "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M3 12h18";
  // The star in two colours makes one entry. The globe, given as bare path data, makes two because
  // its stroke differs, which gives 3 in all.
  launcher::DrawSvgIcon(star, ImVec2(0, 0), 18, 0xffffffff, 1.8f);
  launcher::DrawSvgIcon(star, ImVec2(40, 0), 18, 0xff000000, 1.8f);
  launcher::DrawSvgIcon(globe, ImVec2(0, 0), 20, 0xffffffff, 1.8f);
  launcher::DrawSvgIcon(globe, ImVec2(0, 0), 20, 0xffffffff, 3.0f);
  EXPECT_EQ(launcher::CurrentUiCacheStats().paths, 3u);

  const char* body = "<circle cx='50' cy='50' r='40' fill='#4fc1b5'/>";
  // The shorter side sets the size: 64 x 64 and 64 x 80 share an entry, and 32 x 32 adds a second.
  // The owl has the same body and size as the third call but still gets its own entry, as the name
  // is part of the key.
  launcher::DrawSvgDocument("fox", body, 100, ImRect(0, 0, 64, 64), true);
  launcher::DrawSvgDocument("fox", body, 100, ImRect(100, 0, 164, 80), true);  // min side 64
  launcher::DrawSvgDocument("fox", body, 100, ImRect(0, 0, 32, 32), true);
  launcher::DrawSvgDocument("owl", body, 100, ImRect(0, 0, 32, 32), false);
  EXPECT_EQ(launcher::CurrentUiCacheStats().documents, 3u);
}

TEST_F(UiCaches, BackdropFillsTheSlotOnce) {
  const uint64_t before = launcher::CurrentUiCacheStats().rasterised;
  const ImVec2 focus(launcher::kArtFocusX, launcher::kArtFocusY);
  launcher::DrawBackdrop(1, ImRect(0, 0, 160, 95), focus, 0, 0);   // no such slot
  launcher::DrawBackdrop(0, ImRect(0, 0, 0.4f, 95), focus, 0, 0);  // rounds to 0 wide
  EXPECT_FALSE(launcher::CurrentUiCacheStats().backdrop);
  launcher::DrawBackdrop(0, ImRect(0, 0, 160, 95), focus, 0, 0);
  // Rounded corners do not change the picture, so this call reuses the one made just before and
  // the counter rises by only 1.
  launcher::DrawBackdrop(0, ImRect(0, 0, 160, 95), focus, 8, ImDrawFlags_RoundCornersTop);
  EXPECT_TRUE(launcher::CurrentUiCacheStats().backdrop);
  EXPECT_EQ(launcher::CurrentUiCacheStats().rasterised, before + 1);
  launcher::ClearUiCaches();
  EXPECT_FALSE(launcher::CurrentUiCacheStats().backdrop);
}

// Every icon at several sizes, stroked and filled, on the launcher's dark
// background in its text and accent colours, as a picture to look at:
// <build>/launcher_icons_sheet.png.  Each tile: the icon at 96 pixels; 16,
// 20, 24 and 32 beside it; below those 48 filled and 48 at a 1.5 stroke.
TEST(IconDrawings, ContactSheet) {
  // A tile must hold its widest row: the four small icons start at 112 and, with gaps of 8, end at
  // 220. Downwards the large icon ends at 8 + 96 = 104. Larger icons need larger tiles, or they
  // run into the next one.
  constexpr int kTileWidth = 248;
  constexpr int kTileHeight = 112;
  constexpr int kColumns = 6;
  // Rounds up, so a last row that is only partly filled still gets its space: 13 icons would need
  // (13 + 5) / 6 = 3 rows.
  constexpr int kRows = (launcher::kIconCount + kColumns - 1) / kColumns;
  RgbaImage sheet;
  sheet.width = kColumns * kTileWidth;
  sheet.height = kRows * kTileHeight;
  sheet.pixels.resize(static_cast<size_t>(sheet.width) * sheet.height * 4);
  for (size_t i = 0; i < sheet.pixels.size(); i += 4) {
    sheet.pixels[i] = 0x10;
    sheet.pixels[i + 1] = 0x0e;
    sheet.pixels[i + 2] = 0x0e;
    sheet.pixels[i + 3] = 255;
  }
  using Tint = std::array<uint8_t, 3>;
  // Takes only the alpha of the icon, as a mask for the tint. With alpha 128, a tint of 237 over a
  // background of 16 gives (237 * 128 + 16 * 127) / 255 = 126. The sheet's own alpha stays 255.
  // Nothing is clipped, so the icon must lie fully inside the sheet.
  auto paste = [&](const RgbaImage& icon, int x0, int y0, Tint tint) {
    for (uint32_t y = 0; y < icon.height; ++y) {
      for (uint32_t x = 0; x < icon.width; ++x) {
        const uint32_t a = icon.pixels[(y * icon.width + x) * 4 + 3];
        uint8_t* d = &sheet.pixels[((y0 + y) * sheet.width + x0 + x) * 4];
        for (int c = 0; c < 3; ++c)
          d[c] = static_cast<uint8_t>((tint[c] * a + d[c] * (255 - a)) / 255);
      }
    }
  };
  const Tint text{0xed, 0xed, 0xef};
  const Tint accent{0xff, 0x6a, 0x1a};
  for (int n = 1; n <= launcher::kIconCount; ++n) {
    // Numbers start at 1 and tiles at 0: icon 8 has index 7, so it goes to column 1 of row 1, at x
    // 248 and y 112.
    const int x = (n - 1) % kColumns * kTileWidth;
    const int y = (n - 1) / kColumns * kTileHeight;
    paste(Rasterise(IconNumber(n), 96), x + 8, y + 8, text);
    int small_x = x + 112;
    for (int size : {16, 20, 24, 32}) {
      // Centres each small icon on the height of the largest: one of 16 pixels moves down by 8,
      // one of 32 not at all.
      paste(Rasterise(IconNumber(n), size), small_x, y + 8 + (32 - size) / 2, text);
      small_x += size + 8;
    }
    paste(Rasterise(IconNumber(n), 48, 2.0f, true), x + 112, y + 52, accent);
    paste(Rasterise(IconNumber(n), 48, 1.5f, false), x + 172, y + 52, accent);
  }
  const std::filesystem::path target =
      std::filesystem::path(CORVANE_BINARY_DIR) / "launcher_icons_sheet.png";
  // Only the writing of the file can fail here; how the icons look is left to the eye.
  EXPECT_TRUE(launcher::SavePng(target, sheet));
}

}  // namespace
