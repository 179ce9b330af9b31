// Texture and sampler binding per fetch: every sampler field from the fetch
// constant, the anisotropy override, the translator's slot names, and the
// choice between a resolved texture, a guest texture and a placeholder.
#include "textures/fetch_binding.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <span>
#include <utility>

#include "resolved/resolved_textures.h"
#include "texture_fixture.h"

namespace texture_test {
namespace {

using cindral::BindingKind;
using cindral::ChooseSampler;
using gfx::AddressMode;
using gfx::FilterType;

// Checks how a shader's texture and sampler slots turn into host views and samplers. Slot words
// are unpacked into names and fields; ChooseSampler combines a slot word with the guest fetch
// constant into a sampler description and a key, which SamplersForFetch-style lookups use to share
// samplers. The device tests then write guest textures, set fetch constants, request them by slot
// mask and ask which view is bound, with live resolves competing for the same addresses. Counters
// by binding kind, kept in the binding state, show which path a lookup took.
TEST(FetchSlots, NamesAndFieldsTheTranslatorUses) {
  // Bits 0 to 4 hold the fetch constant, bits 5 and 6 the dimension, and bit 7 the sign: 7 | 2 <<
  // 5 | 1 << 7 is fetch 7, 3D, signed. Fetch 31 fills its field, so a mask one bit short would
  // fail here.
  EXPECT_EQ(cindral::TextureSlotName(3 | 1 << 5), "xe_texture3_2d_u");
  EXPECT_EQ(cindral::TextureSlotName(7 | 2 << 5 | 1 << 7), "xe_texture7_3d_s");
  EXPECT_EQ(cindral::TextureSlotName(31 | 3 << 5), "xe_texture31_cube_u");
  const cindral::TextureSlot slot = cindral::UnpackTextureSlot(7 | 2 << 5 | 1 << 7);
  EXPECT_EQ(slot.fetch_constant, 7u);
  EXPECT_EQ(slot.dimension, 2u);
  EXPECT_TRUE(slot.is_signed);
  // fetch 0, mag linear, min linear, mip point, aniso 0
  EXPECT_EQ(cindral::SamplerSlotName(0 | 1 << 5 | 1 << 7 | 0 << 9 | 0 << 11), "xe_sampler0_llp_a0");
  // Anisotropy codes above 0 are powers of two, 1 << (code - 1): 5 gives a16, and 3 gives a4 in
  // the last case.
  EXPECT_EQ(cindral::SamplerSlotName(12 | 1 << 5 | 1 << 7 | 1 << 9 | 5 << 11),
            "xe_sampler12_lll_a16");
  // With the filters and the anisotropy all left to the fetch constant, the name ends after fff
  // and has no anisotropy part.
  EXPECT_EQ(cindral::SamplerSlotName(4 | 3 << 5 | 3 << 7 | 3 << 9 | 7 << 11), "xe_sampler4_fff");
  EXPECT_EQ(cindral::SamplerSlotName(2 | 2 << 5 | 0 << 7 | 2 << 9 | 3 << 11), "xe_sampler2_bpb_a4");
}

// The fetch words of a 2D texture with mips and the given word 0 and 3 fields.
tu::FetchConstant SamplerFetch(uint32_t clamp_x, uint32_t clamp_y, uint32_t clamp_z, uint32_t mag,
                               uint32_t min, uint32_t mip, uint32_t aniso, uint32_t dimension = 1) {
  Fetch f;
  f.dimension = dimension;
  // A mip address and a top level make this a texture with mips, which the anisotropy override
  // asks for.
  f.mip_address = 0x02000000;
  f.mip_max = 5;
  tu::FetchConstant w = f.Words();
  // The fields are ORed in, which works because a default Fetch is expected to leave these bits at
  // zero.
  w.words[0] |= clamp_x << 10 | clamp_y << 13 | clamp_z << 16;
  w.words[3] |= mag << 19 | min << 21 | mip << 23 | aniso << 25;
  w.words[4] |= 1u << 2;  // mip min level 1
  return w;
}

constexpr uint32_t kKeep = 3 << 5 | 3 << 7 | 3 << 9 | 7 << 11;  // every field from the fetch

// Needs no device, because ChooseSampler returns a description and a key rather than a sampler.
// The anisotropy limit that a device would supply is set by hand.
class SamplerChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = cindral::MakeFetchBindingState();
    state->max_anisotropy = 16;
    // The flag belongs to the process, so it is put to -1, no override, before and after a test.
    // NoteOptionChange follows a change of the flag so that the new value is picked up.
    duv::cvar::SetFlagByName("anisotropic_override", "-1");
    duv::graphics::NoteOptionChange();
  }
  void TearDown() override {
    duv::cvar::SetFlagByName("anisotropic_override", "-1");
    duv::graphics::NoteOptionChange();
  }
  std::unique_ptr<cindral::FetchBindingState> state;
};

