// Registration, queries, changes and watchers of the option registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "duv/cvar.h"
#include "duv/cvar_define.h"
#include "option_test_support.h"

namespace {

using duv::cvar::FlagEntry;
using duv::cvar::FlagRegistrar;
using duv::cvar::FlagType;
using duv::cvar::GetFlagByName;
using duv::cvar::Lifecycle;
using duv::cvar::MakeFlagEntry;
using duv::cvar::Query;
using duv::cvar::SetFlagByName;
using option_test::TextOption;
using option_test::ValueOption;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The storage sits outside the inner block so that it can still be read once the registrar's
// destructor has taken the name out of the registry.
TEST(OptionRegistrar, RegistersForItsScopeWithTheRecordAsFilled) {
  bool storage = true;
  {
    // No type is passed: kBool below follows from the bool pointer. The limits, the allowed list
    // and the lifecycle are left out too, so the checks that follow also fix what an unfilled
    // field holds.
    FlagRegistrar registrar(MakeFlagEntry({"scope_flag", "Test", "true", "Help text", &storage}));
    EXPECT_EQ(registrar.name(), "scope_flag");
    const auto entry = GetFlagByName("scope_flag");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->type, FlagType::kBool);
    EXPECT_EQ(entry->category, "Test");
    EXPECT_EQ(entry->help, "Help text");
    EXPECT_EQ(entry->lifecycle, Lifecycle::kLive);
    EXPECT_EQ(entry->default_text, "true");
    EXPECT_FALSE(entry->min_value.has_value());
    EXPECT_FALSE(entry->max_value.has_value());
    EXPECT_THAT(entry->allowed, IsEmpty());
    EXPECT_FALSE(entry->allowed_source);
    EXPECT_FALSE(entry->hidden);
    EXPECT_EQ(entry->flags, 0u);
    // An empty callback has to stop the test here, because the next statement calls it.
    ASSERT_TRUE(entry->on_change);
    entry->on_change("false");  // does nothing, and must not touch the storage
    EXPECT_TRUE(storage);
    EXPECT_EQ(entry->format(), "true");
  }
  EXPECT_FALSE(GetFlagByName("scope_flag").has_value());
  // The text "false" differs from the stored true, so a set that still reached the storage through
  // a stale entry would show in the check after this one.
  EXPECT_FALSE(SetFlagByName("scope_flag", "false"));
  EXPECT_TRUE(storage);
}

// The name belongs to whoever registers it first. The refused registrar must be harmless in three
// ways: when created, when chained on, and when destroyed at the end of the inner block.
TEST(OptionRegistrar, RefusedDuplicateLeavesTheFirstOptionInPlace) {
  ValueOption<int32_t> first("duplicate_number", 1, "1");
  ASSERT_EQ(first.name(), "duplicate_number");
  int32_t second_storage = 2;
  {
    FlagRegistrar second(
        MakeFlagEntry({"duplicate_number", "Other", "2", "other", &second_storage}));
    // An empty name is how a refused registrar can be recognised; construction itself reports
    // nothing else.
    EXPECT_EQ(second.name(), "");
    // Chaining on the refused registrar must not reach the first option's entry.
    std::move(second).lifecycle(Lifecycle::kReadAtStart).allowed({"5"});
    const auto entry = GetFlagByName("duplicate_number");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->category, "Test");
    EXPECT_EQ(entry->lifecycle, Lifecycle::kLive);
    EXPECT_THAT(entry->allowed, IsEmpty());
  }
  // The refused registrar has been destroyed by now. Had its destructor removed the name it asked
  // for, the first option would be gone here.
  ASSERT_TRUE(GetFlagByName("duplicate_number").has_value());
  // Setting "9" shows which storage the name leads to: the first goes from 1 to 9 while the second
  // keeps its 2.
  EXPECT_TRUE(SetFlagByName("duplicate_number", "9"));
  EXPECT_EQ(first.value(), 9);
  EXPECT_EQ(second_storage, 2);
}

TEST(OptionRegistrar, ChainedLifecycleAndAllowedActOnTheRegisteredEntry) {
  // The accessor lambda below captures nothing, so the string needs static storage. The unary plus
  // turns that lambda into a plain function pointer, the form in which a string option hands over
  // its storage.
  static std::string storage = "any";
  // The chain starts on a temporary that dies at the end of this statement. The entry has to
  // survive that, so ownership of the registration must pass to the named registrar.
  FlagRegistrar registrar =
      FlagRegistrar(MakeFlagEntry({"chained_backend", "GPU", "any", "help",
                                   +[]() -> std::string& { return storage; }}))
          .lifecycle(Lifecycle::kReadAtStart)
          .allowed({"any", "d3d12", "vulkan"});
  EXPECT_EQ(registrar.name(), "chained_backend");
  const auto entry = GetFlagByName("chained_backend");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->lifecycle, Lifecycle::kReadAtStart);
  EXPECT_THAT(entry->allowed, ElementsAre("any", "d3d12", "vulkan"));
}

