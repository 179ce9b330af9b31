/*
 * Turns pipeline storages into a list without shader code, and such a list back into full records.
 * Making a list matches each stored shader against the game's own: a pixel shader by its hash, a
 * vertex shader by finding which vertex-fetch fields differ and keeping those as patches.
 * Rebuilding copies the game's words, applies the patches and accepts the result when it has the
 * stored hash. Translations and pipelines are kept only with their shaders, in both directions.
 * Between the two, the list travels as tagged records that are written and parsed here.
 */
#include "draw/pipeline_list.h"

#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>

#include "device/log.h"
#include "draw/game_shaders.h"
#include "platform/files.h"

namespace cindral {
namespace {

constexpr uint8_t kMagic[4] = {'K', 'Z', 'P', 'L'};
constexpr uint32_t kListFormat = 1;
constexpr size_t kHeaderSize = 32;
// Body sizes without the tag byte: 1 + 4 + 8 + 8 + 2 = 23 for a shader before its patches, 1 + 8 +
// 8 = 17 for a translation.
constexpr size_t kShaderBody = 23, kTranslationBody = 17, kPipelineBody = sizeof(PipelineKey);
// Bits 14 and 15 of a patch mask name no field. Writer and parser both mask them off before
// counting, so that they agree on how many values follow.
constexpr uint16_t kFieldBits = (1u << 14) - 1;

uint16_t Le16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t Le64(const uint8_t* p) {
  return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
}

// Low byte first; bytes of `value` above `size` are dropped. Put(out, 0x0102, 2) appends 02 01.
void Put(std::vector<uint8_t>& out, uint64_t value, int size) {
  for (int i = 0; i < size; ++i)
    out.push_back(uint8_t(value >> (8 * i)));
}

// Microcode words lie in memory as in the game's files: big-endian.
uint32_t Value(uint32_t stored) {
  return __builtin_bswap32(stored);
}

// The field's bits in place within its dword: shift 16 and width 6 give 0x3F << 16 = 0x3F0000. It
// fits words already swapped by Value, not words as they lie in memory.
uint32_t FieldMask(const PatchField& field) {
  return uint32_t(((uint64_t(1) << field.width) - 1) << field.shift);
}

// The bits of each of an instruction's dwords that a patch may change.
constexpr uint32_t PatchableBits(int dword) {
  uint32_t bits = 0;
  for (const PatchField& field : kPatchFields) {
    if (field.dword == dword) bits |= uint32_t(((uint64_t(1) << field.width) - 1) << field.shift);
  }
  return bits;
}
// In dword 0 the fields at bits 12 (6 wide), 20 (5), 25 (2) and 27 (3) give 0x3F000 | 0x3FF00000 =
// 0x3FF3F000. The low five bits, which FindVertexFetches tests to tell a vertex fetch, stay
// outside, so a patch cannot turn one instruction into another kind. The assertion below catches
// an edit of the field table, which would change what existing lists mean.
constexpr uint32_t kPatchable[3] = {PatchableBits(0), PatchableBits(1), PatchableBits(2)};
static_assert(kPatchable[0] == 0x3FF3F000 && kPatchable[1] == 0x7F3FFFFF &&
              kPatchable[2] == 0x7FFFFFFF);

// Hashes the words as they lie in memory, unswapped. Stored hashes are compared with this result,
// so swapping first would make every match fail.
uint64_t HashWords(const uint32_t* words, uint32_t n) {
  return XXH3_64bits(words, size_t(n) * 4);
}

struct VertexMatch {
  bool found = false;
  bool beyond_layout = false;  // some candidate differed outside the patch fields
  uint64_t game_hash = 0;
  std::vector<VertexFetchPatch> patches;
};

// Compares the stored shader with each candidate of the same length in three steps: words outside
// vertex fetches must be equal, words inside may differ only in patchable bits, and the game's
// words with the patches applied must have the stored hash. The first candidate to pass all three
// wins.
VertexMatch MatchVertexShader(GameShaders& game_shaders, const StoredShader& shader) {
  VertexMatch match;
  const uint32_t n = uint32_t(shader.words.size());
  const uint32_t* s = shader.words.data();
  const std::vector<uint16_t> fetches = FindVertexFetches(s, n);
  // The index is cut to 16 bits for the search, so the range test has to confirm it: dword 196611
  // belongs to instruction 65537, which would be cut to 1 and could be taken for a fetch.
  const auto is_fetch = [&](uint32_t dword) {
    return std::binary_search(fetches.begin(), fetches.end(), uint16_t(dword / 3)) &&
           dword / 3 <= 0xFFFF;
  };
  std::vector<uint32_t> patched(n);
  for (const uint32_t* g : game_shaders.Candidates(0, n)) {
    bool outside = false;
    for (uint32_t i = 0; i < n && !outside; ++i)
      outside = s[i] != g[i] && !is_fetch(i);
    if (outside) continue;
    std::vector<VertexFetchPatch> patches;
    bool beyond = false;
    for (uint16_t v : fetches) {
      if (3u * v + 2 >= n) continue;
      VertexFetchPatch patch;
      patch.instruction = v;
      for (int d = 0; d < 3 && !beyond; ++d) {
        // A difference in a bit that no field covers could not be written as a patch, so the whole
        // candidate is given up, not just this instruction.
        beyond = ((Value(s[3 * v + d]) ^ Value(g[3 * v + d])) & ~kPatchable[d]) != 0;
      }
      if (beyond) break;
      for (int bit = 0; bit < 14; ++bit) {
        const PatchField& field = kPatchFields[bit];
        const uint32_t mine = Value(s[3 * v + field.dword]);
        const uint32_t theirs = Value(g[3 * v + field.dword]);
        if (((mine ^ theirs) & FieldMask(field)) == 0) continue;
        patch.mask |= uint16_t(1u << bit);
        // The value is the stored shader's, shifted down to bit 0. Going through the bits upwards
        // gives the order in which ApplyPatches takes the values again.
        patch.values.push_back((mine & FieldMask(field)) >> field.shift);
      }
      if (patch.mask) patches.push_back(std::move(patch));
    }
    if (beyond) {
      // Remembered while the other candidates are tried; the caller reads it only when none of
      // them matches.
      match.beyond_layout = true;
      continue;
    }
    std::copy_n(g, n, patched.begin());
    // The same steps as in RebuildFromList, so a shader enters the list only if it can be rebuilt
    // from these game words. This also turns away a stored shader whose words do not have its
    // stored hash.
    ApplyPatches(patched.data(), n, patches);
    if (HashWords(patched.data(), n) != shader.hash) continue;
    match.found = true;
    match.game_hash = HashWords(g, n);
    match.patches = std::move(patches);
    return match;
  }
  return match;
}

}  // namespace

// [SECTION] The file

std::vector<uint8_t> PipelineListBytes(const PipelineList& list) {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  Put(out, kListFormat, 4);
  Put(out, kPipelineStorageVersion, 4);
  Put(out, sizeof(PipelineDesc), 4);
  Put(out, list.title_id, 4);
  // The fields above take 20 bytes; the other 12 of the header stay zero.
  out.resize(kHeaderSize, 0);
  for (const ListShaderRecord& shader : list.shaders) {
    out.push_back('S');
    Put(out, shader.stage, 1);
    Put(out, shader.dword_count, 4);
    Put(out, shader.hash, 8);
    Put(out, shader.game_hash, 8);
    Put(out, shader.patches.size(), 2);
    for (const VertexFetchPatch& patch : shader.patches) {
      Put(out, patch.instruction, 2);
      Put(out, patch.mask, 2);
      const int count = std::popcount(uint16_t(patch.mask & kFieldBits));
      // The parser takes the number of values from the mask, not from a count in the file. A
      // missing value is therefore written as 0, since leaving it out would shift everything after
      // it.
      for (int i = 0; i < count; ++i)
        Put(out, size_t(i) < patch.values.size() ? patch.values[i] : 0, 4);
    }
  }
  for (const StoredTranslation& translation : list.translations) {
    out.push_back('T');
    Put(out, translation.stage, 1);
    Put(out, translation.hash, 8);
    Put(out, translation.modification, 8);
  }
  for (const PipelineKey& key : list.pipelines) {
    out.push_back('P');
    const size_t at = out.size();
    out.resize(at + sizeof(PipelineKey));
    std::memcpy(out.data() + at, &key, sizeof(PipelineKey));
    // The host shader words hold only for one run. Zeroed, they leave the same list with the same
    // bytes whichever run made it.
    std::memset(out.data() + at + kKeyHostShaderOffset, 0, kKeyHostShaderSize);
  }
  return out;
}

bool ParsePipelineList(std::span<const uint8_t> bytes, PipelineList& list, std::string& error) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, 4) != 0) {
    error = "not a pipeline list";
    return false;
  }
  if (Le32(&bytes[4]) != kListFormat || Le32(&bytes[8]) != kPipelineStorageVersion ||
      Le32(&bytes[12]) != sizeof(PipelineDesc)) {
    error = "made for another Cindral version";
    return false;
  }
  list.title_id = Le32(&bytes[16]);
  const uint8_t* p = bytes.data();
  size_t at = kHeaderSize;
  const size_t size = bytes.size();
  while (at < size) {
    const uint8_t tag = p[at];
    // Bytes after the tag. It cannot wrap, since `at` is below `size` here.
    const size_t left = size - at - 1;
    const uint8_t* body = p + at + 1;
    if (tag == 'S') {
      if (left < kShaderBody) break;
      ListShaderRecord shader;
      shader.stage = body[0];
      shader.dword_count = Le32(body + 1);
      shader.hash = Le64(body + 5);
      shader.game_hash = Le64(body + 13);
      const uint16_t patch_count = Le16(body + 21);
      size_t used = kShaderBody;
      bool whole = true;
      for (uint16_t i = 0; i < patch_count && whole; ++i) {
        // `used` never passes `left`, because each step is checked before it is added; the
        // subtraction therefore cannot wrap around.
        if (left - used < 4) {
          whole = false;
          break;
        }
        VertexFetchPatch patch;
        patch.instruction = Le16(body + used);
        patch.mask = Le16(body + used + 2);
        used += 4;
        // A mask of 0x0801 has two bits set, so 8 bytes of values follow the 4 bytes of
        // instruction and mask.
        const size_t values = size_t(std::popcount(uint16_t(patch.mask & kFieldBits)));
        if (left - used < 4 * values) {
          whole = false;
          break;
        }
        for (size_t v = 0; v < values; ++v, used += 4)
          patch.values.push_back(Le32(body + used));
        shader.patches.push_back(std::move(patch));
      }
      // Leaves the record loop, not only the patches: a shader cut short is not added, while the
      // records before it stay and the parse still succeeds.
      if (!whole) break;
      list.shaders.push_back(std::move(shader));
      at += 1 + used;
    } else if (tag == 'T') {
      if (left < kTranslationBody) break;
      list.translations.push_back(
          {.stage = body[0], .hash = Le64(body + 1), .modification = Le64(body + 9)});
      at += 1 + kTranslationBody;
    } else if (tag == 'P') {
      if (left < kPipelineBody) break;
      PipelineKey key;
      std::memcpy(&key, body, sizeof(key));
      key.desc.vertex_shader = key.desc.pixel_shader = 0;
      // A key with a field out of range is logged and skipped, but its bytes are still stepped
      // over, so the records after it are read.
      if (KeepStoredPipeline(key)) list.pipelines.push_back(key);
      at += 1 + kPipelineBody;
    } else {
      // An unknown tag has no known length, so the next record cannot be found. Records already
      // appended to `list` stay there.
      error = "damaged";
      return false;
    }
  }
  return true;
}