TEST_F(SamplerChoiceTest, AddressModesComeFromTheFetchConstantByDimension) {
  const AddressMode kModes[8] = {AddressMode::Wrap,   AddressMode::Mirror, AddressMode::Clamp,
                                 AddressMode::Mirror, AddressMode::Clamp,  AddressMode::Mirror,
                                 AddressMode::Border, AddressMode::Mirror};
  for (uint32_t c = 0; c < 8; ++c) {
    // V runs through the codes backwards, so swapped axes would show. For c = 1, U and W mirror, V
    // has code 6 and takes the border, and the low nine key bits are 1 | 6 << 3 | 1 << 6 = 113.
    auto f = SamplerFetch(c, 7 - c, c, 1, 1, 1, 0, 2);  // 3D: all three
    auto choice = ChooseSampler(*state, f.words, kKeep, 0.0f, false);
    EXPECT_EQ(choice.desc.address_u, kModes[c]) << c;
    EXPECT_EQ(choice.desc.address_v, kModes[7 - c]) << c;
    EXPECT_EQ(choice.desc.address_w, kModes[c]) << c;
    EXPECT_EQ(choice.key & 0x1FF, c | (7 - c) << 3 | c << 6);
  }
  // 2D: z clamps; 1D: y and z clamp; a cube clamps all three.
  auto f2 = SamplerFetch(0, 1, 6, 1, 1, 1, 0, 1);
  // The z code is 6, border, yet W comes out as clamp: a 2D fetch has no third coordinate, so that
  // field is not used.
  auto c2 = ChooseSampler(*state, f2.words, kKeep, 0.0f, false);
  EXPECT_EQ(c2.desc.address_w, AddressMode::Clamp);
  EXPECT_EQ(c2.desc.address_v, AddressMode::Mirror);
  auto f1 = SamplerFetch(0, 1, 6, 1, 1, 1, 0, 0);
  auto c1 = ChooseSampler(*state, f1.words, kKeep, 0.0f, false);
  EXPECT_EQ(c1.desc.address_u, AddressMode::Wrap);
  EXPECT_EQ(c1.desc.address_v, AddressMode::Clamp);
  // The x code asks for wrap, but filtering at a cube's face edges must not wrap round to the far
  // side of the face.
  auto fc = SamplerFetch(0, 1, 6, 1, 1, 1, 0, 3);
  auto cc = ChooseSampler(*state, fc.words, kKeep, 0.0f, false);
  EXPECT_EQ(cc.desc.address_u, AddressMode::Clamp);
  EXPECT_EQ(cc.desc.address_w, AddressMode::Clamp);
}