TEST(OptionRegistrar, MovedFromRegistrarUnregistersNothing) {
  bool storage = false;
  // The optional lets the new owner outlive the block of the original and be destroyed on demand
  // by reset().
  std::optional<FlagRegistrar> kept;
  {
    FlagRegistrar original(MakeFlagEntry({"moved_flag", "Test", "false", "help", &storage}));
    kept.emplace(std::move(original));
    // Reading the moved-from object is intended: its name must be empty, as with a refused
    // registrar, so that its destructor has nothing to remove.
    EXPECT_EQ(original.name(), "");
  }
  EXPECT_TRUE(GetFlagByName("moved_flag").has_value());
  // This destroys the one registrar that still owns the name, so the entry has to disappear now
  // and not earlier.
  kept.reset();
  EXPECT_FALSE(GetFlagByName("moved_flag").has_value());
}

// The table rows below hold the addresses of these variables, one for each storage type. Their
// initial values must agree with the default texts in the rows, since the test compares the two.
bool g_table_flag = true;
int32_t g_table_number = 384;
uint32_t g_table_language = 1;
double g_table_ratio = 0.0;
// A string row takes a function instead of a pointer. The static is built on the first call, so it
// exists whenever the accessor is used, whatever the order of static initialisation.
std::string& TableText() {
  static std::string value = "smaa";
  return value;
}

TEST(OptionTable, RegistersTheRowsInOrderAndRemovesThemAll) {
  constexpr std::string_view kBackends[] = {"any", "vulkan"};
  // The last row repeats the first name with another default and help text, so that the checks can
  // tell which of the two rows the registry kept.
  const duv::cvar::OptionDefinition kRows[] = {
      {"table_flag", "Cindral", "true", "a flag", &g_table_flag},
      {"table_number", "Cindral", "384", "a number", &g_table_number, Lifecycle::kReadAtStart},
      {"table_language", "Cindral", "1", "a language", &g_table_language},
      {"table_ratio", "Cindral", "0.000000", "a ratio", &g_table_ratio},
      {"table_text", "Cindral", "smaa", "a text", &TableText, Lifecycle::kLive, kBackends},
      {"table_flag", "Cindral", "false", "the same name again", &g_table_flag},
  };
  std::vector<std::string> listed;
  {
    const duv::cvar::OptionRegistrars registrars(kRows);
    // The size counts the rows, not the successes: a refused row keeps its place, so index 5 still
    // means the sixth row. The assertion also guards that index.
    ASSERT_EQ(registrars.size(), 6u);
    EXPECT_EQ(registrars[5].name(), "");  // refused: the first "table_flag" stays
    for (const FlagEntry& entry : duv::cvar::ListFlags()) {
      // The prefix keeps the check independent of other options that may be registered in the same
      // process.
      if (entry.name.starts_with("table_")) listed.push_back(entry.name);
    }
    // Five types for six rows: the loop must stop before the repeated name. Its row says "false",
    // while the entry found under that name is the first one and formats as "true".
    const FlagType kTypes[] = {FlagType::kBool, FlagType::kInt32, FlagType::kUint32,
                               FlagType::kDouble, FlagType::kString};
    for (std::size_t i = 0; i < std::size(kTypes); ++i) {
      const auto entry = GetFlagByName(kRows[i].name);
      ASSERT_TRUE(entry.has_value()) << kRows[i].name;
      EXPECT_EQ(entry->type, kTypes[i]) << kRows[i].name;
      EXPECT_EQ(entry->format(), kRows[i].default_text) << kRows[i].name;
    }
    EXPECT_EQ(GetFlagByName("table_flag")->help, "a flag");
    EXPECT_EQ(GetFlagByName("table_number")->lifecycle, Lifecycle::kReadAtStart);
    EXPECT_EQ(GetFlagByName("table_text")->lifecycle, Lifecycle::kLive);
    EXPECT_THAT(GetFlagByName("table_text")->allowed, ElementsAre("any", "vulkan"));
    // The allowed list is carried by the entry but not enforced when setting: "fxaa" is accepted
    // although the list holds just "any" and "vulkan".
    EXPECT_TRUE(SetFlagByName("table_text", "fxaa"));
    EXPECT_EQ(TableText(), "fxaa");
  }
  EXPECT_THAT(listed, ElementsAre("table_flag", "table_number", "table_language", "table_ratio",
                                  "table_text"));
  for (const auto& row : kRows)
    EXPECT_FALSE(GetFlagByName(row.name).has_value()) << row.name;
}

