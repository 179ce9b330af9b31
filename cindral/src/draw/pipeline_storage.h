// The pipeline storage: an append-only file of every guest shader, shader
// translation and game pipeline the renderer made, so that a later run can
// make them again before the game first needs them.
//
// A 16-byte header ("KZPS", version 2, 96, 0), then records one after
// another, each starting with a tag byte: 'S' a shader (stage, word count,
// microcode hash, the words in guest order), 'T' a translation (stage, hash,
// modification), 'P' a pipeline key with its host-shader bytes zero. Numbers
// are little-endian. A run cut short during an append leaves a cut record at
// the end, which the next open drops, keeping every whole record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <unordered_set>
#include <vector>

#include "draw/pipeline_key.h"

namespace cindral {

struct StoredShader {
  uint32_t stage = 0;  // 0 vertex, 1 pixel
  uint64_t hash = 0;
  std::vector<uint32_t> words;  // in the guest's byte order, as the game holds them
};

struct StoredTranslation {
  uint32_t stage = 0;
  uint64_t hash = 0;
  uint64_t modification = 0;
};

struct StoredRecords {
  std::vector<StoredShader> shaders;
  std::vector<StoredTranslation> translations;
  std::vector<PipelineKey> pipelines;  // host-shader bytes zero
};

inline constexpr uint32_t kPipelineStorageVersion = 2;
inline constexpr size_t kPipelineStorageHeaderSize = 16;

struct StorageParse {
  bool header_valid = false;
  size_t valid_end = 0;  // end of the header and the whole records after it
};

// Parses the bytes of a storage file, appending its records to `out` in file
// order. Reading stops at a cut record or an unknown tag.
StorageParse ParsePipelineStorage(std::span<const uint8_t> bytes, StoredRecords& out);

// Reads a storage file without changing it: true when its header is valid,
// whether or not its last record was whole. A missing file reads as empty.
bool ReadPipelineStorage(const std::filesystem::path& path, StoredRecords& out);

// The 16-byte header of this version.
std::vector<uint8_t> PipelineStorageHeader();

// What is wrong with a stored pipeline description, or null when every
// enumerated field holds a value it can hold (counts, formats, sample count,
// topology, rasteriser, depth, stencil and blend values, the zero gaps), so
// that a damaged record never reaches the driver.
const char* StoredDescFault(const PipelineDesc& desc);
// Keeps a record of a file or list only when its description is sound; a
// record refused is logged, one line each.
bool KeepStoredPipeline(const PipelineKey& key);

// The keys that tell records apart.
uint64_t StoredShaderKey(uint32_t stage, uint64_t hash);
uint64_t StoredTranslationKey(uint32_t stage, uint64_t hash, uint64_t modification);
uint64_t StoredPipelineKey(const PipelineKey& key);

class PipelineStorage {
 public:
  // Opens (or creates) the file at `path`, appending its records to `out`;
  // repairs a cut end or starts a file of another version again. True when
  // the storage stores from now on.
  bool Open(const std::filesystem::path& path, StoredRecords& out);

  // Queue a record the file does not hold yet; nothing when not storing.
  void AddShader(uint32_t stage, uint64_t hash, const uint32_t* words, uint32_t word_count);
  void AddTranslation(uint32_t stage, uint64_t hash, uint64_t modification);
  void AddPipeline(const PipelineKey& key);

  // Appends the queued records in one write. A failed append stops storing
  // for the rest of the run.
  void Flush();

  bool storing() const { return storing_; }
  size_t queued_bytes() const { return queue_.size(); }

 private:
  std::filesystem::path path_;
  bool storing_ = false;
  std::vector<uint8_t> queue_;
  std::unordered_set<uint64_t> shader_keys_, translation_keys_, pipeline_keys_;
};

}  // namespace cindral
