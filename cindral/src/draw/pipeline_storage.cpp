/*
 * Keeps the shaders, translations and pipelines met in play in a file that grows by appending.
 * Open reads the file, fills the key sets and repairs the file where it must; the Add methods
 * queue records whose key is new, and Flush appends the queue. Nothing is queued before Open has
 * succeeded or after an append has failed. Pipeline keys read from a file are checked field by
 * field, and their host shader words are zero both in the file and in the keys that tell
 * duplicates apart.
 */
#include "draw/pipeline_storage.h"

#include <xxhash.h>

#include <bit>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "device/log.h"
#include "gfx/formats.h"
#include "platform/files.h"

namespace cindral {
namespace {

constexpr uint8_t kMagic[4] = {'K', 'Z', 'P', 'S'};
constexpr uint32_t kDescSize = sizeof(PipelineDesc);
// Sizes with the tag byte: 1 + 1 + 4 + 8 = 14 for a shader before its words, 1 + 1 + 8 + 8 = 18
// for a translation, 1 + 128 = 129 for a pipeline.
constexpr size_t kShaderHead = 14, kTranslationSize = 18, kPipelineSize = 1 + sizeof(PipelineKey);

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t Le64(const uint8_t* p) {
  return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The key's bytes as stored: little-endian fields, host-shader words zero.
void PutKey(std::vector<uint8_t>& out, const PipelineKey& key) {
  // The struct is copied as it lies in memory, which gives little-endian fields only on a
  // little-endian machine.
  static_assert(std::endian::native == std::endian::little);
  const size_t at = out.size();
  out.resize(at + sizeof(PipelineKey));
  std::memcpy(out.data() + at, &key, sizeof(PipelineKey));
  std::memset(out.data() + at + kKeyHostShaderOffset, 0, kKeyHostShaderSize);
}

PipelineKey ZeroedKey(const PipelineKey& key) {
  PipelineKey zeroed = key;
  zeroed.desc.vertex_shader = zeroed.desc.pixel_shader = 0;
  return zeroed;
}

}  // namespace

std::vector<uint8_t> PipelineStorageHeader() {
  std::vector<uint8_t> header(kMagic, kMagic + 4);
  Put32(header, kPipelineStorageVersion);
  // The size of the description is part of the header, so a file written with another layout is
  // refused even if the version number was left alone.
  Put32(header, kDescSize);
  Put32(header, 0);
  return header;
}

uint64_t StoredShaderKey(uint32_t stage, uint64_t hash) {
  // Multiplying by an odd number keeps different stages apart, so the same hash in two stages
  // gives two keys. The + 1 keeps stage 0 from multiplying to zero, which would leave the bare
  // hash as its key.
  return (uint64_t(stage) + 1) * 0x9E3779B97F4A7C15ull ^ hash;
}

uint64_t StoredTranslationKey(uint32_t stage, uint64_t hash, uint64_t modification) {
  std::vector<uint8_t> bytes;
  bytes.reserve(24);
  Put64(bytes, stage);
  Put64(bytes, hash);
  Put64(bytes, modification);
  return XXH3_64bits(bytes.data(), bytes.size());
}

uint64_t StoredPipelineKey(const PipelineKey& key) {
  // The host shader words change from run to run. Without zeroing them, a pipeline drawn now would
  // not match its own record from an earlier run and would be stored again.
  const PipelineKey zeroed = ZeroedKey(key);
  return XXH3_64bits(&zeroed, sizeof(zeroed));
}

namespace {

bool InRange(uint32_t value, uint32_t first, uint32_t last) {
  return value >= first && value <= last;
}
// A field in use must hold one of its values; one not in use may also be 0.
bool Enumerated(uint32_t value, uint32_t last, bool in_use) {
  return in_use ? InRange(value, 1, last) : value <= last;
}
bool AllZero(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i]) return false;
  }
  return true;
}

