/*
 * Builds a disc image in two stages, planning every position before writing a byte. PlanTables
 * walks the tree, gives each directory table its sectors and collects the files; WriteDiscImage
 * then orders the files by rank and places their data behind all the tables. The next free sector
 * in Plan carries through both steps. Writing has to wait for this, because a directory entry
 * stores the sector and size of its child. The patch functions work on a finished file, at
 * positions a caller can take from the reported layout.
 */
#include "disc_image_writer/disc_image_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/byte_order.h"
#include "platform/file_handle.h"

namespace launcher::fixtures {
namespace {

namespace fs = std::filesystem;

// Sector numbers in the image count from the partition's start, so a byte position is the
// partition offset plus the sector times this.
constexpr uint64_t kSector = 2048;
// This is sector 32 (65536 / 2048); the descriptor fills exactly that one.
constexpr uint64_t kDescriptorOffset = 0x10000;
constexpr uint32_t kFirstFreeSector = 33;  // right after the descriptor
constexpr char kMagic[] = "MICROSOFT*XBOX*MEDIA";

// Rounds up: 0 bytes need 0 sectors, 1 needs 1, and 2049 need 2.
uint64_t SectorsFor(uint64_t bytes) {
  return (bytes + kSector - 1) / kSector;
}

// Fourteen fixed bytes, then the name, rounded up to a multiple of 4 because the tree links store
// offsets divided by 4. A five-letter name gives 19, so 20 bytes.
size_t EntryBytes(const DiscNode& node) {
  return (14 + node.name.size() + 3) & ~size_t{3};
}

// A directory as laid out: its table's place, and its children's entries.
struct Table {
  const DiscNode* node = nullptr;  // null for the root
  std::string path;                // raw names joined with "/"; empty for the root
  uint32_t sector = 0;
  uint32_t size = 0;
  std::vector<size_t> entry_offsets;  // per child, in the table
  std::vector<int> left, right;       // per child: index of the subtree root, -1 none
};

// Balanced tree over children[lo, hi), placed in preorder so the root is at
// offset 0; entries never straddle a sector, as on a real disc.
int PlaceSubtree(const std::vector<DiscNode>& children, int lo, int hi, Table& table,
                 size_t& cursor) {
  // An empty range has no root; the -1 is later written as link 0.
  if (lo >= hi) return -1;
  // With five children the root is index 2, its left subtree's root 1 and its right one's 4.
  const int mid = (lo + hi) / 2;
  const size_t bytes = EntryBytes(children[mid]);
  // At cursor 2040 a 20-byte entry would end in the next sector, so it moves to 2048.
  if (cursor / kSector != (cursor + bytes - 1) / kSector) cursor = SectorsFor(cursor) * kSector;
  table.entry_offsets[mid] = cursor;
  cursor += bytes;
  table.left[mid] = PlaceSubtree(children, lo, mid, table, cursor);
  table.right[mid] = PlaceSubtree(children, mid + 1, hi, table, cursor);
  return mid;
}

struct Plan {
  std::vector<std::unique_ptr<Table>> tables;
  // Keyed by node address, so the caller's tree must not move or be copied while the plan is in
  // use.
  std::map<const DiscNode*, Table*> table_of;
  struct FileData {
    const DiscNode* node;
    std::string path;
    uint32_t sector = 0;
  };
  std::vector<FileData> files;
  uint32_t next_sector = kFirstFreeSector;
};

// Lays out one table, then recurses, so a directory's table gets its sectors before those of its
// subdirectories. Files are only collected here; their sectors are assigned after the whole walk.
void PlanTables(const std::vector<DiscNode>& children, const DiscNode* node,
                const std::string& path, Plan& plan) {
  auto table = std::make_unique<Table>();
  table->node = node;
  table->path = path;
  table->entry_offsets.assign(children.size(), 0);
  table->left.assign(children.size(), -1);
  table->right.assign(children.size(), -1);
  size_t cursor = 0;
  PlaceSubtree(children, 0, static_cast<int>(children.size()), *table, cursor);
  table->size = static_cast<uint32_t>(SectorsFor(cursor) * kSector);
  // An empty directory takes no space and keeps sector 0 and size 0.
  if (table->size > 0) {
    table->sector = plan.next_sector;
    plan.next_sector += static_cast<uint32_t>(table->size / kSector);
  }
  // The raw pointer stays good when the recursion grows the list, since only the owning pointers
  // move, not the tables.
  Table* raw = table.get();
  plan.tables.push_back(std::move(table));
  if (node != nullptr) plan.table_of[node] = raw;
  for (const DiscNode& child : children) {
    const std::string child_path = path.empty() ? child.name : path + "/" + child.name;
    if (child.directory) {
      PlanTables(child.children, &child, child_path, plan);
    } else {
      plan.files.push_back({&child, child_path});
    }
  }
}

uint64_t FileSize(const DiscNode& node) {
  return node.data.empty() ? node.generated_bytes : node.data.size();
}

bool WriteAt(const platform::File& file, uint64_t position, const void* data, size_t size) {
  return platform::WriteAllAt(file, data, size, position);
}

}  // namespace

DiscNode File(std::string name, std::string data, int data_rank) {
  DiscNode node;
  node.name = std::move(name);
  node.data = std::move(data);
  node.data_rank = data_rank;
  return node;
}

DiscNode GeneratedFile(std::string name, uint64_t bytes, int data_rank) {
  DiscNode node;
  node.name = std::move(name);
  node.generated_bytes = bytes;
  node.data_rank = data_rank;
  return node;
}

DiscNode Directory(std::string name, std::vector<DiscNode> children) {
  DiscNode node;
  node.name = std::move(name);
  node.directory = true;
  node.children = std::move(children);
  return node;
}

void FillPattern(uint64_t image_position, uint8_t* out, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const uint64_t p = image_position + i;
    // The shifts bind tighter than the xor: the top byte of the product is mixed with the sector
    // number, and the cast keeps the low 8 bits. Position 0 gives 0, position 1 gives 0x9E.
    out[i] = static_cast<uint8_t>((p * 0x9E3779B97F4A7C15ull) >> 56 ^ (p >> 11));
  }
}

