/* The implementations of the header-only libraries the Linux build links
 * from Debian's shared libraries (libxxhash, libstb). */
#define XXH_IMPLEMENTATION
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

/* Debian ships xxHash's dispatching variant as a library only.  Here the
 * dispatched call is the plain one, which gives the same value. */
#define XXH_DISPATCH_DISABLE_REPLACE
#include <xxh_x86dispatch.h>
XXH64_hash_t XXH3_64bits_dispatch(const void* input, size_t len) {
  return XXH3_64bits(input, len);
}