bool PipelineList::Write(const std::filesystem::path& path) const {
  return platform::ReplaceFileAtomically(path, PipelineListBytes(*this)).ok;
}

bool PipelineList::Read(PipelineList& list, const std::filesystem::path& path, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!platform::ReadFile(path, bytes).ok) {
    error = "missing";
    return false;
  }
  return ParsePipelineList(bytes, list, error);
}

// [SECTION] Vertex fetches and patches

std::vector<uint16_t> FindVertexFetches(const uint32_t* microcode, uint32_t n) {
  std::vector<uint16_t> fetches;
  uint64_t end = n;
  // Control flow comes first, then the instructions it refers to, and nothing marks the border.
  // `end` starts at the shader's size and shrinks to the lowest address an exec names, so that
  // instructions are not read as control flow.
  for (uint64_t group = 0; group + 3 <= end; group += 3) {
    const uint32_t a = Value(microcode[group]);
    const uint32_t b = Value(microcode[group + 1]);
    const uint32_t c = Value(microcode[group + 2]);
    // Two 48-bit control-flow instructions in three dwords.
    const struct {
      // Bits 0 to 31 go to `low` and bits 32 to 47 to `high`. The first instruction is dword a
      // with the lower half of b, the second the upper half of b with dword c.
      uint32_t low;
      uint32_t high;
    } instructions[2] = {{a, b & 0xFFFF}, {(c << 16) | (b >> 16), c >> 16}};
    for (const auto& instruction : instructions) {
      const uint32_t opcode = (instruction.high >> 12) & 0xF;
      const bool exec = (opcode >= 1 && opcode <= 6) || opcode == 13 || opcode == 14;
      if (!exec) continue;
      const uint32_t address = instruction.low & 0xFFF;
      const uint32_t count = (instruction.low >> 12) & 0x7;
      const uint32_t sequence = (instruction.low >> 16) & 0xFFF;
      // Addresses count instructions of three dwords: an exec at address 4 ends the control flow
      // at dword 12, after the groups at 0, 3, 6 and 9. An exec that runs nothing says nothing
      // about the border.
      if (count != 0) end = std::min<uint64_t>(end, 3ull * address);
      for (uint32_t i = 0; i < count; ++i) {
        // The sequence has two bits for each instruction, and the lower one marks a fetch. With
        // count 3 and sequence 0x5, instructions 0 and 1 are fetches and 2 is not.
        if (!(sequence >> (2 * i) & 1)) continue;
        const uint64_t index = uint64_t(address) + i;
        // Of the fetches only those with 0 in the low five bits are vertex fetches. The bound
        // keeps an address beyond the shader from being read.
        if (3 * index + 2 < n && (Value(microcode[3 * index]) & 0x1F) == 0) {
          fetches.push_back(uint16_t(index));
        }
      }
    }
  }
  // Several execs may name the same instruction, and MatchVertexShader searches the result by
  // halves, so it must be sorted.
  std::sort(fetches.begin(), fetches.end());
  fetches.erase(std::unique(fetches.begin(), fetches.end()), fetches.end());
  return fetches;
}

