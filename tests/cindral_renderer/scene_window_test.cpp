// The stand-in title's whole scene in the game program's window, on an X
// server of the test's own: every piece at pixels computed from the scene's
// vertices and constants, compared with colours computed from the scene's
// data by a small model of the frame (draw order, textures sampled by
// point, the alpha test, blending, the depth test); the occlusion query's
// count; no validation-layer message over 600 frames.
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros break its headers.
#include "../support/private_display.h"
#include "../support/wine_path.h"
#include "guest_layout.h"
#include "held_program.h"
#include "installed_program.h"
#include "window_pixels.h"

namespace {

namespace image = tamba::image;
using tamba::testing::InstallStandInProgram;
using tamba::testing::ShellQuoted;
using tamba::testing::TestFolder;
using ::testing::HasSubstr;
using ::testing::Not;

struct Point {
  double x, y;
};
struct Rgb {
  double r, g, b;  // 0 to 1
};

Point Pixel(const float (&clip)[3]) {
  return {(clip[0] + 1.0) * image::kSceneWidth / 2.0, (1.0 - clip[1]) * image::kSceneHeight / 2.0};
}
Point Pixel(const image::SceneVertex& v) {
  const float clip[3] = {v.x, v.y, v.z};
  return Pixel(clip);
}

Rgb FromArgb(uint32_t argb) {
  return {((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0};
}
Rgb FromRgba8(uint32_t rgba) {  // R | G << 8 | B << 16
  return {(rgba & 0xFF) / 255.0, ((rgba >> 8) & 0xFF) / 255.0, ((rgba >> 16) & 0xFF) / 255.0};
}
Rgb From565(uint16_t c) {
  return {(c >> 11) / 31.0, ((c >> 5) & 63) / 63.0, (c & 31) / 31.0};
}
Rgb FromScene(const image::SceneColor& c) {
  return {c.r, c.g, c.b};
}

// Where a point lies against a convex polygon: inside, outside, or too near
// an edge to tell (the rasteriser's own rules decide there).
enum class Cover { kInside, kOutside, kEdge };
constexpr double kEdgeMargin = 2.5;  // pixels

Cover CoverOf(const std::vector<Point>& polygon, Point p) {
  int positive = 0, negative = 0;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const Point a = polygon[i], b = polygon[(i + 1) % polygon.size()];
    const double dx = b.x - a.x, dy = b.y - a.y;
    // Distance to the edge as a segment.
    const double t =
        std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    if (std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y) < kEdgeMargin) return Cover::kEdge;
    (dx * (p.y - a.y) - dy * (p.x - a.x) > 0 ? positive : negative) += 1;
  }
  return positive == 0 || negative == 0 ? Cover::kInside : Cover::kOutside;
}

// What a draw's fragment at a point is: its colour and alpha, or unsure (a
// texel or alpha boundary too near).
struct Fragment {
  Rgb color{};
  double alpha = 1.0;
  bool unsure = false;
};

struct Draw {
  std::string piece;
  std::vector<Point> polygon;
  std::function<Fragment(Point)> shade;
  double z = 0;
  bool depth_test = false;  // "less", with depth writes
  bool alpha_test = false;  // "greater than" the reference
  bool blend = false;       // source alpha, 1 - source alpha
};

std::vector<Point> QuadPolygon(const image::SceneQuad& q) {
  // Strip order: top left, bottom left, top right, bottom right.
  return {Pixel(q.v[0]), Pixel(q.v[1]), Pixel(q.v[3]), Pixel(q.v[2])};
}
std::vector<Point> TrianglePolygon(const float (&t)[3][3]) {
  return {Pixel(t[0]), Pixel(t[1]), Pixel(t[2])};
}

// The quad's attributes at a point: linear across its rectangle.
std::array<double, 2> QuadUv(const image::SceneQuad& q, Point p) {
  const Point tl = Pixel(q.v[0]), br = Pixel(q.v[3]);
  const double s = (p.x - tl.x) / (br.x - tl.x), t = (p.y - tl.y) / (br.y - tl.y);
  return {q.v[0].a[0] + s * (q.v[3].a[0] - q.v[0].a[0]),
          q.v[0].a[1] + t * (q.v[3].a[1] - q.v[0].a[1])};
}

// Point sampling of a `size` x `size` texture whose texel colours `texel`
// gives; repeating or clamped coordinates. Unsure when a neighbouring
// position within `reach` (in coordinates) samples another colour.
Fragment Sample(const std::function<Rgb(int, int)>& texel, int size, bool repeat, double u,
                double v, double reach) {
  const auto at = [&](double cu, double cv) {
    const auto index = [&](double c) {
      int i = static_cast<int>(std::floor(c * size));
      if (repeat) return ((i % size) + size) % size;
      return std::clamp(i, 0, size - 1);
    };
    return texel(index(cu), index(cv));
  };
  Fragment f;
  f.color = at(u, v);
  for (double du : {-reach, reach}) {
    for (double dv : {-reach, reach}) {
      const Rgb other = at(u + du, v + dv);
      if (other.r != f.color.r || other.g != f.color.g || other.b != f.color.b) f.unsure = true;
    }
  }
  return f;
}

std::function<Fragment(Point)> Constant(Rgb color) {
  return [color](Point) { return Fragment{color, 1.0, false}; };
}

// The scene's draws into the window, in the order the title makes them.
std::vector<Draw> SceneDraws() {
  std::vector<Draw> draws;
  const Rgb red = {image::kTriangleColor[0], image::kTriangleColor[1], image::kTriangleColor[2]};
  const char* const paths[4] = {"triangle by DrawVertices", "triangle by DrawIndexedVertices",
                                "triangle by DrawVerticesUP", "triangle by BeginVertices"};
  for (int path = 0; path < 4; ++path)
    draws.push_back({paths[path], TrianglePolygon(image::kTriangles[path]), Constant(red)});

  // A screen pixel in texture coordinates, for the quads' own scale.
  const auto reach = [](const image::SceneQuad& q) {
    const Point tl = Pixel(q.v[0]), br = Pixel(q.v[3]);
    return 2.0 * std::abs(q.v[3].a[0] - q.v[0].a[0]) / std::abs(br.x - tl.x);
  };
  const auto textured = [&](const char* piece, const image::SceneQuad& q,
                            std::function<Rgb(int, int)> texel, int size, bool repeat) {
    draws.push_back({piece, QuadPolygon(q), [=](Point p) {
                       const auto uv = QuadUv(q, p);
                       return Sample(texel, size, repeat, uv[0], uv[1], reach(q));
                     }});
  };
  const int block = static_cast<int>(image::kBlockTextureSize);
  textured(
      "block-compressed tiled texture", image::kBlockQuad,
      [block](int x, int y) {
        return From565(image::kBlockTextureColors[y * 2 / block][x * 2 / block]);
      },
      block, false);
  const int repeat = static_cast<int>(image::kRepeatTextureSize);
  textured(
      "repeating 8888 texture", image::kRepeatQuad,
      [repeat](int x, int y) {
        return FromRgba8(image::kRepeatTextureColors[y * 2 / repeat][x * 2 / repeat]);
      },
      repeat, true);
  // The title's own target: its clear colour, and the rectangle's colour
  // where the rectangle (in the target's clip space, the fourth corner
  // completing it) covers texel centres.
  const int target = static_cast<int>(image::kTargetSize);
  textured(
      "render to texture, resolved and sampled", image::kTargetQuad,
      [target](int x, int y) {
        const auto& r = image::kTargetRectangle;
        const double left = (std::min(r[0][0], r[1][0]) + 1.0) * target / 2.0;
        const double right = (std::max(r[0][0], r[1][0]) + 1.0) * target / 2.0;
        const double top = (1.0 - std::max(r[0][1], r[2][1])) * target / 2.0;
        const double bottom = (1.0 - std::min(r[0][1], r[2][1])) * target / 2.0;
        const double cx = x + 0.5, cy = y + 0.5;
        if (cx > left && cx < right && cy > top && cy < bottom) {
          return FromScene(image::kTargetRectangleColor);
        }
        return FromArgb(image::kTargetClearColor);
      },
      target, false);

  // Alpha from 0 at the quad's left edge to 1 at its right.
  {
    const image::SceneQuad q = image::kAlphaQuad;
    Draw d{"alpha test", QuadPolygon(q), [q](Point p) {
             const Point tl = Pixel(q.v[0]), br = Pixel(q.v[3]);
             const double s = (p.x - tl.x) / (br.x - tl.x);
             Fragment f{{q.v[0].a[0], q.v[0].a[1], q.v[0].a[2]},
                        q.v[0].a[3] + s * (q.v[3].a[3] - q.v[0].a[3])};
             f.unsure = std::abs(f.alpha - image::kAlphaReference) < 0.02;
             return f;
           }};
    d.alpha_test = true;
    draws.push_back(d);
  }
  draws.push_back({"blending (its opaque base)", QuadPolygon(image::kBlendBaseQuad),
                   Constant(FromScene(image::kBlendBaseColor))});
  {
    const image::SceneQuad top =
        image::ColoredQuad(image::kBlendTop, image::kBlendedColor, image::kBlendedColor);
    Draw d{"blending", QuadPolygon(top), [](Point) {
             return Fragment{FromScene(image::kBlendedColor), image::kBlendedColor.a, false};
           }};
    d.blend = true;
    draws.push_back(d);
  }

  // The rectangle: three corners and the one that completes it.
  {
    const auto& r = image::kRectangle;
    const float fourth[3] = {r[1][0] + r[2][0] - r[0][0], r[1][1] + r[2][1] - r[0][1], 0.0f};
    draws.push_back({"rectangle list",
                     {Pixel(r[0]), Pixel(r[1]), Pixel(fourth), Pixel(r[2])},
                     Constant(FromScene(image::kRectangleColor))});
  }
  // The strip: each run between resets is a strip of its own.
  {
    std::vector<uint16_t> run;
    const auto flush = [&] {
      for (size_t i = 2; i < run.size(); ++i) {
        draws.push_back(
            {"indexed strip with primitive reset",
             {Pixel(image::kStripVertices[run[i - 2]]), Pixel(image::kStripVertices[run[i - 1]]),
              Pixel(image::kStripVertices[run[i]])},
             Constant(FromScene(image::kStripColor))});
      }
      run.clear();
    };
    for (uint16_t index : image::kStripIndices) {
      if (index == image::kStripResetIndex) {
        flush();
      } else {
        run.push_back(index);
      }
    }
    flush();
  }
  Draw near{"depth test (near triangle)", TrianglePolygon(image::kNearTriangle),
            Constant(FromScene(image::kNearColor)), image::kNearTriangle[0][2], true};
  Draw far{"depth test (far triangle)", TrianglePolygon(image::kFarTriangle),
           Constant(FromScene(image::kFarColor)), image::kFarTriangle[0][2], true};
  draws.push_back(near);
  draws.push_back(far);
  return draws;
}

struct Expected {
  Rgb color{};
  bool blended = false;
  std::vector<std::string> pieces;  // the draws that reached the pixel
};

// The pixel centre's colour after every draw; none when some draw is unsure.
std::optional<Expected> ExpectedAt(const std::vector<Draw>& draws, Point p) {
  Expected e;
  e.color = FromArgb(image::kClearColor);
  double depth = 1.0;
  for (const Draw& d : draws) {
    const Cover cover = CoverOf(d.polygon, p);
    if (cover == Cover::kEdge) return std::nullopt;
    if (cover == Cover::kOutside) continue;
    const Fragment f = d.shade(p);
    if (f.unsure) return std::nullopt;
    if (d.alpha_test && !(f.alpha > image::kAlphaReference)) continue;
    if (d.depth_test) {
      if (!(d.z < depth)) continue;
      depth = d.z;
    }
    if (d.blend) {
      e.color = {f.color.r * f.alpha + e.color.r * (1 - f.alpha),
                 f.color.g * f.alpha + e.color.g * (1 - f.alpha),
                 f.color.b * f.alpha + e.color.b * (1 - f.alpha)};
      e.blended = true;
    } else {
      e.color = f.color;
    }
    e.pieces.push_back(d.piece);
  }
  return e;
}

// The occlusion query's triangle (DrawVertices') counted as the rasteriser
// counts it. The title keeps the console's pixel centre convention
// (PA_SU_VTX_CNTL's centre bit clear): pixel centres lie at whole guest
// coordinates, where the triangle's corners and edges pass, so the host
// rasteriser's tie rule decides those; the count lies between the centres
// strictly inside and those inside or on an edge.
struct Covered {
  uint64_t inside = 0, with_edges = 0;
};
Covered CoveredPixels(const float (&t)[3][3]) {
  const std::vector<Point> corners = TrianglePolygon(t);
  // Distances below this are on the edge: the corners come back from clip
  // space with float rounding.
  constexpr double kOnEdge = 1e-3;
  Covered covered;
  for (uint32_t py = 0; py < image::kSceneHeight; ++py) {
    for (uint32_t px = 0; px < image::kSceneWidth; ++px) {
      int positive = 0, negative = 0, on = 0;
      for (int i = 0; i < 3; ++i) {
        const Point a = corners[i], b = corners[(i + 1) % 3];
        const double distance = ((b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x)) /
                                std::hypot(b.x - a.x, b.y - a.y);
        if (std::abs(distance) < kOnEdge) {
          ++on;
        } else {
          (distance > 0 ? positive : negative) += 1;
        }
      }
      if ((positive == 3 || negative == 3)) ++covered.inside;
      if (positive + on == 3 || negative + on == 3) ++covered.with_edges;
    }
  }
  return covered;
}

uint8_t Channel(uint32_t rgb, int shift) {
  return static_cast<uint8_t>((rgb >> shift) & 0xFF);
}

// One run of the game program with the scene, on an X server of the
// test's own: what it wrote and the last picture of its window.
struct SceneRun {
  int status = -1;
  std::string output;
  std::vector<uint32_t> picture;
  int width = 0, height = 0;
};
constexpr int kFrames = 600;

// Frames the title reports before the window is first read: by then it has
// presented some.
constexpr int kFramesBeforeLook = 10;

#if defined(CORVANE_WINDOWS_BIN_DIR)
// The Windows build's game program, run by Wine on the same X server: its
// window is an X window like the Linux program's.
std::string GameCommand(const TestFolder& folder) {
  InstallStandInProgram(folder, CORVANE_WINDOWS_BIN_DIR, {"corvane.exe", "duvgpu-xenos.dll"});
  // The host's Vulkan loader beneath Wine's adds the validation layer; its
  // note of that comes in its own log, not through the program's messenger.
  return "env BRAKMOOR_FORGE_DIR=" + ShellQuoted(test_support::WinePath(folder / "store")) +
         " WINEDEBUG=-all VK_LOADER_DEBUG=layer wine " +
         ShellQuoted((folder / "corvane.exe").string());
}
constexpr const char* kLayerAdded = "Insert instance layer \"VK_LAYER_KHRONOS_validation\"";
#else
std::string GameCommand(const TestFolder& folder) {
  InstallStandInProgram(folder);
  return "env BRAKMOOR_FORGE_DIR=" + ShellQuoted((folder / "store").string()) +
         " XDG_DATA_HOME=" + ShellQuoted((folder / "data").string()) +
         " HOME=" + ShellQuoted(folder.path().string()) + " LSAN_OPTIONS=detect_leaks=0 " +
         ShellQuoted((folder / "corvane").string());
}
constexpr const char* kLayerAdded = "adding layers \"VK_LAYER_KHRONOS_validation\"";
#endif

void RunScene(SceneRun& run) {
  test_support::PrivateDisplay display;
  ASSERT_NE(display.connection(), nullptr) << display.problem();
  TestFolder folder;
  const std::string command =
      GameCommand(folder) + " --title_frames=" + std::to_string(kFrames) +
      // The scene's anti-aliasing has tests of its own; on a software
      // rasteriser its three passes over a textured scene would take longer
      // than the scene's own drawing.
      " --cindral=true --cindral_present_mode=immediate --cindral_antialiasing=off" +
      " --log_categories=cpu=debug";
  cindral_test::HeldProgram program(command, std::chrono::seconds(600));
  ASSERT_TRUE(program.started());
  // Every frame is the same scene: a picture of the window read while the
  // title runs, with the program held still, is one of them (its centre at
  // the clear colour). Each frame's report is a chance to read it.
  int frames = 0;
  std::string line;
  while (program.ReadLine(line)) {
    run.output += line;
    if (!run.picture.empty() ||
        line.find("stand-in title: occlusion query:") == std::string::npos ||
        ++frames < kFramesBeforeLook || !program.Hold()) {
      continue;
    }
    int w = 0, h = 0;
    std::vector<uint32_t> seen = cindral_test::ImageOfWindowTitled("Velvance: Emberline", w, h);
    program.Release();
    if (!seen.empty() &&
        seen[static_cast<size_t>(h / 2) * w + w / 2] == (image::kClearColor & 0xFFFFFF)) {
      run.picture = std::move(seen);
      run.width = w;
      run.height = h;
    }
  }
  run.status = program.Wait();
}

// What the whole run must show, whatever piece a test looks at.
void CheckRun(const SceneRun& run) {
  const std::string& output = run.output;
  ASSERT_TRUE(WIFEXITED(run.status)) << output;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << output;
  EXPECT_THAT(output, HasSubstr("(service trap) stand-in title: 600 frames presented"));
  // No validation-layer message, with the layer on where the tests ask for
  // it; the loader's own note that it adds the layer comes the same way.
  if (std::getenv("CORVANE_TEST_VALIDATION")) {
    EXPECT_THAT(output, HasSubstr(kLayerAdded));
  }
  std::vector<std::string> validation;
  for (size_t at = output.find("(Vulkan validation)"); at != std::string::npos;
       at = output.find("(Vulkan validation)", at + 1)) {
    const size_t line = output.rfind('\n', at);
    const size_t begin = line == std::string::npos ? 0 : line + 1;
    const std::string text = output.substr(begin, at - begin);
    if (text.find("env var 'VK_INSTANCE_LAYERS' defined") == std::string::npos)
      validation.push_back(text);
  }
  EXPECT_THAT(validation, ::testing::IsEmpty());
  EXPECT_THAT(output, Not(HasSubstr("draws are skipped")));
  ASSERT_EQ(run.width, static_cast<int>(image::kSceneWidth)) << "no picture of the whole window";
  ASSERT_EQ(run.height, static_cast<int>(image::kSceneHeight));
  // The picture beside the test's other files, to look at when a piece is wrong.
  if (FILE* ppm = std::fopen("cindral_scene_window.ppm", "wb")) {
    std::fprintf(ppm, "P6 %d %d 255\n", run.width, run.height);
    for (uint32_t rgb : run.picture) {
      const unsigned char bytes[3] = {Channel(rgb, 16), Channel(rgb, 8), Channel(rgb, 0)};
      std::fwrite(bytes, 1, 3, ppm);
    }
    std::fclose(ppm);
  }
}

struct PieceResult {
  int checked = 0, wrong = 0;
  std::string first_wrong;
};

// Every 4th pixel centre of the picture that no edge or texel boundary makes
// unsure, by the piece that decides its colour.
std::map<std::string, PieceResult> CheckPixels(const SceneRun& run) {
  const std::vector<Draw> draws = SceneDraws();
  std::map<std::string, PieceResult> results;
  for (uint32_t y = 2; y < image::kSceneHeight; y += 4) {
    for (uint32_t x = 2; x < image::kSceneWidth; x += 4) {
      const Point p{x + 0.5, y + 0.5};
      const std::optional<Expected> e = ExpectedAt(draws, p);
      if (!e) continue;
      const uint32_t seen = run.picture[static_cast<size_t>(y) * run.width + x];
      const int tolerance = e->blended ? 2 : 0;
      const double want[3] = {e->color.r, e->color.g, e->color.b};
      bool match = true;
      for (int c = 0; c < 3; ++c) {
        if (std::abs(Channel(seen, 16 - 8 * c) - want[c] * 255.0) > tolerance + 0.5) match = false;
      }
      std::string key = e->pieces.empty() ? "outside every shape" : e->pieces.back();
      if (CoverOf(TrianglePolygon(image::kNearTriangle), p) == Cover::kInside &&
          CoverOf(TrianglePolygon(image::kFarTriangle), p) == Cover::kInside) {
        key = "depth test (where the triangles overlap)";
      }
      if (e->pieces.empty() && p.x > image::kStripLeft.right && p.x < image::kStripRight.left &&
          p.y > image::kStripLeft.top && p.y < image::kStripLeft.bottom) {
        key = "indexed strip: the gap at its reset";
      }
      if (e->pieces.empty() &&
          CoverOf(TrianglePolygon(image::kExportTriangle), p) == Cover::kInside) {
        key = "memory export (its draw is not drawn)";
      }
      PieceResult& r = results[key];
      ++r.checked;
      if (!match && r.wrong++ == 0) {
        char text[160];
        std::snprintf(text, sizeof text, "at (%u, %u): %06X, expected %02X%02X%02X", x, y, seen,
                      static_cast<unsigned>(std::lround(want[0] * 255)),
                      static_cast<unsigned>(std::lround(want[1] * 255)),
                      static_cast<unsigned>(std::lround(want[2] * 255)));
        r.first_wrong = text;
      }
    }
  }
  return results;
}

void ExpectPieces(std::map<std::string, PieceResult>& results,
                  const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) {
    const PieceResult& r = results[piece];
    EXPECT_GE(r.checked, 20) << piece << ": too few pixels checked";
    EXPECT_EQ(r.wrong, 0) << piece << ": " << r.wrong << " of " << r.checked
                          << " pixels wrong, first " << r.first_wrong;
  }
}

