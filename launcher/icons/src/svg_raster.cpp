// SVG text to RGBA pixels through librsvg, drawn into a cairo image surface.

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstring>

#include "launcher/icons/picture_pack.h"
#include "launcher/shell/icons.h"

namespace launcher {

namespace {

// Parses an SVG document with librsvg, finds its size, and renders it under a given scale and
// offset into a cairo surface, whose pixels are then converted to tightly packed RGBA with
// straight alpha. Measuring and rasterising share the same parse and size steps, so both work in
// the same document units. Each call parses afresh and keeps nothing afterwards. A failure at any
// step gives an empty result.
constexpr double kDpi = 96.0;

// Owns one reference to the parsed document and drops it on every return path. Pass it by
// reference: a copy would drop the same reference twice.
struct Handle {
  RsvgHandle* handle = nullptr;
  ~Handle() {
    if (handle != nullptr) g_object_unref(handle);
  }
};

// Parsed in pixel units at 96 dpi; null when the text is not an SVG document.
bool Parse(std::string_view document, Handle& out) {
  GError* error = nullptr;
  out.handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(document.data()),
                                         document.size(), &error);
  if (error != nullptr) g_error_free(error);
  if (out.handle == nullptr) return false;
  // Set before any measuring or drawing, since physical units are converted with it: 1in becomes
  // 96 pixels.
  rsvg_handle_set_dpi(out.handle, kDpi);
  return true;
}

// The declared width and height, else those of the viewBox.
std::optional<ImVec2> DeclaredSize(RsvgHandle* handle) {
  gdouble width = 0;
  gdouble height = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height) && width > 0 &&
      height > 0) {
    return ImVec2(static_cast<float>(width), static_cast<float>(height));
  }
  gboolean has_width = FALSE;
  gboolean has_height = FALSE;
  gboolean has_viewbox = FALSE;
  RsvgLength w{};
  RsvgLength h{};
  RsvgRectangle viewbox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &w, &has_height, &h, &has_viewbox,
                                       &viewbox);
  // Reached by documents that declare only a viewBox; one of '0 0 24 24' gives 24 x 24.
  if (has_viewbox && viewbox.width > 0 && viewbox.height > 0) {
    return ImVec2(static_cast<float>(viewbox.width), static_cast<float>(viewbox.height));
  }
  return std::nullopt;
}

// Divides with rounding, so channel 64 at alpha 128 becomes 128. The alpha must not be 0, and the
// cap holds a channel above its alpha at 255.
uint8_t Unpremultiply(uint32_t channel, uint32_t alpha) {
  return static_cast<uint8_t>(std::min<uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
}

}  // namespace

std::span<const uint8_t> EmbeddedPictureBytes() {
  return {};
}

std::optional<ImVec2> SvgDocumentSize(std::string_view document) {
  Handle parsed;
  if (!Parse(document, parsed)) return std::nullopt;
  return DeclaredSize(parsed.handle);
}

std::optional<RgbaImage> RasterizeSvgPixels(std::string_view document, int width, int height,
                                            float scale, float offset_x, float offset_y) {
  if (width <= 0 || height <= 0) return std::nullopt;
  Handle parsed;
  if (!Parse(document, parsed)) return std::nullopt;
  const std::optional<ImVec2> size = DeclaredSize(parsed.handle);
  if (!size) return std::nullopt;

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // Cairo reports failure through the surface's status, not a null pointer, and the failed surface
  // is still handed to destroy.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  cairo_t* cr = cairo_create(surface);
  // Translating before scaling keeps the offset in output pixels: a point p lands at p * scale +
  // offset. With scale 1.2 and offset -48, document row 40 falls on output row 0.
  cairo_translate(cr, offset_x, offset_y);
  cairo_scale(cr, scale, scale);
  // The viewport is the document's own size, so librsvg adds no scaling of its own and the cairo
  // matrix alone decides the placement.
  const RsvgRectangle viewport{0, 0, size->x, size->y};
  GError* error = nullptr;
  const bool drawn = rsvg_handle_render_document(parsed.handle, cr, &viewport, &error);
  if (error != nullptr) g_error_free(error);
  cairo_destroy(cr);
  if (!drawn) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  // Cairo requires a flush before the surface's memory is read directly.
  cairo_surface_flush(surface);

  // Cairo keeps premultiplied 0xAARRGGBB words; the UI blends straight alpha.
  RgbaImage image;
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  image.pixels.resize(static_cast<size_t>(width) * height * 4);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  uint8_t* out = image.pixels.data();
  for (int y = 0; y < height; ++y) {
    // Rows in the surface are stride bytes apart, which may be more than width * 4, while the
    // output has no padding.
    const uint8_t* row = data + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x, out += 4) {
      uint32_t word;
      // Copied as a native word, so the shifts below pick the right channels whatever the byte
      // order.
      std::memcpy(&word, row + x * 4, 4);
      const uint32_t a = word >> 24;
      // A fully transparent pixel has no colour to recover, and dividing by its alpha would be a
      // division by zero.
      if (a == 0) {
        std::memset(out, 0, 4);
        continue;
      }
      out[0] = Unpremultiply((word >> 16) & 0xff, a);
      out[1] = Unpremultiply((word >> 8) & 0xff, a);
      out[2] = Unpremultiply(word & 0xff, a);
      out[3] = static_cast<uint8_t>(a);
    }
  }
  cairo_surface_destroy(surface);
  return image;
}

}  // namespace launcher