// For each set mask bit, takes the next value and writes it into that bit's field. With mask
// 0x0801, the first value goes to bits 20 to 24 of dword 0 (field 0) and the second to bits 0 to 7
// of dword 2 (field 11).
void ApplyPatches(uint32_t* microcode, uint32_t n, const std::vector<VertexFetchPatch>& patches) {
  for (const VertexFetchPatch& patch : patches) {
    size_t cursor = 0;
    for (int bit = 0; bit < 14; ++bit) {
      if (!(patch.mask >> bit & 1)) continue;
      // Values go with the set bits in order, whether or not their dword
      // lies within the shader.
      if (cursor >= patch.values.size()) break;
      const uint32_t value = patch.values[cursor++];
      const PatchField& field = kPatchFields[bit];
      const uint64_t dword = 3ull * patch.instruction + field.dword;
      if (dword >= n) continue;
      const uint32_t mask = FieldMask(field);
      const uint32_t old = Value(microcode[dword]);
      // Swapped to change the field and swapped back to store it. Masking the shifted value keeps
      // one that is too wide out of the neighbouring fields.
      microcode[dword] = Value((old & ~mask) | ((value << field.shift) & mask));
    }
  }
}

// [SECTION] Making a list and rebuilding from it

bool MakePipelineList(GameShaders& game_shaders, uint32_t title_id,
                      const std::vector<std::filesystem::path>& inputs, PipelineList& list,
                      PipelineListStats& stats) {
  spdlog::logger& log = CoreLog();
  list = PipelineList{};
  list.title_id = title_id;
  stats = PipelineListStats{};
  // All the inputs are gathered before anything is listed, so a pipeline in one storage may rest
  // on a shader found in another.
  StoredRecords records;
  for (const std::filesystem::path& input : inputs) {
    if (!ReadPipelineStorage(input, records)) {
      log.error("[cindral] pipeline list: {} is missing or of another version", input.string());
      return false;
    }
    ++stats.storages;
  }

  // `seen` drops duplicates across the storages; `listed` holds the shaders that made it into the
  // list and decides below which translations and pipelines may follow.
  std::unordered_set<uint64_t> seen, listed;
  for (const StoredShader& shader : records.shaders) {
    const uint64_t key = StoredShaderKey(shader.stage, shader.hash);
    if (!seen.insert(key).second) continue;
    ++stats.distinct_shaders;
    const uint32_t n = uint32_t(shader.words.size());
    bool beyond_layout = false;
    if (shader.stage != 0) {
      if (game_shaders.Find(uint8_t(shader.stage), n, shader.hash)) {
        // The game's words are used unchanged here, so both hashes are the same and there are no
        // patches.
        list.shaders.push_back({uint8_t(shader.stage), n, shader.hash, shader.hash, {}});
        ++stats.pixel_shaders;
        listed.insert(key);
        continue;
      }
    } else {
      VertexMatch match = MatchVertexShader(game_shaders, shader);
      if (match.found) {
        list.shaders.push_back({.stage = 0,
                                .dword_count = n,
                                .hash = shader.hash,
                                .game_hash = match.game_hash,
                                .patches = std::move(match.patches)});
        ++stats.vertex_shaders;
        listed.insert(key);
        continue;
      }
      beyond_layout = match.beyond_layout;
    }
    ++stats.not_in_game_files;
    if (beyond_layout) ++stats.patched_beyond_layout;
    log.warn("[cindral] pipeline list: {} shader {:016X} ({} dwords) left out: {}",
             shader.stage == 0 ? "vertex" : "pixel", shader.hash, n,
             "not in the game's shader files");
  }

  // Cleared for each kind of record, because shader, translation and pipeline keys are separate
  // sets of 64-bit numbers.
  seen.clear();
  for (const StoredTranslation& translation : records.translations) {
    if (!seen.insert(StoredTranslationKey(translation.stage, translation.hash,
                                          translation.modification))
             .second) {
      continue;
    }
    if (listed.contains(StoredShaderKey(translation.stage, translation.hash))) {
      list.translations.push_back(translation);
    } else {
      ++stats.translations_left_out;
    }
  }

  seen.clear();
  for (const PipelineKey& key : records.pipelines) {
    if (!seen.insert(StoredPipelineKey(key)).second) continue;
    // A pixel hash of 0 means a draw without a pixel shader, so the vertex shader alone decides.
    if (listed.contains(StoredShaderKey(0, key.vertex_hash)) &&
        (key.pixel_hash == 0 || listed.contains(StoredShaderKey(1, key.pixel_hash)))) {
      list.pipelines.push_back(key);
    } else {
      ++stats.pipelines_left_out;
    }
  }
  stats.translations = uint32_t(list.translations.size());
  stats.pipelines = uint32_t(list.pipelines.size());
  return true;
}