// Each limit is the last value of its enumeration. A value added after it counts as out of range
// until the limit here is moved, and stored pipelines that use it are dropped.
constexpr uint32_t kLastFormat = static_cast<uint32_t>(gfx::TextureFormat::BC7_UNORM_SRGB);
constexpr uint32_t kLastTopology = static_cast<uint32_t>(gfx::PrimitiveTopology::LineStrip);
constexpr uint32_t kLastCull = static_cast<uint32_t>(gfx::CullMode::Back);
constexpr uint32_t kLastComparison = static_cast<uint32_t>(gfx::ComparisonFunction::Always);
constexpr uint32_t kLastStencilOp = static_cast<uint32_t>(gfx::StencilOp::DecrWrap);
constexpr uint32_t kLastBlendFactor = static_cast<uint32_t>(gfx::BlendFactor::InvSrc1Alpha);
constexpr uint32_t kLastBlendOp = static_cast<uint32_t>(gfx::BlendOperation::Max);

// The first three bytes are operations and the fourth is the comparison function. With stencil
// off, zeros pass too, but values above the range do not.
const char* StencilFault(const uint8_t face[4], bool on) {
  for (int i = 0; i < 3; ++i) {
    if (!Enumerated(face[i], kLastStencilOp, on)) return "a stencil operation out of range";
  }
  return Enumerated(face[3], kLastComparison, on) ? nullptr : "a stencil function out of range";
}

const char* BlendFault(const BlendTargetDesc& t) {
  if (t.blend_on > 1) return "a blend switch other than 0 or 1";
  const bool on = t.blend_on != 0;
  for (uint8_t factor : {t.src_color, t.dest_color, t.src_alpha, t.dest_alpha}) {
    if (!Enumerated(factor, kLastBlendFactor, on)) return "a blend factor out of range";
  }
  for (uint8_t op : {t.color_op, t.alpha_op}) {
    if (!Enumerated(op, kLastBlendOp, on)) return "a blend operation out of range";
  }
  // Checked whether blending is on or not, since the mask applies to plain writes as well.
  return t.write_mask > gfx::COLOR_MASK_ALL ? "a colour write mask out of range" : nullptr;
}

}  // namespace

// Gives the first fault found, or null for a usable description. The texts are literals, so the
// pointer stays valid and the caller frees nothing.
const char* StoredDescFault(const PipelineDesc& d) {
  if (d.color_count > 4) return "more than four colour targets";
  for (uint32_t i = 0; i < 4; ++i) {
    const bool used = i < d.color_count;
    // With two colour targets, slots 0 and 1 need a real format, while slots 2 and 3 must be 0.
    if (used ? !InRange(d.color_formats[i], 1, kLastFormat) : d.color_formats[i] != 0)
      return "a colour format out of range";
  }
  if (d.depth_format > kLastFormat) return "a depth format out of range";
  if (d.color_count == 0 && d.depth_format == 0) return "no target";
  // One set bit rules out 0 and values such as 3 or 6; the limit then leaves 1, 2, 4, 8 and 16.
  if (!std::has_single_bit(uint32_t{d.sample_count}) || d.sample_count > 16)
    return "a sample count other than 1, 2, 4, 8 or 16";
  if (!InRange(d.topology, 1, kLastTopology)) return "a topology out of range";
  if (!InRange(d.cull_mode, 1, kLastCull)) return "a cull mode out of range";
  for (uint8_t flag : {d.front_ccw, d.depth_clip, d.depth_test, d.depth_write, d.stencil_on}) {
    if (flag > 1) return "a switch other than 0 or 1";
  }
  if (!InRange(d.depth_func, 1, kLastComparison)) return "a depth function out of range";
  if (const char* fault = StencilFault(d.front_stencil, d.stencil_on)) return fault;
  if (const char* fault = StencilFault(d.back_stencil, d.stencil_on)) return fault;
  // Any four bytes in a file can be read as a float, so NaN and infinity have to be ruled out
  // here.
  if (!std::isfinite(d.slope_scaled_depth_bias)) return "a slope-scaled depth bias not finite";
  for (const BlendTargetDesc& t : d.targets) {
    if (const char* fault = BlendFault(t)) return fault;
  }
  // The gaps take part in hashing and comparing, so a stray byte there would make two equal
  // pipelines look different.
  if (!AllZero(d.zero0, sizeof(d.zero0)) || !AllZero(d.zero1, sizeof(d.zero1)))
    return "bytes set that must be zero";
  return nullptr;
}