TEST_F(SamplerChoiceTest, FiltersBorderAndLevelsOfDetail) {
  struct Case {
    const char* what;
    uint32_t slot_word;
    uint32_t mag, min, mip;  // in the fetch constant
    FilterType want_mag, want_min, want_mip;
    float want_max_lod;
  };
  // Each filter comes either from the slot word or, where its field there is 3, from the fetch
  // constant. The second case asks for linear in all three fetch fields and still gets point,
  // linear, point from the slot word. For basemap the upper limit is the minimum level 1 plus
  // 0.25, which point selection rounds back to level 1.
  const Case cases[] = {
      {"all from the fetch", kKeep, 1, 0, 1, FilterType::Linear, FilterType::Point,
       FilterType::Linear, 1000.0f},
      {"the instruction's own", 0 << 5 | 1 << 7 | 0 << 9 | 0 << 11, 1, 1, 1, FilterType::Point,
       FilterType::Linear, FilterType::Point, 1000.0f},
      // Basemap: only the first level is reached.
      {"basemap mips", kKeep, 1, 1, 2, FilterType::Linear, FilterType::Linear, FilterType::Point,
       1.25f},
  };
  for (const Case& c : cases) {
    auto f = SamplerFetch(0, 0, 0, c.mag, c.min, c.mip, 0);
    auto choice = ChooseSampler(*state, f.words, c.slot_word, 0.0f, false);
    EXPECT_EQ(choice.desc.mag_filter, c.want_mag) << c.what;
    EXPECT_EQ(choice.desc.min_filter, c.want_min) << c.what;
    EXPECT_EQ(choice.desc.mip_filter, c.want_mip) << c.what;
    EXPECT_EQ(choice.desc.min_lod, 1.0f) << c.what;  // mip min level 1
    EXPECT_EQ(choice.desc.max_lod, c.want_max_lod) << c.what;
  }
  for (uint32_t border = 0; border < 4; ++border) {
    // Clamp code 6 selects the border mode on all three axes, where the border colour has an
    // effect.
    auto f = SamplerFetch(6, 6, 6, 1, 1, 1, 0);
    f.words[5] |= border;
    auto choice = ChooseSampler(*state, f.words, kKeep, 0.0f, false);
    // Code 1 gives white with full alpha; the other three codes give all zeros. The key still
    // keeps the code itself, so these get separate samplers although their colours agree.
    const float want = border == 1 ? 1.0f : 0.0f;
    for (float v : choice.desc.border_color)
      EXPECT_EQ(v, want) << border;
    EXPECT_EQ((choice.key >> 18) & 3, border);
  }
  auto f = SamplerFetch(0, 0, 0, 1, 1, 1, 0);
  auto biased = ChooseSampler(*state, f.words, kKeep, -1.5f, false);
  EXPECT_EQ(biased.desc.mip_lod_bias, -1.5f);
  // The bias is kept in the key as a signed 8.8 fixed-point number: -1.5 * 256 = -384, which is
  // 0xFE80 in 16 bits. The minimum level sits just below it, in bits 20 to 23.
  EXPECT_EQ((biased.key >> 24) & 0xFFFF, 0x10000u - 384);  // -1.5 * 256 as 16 bits
  EXPECT_EQ((biased.key >> 20) & 15, 1u);
  // A depth resolve read as colour filters by point whatever the fetch says.
  auto depth = ChooseSampler(*state, f.words, kKeep, 0.0f, true);
  EXPECT_EQ(depth.desc.min_filter, FilterType::Point);
  EXPECT_EQ(depth.desc.mag_filter, FilterType::Point);
}

