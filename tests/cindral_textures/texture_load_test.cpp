// Texture loads on lavapipe: textures written in their guest layouts (tiled
// and linear, each byte order) are loaded through the load modules, read
// back, and compared with the texels they hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "blit/blitter.h"
#include "texture_fixture.h"

namespace texture_test {
namespace {

// Checks texture loads against images computed on the CPU. For each row of the case tables, Check
// writes noise blocks to guest memory, loads the texture, reads it back and compares it with what
// Expected derives from the same block function. Kind selects the conversion Expected applies, and
// Swaps decides through SwapFor which byte order the guest data is written in. Two further tests
// use hand-made blocks: one compares single decoded texels with worked values, the other draws
// compressed textures to a render target and compares the colours.
enum class Kind {
  // The block's bytes reach the host unchanged, whether as one texel or as a whole compressed
  // block.
  kCopy,
  kR5G5B5A1,
  kR5G6B5,
  kR5G5B6,
  kR4G4B4A4,
  // This kind and the next hold two texels in each 4-byte block, with two of the bytes shared by
  // both.
  kGbgr,
  kBgrg,
  kR10G11B11,
  kR11G11B10,
  kDepthUnorm,
  kDepthFloat,
  kDxt1,
  kDxt3,
  kDxt5,
  kDxn,
  kDxt3a,
  kDxt5a,
  kCtx1,
};

// Which byte-order steps a load module applies.
enum Swaps { kNoSwap, kOnly16, kAll };

// One format under test. A row's position in its table becomes the index from which Check derives
// address and seed.
struct Case {
  const char* name;
  uint32_t format;
  Kind kind;
  Swaps swaps;
  uint32_t host_texel_bytes;  // 0: host blocks are the guest blocks
};

// The rows with 0 host bytes expect the compressed blocks themselves, so this table needs a device
// with BC formats. The last two rows are decoded to plain texels even there.
const Case kCases[] = {
    {"k_8", 2, Kind::kCopy, kNoSwap, 1},
    {"k_8_8", 10, Kind::kCopy, kOnly16, 2},
    {"k_16", 24, Kind::kCopy, kOnly16, 2},
    {"k_16_FLOAT", 30, Kind::kCopy, kOnly16, 2},
    {"k_16_EXPAND", 27, Kind::kCopy, kOnly16, 2},
    {"k_8_8_8_8", 6, Kind::kCopy, kAll, 4},
    {"k_2_10_10_10", 7, Kind::kCopy, kAll, 4},
    {"k_16_16", 25, Kind::kCopy, kAll, 4},
    {"k_16_16_FLOAT", 31, Kind::kCopy, kAll, 4},
    {"k_32_FLOAT", 36, Kind::kCopy, kAll, 4},
    {"k_16_16_16_16", 26, Kind::kCopy, kAll, 8},
    {"k_16_16_16_16_FLOAT", 32, Kind::kCopy, kAll, 8},
    {"k_32_32_FLOAT", 37, Kind::kCopy, kAll, 8},
    {"k_32_32_32_32_FLOAT", 38, Kind::kCopy, kAll, 16},
    {"k_1_5_5_5", 3, Kind::kR5G5B5A1, kOnly16, 2},
    {"k_5_6_5", 4, Kind::kR5G6B5, kOnly16, 4},
    {"k_6_5_5", 5, Kind::kR5G5B6, kOnly16, 2},
    {"k_4_4_4_4", 15, Kind::kR4G4B4A4, kOnly16, 4},
    {"k_Cr_Y1_Cb_Y0_REP", 11, Kind::kGbgr, kAll, 4},
    {"k_Y1_Cr_Y0_Cb_REP", 12, Kind::kBgrg, kAll, 4},
    {"k_11_11_10", 17, Kind::kR10G11B11, kAll, 8},
    {"k_10_11_11", 16, Kind::kR11G11B10, kAll, 8},
    {"k_24_8", 22, Kind::kDepthUnorm, kAll, 4},
    {"k_24_8_FLOAT", 23, Kind::kDepthFloat, kAll, 4},
    {"k_DXT1", 18, Kind::kCopy, kAll, 0},
    {"k_DXT2_3", 19, Kind::kCopy, kAll, 0},
    {"k_DXT4_5", 20, Kind::kCopy, kAll, 0},
    {"k_DXN", 49, Kind::kCopy, kAll, 0},
    {"k_DXT5A", 59, Kind::kCopy, kAll, 0},
    {"k_DXT3A", 58, Kind::kDxt3a, kAll, 1},
    {"k_CTX1", 60, Kind::kCtx1, kAll, 2},
};

// The decompressed forms of the BC formats (30 x 30 texels, or no BC).
const Case kDecompressedCases[] = {
    {"k_DXT1 decompressed", 18, Kind::kDxt1, kAll, 4},
    {"k_DXT2_3 decompressed", 19, Kind::kDxt3, kAll, 4},
    {"k_DXT4_5 decompressed", 20, Kind::kDxt5, kAll, 4},
    {"k_DXN decompressed", 49, Kind::kDxn, kAll, 2},
    {"k_DXT5A decompressed", 59, Kind::kDxt5a, kAll, 1},
};

// Copies the bytes, so `at` needs no alignment; the first byte becomes the lowest on the
// little-endian host.
uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
  uint32_t w;
  std::memcpy(&w, &b[at], 4);
  return w;
}
uint32_t Half(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8;
}
// Writes the lowest byte first into existing storage; `out` must already reach at + bytes.
void Put(std::vector<uint8_t>& out, size_t at, uint64_t value, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i)
    out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The host image the load must produce from blocks given by `block`.
std::vector<uint8_t> Expected(
    const Case& c, uint32_t width, uint32_t height,
    const std::function<std::vector<uint8_t>(uint32_t, uint32_t)>& block) {
  const auto& info = duv::graphics::FormatInfo::Get(c.format);
  const uint32_t bw = info.block_width, bh = info.block_height;
  // Rounds up so that a partial block at an edge counts: 30 texels in blocks of 4 give 33 / 4 = 8
  // blocks.
  const uint32_t blocks_x = (width + bw - 1) / bw, blocks_y = (height + bh - 1) / bh;
  // The host keeps the guest blocks, so the image is the blocks row by row and `kind` plays no
  // part.
  if (c.host_texel_bytes == 0) {
    std::vector<uint8_t> out;
    for (uint32_t by = 0; by < blocks_y; ++by)
      for (uint32_t bx = 0; bx < blocks_x; ++bx) {
        auto b = block(bx, by);
        out.insert(out.end(), b.begin(), b.end());
      }
    return out;
  }
  const uint32_t t = c.host_texel_bytes;
  std::vector<uint8_t> out(size_t{width} * height * t);
  // Gives a byte offset, not a texel index, in a tightly packed image.
  auto texel = [&](uint32_t x, uint32_t y) -> size_t { return (size_t{y} * width + x) * t; };
  for (uint32_t by = 0; by < blocks_y; ++by) {
    for (uint32_t bx = 0; bx < blocks_x; ++bx) {
      const std::vector<uint8_t> b = block(bx, by);
      switch (c.kind) {
        case Kind::kCopy:
          std::memcpy(&out[texel(bx, by)], b.data(), t);
          break;
        case Kind::kR5G5B5A1: {
          uint32_t v = Half(b, 0);
          // Bit 15 and the middle field stay in place while the low and high 5-bit fields trade
          // places: 0x001F becomes 0x7C00.
          Put(out, texel(bx, by), (v & 0x83E0) | (v & 0x1F) << 10 | (v >> 10 & 0x1F), 2);
          break;
        }
        case Kind::kR5G6B5: {
          // The top field fills both the third and the fourth byte, so 0xF800 gives 0xFFFF0000.
          uint32_t v = Half(b, 0), blue = Expand5(v >> 11);
          Put(out, texel(bx, by),
              Expand5(v & 31) | Expand6(v >> 5 & 63) << 8 | blue << 16 | blue << 24, 4);
          break;
        }
        case Kind::kR5G5B6: {
          uint32_t v = Half(b, 0);
          // A 16-bit rotation right by 5, which moves the low field to the top: 0x001F becomes
          // 0xF800. The mask drops what the left shift pushes past bit 15.
          Put(out, texel(bx, by), ((v >> 5) | (v << 11)) & 0xFFFF, 2);
          break;
        }
        case Kind::kR4G4B4A4: {
          uint32_t v = Half(b, 0);
          // Multiplying by 17 repeats the nibble in both halves of the byte, so 0xA becomes 0xAA
          // and 15 becomes 255. The lowest nibble goes to the first byte.
          for (int k = 0; k < 4; ++k)
            out[texel(bx, by) + k] = ((v >> (4 * k)) & 15) * 17;
          break;
        }
        case Kind::kGbgr:
        case Kind::kBgrg: {
          // The two texels differ only in their second byte: b0 and b2 for kGbgr, b1 and b3 for
          // kBgrg. Each block fills columns 2 * bx and 2 * bx + 1, so the width must be even.
          const uint8_t b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
          const uint8_t first[4] = {b3, b0, b1, b1}, second[4] = {b3, b2, b1, b1};
          const uint8_t first_b[4] = {b2, b1, b0, b0}, second_b[4] = {b2, b3, b0, b0};
          const bool g = c.kind == Kind::kGbgr;
          std::memcpy(&out[texel(2 * bx, by)], g ? first : first_b, 4);
          std::memcpy(&out[texel(2 * bx + 1, by)], g ? second : second_b, 4);
          break;
        }
        case Kind::kR10G11B11:
        case Kind::kR11G11B10: {
          uint32_t v = Word(b, 0), r, g, bl;
          if (c.kind == Kind::kR10G11B11) {
            r = v & 0x3FF, g = v >> 10 & 0x7FF, bl = v >> 21;
            // Refilling the low bits with the field's own top bits makes a full field reach full
            // scale: 0x3FF gives 0xFFC0 | 0x3F = 0xFFFF. The fourth channel is always 0xFFFF.
            r = r << 6 | r >> 4, g = g << 5 | g >> 6, bl = bl << 5 | bl >> 6;
          } else {
            r = v & 0x7FF, g = v >> 11 & 0x7FF, bl = v >> 22;
            r = r << 5 | r >> 6, g = g << 5 | g >> 6, bl = bl << 6 | bl >> 4;
          }
          Put(out, texel(bx, by),
              uint64_t{r} | uint64_t{g} << 16 | uint64_t{bl} << 32 | uint64_t{0xFFFF} << 48, 8);
          break;
        }
        case Kind::kDepthUnorm:
        case Kind::kDepthFloat: {
          // Depth is the upper 24 bits; the low 8 bits do not affect the result.
          uint32_t d = Word(b, 0) >> 8;
          // Adding the top bit of d makes the largest value exactly one: 0xFFFFFF + 1 = 0x1000000,
          // which is 2^24. Values below 0x800000 are simply divided by 2^24. The sum never exceeds
          // 2^24, so the float conversion is exact.
          float f = c.kind == Kind::kDepthUnorm
                        ? static_cast<float>(d + (d >> 23)) * (1.0f / 16777216.0f)
                        : Float20e4(d);
          std::memcpy(&out[texel(bx, by)], &f, 4);
          break;
        }
        default: {
          // The remaining kinds are 4x4 blocks. Each pass decodes one row into v, one packed host
          // texel per entry with the first channel in the low byte.
          for (uint32_t row = 0; row < 4; ++row) {
            std::array<uint32_t, 4> v{};
            if (c.kind == Kind::kDxt1) {
              v = ColorRow(Word(b, 0), Word(b, 4), row, true);
            } else if (c.kind == Kind::kDxt3 || c.kind == Kind::kDxt5) {
              // Colour sits in the second half of these 16-byte blocks and alpha in the first.
              // Passing false keeps the four-colour palette whatever the endpoint order.
              v = ColorRow(Word(b, 8), Word(b, 12), row, false);
              auto a = c.kind == Kind::kDxt3 ? Alpha4Row(Word(b, 0), Word(b, 4), row)
                                             : SingleChannelRow(Word(b, 0), Word(b, 4), row);
              // ColorRow returned alpha 255 here, so it is masked off before the decoded alpha
              // goes in.
              for (int i = 0; i < 4; ++i)
                v[i] = (v[i] & 0xFFFFFF) | a[i] << 24;
            } else if (c.kind == Kind::kDxn) {
              auto r = SingleChannelRow(Word(b, 0), Word(b, 4), row);
              auto g = SingleChannelRow(Word(b, 8), Word(b, 12), row);
              for (int i = 0; i < 4; ++i)
                v[i] = r[i] | g[i] << 8;
            } else if (c.kind == Kind::kDxt5a) {
              v = SingleChannelRow(Word(b, 0), Word(b, 4), row);
            } else if (c.kind == Kind::kDxt3a) {
              v = Alpha4Row(Word(b, 0), Word(b, 4), row);
            } else if (c.kind == Kind::kCtx1) {
              uint32_t e = Word(b, 0), codes = Word(b, 4);
              // Each 16-bit endpoint holds y in its low byte and x in its high byte, but the host
              // texel stores x first.
              uint32_t x0 = e >> 8 & 0xFF, y0 = e & 0xFF, x1 = e >> 24, y1 = e >> 16 & 0xFF;
              for (uint32_t i = 0; i < 4; ++i) {
                uint32_t code = codes >> (2 * (row * 4 + i)) & 3;
                uint32_t x = code == 0   ? x0
                             : code == 1 ? x1
                             : code == 2 ? (2 * x0 + x1) / 3
                                         : (x0 + 2 * x1) / 3;
                uint32_t y = code == 0   ? y0
                             : code == 1 ? y1
                             : code == 2 ? (2 * y0 + y1) / 3
                                         : (y0 + 2 * y1) / 3;
                v[i] = x | y << 8;
              }
            }
            for (uint32_t i = 0; i < 4; ++i) {
              const uint32_t x = bx * 4 + i, y = by * 4 + row;
              // Drops the texels past the edge. At width 30 the last block covers columns 28 to
              // 31, and column 30 would otherwise land at the start of the next row.
              if (x < width && y < height) Put(out, texel(x, y), v[i], t);
            }
          }
        }
      }
    }
  }
  return out;
}

// Gives the swap WriteLevel must apply so that the load ends up with the bytes of `block`. A
// kOnly16 format with endian 2 or 3 is therefore written unswapped, and a kNoSwap format always
// is.
uint32_t SwapFor(const Case& c, uint32_t endian) {
  if (c.swaps == kNoSwap) return 0;
  if (c.swaps == kOnly16) return endian == 1 ? 1 : 0;
  return endian;
}

class TextureLoadTest : public TexturesTest {
 protected:
  // Runs eight combinations of byte order and tiling. A failed ASSERT leaves only this function,
  // so the calling test goes on with its next row.
  void Check(const Case& c, uint32_t width, uint32_t height, uint32_t index) {
    const auto& info = duv::graphics::FormatInfo::Get(c.format);
    for (uint32_t endian = 0; endian < 4; ++endian) {
      for (bool tiled : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + " endian " + std::to_string(endian) +
                     (tiled ? " tiled" : " linear"));
        Fetch f;
        f.format = c.format;
        f.width = width;
        f.height = height;
        f.tiled = tiled;
        f.endian = endian;
        // Each combination has its own 0x20000-byte range: index 1, endian 2, tiled gives 13 *
        // 0x20000 above the base, 0x011A0000. The largest image here, 64 x 32 texels of 16 bytes,
        // takes 0x8000 bytes.
        f.address = 0x01000000 + (index * 8 + endian * 2 + tiled) * 0x20000;
        // The part after index * 16 runs from 1 to 8, so no two combinations of a test share a
        // seed and stale data from another one would show as a mismatch.
        const uint32_t seed = index * 16 + endian * 2 + tiled + 1;
        auto block = [&](uint32_t bx, uint32_t by) {
          return NoiseBlock(info.BytesPerBlock(), bx, by, seed);
        };
        WriteLevel(f, f.address, SwapFor(c, endian), 0, block);
        auto* texture = Load(f);
        ASSERT_NE(texture, nullptr);
        std::vector<uint8_t> got = Ctx().ReadTexture(*texture->texture, 0, 0);
        std::vector<uint8_t> want = Expected(c, width, height, block);
        // The readback may be longer than the expected image; the size is checked first so that
        // the resize can only trim, not pad.
        ASSERT_GE(got.size(), want.size());
        got.resize(want.size());
        EXPECT_EQ(got, want);
      }
    }
  }
};