bool KeepStoredPipeline(const PipelineKey& key) {
  const char* fault = StoredDescFault(key.desc);
  if (!fault) return true;
  CoreLog().warn("[cindral] a stored pipeline (VS {:016X}, PS {:016X}) with {}: dropped",
                 key.vertex_hash, key.pixel_hash, fault);
  return false;
}

// Appends whole records to `out` until the bytes end, a record is cut short or a tag is unknown.
// `valid_end` is then the end of the last whole record, which Open uses to cut the file.
StorageParse ParsePipelineStorage(std::span<const uint8_t> bytes, StoredRecords& out) {
  StorageParse parse;
  parse.valid_end = kPipelineStorageHeaderSize;
  parse.header_valid =
      bytes.size() >= kPipelineStorageHeaderSize && std::memcmp(bytes.data(), kMagic, 4) == 0 &&
      Le32(bytes.data() + 4) == kPipelineStorageVersion && Le32(bytes.data() + 8) == kDescSize;
  if (!parse.header_valid) return parse;
  size_t at = kPipelineStorageHeaderSize;
  while (at < bytes.size()) {
    const uint8_t* p = bytes.data() + at;
    const size_t left = bytes.size() - at;
    if (p[0] == 'P') {
      if (left < kPipelineSize) break;
      PipelineKey key;
      std::memcpy(&key, p + 1, sizeof(key));
      // A dropped key still counts as a whole record: `at` moves past it, so it neither stops the
      // parse nor moves `valid_end` back.
      if (KeepStoredPipeline(key)) out.pipelines.push_back(ZeroedKey(key));
      at += kPipelineSize;
    } else if (p[0] == 'T') {
      if (left < kTranslationSize) break;
      out.translations.push_back({p[1], Le64(p + 2), Le64(p + 10)});
      at += kTranslationSize;
    } else if (p[0] == 'S') {
      if (left < kShaderHead) break;
      // Held in 64 bits so that n * 4 cannot overflow. The check below comes before the vector is
      // made, so a wild count ends the parse instead of asking for gigabytes.
      const uint64_t n = Le32(p + 2);
      if (left - kShaderHead < n * 4) break;
      StoredShader shader{p[1], Le64(p + 6), std::vector<uint32_t>(n)};
      // A shader of no words has no buffer to copy into.
      if (n != 0) std::memcpy(shader.words.data(), p + kShaderHead, n * 4);
      out.shaders.push_back(std::move(shader));
      at += kShaderHead + n * 4;
    } else {
      break;
    }
  }
  parse.valid_end = at;
  return parse;
}

bool ReadPipelineStorage(const std::filesystem::path& path, StoredRecords& out) {
  std::vector<uint8_t> bytes;
  // A file that cannot be read is parsed as no bytes, which fails the header check and returns
  // false. A cut record at the end does not make this false.
  if (!platform::ReadFile(path, bytes).ok) bytes.clear();
  return ParsePipelineStorage(bytes, out).header_valid;
}

