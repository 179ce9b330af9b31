// Synthetic Xbox 360 disc images for tests: the console's disc file system
// (volume descriptor, directory tables as binary trees, file data) at a
// chosen partition offset, and a minimal executable header with a chosen
// title identifier.  The layout the writer chose is reported so that a test
// can damage one field of an otherwise valid image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::fixtures {

// One entry of the disc.  A directory's children form its table; their
// order is the table's in-order sequence (the tree is balanced over it, so
// children [a, b, c] give root b with subtrees a and c).
struct DiscNode {
  std::string name;  // stored as is: Latin-1 bytes, no checks
  bool directory = false;
  std::vector<DiscNode> children;
  std::string data;              // a file's bytes, or
  uint64_t generated_bytes = 0;  // that many pattern bytes (see PatternBytes), when data is empty
  int data_rank = 0;             // files of lower rank lie at lower offsets; ties keep tree order
};

DiscNode File(std::string name, std::string data, int data_rank = 0);
DiscNode GeneratedFile(std::string name, uint64_t bytes, int data_rank = 0);
DiscNode Directory(std::string name, std::vector<DiscNode> children);

struct DiscOptions {
  uint64_t partition_offset = 0;
  uint64_t extra_bytes_at_end = 0;  // zero bytes after the last data
};

// Where an entry went; positions are absolute byte offsets in the image.
struct PlacedEntry {
  uint64_t entry_position = 0;  // its directory entry (left, right, sector, size, ...)
  uint64_t data_position = 0;   // its file data or its own table
  uint32_t sector = 0;
  uint32_t size = 0;
};

struct DiscLayout {
  uint64_t image_size = 0;
  uint64_t descriptor_position = 0;
  uint64_t root_table_position = 0;
  uint32_t root_table_size = 0;
  std::map<std::string, PlacedEntry> entries;  // by path: raw names joined with "/"
};

// Writes an image whose root holds `root` (the files and directories of the
// root table).  Unused space is left sparse.  False when the file cannot be
// written.
bool WriteDiscImage(const std::filesystem::path& path, const std::vector<DiscNode>& root,
                    const DiscOptions& options = {}, DiscLayout* layout = nullptr);

// The bytes a GeneratedFile holds: a pattern of the data's position in the
// image, so a file read from the wrong place shows.
std::string PatternBytes(uint64_t image_position, uint64_t size);
void FillPattern(uint64_t image_position, uint8_t* out, size_t size);

// A minimal XEX2 executable: one optional header, the execution information,
// with `title_id`; `tail` is appended (to vary the checksum).
std::string MakeXex(uint32_t title_id, std::string_view tail = {});

// Overwrites bytes of an existing file in place.
void PatchBytes(const std::filesystem::path& path, uint64_t position, std::string_view bytes);
void PatchLE16(const std::filesystem::path& path, uint64_t position, uint16_t value);
void PatchLE32(const std::filesystem::path& path, uint64_t position, uint32_t value);

}  // namespace launcher::fixtures