// Each entry is first built complete and then loses one part, so the refusal can have no other
// cause than that part.
TEST(OptionRegistry, RefusesEntriesWithoutANameOrCallbacks) {
  bool storage = false;
  FlagEntry no_name = MakeFlagEntry({"", "Test", "false", "help", &storage});
  EXPECT_FALSE(duv::cvar::RegisterFlag(no_name).has_value());
  FlagEntry no_parse = MakeFlagEntry({"no_parse", "Test", "false", "help", &storage});
  no_parse.parse = nullptr;
  EXPECT_FALSE(duv::cvar::RegisterFlag(no_parse).has_value());
  FlagEntry no_format = MakeFlagEntry({"no_format", "Test", "false", "help", &storage});
  no_format.format = nullptr;
  EXPECT_FALSE(duv::cvar::RegisterFlag(no_format).has_value());
  EXPECT_FALSE(GetFlagByName("no_parse").has_value());
  EXPECT_FALSE(GetFlagByName("no_format").has_value());
}

TEST(OptionRegistry, QueryConvertsTheCurrentValueToTheAskedType) {
  ValueOption<bool> flag("query_flag", true, "true");
  ValueOption<int32_t> number("query_number", -42, "-42");
  ValueOption<uint32_t> language("query_language", 7, "7");
  ValueOption<double> rate("query_rate", 143.64, "143.640000");
  TextOption text("query_text", "smaa");

  EXPECT_TRUE(Query<bool>("query_flag"));
  EXPECT_EQ(Query<int32_t>("query_number"), -42);
  // A query may ask for a wider type than the option's own, and the sign must survive the
  // widening.
  EXPECT_EQ(Query<int64_t>("query_number"), -42);
  EXPECT_EQ(Query<uint32_t>("query_language"), 7u);
  EXPECT_EQ(Query<uint64_t>("query_language"), 7u);
  EXPECT_DOUBLE_EQ(Query<double>("query_rate"), 143.64);
  EXPECT_EQ(Query<int32_t>("query_rate"), 143);  // the text "143.640000" up to the point
  EXPECT_EQ(Query<std::string>("query_text"), "smaa");
  // A string query gives the text the option formats, so it works for options of other types as
  // well.
  EXPECT_EQ(Query<std::string>("query_flag"), "true");
  EXPECT_EQ(Query<std::string>("query_rate"), "143.640000");

  // Not registered, or a text that does not convert: the type's zero.
  EXPECT_FALSE(Query<bool>("query_missing"));
  EXPECT_EQ(Query<int32_t>("query_missing"), 0);
  EXPECT_EQ(Query<double>("query_missing"), 0.0);
  EXPECT_EQ(Query<std::string>("query_missing"), "");
  EXPECT_EQ(Query<int32_t>("query_text"), 0);
}

TEST(OptionRegistry, TypedQueriesFollowEveryChangeAndUnregistration) {
  {
    ValueOption<int32_t> count("typed_count", 3, "3");
    EXPECT_EQ(Query<int32_t>("typed_count"), 3);
    ASSERT_TRUE(SetFlagByName("typed_count", "-7"));
    EXPECT_EQ(Query<int32_t>("typed_count"), -7);
    EXPECT_EQ(Query<int64_t>("typed_count"), -7);
    // The stored number is not reinterpreted: a cast would have given 4294967289 here.
    EXPECT_EQ(Query<uint32_t>("typed_count"), 0u);  // "-7" has no unsigned form
    EXPECT_DOUBLE_EQ(Query<double>("typed_count"), -7.0);
    // A bool query follows the text rule and not the C++ one: -7 is nonzero, but "-7" is not a
    // true text.
    EXPECT_FALSE(Query<bool>("typed_count"));
    ASSERT_TRUE(SetFlagByName("typed_count", "1"));
    EXPECT_TRUE(Query<bool>("typed_count"));  // "1" is one of the true texts
    // A value given on the command line before a later registration.
    const char* argv[] = {"program", "--typed_later=yes"};
    duv::cvar::Init(2, argv);
    // The command line text waits for its option. Until one registers, a query still sees an
    // unknown name.
    EXPECT_FALSE(Query<bool>("typed_later"));
  }
  // Gone: the zeros, then the value of a new registration under the name.
  EXPECT_EQ(Query<int32_t>("typed_count"), 0);
  EXPECT_FALSE(Query<bool>("typed_count"));
  // Registration applies the waiting "yes", which overrides both the initial false and the default
  // text. The storage itself changes, as the check through later.value() shows.
  ValueOption<bool> later("typed_later", false, "false");
  EXPECT_TRUE(Query<bool>("typed_later"));
  EXPECT_TRUE(later.value());
  // The name was last set to 1 before it was unregistered. Reading 12 shows that nothing
  // remembered for typed queries outlives the old entry.
  ValueOption<int32_t> again("typed_count", 12, "12");
  EXPECT_EQ(Query<int32_t>("typed_count"), 12);
}