TEST_F(SamplerChoiceTest, AnisotropyFollowsTheFetchTheOverrideAndTheDevice) {
  // Code 4 means 1 << 3 = 8, below the limit of 16, so the fetch's own ratio stands.
  auto f = SamplerFetch(0, 0, 0, 1, 1, 1, 4);  // 8:1
  auto choice = ChooseSampler(*state, f.words, kKeep, 0.0f, false);
  EXPECT_EQ(choice.desc.min_filter, FilterType::Anisotropic);
  EXPECT_EQ(choice.desc.max_anisotropy, 8u);

  ASSERT_TRUE(duv::cvar::SetFlagByName("anisotropic_override", "3"));
  duv::graphics::NoteOptionChange();
  struct Case {
    float device_max;
    uint32_t want;
  };
  // Override 3 asks for 4:1, and the device limit lowers it to a power of two: a limit of 3 gives
  // 2, not 3. A limit of 0 is raised to 1 by the loop before use. The filter stays anisotropic
  // even at a ratio of 1.
  for (const Case& c : {Case{16, 4}, Case{3, 2}, Case{2, 2}, Case{1, 1}, Case{0, 1}}) {
    state->max_anisotropy = std::max(1.0f, c.device_max);
    auto linear = SamplerFetch(0, 0, 0, 1, 1, 1, 0);
    auto got = ChooseSampler(*state, linear.words, kKeep, 0.0f, false);
    EXPECT_EQ(got.desc.max_anisotropy, c.want) << c.device_max;
    EXPECT_EQ(got.desc.min_filter, FilterType::Anisotropic) << c.device_max;
  }
  // The limit goes back to 16 while the override stays at 3, so the zeros below come from the
  // fetches themselves and not from the device.
  state->max_anisotropy = 16;
  // A basemap fetch keeps its own value; so does one without mips.
  auto basemap = SamplerFetch(0, 0, 0, 1, 1, 2, 0);
  EXPECT_EQ(ChooseSampler(*state, basemap.words, kKeep, 0.0f, false).desc.max_anisotropy, 0u);
  // A default Fetch has no mip chain, although the added bits ask for linear filtering throughout.
  Fetch plain;
  auto no_mips = plain.Words();
  no_mips.words[3] |= 1u << 19 | 1u << 21 | 1u << 23;
  EXPECT_EQ(ChooseSampler(*state, no_mips.words, kKeep, 0.0f, false).desc.max_anisotropy, 0u);
}

// Joins the texture cache, the resolve store and the binding state on a real device. Textures take
// a pointer to resolved, and the placeholders are created from both, so the set-up order is
// resolved, textures, state.
class FetchBindingTest : public TexturesTest {
 protected:
  void SetUp() override {
    TexturesTest::SetUp();
    // A missing device ends the set-up early, before it is dereferenced.
    if (!device) return;
    const float one[2] = {1, 1};
    resolved.Initialize(device.get(), one, one);
    textures =
        std::make_unique<cindral::GuestTextures>(*registers, *mirror, &resolved, *device, Ctx());
    ASSERT_TRUE(textures->Initialize());
    textures->BeginFrame(1, 0);
    state = cindral::MakeFetchBindingState();
    ASSERT_TRUE(cindral::CreatePlaceholderTextures(*state, *device, &resolved, *textures));
  }
  // Released in the reverse order of creation: the state goes first, then the textures, and the
  // device side in the base class last.
  void TearDown() override {
    state.reset();
    textures.reset();
    TexturesTest::TearDown();
  }
  // Fills level 0 of a guest texture with noise seeded by its address, so two textures at
  // different addresses hold different texels. The block size comes from the format, which lets
  // the k_8_8 case share this helper.
  Fetch Written(uint32_t address, uint32_t format = 6) {
    Fetch f;
    f.address = address;
    f.format = format;
    const uint32_t bytes = duv::graphics::FormatInfo::Get(format).BytesPerBlock();
    WriteLevel(f, address, 0, 0,
               [&](uint32_t x, uint32_t y) { return NoiseBlock(bytes, x, y, address); });
    return f;
  }
  uint64_t Count(BindingKind kind) const {
    return state->bound_by_kind[static_cast<uint32_t>(kind)];
  }
  cindral::ResolvedTextures resolved;
  std::unique_ptr<cindral::FetchBindingState> state;
};

