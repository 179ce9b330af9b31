// The table of embedded resources that the build generates.
#pragma once

#include <cstdint>

namespace launcher {

struct ResourceEntry {
  int id;
  const uint8_t* begin;
  const uint8_t* end;
};

extern const ResourceEntry kEmbeddedResources[];
extern const int kEmbeddedResourceCount;

}  // namespace launcher