bool PipelineStorage::Open(const std::filesystem::path& path, StoredRecords& out) {
  path_ = path;
  storing_ = false;
  queue_.clear();
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);

  std::vector<uint8_t> bytes;
  if (!platform::ReadFile(path, bytes).ok) bytes.clear();
  // `out` may already hold records from elsewhere. Only those appended from this file go into the
  // key sets, since only they are known to be stored in it.
  const size_t first_shader = out.shaders.size(), first_translation = out.translations.size(),
               first_pipeline = out.pipelines.size();
  const StorageParse parse = ParsePipelineStorage(bytes, out);
  for (size_t i = first_shader; i < out.shaders.size(); ++i)
    shader_keys_.insert(StoredShaderKey(out.shaders[i].stage, out.shaders[i].hash));
  for (size_t i = first_translation; i < out.translations.size(); ++i) {
    const StoredTranslation& t = out.translations[i];
    translation_keys_.insert(StoredTranslationKey(t.stage, t.hash, t.modification));
  }
  for (size_t i = first_pipeline; i < out.pipelines.size(); ++i)
    pipeline_keys_.insert(StoredPipelineKey(out.pipelines[i]));

  // The file ends on a whole record, so new ones can be appended to it as it is.
  if (parse.header_valid && parse.valid_end == bytes.size()) {
    storing_ = true;
    return true;
  }
  if (!bytes.empty()) {
    CoreLog().info("[cindral] pipeline storage {}: {}", path.string(),
                   parse.header_valid ? "a record cut short at the end, dropped"
                                      : "another version, started again");
  }
  // The file is written whole beside the old one and moved over it, so a run
  // that ends here loses nothing the file held.
  std::vector<uint8_t> rewritten = PipelineStorageHeader();
  // Rewriting is needed because the parser stops at a broken record: anything appended behind it
  // would never be read. Records up to `valid_end` are copied byte for byte; with another
  // version's header only the new header is written.
  if (parse.header_valid) {
    rewritten.insert(rewritten.end(), bytes.begin() + kPipelineStorageHeaderSize,
                     bytes.begin() + static_cast<std::ptrdiff_t>(parse.valid_end));
  }
  if (!platform::ReplaceFileAtomically(path, rewritten).ok) {
    CoreLog().warn("[cindral] pipeline storage: cannot write {}", path.string());
    // `storing_` is still false, so the Add methods and Flush do nothing, but the records already
    // read into `out` remain usable.
    return false;
  }
  storing_ = true;
  return true;
}

void PipelineStorage::AddShader(uint32_t stage, uint64_t hash, const uint32_t* words,
                                uint32_t word_count) {
  // The insert both tests for the key and records it. It is not reached while storing is off, so a
  // shader that was not queued is not marked as stored.
  if (!storing_ || !shader_keys_.insert(StoredShaderKey(stage, hash)).second) return;
  queue_.push_back('S');
  queue_.push_back(static_cast<uint8_t>(stage));
  Put32(queue_, word_count);
  Put64(queue_, hash);
  const size_t at = queue_.size();
  // The words are copied into the queue, so the caller's buffer need not outlive this call.
  queue_.resize(at + size_t(word_count) * 4);
  if (word_count) std::memcpy(queue_.data() + at, words, size_t(word_count) * 4);
}

void PipelineStorage::AddTranslation(uint32_t stage, uint64_t hash, uint64_t modification) {
  if (!storing_ ||
      !translation_keys_.insert(StoredTranslationKey(stage, hash, modification)).second) {
    return;
  }
  queue_.push_back('T');
  queue_.push_back(static_cast<uint8_t>(stage));
  Put64(queue_, hash);
  Put64(queue_, modification);
}

void PipelineStorage::AddPipeline(const PipelineKey& key) {
  if (!storing_ || !pipeline_keys_.insert(StoredPipelineKey(key)).second) return;
  queue_.push_back('P');
  // Here the host shader words are zeroed in the bytes, matching the key made above, so the caller
  // may pass a live key.
  PutKey(queue_, key);
}

void PipelineStorage::Flush() {
  if (!storing_ || queue_.empty()) return;
  std::FILE* file = platform::OpenFile(path_, "ab");
  bool ok = file && std::fwrite(queue_.data(), 1, queue_.size(), file) == queue_.size();
  // Written data may still sit in the stream's buffer, and a full disk may show only when closing,
  // so this result counts too.
  if (file && std::fclose(file) != 0) ok = false;
  if (!ok) {
    CoreLog().warn("[cindral] pipeline storage: cannot append to {}; not stored any more",
                   path_.string());
    // A failed write may have left part of a record at the end, and records added behind it would
    // be lost to the parser. Storing therefore stops for good; the next Open cuts the part off.
    storing_ = false;
  }
  // Emptied after a failure as well, so that a queue that can no longer be written does not hold
  // its memory.
  queue_.clear();
}

}  // namespace cindral