TEST_F(FetchBindingTest, GuestTexturesPlaceholdersAndMismatches) {
  Fetch f = Written(0x01000000);
  tu::FetchConstant w = f.Words();
  SetFetch(0, w);
  // The argument is a mask of fetch slots, not an index: 1 asks for slot 0, 2 for slot 1 and 4 for
  // slot 2.
  textures->RequestTextures(1);
  auto* texture = Bound(0);
  ASSERT_TRUE(texture);
  EXPECT_EQ(cindral::TextureForFetch(*state, 0, w.words, 1, false), texture->view);
  EXPECT_EQ(cindral::TextureForFetch(*state, 0, w.words, 1, true), texture->signed_view.get());
  // Both lookups count, the unsigned and the signed one, since the counter goes up per binding and
  // not per texture.
  EXPECT_EQ(Count(BindingKind::kGuest), 2u);
  // A cube fetch of a 2D guest texture binds the cube placeholder, kind 3.
  EXPECT_EQ(cindral::TextureForFetch(*state, 0, w.words, 3, false), state->placeholder_views[2]);
  EXPECT_EQ(Count(BindingKind::kMismatchedPlaceholder), 1u);
  // A slot without a texture binds the placeholder of its class.
  tu::FetchConstant empty{};
  SetFetch(1, empty);
  textures->RequestTextures(2);
  EXPECT_EQ(cindral::TextureForFetch(*state, 1, empty.words, 2, false),
            state->placeholder_views[1]);
  EXPECT_EQ(Count(BindingKind::kPlaceholder), 1u);
  uint32_t swizzle;
  uint8_t signs;
  cindral::FetchSwizzleAndSigns(*state, 1, empty.words, swizzle, signs);
  // An empty slot must still yield a defined swizzle and no sign bits, as the shader reads both
  // whatever is bound.
  EXPECT_EQ(swizzle, tu::kEmptySwizzle);
  EXPECT_EQ(signs, 0);
  // k_8_8 on RG8: x y y y.
  Fetch rg = Written(0x01100000, 10);
  tu::FetchConstant rgw = rg.Words();
  SetFetch(2, rgw);
  textures->RequestTextures(4);
  cindral::FetchSwizzleAndSigns(*state, 2, rgw.words, swizzle, signs);
  // Three bits name the source of each channel, lowest first: 0x248 is 0, 1, 1, 1 in octal digits
  // read from the right, that is x, y, y, y.
  EXPECT_EQ(swizzle, 0x248u);  // x y z w read from host channels x y y y
}

TEST_F(FetchBindingTest, ALiveResolveTakesThePlaceOfTheGuestTexture) {
  Fetch f = Written(0x01000000);
  tu::FetchConstant w = f.Words();
  SetFetch(0, w);
  textures->RequestTextures(1);
  ASSERT_TRUE(Bound(0));
  // The resolve has the address, format and size of the guest texture already bound in slot 0, so
  // both could serve the fetch.
  cindral::ResolveTarget* target =
      resolved.GetOrCreate(0x01000000, 6, 64, 32, 1, false, false, false);
  ASSERT_TRUE(target);
  // Creating the target is not enough to make it live; it has to be noted as written. 8192 is the
  // byte size, 64 * 32 * 4.
  resolved.NoteResolveWritten(*target, 8192);
  EXPECT_EQ(cindral::TextureForFetch(*state, 0, w.words, 1, false), target->default_view);
  EXPECT_EQ(Count(BindingKind::kResolved), 1u);
  EXPECT_TRUE(cindral::FetchIsResolved(*state, 0, w.words));
  EXPECT_EQ(cindral::ResolvedTextureForFetch(*state, w.words), target);
  // A 3D fetch never reads a resolved texture.
  Fetch volume = f;
  // Address and format stay the same, so the dimension alone rules the resolve out.
  volume.dimension = 2;
  volume.depth = 4;
  tu::FetchConstant vw = volume.Words();
  EXPECT_NE(cindral::TextureForFetch(*state, 3, vw.words, 2, false), target->default_view);
  EXPECT_FALSE(cindral::FetchIsResolved(*state, 3, vw.words));

  // A guest texture loaded where a live resolve lies counts as loaded from it.
  Fetch other = Written(0x01200000);
  cindral::ResolveTarget* second =
      resolved.GetOrCreate(0x01200000, 6, 64, 32, 1, false, false, false);
  resolved.NoteResolveWritten(*second, 8192);
  // The count is taken before the request, and equality afterwards shows that no load from guest
  // memory took place. The empty outdated mask shows that the texture is nevertheless treated as
  // up to date, so later requests will not load it either.
  const uint64_t loads = textures->stats.loads;
  SetFetch(4, other.Words());
  textures->RequestTextures(1 << 4);
  EXPECT_EQ(textures->stats.loads, loads);
  ASSERT_TRUE(Bound(4));
  EXPECT_EQ(Bound(4)->outdated_mask(), 0u);
}