TEST(OptionRegistry, TypedQueriesOfManyOptionsFindEachOne) {
  // More names than the first lookup table holds, so it is replaced while
  // the options are registered.
  std::vector<std::unique_ptr<ValueOption<int32_t>>> options;
  for (int i = 0; i < 1500; ++i) {
    // Holding each option by pointer keeps it at a fixed address while the vector grows. The value
    // equals the index, so a lookup that lands on the wrong option shows as a wrong number.
    options.push_back(std::make_unique<ValueOption<int32_t>>("typed_many_" + std::to_string(i), i,
                                                             std::to_string(i)));
  }
  for (int i = 0; i < 1500; ++i)
    ASSERT_EQ(Query<int32_t>("typed_many_" + std::to_string(i)), i) << i;
  EXPECT_EQ(Query<int32_t>("typed_many_1500"), 0);
}

TEST(OptionRegistry, ConcurrentTypedQueriesSeeOnlyValuesThatWereSet) {
  ValueOption<int32_t> level("concurrent_level", 5, "5");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        const int32_t value = Query<int32_t>("concurrent_level");
        // The numbers 5 and 900000 (0xDBBA0) differ in several bytes, so a half-written value
        // would match neither. The zero of a missed lookup counts as bad too, which covers the
        // moments when the table is being replaced.
        if (value != 5 && value != 900000) ++bad;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    SetFlagByName("concurrent_level", i % 2 ? "5" : "900000");
    // Registering other names meanwhile replaces the lookup table.
    if (i % 500 == 0) {
      // This happens at i = 0, 500, 1000 and 1500. The option ends with the block, so the readers
      // run against an unregistration as well as a registration.
      ValueOption<bool> other("concurrent_other_" + std::to_string(i), true, "true");
    }
  }
  // The flag must be set before the joins, or the readers would never leave their loops. The joins
  // in turn must come before the option and the counters go out of scope.
  stop = true;
  for (auto& reader : readers)
    reader.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(OptionRegistry, SetFlagByNameKeepsTheValueWhenTheTextIsRejected) {
  ValueOption<int32_t> number("set_number", 5, "5");
  // A leading number is enough, so "12abc" counts as accepted and stores 12; later refusals must
  // therefore leave 12, not the original 5.
  EXPECT_TRUE(SetFlagByName("set_number", "12abc"));
  EXPECT_EQ(number.value(), 12);
  EXPECT_FALSE(SetFlagByName("set_number", "+3"));
  EXPECT_EQ(number.value(), 12);
  EXPECT_FALSE(SetFlagByName("set_number", ""));
  EXPECT_EQ(number.value(), 12);
}

TEST(OptionRegistry, SetFlagByNameOfAnUnknownNameIsNotKeptForLater) {
  // This differs from a command line value, which does wait for a later registration.
  EXPECT_FALSE(SetFlagByName("set_later", "x"));
  TextOption later("set_later", "default");
  EXPECT_EQ(later.value(), "default");
}

TEST(OptionRegistry, HasNonDefaultValueComparesWithTheDefaultText) {
  ValueOption<double> sharpness("nondefault_sharpness", -1.0, "-1.000000");
  EXPECT_FALSE(duv::cvar::HasNonDefaultValue("nondefault_sharpness"));
  ASSERT_TRUE(SetFlagByName("nondefault_sharpness", "0.5"));
  EXPECT_TRUE(duv::cvar::HasNonDefaultValue("nondefault_sharpness"));
  // The same value written another way is the default again.
  ASSERT_TRUE(SetFlagByName("nondefault_sharpness", "-1"));
  // The comparison uses the formatted value, not the text that was set: "-1" is stored as -1.0,
  // which formats as "-1.000000" and equals the default text.
  EXPECT_FALSE(duv::cvar::HasNonDefaultValue("nondefault_sharpness"));
  EXPECT_FALSE(duv::cvar::HasNonDefaultValue("nondefault_missing"));
}