TEST_F(TextureLoadTest, EveryFormatClassInEveryByteOrder) {
  // Fails early without BC support, because the rows with 0 host bytes expect compressed blocks
  // back.
  ASSERT_TRUE(textures->bc_supported());
  uint32_t index = 0;
  for (const Case& c : kCases)
    Check(c, 64, 32, index++);
}

TEST_F(TextureLoadTest, BlockFormatsNotAMultipleOfTheBlockAreDecompressed) {
  // Starting at 0 again reuses addresses of other tests, which cannot clash because each test gets
  // a new fixture with its own guest memory.
  uint32_t index = 0;
  for (const Case& c : kDecompressedCases)
    Check(c, 30, 30, index++);
}

class NoBcTextureLoadTest : public TextureLoadTest {
 protected:
  bool WantBc() const override { return false; }
};

// At 64 x 32 the size is a multiple of the block, so here it is the disabled feature, not the
// size, that calls for decompression.
TEST_F(NoBcTextureLoadTest, WithoutBcEveryBlockFormatIsDecompressed) {
  EXPECT_FALSE(textures->bc_supported());
  uint32_t index = 0;
  for (const Case& c : kDecompressedCases)
    Check(c, 64, 32, index++);
}

// Hand-worked blocks (words after the byte-order step).
TEST_F(TextureLoadTest, DecodedBlocksHoldTheWorkedValues) {
  struct BlockCase {
    const char* what;
    uint32_t format;
    // Words not listed are zero. Formats with 8-byte blocks use only the first two.
    uint32_t words[4];
    uint32_t texel;  // texel index in the block (row-major)
    // The texel's host bytes read as a little-endian number, so red is the lowest byte.
    uint32_t expected;
  };
  const BlockCase cases[] = {
      // Red endpoints 255 (0xF800) and 0, code 2 of texel 0: (2 * 255 + 0) / 3 = 170.
      {"dxt1 code 2, four colours", 18, {0x0000F800, 0x00000002}, 0, 0xFF0000AA},
      // Endpoint 0 not above endpoint 1: code 3 is four zero bytes ...
      {"dxt1 code 3, three colours", 18, {0xF8000000, 0x000000C0}, 3, 0x00000000},
      // ... and code 2 the rounded-down mean: red (0 + 255) / 2 = 127.
      {"dxt1 code 2, three colours", 18, {0xF8000000, 0x00000020}, 2, 0xFF00007F},
      // Values 0 and 255: code 2 -> 51, code 6 -> 0, code 7 -> 255.
      {"dxt5a code 2", 59, {0xFF00 | (2u << 16), 0}, 0, 51},
      {"dxt5a code 6", 59, {0xFF00 | (6u << 16), 0}, 0, 0},
      {"dxt5a code 7", 59, {0xFF00 | (7u << 16), 0}, 0, 255},
      // Values 255 and 0: code 2 -> (6 * 255) / 7 = 218, code 7 -> 255 / 7 = 36.
      {"dxt5a falling code 2", 59, {0x00FF | (2u << 16), 0}, 0, 218},
      {"dxt5a falling code 7", 59, {0x00FF | (7u << 16), 0}, 0, 36},
      // Texel 5 straddles the two words: bits 31-33 = 1, 0, 1 give code 5,
      // (1 * 0 + 4 * 255) / 5 = 204.
      {"dxt5a texel across the words", 59, {0xFF00 | (1u << 31), 2}, 5, 204},
      // CTX1 endpoints (x0, y0) = (0x30, 0x60), (x1, y1) = (0x90, 0xF0); code 2:
      // x (0x60 + 0x90) / 3 = 80, y (0xC0 + 0xF0) / 3 = 144.
      {"ctx1 code 2", 60, {0x90F03060, 0x2}, 0, 80 | 144 << 8},
      // DXT3A: row 1 in bits 16-31 of the first word, texel 4 * 1 + 2 -> 0xB * 17.
      {"dxt3a", 58, {0x0B000000, 0}, 6, 0xB * 17},
  };
  uint32_t index = 0;
  for (const BlockCase& bc : cases) {
    SCOPED_TRACE(bc.what);
    Fetch f;
    f.format = bc.format;
    f.width = 30;  // not a multiple of 4: decompressed
    f.height = 30;
    f.address = 0x02000000 + index++ * 0x10000;
    // Every block of the texture is the same. The function returns 16 bytes, of which WriteLevel
    // copies only the format's block size.
    WriteLevel(f, f.address, 0, 0, [&](uint32_t, uint32_t) {
      std::vector<uint8_t> b(16);
      std::memcpy(b.data(), bc.words, 16);
      return b;
    });
    auto* texture = Load(f);
    ASSERT_NE(texture, nullptr);
    std::vector<uint8_t> got = Ctx().ReadTexture(*texture->texture, 0, 0);
    const uint32_t bytes = bc.format == 18 ? 4 : bc.format == 60 ? 2 : 1;
    uint32_t value = 0;
    // Turns the index in the block into a position in the 30-texel rows: texel 6 is row 1, column
    // 2, so texel 32 of the image. `value` starts at zero because one- and two-byte formats fill
    // only its low bytes.
    std::memcpy(&value, &got[((bc.texel / 4) * 30 + bc.texel % 4) * bytes], bytes);
    EXPECT_EQ(value, bc.expected);
  }
}