TEST_F(FetchBindingTest, ADepthResolveReadAsColourBeforeItsCopyBindsBlackAndPointFilters) {
  Fetch f = Written(0x01000000);
  tu::FetchConstant w = f.Words();
  w.words[3] |= 1u << 19 | 1u << 21;  // linear
  // Format 22 is a depth format while the fetch reads format 6 at the same address, so the depth
  // words would have to be repacked as colour before they can be sampled.
  cindral::ResolveTarget* depth =
      resolved.GetOrCreate(0x01000000, 22, 64, 32, 1, false, false, false);
  ASSERT_TRUE(depth);
  resolved.NoteResolveWritten(*depth, 8192);
  gfx::TextureView* view = cindral::TextureForFetch(*state, 0, w.words, 1, false);
  // No packed copy is ready yet, so a placeholder view is bound and counted as such instead of the
  // resolve.
  EXPECT_EQ(view, state->placeholder_packed->GetDefaultView(gfx::ViewType::ShaderResource));
  EXPECT_EQ(Count(BindingKind::kPlaceholder), 1u);
  // The lookup leaves a mark on the resolve that it was read as colour, even though this binding
  // could not use it.
  EXPECT_EQ(depth->sampled_as_color, 1);
  // SamplerForFetch is not told about the depth resolve and has to find it from the fetch words.
  // The linear bits set above must not survive: filtering packed depth bytes would blend unrelated
  // digits of a number.
  gfx::Sampler* point = cindral::SamplerForFetch(*state, w.words, kKeep, 0.0f);
  ASSERT_TRUE(point);
  auto choice = ChooseSampler(*state, w.words, kKeep, 0.0f, true);
  EXPECT_EQ(choice.desc.min_filter, FilterType::Point);
  // The key was computed with the depth argument true, so finding it in the map shows that the
  // sampler was made the same way.
  EXPECT_EQ(state->sampler_map.count(choice.key), 1u);
}

