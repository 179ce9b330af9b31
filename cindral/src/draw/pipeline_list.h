// The pipeline list ("<TITLEID>.pipelines.list" beside the executable): the
// shaders, translations and pipelines the preparation run compiles before the
// first play. It carries none of the game's microcode: a shader is named by
// the hash of its stretch of the game's own shader files and, for a vertex
// shader, by the vertex-fetch fields the game changed at run time.
//
// A 32-byte header ("KZPL", 1, 2, 96, the title id, 12 zero bytes), then
// records, each a tag byte and a body: 'S' a listed shader, 'T' a
// translation, 'P' a pipeline key. All numbers little-endian.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "draw/pipeline_key.h"
#include "draw/pipeline_storage.h"

namespace cindral {

class GameShaders;

// [SECTION] The list
// A changed vertex-fetch instruction: its index V (of the 3-dword
// instruction), the fields that differ (bits 0 to 13 of the patch-field
// table) and, in ascending bit order, each field's value in the shader as
// the GPU received it.
struct VertexFetchPatch {
  uint16_t instruction = 0;
  uint16_t mask = 0;
  std::vector<uint32_t> values = {};

  bool operator==(const VertexFetchPatch&) const = default;
};

struct ListShaderRecord {
  uint8_t stage = 0;  // 0 vertex, 1 pixel
  uint32_t dword_count = 0;
  uint64_t hash = 0;       // of the microcode as the GPU received it
  uint64_t game_hash = 0;  // of the matching tail in the game's shader files
  std::vector<VertexFetchPatch> patches = {};

  bool operator==(const ListShaderRecord&) const = default;
};

struct PipelineList {
  uint32_t title_id = 0;
  std::vector<ListShaderRecord> shaders = {};
  std::vector<StoredTranslation> translations = {};
  std::vector<PipelineKey> pipelines = {};  // host-shader bytes zero

  // Writes the file beside `path` and moves it over `path`; false when the
  // whole file could not be written and moved into place.
  bool Write(const std::filesystem::path& path) const;

  // Appends the file's records and sets the title id. On false `error` is
  // "missing", "not a pipeline list", "made for another Cindral version" or
  // "damaged".
  static bool Read(PipelineList& list, const std::filesystem::path& path, std::string& error);
};

// The list file's bytes, and their parse (what Write and Read do around the
// file). A cut record at the end is dropped without an error.
std::vector<uint8_t> PipelineListBytes(const PipelineList& list);
bool ParsePipelineList(std::span<const uint8_t> bytes, PipelineList& list, std::string& error);

// [SECTION] Vertex fetches and patches
struct PatchField {
  uint8_t dword;  // d: of the instruction's three
  uint8_t shift;  // s: the lowest bit
  uint8_t width;  // w
};
inline constexpr PatchField kPatchFields[14] = {
    {0, 20, 5}, {0, 25, 2}, {0, 27, 3}, {1, 0, 12}, {1, 12, 1}, {1, 13, 1}, {1, 14, 1},
    {1, 15, 1}, {1, 16, 6}, {1, 24, 6}, {1, 30, 1}, {2, 0, 8},  {2, 8, 23}, {0, 12, 6},
};

// The sorted instruction indices of the shader's vertex fetches, without
// duplicates. `microcode` holds n big-endian dwords.
std::vector<uint16_t> FindVertexFetches(const uint32_t* microcode, uint32_t n);

// Writes the patches' fields into n big-endian dwords.
void ApplyPatches(uint32_t* microcode, uint32_t n, const std::vector<VertexFetchPatch>& patches);

// [SECTION] Making a list and rebuilding from it
struct PipelineListStats {
  uint32_t storages = 0;
  uint32_t distinct_shaders = 0;
  uint32_t pixel_shaders = 0;
  uint32_t vertex_shaders = 0;
  uint32_t not_in_game_files = 0;
  uint32_t patched_beyond_layout = 0;
  uint32_t translations = 0;
  uint32_t pipelines = 0;
  uint32_t translations_left_out = 0;
  uint32_t pipelines_left_out = 0;
};

struct RebuildStats {
  uint32_t rebuilt = 0;
  uint32_t not_found = 0;
  uint32_t other_hash = 0;
  uint32_t translations = 0;
  uint32_t pipelines = 0;
};

// Fills `list` from the pipeline storages `inputs`, each shader, translation
// and pipeline once; what the game's files do not hold is left out with what
// needs it. False (logged) when an input cannot be read.
bool MakePipelineList(GameShaders& game_shaders, uint32_t title_id,
                      const std::vector<std::filesystem::path>& inputs, PipelineList& list,
                      PipelineListStats& stats);

// Rebuilds the listed shaders from the game's files and appends them, and
// the translations and pipelines whose shaders were rebuilt, to `out`.
void RebuildFromList(const PipelineList& list, GameShaders& game_shaders, StoredRecords& out,
                     RebuildStats& stats);

}  // namespace cindral