TEST(RendererSceneWindow, TheScenesDrawsTexturesAndStatesAreDrawnAsItsDataSays) {
  SceneRun run;
  ASSERT_NO_FATAL_FAILURE(RunScene(run));
  ASSERT_NO_FATAL_FAILURE(CheckRun(run));

  // The occlusion query counts the pixels its triangle covers, once the
  // frames it was measured in have been answered.
  const Covered covered = CoveredPixels(image::kTriangle);
  std::vector<uint64_t> counts;
  const std::regex line(R"(\(service trap\) stand-in title: occlusion query: (\d+) samples)");
  for (std::sregex_iterator it(run.output.begin(), run.output.end(), line), end; it != end; ++it)
    counts.push_back(std::stoull((*it)[1]));
  ASSERT_EQ(counts.size(), size_t{kFrames});
  EXPECT_GE(counts.back(), covered.inside);
  EXPECT_LE(counts.back(), covered.with_edges);
  for (size_t i = 0; i < counts.size(); ++i) {
    EXPECT_TRUE(counts[i] == 0 || (counts[i] >= covered.inside && counts[i] <= covered.with_edges))
        << "frame " << i + 1 << ": " << counts[i];
  }

  std::map<std::string, PieceResult> results = CheckPixels(run);
  ExpectPieces(
      results,
      {"outside every shape", "triangle by DrawVertices", "triangle by DrawIndexedVertices",
       "triangle by DrawVerticesUP", "triangle by BeginVertices", "block-compressed tiled texture",
       "repeating 8888 texture", "render to texture, resolved and sampled", "rectangle list",
       "indexed strip with primitive reset", "indexed strip: the gap at its reset", "alpha test",
       "blending (its opaque base)", "blending", "depth test (near triangle)",
       "depth test (far triangle)", "depth test (where the triangles overlap)",
       "memory export (its draw is not drawn)"});
}

}  // namespace