// Compressed textures kept compressed sample to the colours of their blocks.
TEST_F(TextureLoadTest, CompressedTexturesSampleToTheirColours) {
  ASSERT_TRUE(textures->bc_supported());
  cindral::Blitter blitter;
  ASSERT_TRUE(blitter.Initialize(*device));
  gfx::TextureDesc target_desc;
  target_desc.name = "test target";
  target_desc.width = 16;
  target_desc.height = 16;
  target_desc.format = gfx::TextureFormat::RGBA8_UNORM;
  target_desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
  auto target = device->CreateTexture(target_desc);
  ASSERT_TRUE(target);
  // Interpolants chosen to be whole numbers: white and black colour
  // endpoints, channel values 252 (7 * 36) and 0.
  const uint32_t white_black = 0x0000FFFF, codes = 0xE4E4E4E4;  // 0 1 2 3 per row
  // The first endpoint is the larger, so codes 2 to 7 step by sevenths: code 2 is 6 * 252 / 7 =
  // 216.
  const uint32_t single = 0xFC | 0x00 << 8;
  uint32_t single_codes[2] = {};
  for (uint32_t i = 0; i < 16; ++i) {
    // Texel i gets code i & 7, placed from bit 16 on. Texel 5 starts at bit 31 and runs into the
    // second word, which is why the bits are built in 64. The low 16 bits stay clear for the
    // endpoints.
    const uint64_t bits = uint64_t{i & 7} << (16 + 3 * i);
    single_codes[0] |= static_cast<uint32_t>(bits);
    single_codes[1] |= static_cast<uint32_t>(bits >> 32);
  }
  struct SampleCase {
    const char* what;
    uint32_t format;
    // The length sets the block's size, so it must match the format: two words for 8-byte blocks,
    // four for 16-byte ones.
    std::vector<uint32_t> words;
    Kind kind;
  };
  const SampleCase cases[] = {
      {"BC1", 18, {white_black, codes}, Kind::kDxt1},
      {"BC1 three colours", 18, {0xFFFF0000, 0xD4D4D4D4}, Kind::kDxt1},  // codes 0 1 1 3
      {"BC2", 19, {0x76543210, 0xFEDCBA98, white_black, codes}, Kind::kDxt3},
      {"BC3", 20, {single | single_codes[0], single_codes[1], white_black, codes}, Kind::kDxt5},
      {"BC4", 59, {single | single_codes[0], single_codes[1]}, Kind::kDxt5a},
      {"BC5",
       49,
       {single | single_codes[0], single_codes[1], 0x00FC | single_codes[0], single_codes[1]},
       Kind::kDxn},
  };
  uint32_t index = 0;
  for (const SampleCase& sc : cases) {
    SCOPED_TRACE(sc.what);
    Fetch f;
    f.format = sc.format;
    f.width = 16;
    f.height = 16;
    f.endian = 1;
    f.address = 0x03000000 + index++ * 0x10000;
    auto block = [&](uint32_t, uint32_t) {
      std::vector<uint8_t> b(sc.words.size() * 4);
      std::memcpy(b.data(), sc.words.data(), b.size());
      return b;
    };
    // Swap mode 1 matches the endian field set above; the two must change together.
    WriteLevel(f, f.address, 1, 0, block);
    auto* texture = Load(f);
    ASSERT_NE(texture, nullptr);
    ASSERT_TRUE(duv::graphics::FormatInfo::Get(sc.format).block_width == 4);
    gfx::TextureViewDesc view_desc;
    view_desc.two_dimensional = true;
    view_desc.slice_count = 1;
    auto view = texture->texture->CreateView(view_desc);
    ASSERT_TRUE(view);
    // Source and target rectangles are both 16 x 16, so each target pixel corresponds to one
    // texel.
    blitter.Blit(Ctx(), view.get(), cindral::BlitKind::kColor, {0, 0, 16, 16},
                 target->GetDefaultView(gfx::ViewType::RenderTarget), {0, 0, 16, 16},
                 cindral::BlitParams{});
    std::vector<uint8_t> got = Ctx().ReadTexture(*target, 0, 0);
    const uint32_t bytes = sc.kind == Kind::kDxt5a ? 1 : sc.kind == Kind::kDxn ? 2 : 4;
    // A nonzero texel size makes Expected decode the blocks instead of returning them as they are.
    Case c{sc.what, sc.format, sc.kind, kAll, bytes};
    std::vector<uint8_t> want = Expected(c, 16, 16, block);
    // Sampled single channels come back as red (and green). The sampler's
    // interpolated single-channel values may round up by one where the
    // decoders round down.
    const int tolerance = sc.kind == Kind::kDxt1 || sc.kind == Kind::kDxt3 ? 0 : 1;
    for (uint32_t i = 0; i < 16 * 16; ++i) {
      for (uint32_t k = 0; k < bytes; ++k) {
        // The target always has four bytes per texel, while the expected image has only `bytes`,
        // so the two are indexed with different strides.
        const int g = got[i * 4 + k], w = want[i * bytes + k];
        // The tolerance covers alpha and the one- and two-channel formats; red, green and blue of
        // the colour formats must match exactly.
        EXPECT_LE(std::abs(g - w), k == 3 || bytes < 4 ? tolerance : 0)
            << "texel " << i << " channel " << k << ": " << g << " for " << w;
      }
    }
    // Waits for the blit before `view` is released at the end of this pass.
    device->IdleGPU();
  }
}

}  // namespace
}  // namespace texture_test