TEST(OptionRegistry, ListsEntriesInRegistrationOrder) {
  // The order c, a, b is deliberately not alphabetical, so a listing sorted by name would fail.
  TextOption c("list_c", "");
  TextOption a("list_a", "");
  TextOption b("list_b", "");
  std::vector<std::string> names;
  for (const FlagEntry& entry : duv::cvar::ListFlags()) {
    if (entry.name.starts_with("list_")) names.push_back(entry.name);
  }
  EXPECT_THAT(names, ElementsAre("list_c", "list_a", "list_b"));
}

TEST(OptionChangeCallbacks, ReportEachChangeWithNameAndNewText) {
  ValueOption<int32_t> monitor("watch_monitor", 0, "0");
  std::vector<std::pair<std::string, std::string>> seen;
  // The callback refers to a local vector, so it has to be unregistered before the test returns.
  const auto id = duv::cvar::RegisterChangeCallback(
      "watch_monitor",
      [&seen](std::string_view name, std::string_view value) { seen.emplace_back(name, value); });
  EXPECT_NE(id, 0u);

  EXPECT_TRUE(SetFlagByName("watch_monitor", "2"));
  EXPECT_TRUE(SetFlagByName("watch_monitor", "2x"));  // same value: no report
  EXPECT_FALSE(SetFlagByName("watch_monitor", "x"));  // rejected: no report
  EXPECT_TRUE(SetFlagByName("watch_monitor", "-1"));
  duv::cvar::UnregisterChangeCallback(id);
  // This change comes after the unregistration, so "3" must be absent from the reports compared
  // below.
  EXPECT_TRUE(SetFlagByName("watch_monitor", "3"));

  using Seen = std::pair<std::string, std::string>;
  EXPECT_THAT(seen, ElementsAre(Seen{"watch_monitor", "2"}, Seen{"watch_monitor", "-1"}));
}

TEST(OptionChangeCallbacks, RunOnTheChangingThreadAndMayUseTheRegistry) {
  TextOption source("watch_source", "a");
  TextOption mirror("watch_mirror", "");
  std::atomic<std::thread::id> thread_seen{};
  const auto id = duv::cvar::RegisterChangeCallback(
      "watch_source", [&thread_seen](std::string_view, std::string_view value) {
        thread_seen = std::this_thread::get_id();
        // Queries and changes from inside a report must not deadlock.
        SetFlagByName("watch_mirror",
                      Query<std::string>("watch_source") + "/" + std::string(value));
      });
  // This is a plain variable written by the worker; it may be read only after the join, which
  // orders the two accesses.
  std::thread::id changer;
  std::thread worker([&changer] {
    changer = std::this_thread::get_id();
    SetFlagByName("watch_source", "b");
  });
  worker.join();
  duv::cvar::UnregisterChangeCallback(id);
  EXPECT_EQ(thread_seen.load(), changer);
  // The first "b" comes from the query inside the report and shows that the new value is stored
  // before watchers run. The second is the text passed to the callback.
  EXPECT_EQ(mirror.value(), "b/b");
}

TEST(OptionChangeCallbacks, TheEntrysOwnChangeCallbackGetsTheNewText) {
  int32_t storage = 1;
  std::vector<std::string> texts;
  FlagEntry entry = MakeFlagEntry({"own_change", "Test", "1", "help", &storage});
  // The callback is replaced before the entry is moved into the registrar. The vector is declared
  // earlier than the registrar and so outlives the registration.
  entry.on_change = [&texts](std::string_view text) { texts.emplace_back(text); };
  FlagRegistrar registrar(std::move(entry));
  SetFlagByName("own_change", "4");
  EXPECT_THAT(texts, ElementsAre("4"));
}

TEST(OptionRegistry, ConcurrentQueriesAndChangesStayConsistent) {
  TextOption mode("concurrent_mode", "first");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::string value = Query<std::string>("concurrent_mode");
        // The two texts differ greatly in length, so replacing one with the other can reallocate
        // the string. A reader that did not get a consistent copy could see a mixture, and an
        // empty result counts as bad too.
        if (value != "first" && value != "a much longer second value that needs its own buffer") {
          ++bad;
        }
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    SetFlagByName("concurrent_mode",
                  i % 2 ? "first" : "a much longer second value that needs its own buffer");
  }
  stop = true;
  for (auto& reader : readers)
    reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