void RebuildFromList(const PipelineList& list, GameShaders& game_shaders, StoredRecords& out,
                     RebuildStats& stats) {
  stats = RebuildStats{};
  std::unordered_set<uint64_t> rebuilt;
  for (const ListShaderRecord& shader : list.shaders) {
    const uint32_t* found = game_shaders.Find(shader.stage, shader.dword_count, shader.game_hash);
    if (!found) {
      ++stats.not_found;
      continue;
    }
    // A copy, because the patches are written into it and the game's own words must stay as they
    // are for other records made from them.
    std::vector<uint32_t> words(found, found + shader.dword_count);
    ApplyPatches(words.data(), shader.dword_count, shader.patches);
    // A wrong patch value or other game words show up here. Such a shader is left out, and with it
    // the translations and pipelines that name it.
    if (HashWords(words.data(), shader.dword_count) != shader.hash) {
      ++stats.other_hash;
      continue;
    }
    rebuilt.insert(StoredShaderKey(shader.stage, shader.hash));
    out.shaders.push_back({.stage = shader.stage, .hash = shader.hash, .words = std::move(words)});
    ++stats.rebuilt;
  }
  for (const StoredTranslation& translation : list.translations) {
    if (!rebuilt.contains(StoredShaderKey(translation.stage, translation.hash))) continue;
    out.translations.push_back(translation);
    ++stats.translations;
  }
  for (const PipelineKey& key : list.pipelines) {
    if (!rebuilt.contains(StoredShaderKey(0, key.vertex_hash))) continue;
    if (key.pixel_hash != 0 && !rebuilt.contains(StoredShaderKey(1, key.pixel_hash))) continue;
    out.pipelines.push_back(key);
    ++stats.pipelines;
  }
}

}  // namespace cindral
