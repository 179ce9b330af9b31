// The pack of pictures rasterised ahead of time: its layout, the search for
// a request, and the drawing of a request the pack does not hold from one it
// does.

#include "launcher/icons/picture_pack.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/hash.h"
#include "platform/inflate.h"

namespace launcher {

namespace {

// Writes and reads a binary pack made of a header, fixed-size index records and then the
// compressed pixels back to back. ReadPicturePack checks the records and returns pictures whose
// data points into the caller's bytes, so those bytes must outlive them. A request is looked up by
// document hash, size, scale and offset with FindPackedPicture, and UnpackPicture inflates the
// hit. On a miss, NearestPackedPicture picks another rendering of the same document, which is
// unpacked and then fitted to the request by ResamplePicture.
constexpr char kMagic[4] = {'C', 'V', 'P', 'K'};

// Field offsets inside one index record.
enum RecordField : size_t {
  // The kind takes one byte at 40, and bytes 41 to 43 are padding. The 64-bit fields at 44 and 52
  // are not on multiples of 8, so they must be copied out rather than read through a cast pointer.
  kDocumentHash = 0,
  kDocumentLength = 8,
  kWidth = 12,
  kHeight = 16,
  kScale = 20,
  kOffsetX = 24,
  kOffsetY = 28,
  kDocumentWidth = 32,
  kDocumentHeight = 36,
  kKind = 40,
  kPixelsHash = 44,
  kDataOffset = 52,
  kDataSize = 60,
};
// The last field is four bytes wide and must end the record: 60 + 4 = 64. A field added without
// resizing the record fails here.
static_assert(kDataSize + 4 == kPackRecordSize);

// Does no bounds check; the buffer must already reach at + sizeof value. Callers name T
// explicitly, so the stored width does not depend on the type of the argument.
template <class T>
void Put(std::vector<uint8_t>& out, size_t at, T value) {
  // Values are stored as raw native bytes, so the pack is little-endian only because the machine
  // is.
  static_assert(std::endian::native == std::endian::little);
  std::memcpy(out.data() + at, &value, sizeof value);
}

// Reads past the end if the range is not checked first, which ReadPicturePack does through the
// header size and the record count.
template <class T>
T Get(std::span<const uint8_t> in, size_t at) {
  T value;
  std::memcpy(&value, in.data() + at, sizeof value);
  return value;
}

// Floats are compared exactly, so a scale of 1.5001 does not match a stored 1.5 and the request
// falls to the nearest picture.
bool SamePlacement(const PackedPicture& p, int width, int height, float scale, float offset_x,
                   float offset_y) {
  return p.width == width && p.height == height && p.scale == scale && p.offset_x == offset_x &&
         p.offset_y == offset_y;
}

// Records hold no document text, so hash and length together stand for it.
bool SameDocument(const PackedPicture& p, uint64_t hash, std::string_view document) {
  return p.document_hash == hash && p.document_length == document.size();
}

size_t PixelCount(const PackedPicture& p) {
  return static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
}

// Premultiplied RGBA of a source pixel, transparent outside the picture.
struct Premultiplied {
  // Colours are scaled by alpha while alpha itself stays in 0 to 255. Averaging in this form keeps
  // the hidden colour of transparent pixels from tinting visible edges.
  float r = 0, g = 0, b = 0, a = 0;
};
Premultiplied PixelAt(const RgbaImage& image, int x, int y) {
  // The sizes are cast to int because comparing a negative x with an unsigned width would turn it
  // into a huge number.
  if (x < 0 || y < 0 || x >= static_cast<int>(image.width) || y >= static_cast<int>(image.height))
    return {};
  const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
  const float a = p[3] / 255.0f;
  // A red of 200 at alpha 51 gives a = 0.2 and is stored as 40, with alpha 51.
  return {p[0] * a, p[1] * a, p[2] * a, static_cast<float>(p[3])};
}

// Whole coordinates fall on pixel centres. Using floor rather than a plain cast matters left of
// the picture: -0.25 gives x0 = -1 and tx = 0.75, where truncation would give 0.
Premultiplied Bilinear(const RgbaImage& image, float x, float y) {
  const float fx = std::floor(x);
  const float fy = std::floor(y);
  const int x0 = static_cast<int>(fx);
  const int y0 = static_cast<int>(fy);
  const float tx = x - fx;
  const float ty = y - fy;
  const Premultiplied p[4] = {PixelAt(image, x0, y0), PixelAt(image, x0 + 1, y0),
                              PixelAt(image, x0, y0 + 1), PixelAt(image, x0 + 1, y0 + 1)};
  // The weights add up to 1. For tx = 0.25 and ty = 0.5 they are 0.375, 0.125, 0.375 and 0.125.
  const float w[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
  Premultiplied out;
  for (int i = 0; i < 4; ++i) {
    out.r += p[i].r * w[i];
    out.g += p[i].g * w[i];
    out.b += p[i].b * w[i];
    out.a += p[i].a * w[i];
  }
  return out;
}

uint8_t ToByte(float value) {
  return static_cast<uint8_t>(std::clamp(std::floor(value + 0.5f), 0.0f, 255.0f));
}

}  // namespace

uint64_t DocumentHash(std::string_view document) {
  return platform::Xxh3(document.data(), document.size());
}

// Covers the pixel bytes but not the dimensions, so a 2 x 8 and a 4 x 4 picture with equal bytes
// hash alike.
uint64_t PixelsHash(const RgbaImage& image) {
  return platform::Xxh3(image.pixels.data(), image.pixels.size());
}

std::vector<uint8_t> SerializePicturePack(std::span<const PictureToPack> pictures) {
  // Payloads start right after the index. With two pictures of 100 and 50 bytes, they begin 128
  // and 228 bytes past the header.
  size_t data_at = kPackHeaderSize + pictures.size() * kPackRecordSize;
  size_t total = data_at;
  for (const PictureToPack& p : pictures)
    total += p.data.size();
  // The vector starts zeroed, which gives the padding in each record a fixed value.
  std::vector<uint8_t> out(total);
  std::memcpy(out.data(), kMagic, 4);
  Put<uint32_t>(out, 4, kPackVersion);
  Put<uint32_t>(out, 8, static_cast<uint32_t>(pictures.size()));
  size_t at = kPackHeaderSize;
  for (const PictureToPack& entry : pictures) {
    const PackedPicture& p = entry.picture;
    Put<uint64_t>(out, at + kDocumentHash, p.document_hash);
    Put<uint32_t>(out, at + kDocumentLength, p.document_length);
    Put<int32_t>(out, at + kWidth, p.width);
    Put<int32_t>(out, at + kHeight, p.height);
    Put<float>(out, at + kScale, p.scale);
    Put<float>(out, at + kOffsetX, p.offset_x);
    Put<float>(out, at + kOffsetY, p.offset_y);
    Put<float>(out, at + kDocumentWidth, p.document_width);
    Put<float>(out, at + kDocumentHeight, p.document_height);
    Put<uint8_t>(out, at + kKind, static_cast<uint8_t>(p.kind));
    Put<uint64_t>(out, at + kPixelsHash, p.pixels_hash);
    // Counted from the start of the pack, not from the first payload, and written before data_at
    // moves on to the next one.
    Put<uint64_t>(out, at + kDataOffset, data_at);
    Put<uint32_t>(out, at + kDataSize, static_cast<uint32_t>(entry.data.size()));
    // An empty buffer may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!entry.data.empty())
      std::memcpy(out.data() + data_at, entry.data.data(), entry.data.size());
    data_at += entry.data.size();
    at += kPackRecordSize;
  }
  return out;
}

// One bad record rejects the whole pack. A pack with no pictures is valid and gives an empty
// vector, not nullopt.
std::optional<std::vector<PackedPicture>> ReadPicturePack(std::span<const uint8_t> bytes) {
  if (bytes.size() < kPackHeaderSize || std::memcmp(bytes.data(), kMagic, 4) != 0 ||
      Get<uint32_t>(bytes, 4) != kPackVersion) {
    return std::nullopt;
  }
  const uint64_t count = Get<uint32_t>(bytes, 8);
  // Dividing avoids an overflowing product and also bounds the reserve below. With 130 bytes after
  // the header, 130 / 64 = 2, so a count of 3 is refused.
  if (count > (bytes.size() - kPackHeaderSize) / kPackRecordSize) return std::nullopt;
  std::vector<PackedPicture> pictures;
  pictures.reserve(count);
  for (size_t i = 0, at = kPackHeaderSize; i < count; ++i, at += kPackRecordSize) {
    PackedPicture p;
    p.document_hash = Get<uint64_t>(bytes, at + kDocumentHash);
    p.document_length = Get<uint32_t>(bytes, at + kDocumentLength);
    p.width = Get<int32_t>(bytes, at + kWidth);
    p.height = Get<int32_t>(bytes, at + kHeight);
    p.scale = Get<float>(bytes, at + kScale);
    p.offset_x = Get<float>(bytes, at + kOffsetX);
    p.offset_y = Get<float>(bytes, at + kOffsetY);
    p.document_width = Get<float>(bytes, at + kDocumentWidth);
    p.document_height = Get<float>(bytes, at + kDocumentHeight);
    const uint8_t kind = Get<uint8_t>(bytes, at + kKind);
    p.pixels_hash = Get<uint64_t>(bytes, at + kPixelsHash);
    const uint64_t offset = Get<uint64_t>(bytes, at + kDataOffset);
    const uint32_t size = Get<uint32_t>(bytes, at + kDataSize);
    // Writing !(scale > 0) also refuses NaN. The offset is tested before it is subtracted, so the
    // remaining size cannot wrap, and no sum of offset and size is formed that could overflow.
    if (kind > static_cast<uint8_t>(PackedKind::kWhiteAlpha) || p.width <= 0 || p.height <= 0 ||
        p.width > 16384 || p.height > 16384 || !(p.scale > 0) || offset > bytes.size() ||
        size > bytes.size() - offset) {
      return std::nullopt;
    }
    p.kind = static_cast<PackedKind>(kind);
    p.data = bytes.subspan(offset, size);
    pictures.push_back(p);
  }
  return pictures;
}

const PackedPicture* FindPackedPicture(std::span<const PackedPicture> pack,
                                       std::string_view document, int width, int height,
                                       float scale, float offset_x, float offset_y) {
  const uint64_t hash = DocumentHash(document);
  for (const PackedPicture& p : pack) {
    if (SameDocument(p, hash, document) &&
        SamePlacement(p, width, height, scale, offset_x, offset_y)) {
      return &p;
    }
  }
  return nullptr;
}

// Prefers an equal scale, then the smallest larger one, since shrinking keeps more detail than
// enlarging, then the largest there is. With scales 1, 1.5 and 3, a request for 1.25 gets 1.5 and
// one for 4 gets 3. Returns null if the pack lacks the document.
const PackedPicture* NearestPackedPicture(std::span<const PackedPicture> pack,
                                          std::string_view document, float scale) {
  const uint64_t hash = DocumentHash(document);
  const PackedPicture* same = nullptr;
  const PackedPicture* above = nullptr;
  const PackedPicture* largest = nullptr;
  for (const PackedPicture& p : pack) {
    if (!SameDocument(p, hash, document)) continue;
    // Of the same scale, the one that covers the most of the document.
    if (p.scale == scale && (same == nullptr || PixelCount(p) > PixelCount(*same))) same = &p;
    if (p.scale > scale && (above == nullptr || p.scale < above->scale)) above = &p;
    if (largest == nullptr || p.scale > largest->scale) largest = &p;
  }
  if (same != nullptr) return same;
  return above != nullptr ? above : largest;
}

std::optional<RgbaImage> UnpackPicture(const PackedPicture& picture) {
  const size_t pixels = PixelCount(picture);
  const bool alpha_only = picture.kind == PackedKind::kWhiteAlpha;
  std::vector<uint8_t> raw(alpha_only ? pixels : pixels * 4);
  const std::optional<size_t> made = platform::InflateRaw(picture.data, raw);
  // The size is known from the dimensions, so a stream that yields fewer bytes is refused instead
  // of leaving zeroed pixels at the end.
  if (!made || *made != raw.size()) return std::nullopt;
  RgbaImage image;
  image.width = static_cast<uint32_t>(picture.width);
  image.height = static_cast<uint32_t>(picture.height);
  if (!alpha_only) {
    image.pixels = std::move(raw);
    return image;
  }
  image.pixels.resize(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t a = raw[i];
    // Alpha 128 becomes 255, 255, 255, 128, while alpha 0 becomes four zero bytes.
    const uint8_t white = a != 0 ? 255 : 0;
    uint8_t* out = &image.pixels[i * 4];
    out[0] = out[1] = out[2] = white;
    out[3] = a;
  }
  return image;
}

// Walks the target pixels and maps each back into the source, so no target pixel is skipped. The
// placed argument must be the record that source was unpacked from, and scale must not be zero.
RgbaImage ResamplePicture(const RgbaImage& source, const PackedPicture& placed, int width,
                          int height, float scale, float offset_x, float offset_y) {
  RgbaImage out;
  out.width = static_cast<uint32_t>(width);
  out.height = static_cast<uint32_t>(height);
  out.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
  // Source pixels per target pixel: that many samples a side, up to 8.
  const float ratio = placed.scale / scale;
  // A ratio of 1.5 takes 2 x 2 samples, and 0.5 takes one. The small subtraction keeps a ratio of
  // 1.00005, off by rounding, from being raised to 2.
  const int samples = std::clamp(static_cast<int>(std::ceil(ratio - 1e-4f)), 1, 8);
  const float step = 1.0f / static_cast<float>(samples);
  // A target position to source pixel coordinates (centres at .5).
  auto source_x = [&](float x) { return (x - offset_x) * ratio + placed.offset_x - 0.5f; };
  // With offset_y 10, ratio 2 and placed.offset_y 4, the target centre 10.5 maps to 0.5 * 2 + 4 -
  // 0.5 = 4.5, midway between the two source rows it covers.
  auto source_y = [&](float y) { return (y - offset_y) * ratio + placed.offset_y - 0.5f; };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* d = &out.pixels[(static_cast<size_t>(y) * width + x) * 4];
      if (samples == 1) {
        const float sx = source_x(x + 0.5f);
        const float sy = source_y(y + 0.5f);
        const float rx = std::round(sx);
        const float ry = std::round(sy);
        // When the position lands on a source pixel centre, the four bytes are copied unchanged,
        // which avoids rounding from premultiplying and back. At equal scales with a whole-pixel
        // shift, this handles the entire picture.
        if (std::abs(sx - rx) < 1e-3f && std::abs(sy - ry) < 1e-3f) {
          const int ix = static_cast<int>(rx);
          const int iy = static_cast<int>(ry);
          if (ix >= 0 && iy >= 0 && ix < static_cast<int>(source.width) &&
              iy < static_cast<int>(source.height)) {
            std::memcpy(d, &source.pixels[(static_cast<size_t>(iy) * source.width + ix) * 4], 4);
          }
          continue;
        }
      }
      Premultiplied sum;
      for (int j = 0; j < samples; ++j) {
        for (int i = 0; i < samples; ++i) {
          // Samples sit at the centres of equal sub-cells: two a side fall at 0.25 and 0.75 of the
          // target pixel.
          const Premultiplied p =
              Bilinear(source, source_x(x + (i + 0.5f) * step), source_y(y + (j + 0.5f) * step));
          sum.r += p.r;
          sum.g += p.g;
          sum.b += p.b;
          sum.a += p.a;
        }
      }
      const float n = static_cast<float>(samples * samples);
      const float a = sum.a / n;
      // Such an alpha would round to 0, and a zero would break the division below. The pixel keeps
      // the zeros it was assigned.
      if (a < 0.5f) continue;
      // Undoes the scaling by alpha: an average red of 40 at alpha 51 is multiplied by 5 and gives
      // 200 again.
      const float unpremultiply = 255.0f / a;
      d[0] = ToByte(sum.r / n * unpremultiply);
      d[1] = ToByte(sum.g / n * unpremultiply);
      d[2] = ToByte(sum.b / n * unpremultiply);
      d[3] = ToByte(a);
    }
  }
  return out;
}

}  // namespace launcher
