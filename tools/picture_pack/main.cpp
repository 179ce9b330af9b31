// picture_pack OUTPUT: rasterises every picture the pack holds ahead of time
// (launcher::BuiltInPictureRequests, the profiles' avatars and the pages' own
// line pictures) with the launcher's rasteriser and writes the pack.  Exits 1, leaving no output,
// when a picture cannot be rasterised or the file cannot be written.

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "launcher/dlc/page/dlc_pictures.h"
#include "launcher/icons/picture_pack.h"
#include "launcher/profiles/avatars.h"
#include "launcher/profiles/page/profile_pictures.h"
#include "launcher/settings/settings_pictures.h"
#include "launcher/shell/icons.h"

namespace {

using launcher::PackedKind;
using launcher::PictureRequest;
using launcher::PictureToPack;
using launcher::RgbaImage;

// Tells whether alpha alone can restore the image exactly: colour must be 255 wherever alpha is
// nonzero and 0 where it is zero. (255, 255, 255, 128) and (0, 0, 0, 0) pass; (255, 255, 255, 0)
// fails, since its colour would be lost. Expects four bytes per pixel.
bool IsWhiteDrawing(const RgbaImage& image) {
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    const uint8_t* p = &image.pixels[i];
    const uint8_t expected = p[3] != 0 ? 255 : 0;
    if (p[0] != expected || p[1] != expected || p[2] != expected) return false;
  }
  return true;
}