std::string PatternBytes(uint64_t image_position, uint64_t size) {
  std::string bytes(size, '\0');
  FillPattern(image_position, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  return bytes;
}

bool WriteDiscImage(const fs::path& path, const std::vector<DiscNode>& root,
                    const DiscOptions& options, DiscLayout* layout) {
  Plan plan;
  PlanTables(root, nullptr, "", plan);
  // The sort must be stable, or files of equal rank would lose their tree order.
  std::stable_sort(plan.files.begin(), plan.files.end(), [](const auto& a, const auto& b) {
    return a.node->data_rank < b.node->data_rank;
  });
  std::map<const DiscNode*, uint32_t> file_sector;
  for (auto& file : plan.files) {
    file.sector = plan.next_sector;
    file_sector[file.node] = file.sector;
    // A file of zero bytes advances nothing, so the next file gets the same sector.
    plan.next_sector += static_cast<uint32_t>(SectorsFor(FileSize(*file.node)));
  }

  const uint64_t base = options.partition_offset;
  DiscLayout out;
  out.descriptor_position = base + kDescriptorOffset;
  out.root_table_position = base + uint64_t{plan.tables[0]->sector} * kSector;
  out.root_table_size = plan.tables[0]->size;
  // Starting from the descriptor's end keeps it inside the image even when the root is empty.
  uint64_t end = base + kDescriptorOffset + kSector;
  for (const auto& file : plan.files) {
    // Counts the file's exact bytes, so an image that ends in file data is not padded to a full
    // sector.
    end = std::max(end, base + uint64_t{file.sector} * kSector + FileSize(*file.node));
  }
  for (const auto& table : plan.tables) {
    end = std::max(end, base + (uint64_t{table->sector} * kSector) + table->size);
  }
  out.image_size = end + options.extra_bytes_at_end;

  platform::File image = platform::OpenFileHandle(path, platform::FileOpen::kCreate);
  if (!image.IsOpen()) return false;
  // Sizing the file first lets gaps and the extra bytes at the end read as zeros without being
  // written.
  bool ok = platform::SetFileSize(image, out.image_size);

  uint8_t descriptor[kSector] = {};
  std::memcpy(descriptor, kMagic, 20);
  // The second copy ends the sector: 0x7EC is 2028, plus 20 is 2048.
  std::memcpy(descriptor + 0x7EC, kMagic, 20);
  platform::StoreLE<uint32_t>(descriptor + 0x14, plan.tables[0]->sector);
  platform::StoreLE<uint32_t>(descriptor + 0x18, plan.tables[0]->size);
  ok = ok && WriteAt(image, out.descriptor_position, descriptor, sizeof descriptor);

  for (const auto& table : plan.tables) {
    const std::vector<DiscNode>& children = table->node ? table->node->children : root;
    const uint64_t table_position = base + uint64_t{table->sector} * kSector;
    // Space between and after entries stays 0xFF.
    std::vector<uint8_t> bytes(table->size, 0xFF);
    for (size_t i = 0; i < children.size(); ++i) {
      const DiscNode& child = children[i];
      uint8_t* e = bytes.data() + table->entry_offsets[i];
      // Link 0 can mean no subtree because offset 0 belongs to the table's root, which is nobody's
      // child. An entry at offset 20 is linked as 5.
      auto field = [&](int index) {
        return index < 0 ? uint16_t{0} : static_cast<uint16_t>(table->entry_offsets[index] / 4);
      };
      PlacedEntry placed;
      if (child.directory) {
        const Table* own = plan.table_of.at(&child);
        placed.sector = own->sector;
        placed.size = own->size;
      } else {
        placed.sector = file_sector.at(&child);
        placed.size = static_cast<uint32_t>(FileSize(child));
      }
      platform::StoreLE<uint16_t>(e + 0, field(table->left[i]));
      platform::StoreLE<uint16_t>(e + 2, field(table->right[i]));
      platform::StoreLE<uint32_t>(e + 4, placed.sector);
      platform::StoreLE<uint32_t>(e + 8, placed.size);
      e[12] = child.directory ? 0x10 : 0x80;
      e[13] = static_cast<uint8_t>(child.name.size());
      std::memcpy(e + 14, child.name.data(), child.name.size());
      placed.entry_position = table_position + table->entry_offsets[i];
      placed.data_position = base + uint64_t{placed.sector} * kSector;
      out.entries[table->path.empty() ? child.name : table->path + "/" + child.name] = placed;
    }
    ok = ok && WriteAt(image, table_position, bytes.data(), bytes.size());
  }

  std::vector<uint8_t> chunk;
  for (const auto& file : plan.files) {
    const uint64_t position = base + uint64_t{file.sector} * kSector;
    if (!file.node->data.empty()) {
      ok = ok && WriteAt(image, position, file.node->data.data(), file.node->data.size());
      continue;
    }
    // At most 8 MiB is held at once: a 20 MiB file goes out as 8, 8 and 4.
    chunk.resize(std::min<uint64_t>(file.node->generated_bytes, 8u << 20));
    for (uint64_t done = 0; ok && done < file.node->generated_bytes; done += chunk.size()) {
      const size_t n = std::min<uint64_t>(chunk.size(), file.node->generated_bytes - done);
      // The pattern follows the absolute position, so chunk borders leave no trace and
      // PatternBytes for the whole range gives the same bytes.
      FillPattern(position + done, chunk.data(), n);
      ok = WriteAt(image, position + done, chunk.data(), n);
    }
  }
  // Close comes first so that it runs even after a failed write, and its own failure counts too.
  ok = image.Close() && ok;
  if (layout != nullptr) *layout = std::move(out);
  return ok;
}

// The optional header's entry sits at bytes 24 to 31 and points to the 16 bytes at 32, whose last
// word is the title identifier. The tail starts at byte 48.
std::string MakeXex(uint32_t title_id, std::string_view tail) {
  std::string xex(48, '\0');
  auto* p = reinterpret_cast<uint8_t*>(xex.data());
  std::memcpy(p, "XEX2", 4);
  platform::StoreBE<uint32_t>(p + 20, 1);           // one optional header
  platform::StoreBE<uint32_t>(p + 24, 0x00040006);  // execution information
  platform::StoreBE<uint32_t>(p + 28, 32);          // ... at offset 32
  platform::StoreBE<uint32_t>(p + 32, 0x12345678);  // media identifier
  platform::StoreBE<uint32_t>(p + 36, 0x00000001);  // version
  platform::StoreBE<uint32_t>(p + 40, 0x00000000);  // base version
  platform::StoreBE<uint32_t>(p + 44, title_id);
  xex.append(tail);
  return xex;
}

void PatchBytes(const fs::path& path, uint64_t position, std::string_view bytes) {
  const platform::File file = platform::OpenFileHandle(path, platform::FileOpen::kWrite);
  if (!file.IsOpen()) return;
  WriteAt(file, position, bytes.data(), bytes.size());
}

void PatchLE16(const fs::path& path, uint64_t position, uint16_t value) {
  char bytes[2];
  // The value's type sets the width, so exactly two bytes are stored.
  platform::StoreLE(bytes, value);
  PatchBytes(path, position, std::string_view(bytes, 2));
}

void PatchLE32(const fs::path& path, uint64_t position, uint32_t value) {
  char bytes[4];
  platform::StoreLE(bytes, value);
  PatchBytes(path, position, std::string_view(bytes, 4));
}

}  // namespace launcher::fixtures