// What the executor does around every draw: the sampled resolve taken (and
// so cleared) before it, the draw's fetches bound, and the one it sampled
// taken after it and recorded on the draw's colour targets.
TEST_F(FetchBindingTest, ColourTargetsRecordTheLiveDepthResolveTheirDrawReadAsColour) {
  constexpr uint32_t kDepthAt = 0x01000000;
  const tu::FetchConstant w = Written(kDepthAt).Words();  // k_8_8_8_8, 2D
  cindral::ResolveTarget* depth =
      resolved.GetOrCreate(kDepthAt, 22, 64, 32, 1, false, false, false);
  ASSERT_TRUE(depth);
  resolved.NoteResolveWritten(*depth, 8192);  // the first resolve: sequence 1
  // Creates the packed colour copy's view, then marks the copy as ready by hand, so the fetch
  // binds it instead of the black placeholder.
  ASSERT_TRUE(depth->PackedSliceView(*device, 0));
  depth->packed_ready = 1;

  cindral::HostTarget first, third, depth_target;
  // Slots 1 and 3 are empty, so recording has to step over null targets. The depth target sits
  // last.
  const std::array<cindral::HostTarget*, 5> targets{&first, nullptr, &third, nullptr,
                                                    &depth_target};
  enum class Meanwhile { kNothing, kResolvedAgain, kCpuWrite };
  struct Step {
    const char* what;
    bool samples;
    Meanwhile meanwhile;  // between the draw's binding and its record
    uint32_t address;
    uint64_t sequence;
  };
  // The steps share one resolve and build on each other: the third raises its sequence to 2, which
  // the fourth then expects, and the CPU write comes last because it kills the resolve.
  const Step kSteps[] = {
      {"a draw reading the resolve as colour", true, Meanwhile::kNothing, kDepthAt, 1},
      {"a draw reading no resolve", false, Meanwhile::kNothing, 0, 0},
      {"read, then resolved again: the record would name old words", true,
       Meanwhile::kResolvedAgain, 0, 0},
      {"the new resolve read", true, Meanwhile::kNothing, kDepthAt, 2},
      {"read, then written by the CPU: dead", true, Meanwhile::kCpuWrite, 0, 0},
  };
  for (const Step& step : kSteps) {
    // Cleared before binding, so an id left by an earlier draw cannot be credited to a draw that
    // samples nothing.
    state->sampled_resolve_id = 0;
    if (step.samples) cindral::TextureForFetch(*state, 0, w.words, 1, false);
    if (step.meanwhile == Meanwhile::kResolvedAgain) resolved.NoteResolveWritten(*depth, 8192);
    // The write hits 4 bytes at offset 0x100, inside the 8192 bytes of the resolve; a partial
    // overlap is enough to end it.
    if (step.meanwhile == Meanwhile::kCpuWrite)
      cindral::ResolvedTextures::OnInvalidation(&resolved, kDepthAt + 0x100, 4, false);
    // The id is taken and zeroed in one step. Recording checks it against the resolve's present
    // state, so one that was rewritten or invalidated after binding is recorded as 0, 0. The span
    // of four leaves out the depth target.
    cindral::RecordSampledResolve(resolved, std::exchange(state->sampled_resolve_id, 0),
                                  std::span(targets).first<4>());
    for (const cindral::HostTarget* t : {&first, &third}) {
      EXPECT_EQ(t->resolved_to, step.address) << step.what;
      EXPECT_EQ(t->resolve_sequence, step.sequence) << step.what;
    }
    EXPECT_EQ(depth_target.resolved_to, 0u) << step.what;  // the depth target keeps none
    EXPECT_EQ(depth_target.resolve_sequence, 0u) << step.what;
  }
  EXPECT_EQ(depth->invalidated, 1);
}

TEST_F(FetchBindingTest, SamplersAreSharedByFetchesThatDifferOutsideTheKey) {
  auto a = SamplerFetch(0, 1, 2, 1, 1, 1, 0);
  auto b = a;
  // The changed bit lies in the address word, and two textures with the same sampling settings
  // should share one sampler.
  b.words[1] ^= 0x00100000;  // another address: not part of the sampler key
  gfx::Sampler* sa = cindral::SamplerForFetch(*state, a.words, kKeep, 0.0f);
  gfx::Sampler* sb = cindral::SamplerForFetch(*state, b.words, kKeep, 0.0f);
  ASSERT_TRUE(sa);
  EXPECT_EQ(sa, sb);
  EXPECT_EQ(state->sampler_map.size(), 1u);
  auto c = a;
  // Clamp x goes from 0 to 1, wrap to mirror, which is part of the key and so needs a second
  // sampler.
  c.words[0] ^= 1u << 10;  // clamp x
  EXPECT_NE(cindral::SamplerForFetch(*state, c.words, kKeep, 0.0f), sa);
  // The front cache answers the same request again without a new sampler.
  EXPECT_EQ(cindral::SamplerForFetch(*state, a.words, kKeep, 0.0f), sa);
  // Two entries remain, one for a and b together and one for c; the repeated request for a added
  // none.
  EXPECT_EQ(state->sampler_map.size(), 2u);
}

}  // namespace
}  // namespace texture_test