// Compresses in a single call and gives nothing if zlib fails to start or to finish.
std::optional<std::vector<uint8_t>> Deflate(const std::vector<uint8_t>& raw) {
  z_stream stream{};
  // Negative window bits mean raw deflate with a 32 KiB window and no zlib header or checksum, so
  // a reader must inflate with negative window bits too.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  // deflateBound needs the initialised stream; its upper limit gives the one Z_FINISH call room to
  // complete. The buffer is then cut to the bytes produced.
  std::vector<uint8_t> out(deflateBound(&stream, raw.size()));
  stream.next_in = const_cast<Bytef*>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

// The pages' pictures drawn whole (DrawSvgDocument): the built-in avatars
// and the photo placeholder, at every side from 16 to 160 pixels.
std::vector<PictureRequest> AvatarRequests() {
  // The placeholder joins the avatars here so that both get the same 145 sizes.
  std::vector<std::string_view> bodies;
  for (const launcher::BuiltInAvatar& avatar : launcher::kBuiltInAvatars)
    bodies.push_back(avatar.body);
  bodies.push_back(launcher::kPhotoPlaceholder);
  std::vector<PictureRequest> out;
  for (std::string_view body : bodies) {
    // The document is the same for every size; only the side and the scale change. A side equal to
    // kAvatarViewBox gives scale 1.
    const std::string document = launcher::SvgDocument(body, launcher::kAvatarViewBox);
    for (int n = 16; n <= 160; ++n)
      out.push_back({document, n, n, static_cast<float>(n) / launcher::kAvatarViewBox, 0, 0});
  }
  return out;
}

// The pages' own line pictures (DrawSvgIcon) at every size the UI scale
// gives them.  Other games' icons come from the shared store as the player's
// games record them, and cannot be known here.
std::vector<PictureRequest> PageLineRequests() {
  // A picture gets its requests only by being in this list, so a new line picture has to be added
  // here.
  constexpr launcher::LinePicture kPictures[] = {
      launcher::kStarPicture,
      launcher::kPinnedStarPicture,
      launcher::kThisGameTilePicture,
      launcher::kDlcNotePicture,
      launcher::kGameSettingsPicture,
      launcher::kVideoSettingsPicture,
      launcher::kGraphicsSettingsPicture,
  };
  std::vector<PictureRequest> out;
  for (const launcher::LinePicture& picture : kPictures) {
    for (PictureRequest& request : launcher::LinePictureRequests(picture))
      out.push_back(std::move(request));
  }
  return out;
}

// One request rasterised and compressed; nothing when it cannot be drawn.
std::optional<PictureToPack> Pack(const PictureRequest& request) {
  // The document's own size is stored beside the raster size, so both this and the drawing must
  // succeed. Pack runs on several threads at once and writes only to its own locals.
  const std::optional<ImVec2> size = launcher::SvgDocumentSize(request.document);
  const std::optional<RgbaImage> image =
      launcher::RasterizeSvgPixels(request.document, request.width, request.height, request.scale,
                                   request.offset_x, request.offset_y);
  if (!size || !image) return std::nullopt;
  PictureToPack out;
  launcher::PackedPicture& p = out.picture;
  p.document_hash = launcher::DocumentHash(request.document);
  p.document_length = static_cast<uint32_t>(request.document.size());
  p.width = request.width;
  p.height = request.height;
  p.scale = request.scale;
  p.offset_x = request.offset_x;
  p.offset_y = request.offset_y;
  p.document_width = size->x;
  p.document_height = size->y;
  // The hash covers the full RGBA pixels, before any reduction to alpha, so it means the same for
  // both kinds.
  p.pixels_hash = launcher::PixelsHash(*image);
  p.kind = IsWhiteDrawing(*image) ? PackedKind::kWhiteAlpha : PackedKind::kRgba;
  std::vector<uint8_t> raw;
  // Keeps every fourth byte, starting at the first alpha: a 32 x 32 white drawing shrinks from
  // 4,096 bytes to 1,024 before compression.
  if (p.kind == PackedKind::kWhiteAlpha) {
    raw.reserve(image->pixels.size() / 4);
    for (size_t i = 3; i < image->pixels.size(); i += 4)
      raw.push_back(image->pixels[i]);
  } else {
    raw = image->pixels;
  }
  std::optional<std::vector<uint8_t>> data = Deflate(raw);
  if (!data) return std::nullopt;
  out.data = std::move(*data);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: picture_pack OUTPUT\n");
    return 2;
  }
  // The order in which the three lists are joined is the order of the pictures handed to the
  // serialiser, whichever thread finishes first.
  std::vector<PictureRequest> requests = launcher::BuiltInPictureRequests();
  for (PictureRequest& avatar : AvatarRequests())
    requests.push_back(std::move(avatar));
  for (PictureRequest& line : PageLineRequests())
    requests.push_back(std::move(line));
  // One slot per request, allocated before the workers start and not resized while they run. Each
  // worker writes only the slots it claimed, so no lock is needed.
  std::vector<std::optional<PictureToPack>> packed(requests.size());
  std::atomic<size_t> next{0};
#if defined(__SANITIZE_THREAD__)
  const unsigned threads = 1;  // the SVG library is not built for the thread checker
#else
  // hardware_concurrency may return 0 when the count is unknown, which becomes 1 thread; 32
  // becomes 8.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
#endif
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      // next++ hands each index to one worker, so a slow picture does not hold up the others. A
      // worker stops at its first index past the end, which leaves the counter above the request
      // count.
      for (size_t i = next++; i < requests.size(); i = next++)
        packed[i] = Pack(requests[i]);
    });
  }
  // Joining comes before any slot is read, so all results are complete and visible to this thread.
  for (std::thread& worker : workers)
    worker.join();

  std::vector<PictureToPack> pictures;
  pictures.reserve(packed.size());
  for (size_t i = 0; i < packed.size(); ++i) {
    // Checked in request order, so the picture named is the first failed one in the list, not the
    // first to fail in time. No output has been opened yet.
    if (!packed[i]) {
      std::fprintf(stderr, "picture_pack: picture %zu (%dx%d) could not be rasterised\n", i,
                   requests[i].width, requests[i].height);
      return 1;
    }
    pictures.push_back(std::move(*packed[i]));
  }
  const std::vector<uint8_t> bytes = launcher::SerializePicturePack(pictures);
  const std::filesystem::path target(argv[1]);
  // Written beside the target and renamed at the end, so a failed write leaves an earlier pack as
  // it was.
  const std::filesystem::path partial = target.string() + ".partial";
  {
    // The block closes the stream before the rename, which Windows can refuse for an open file.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Stream errors persist, so this one test also catches a failed open or write.
    if (!out.flush()) {
      std::fprintf(stderr, "picture_pack: cannot write %s\n", partial.c_str());
      std::filesystem::remove(partial);
      return 1;
    }
  }
  std::error_code error;
  // The error_code form reports failure instead of throwing, so the partial file can be removed
  // below.
  std::filesystem::rename(partial, target, error);
  if (error) {
    std::fprintf(stderr, "picture_pack: cannot write %s: %s\n", target.c_str(),
                 error.message().c_str());
    std::filesystem::remove(partial);
    return 1;
  }
  std::printf("picture_pack: %zu pictures, %zu bytes\n", pictures.size(), bytes.size());
  return 0;
}
