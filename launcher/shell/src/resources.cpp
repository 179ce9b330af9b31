/*
 * Looks up an embedded resource by scanning the build's table from the start; an unknown id gives
 * an empty span.
 */
#include "launcher/shell/resources.h"

#include "resource_table.h"

namespace launcher {

std::span<const uint8_t> ResourceBytes(int id) {
  for (int i = 0; i < kEmbeddedResourceCount; ++i) {
    const ResourceEntry& entry = kEmbeddedResources[i];
    if (entry.id == id) return {entry.begin, entry.end};
  }
  return {};
}

}  // namespace launcher
