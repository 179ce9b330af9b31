// Category loggers over one shared distribution sink, so that a sink added
// once (console, log file, capture) sees the lines of every category.
#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "../cvar/config_reader.h"
#include "duv/cvar.h"
#include "logging_internal.h"

namespace duv {
namespace {

// Category ids index a fixed array that never moves or grows, which lets GetLoggerRaw read it
// without the lock. Ids 0 to 255 are valid; a 257th distinct name gets kInvalidLogCategory.
constexpr std::size_t kMaxCategories = 256;
constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [t%t] [%n] [%l] %v";
constexpr const char* kConsolePattern = "[%H:%M:%S.%e] [t%t] [%n] [%^%l%$] %v";

// The mutex guards everything here except the loggers and count atomics, which are read without
// it, and the distribution sink, which has a lock of its own.
struct LoggingState {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::sink> console;
  std::shared_ptr<spdlog::sinks::sink> file;
  // The transparent comparator lets a string_view be looked up without building a std::string.
  std::map<std::string, LogCategoryId, std::less<>> ids;
  // Keeps each logger alive for the raw pointers in loggers; a logger's position here is its
  // category id, so entries must not be removed or reordered.
  std::vector<std::shared_ptr<spdlog::logger>> owned;
  std::array<std::atomic<spdlog::logger*>, kMaxCategories> loggers{};
  std::atomic<std::size_t> count{0};
  LogLevel level = spdlog::level::info;
  std::vector<CategoryLevel> base_category_levels;  // the configuration's, before the option
  std::vector<CategoryLevel> category_levels;       // in effect
  std::optional<LogLevel> override_level;
  bool callbacks_registered = false;
  bool flush_at_exit_registered = false;
};

LoggingState& State() {
  // Never destroyed: static destructors and threads let go at exit still log.
  static LoggingState* const state = new LoggingState;
  return *state;
}

// Needs the lock. The override beats everything; otherwise the last matching entry wins. With
// gpu=debug from the configuration followed by gpu=warn from the option, gpu logs at warn, and a
// category without an entry gets the general level.
LogLevel LevelOf(const LoggingState& state, std::string_view category) {
  if (state.override_level) return *state.override_level;
  LogLevel level = state.level;
  for (const CategoryLevel& entry : state.category_levels) {
    if (entry.category == category) level = entry.level;
  }
  return level;
}

// Called with the lock held.
void ApplyLevels(LoggingState& state) {
  for (std::size_t i = 0; i < state.owned.size(); ++i) {
    state.owned[i]->set_level(LevelOf(state, state.owned[i]->name()));
  }
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// "gpu=debug, cpu=warn": entries without "=" or with an unknown level are skipped.
std::vector<CategoryLevel> ParseCategoryList(std::string_view text) {
  std::vector<CategoryLevel> levels;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    // Without a comma, item is the whole remainder and text becomes empty, which ends the loop.
    // For "gpu=debug, cpu=warn" the first pass takes "gpu=debug" and leaves " cpu=warn", whose
    // leading space Trim removes.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view category = Trim(item.substr(0, equals));
    const auto level = ParseLogLevel(Trim(item.substr(equals + 1)));
    if (category.empty() || !level) continue;
    levels.push_back({std::string(category), *level});
  }
  return levels;
}

// Must be called without the state mutex held: the first call registers the category, which takes
// that mutex, and it is not recursive.
void LogToCore(LogLevel level, const std::string& text) {
  static const LogCategoryId core = RegisterLogCategory("core");
  // The text goes in as an argument, not as the format string, so braces in a path or error
  // message are printed as they are.
  if (auto* logger = GetLoggerRaw(core)) logger->log(level, "{}", text);
}

// Works out the levels again from the current option values. The options are read before the lock
// is taken, so no cvar code runs under it.
void OnLogOptionChange() {
  std::string level_text = cvar::Query<std::string>("log_level");
  // Verbose only replaces a level of exactly "info"; an explicit "warn" or "debug" stays as it is.
  if (cvar::Query<bool>("log_verbose") && level_text == "info") level_text = "trace";
  auto option_levels = ParseCategoryList(cvar::Query<std::string>("log_categories"));
  LoggingState& state = State();
  std::lock_guard lock(state.mutex);
  state.level = ParseLogLevel(level_text).value_or(spdlog::level::info);
  // Starting again from the base list stops entries of earlier option values from piling up. The
  // option's entries go behind it, so they win in LevelOf.
  state.category_levels = state.base_category_levels;
  state.category_levels.insert(state.category_levels.end(), option_levels.begin(),
                               option_levels.end());
  ApplyLevels(state);
}

}  // namespace

// Matching is exact and case-sensitive: "warn" and "warning" give the same level, while "Warn"
// gives nullopt and leaves the fallback to the caller.
std::optional<LogLevel> ParseLogLevel(std::string_view text) {
  struct Name {
    std::string_view text;
    LogLevel level;
  };
  static constexpr Name kNames[] = {
      {"trace", spdlog::level::trace},  {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},    {"warn", spdlog::level::warn},
      {"warning", spdlog::level::warn}, {"err", spdlog::level::err},
      {"error", spdlog::level::err},    {"critical", spdlog::level::critical},
      {"off", spdlog::level::off},
  };
  for (const Name& name : kNames) {
    if (name.text == text) return name.level;
  }
  return std::nullopt;
}

// Gives log lines a console before any configuration is known. Repeated calls do nothing, and
// InitLogging later keeps or removes this same sink.
void InitLoggingEarly() {
  LoggingState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.console) return;
  state.console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  state.console->set_pattern(kConsolePattern);
  state.sinks->add_sink(state.console);
}

// An unreadable file gives an empty list and its message is dropped. Repeated log_categories
// settings are joined in the order read, so for the same category the later one wins.
std::vector<CategoryLevel> ParseCategoryLevelsFromConfig(const std::filesystem::path& config_file) {
  std::vector<cvar::ConfigSetting> settings;
  std::string message;
  if (!cvar::ReadConfigSettings(config_file, settings, message)) return {};
  std::vector<CategoryLevel> levels;
  for (const cvar::ConfigSetting& setting : settings) {
    if (setting.key != "log_categories") continue;
    auto parsed = ParseCategoryList(setting.text);
    levels.insert(levels.end(), parsed.begin(), parsed.end());
  }
  return levels;
}

LogConfig BuildLogConfig(std::string_view level_text, std::vector<CategoryLevel> category_levels) {
  LogConfig config;
  config.level = ParseLogLevel(level_text).value_or(spdlog::level::info);
  config.category_levels = std::move(category_levels);
  return config;
}

void ApplyLogCvarOverrides(LogConfig& config) {
  auto option_levels = ParseCategoryList(cvar::Query<std::string>("log_categories"));
  config.category_levels.insert(config.category_levels.end(), option_levels.begin(),
                                option_levels.end());
}

// May be called again: console, file and levels are brought in line with the new config. False
// means only that the log file could not be opened; the levels and console still apply.
bool InitLogging(const LogConfig& config, std::string* error) {
  LoggingState& state = State();
  // Carried out of the locked block because LogToCore may take the same mutex; logging the failure
  // inside would deadlock.
  std::string failure;
  {
    std::lock_guard lock(state.mutex);
    if (config.console && !state.console) {
      state.console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
      state.console->set_pattern(kConsolePattern);
      state.sinks->add_sink(state.console);
    } else if (!config.console && state.console) {
      state.sinks->remove_sink(state.console);
      state.console.reset();
    }

    if (state.file) {
      // The old file sink is detached and released before the new one opens, since both may name
      // the same path.
      state.sinks->remove_sink(state.file);
      state.file.reset();
    }
    if (!config.log_folder.empty()) {
      // A folder that cannot be created is not reported here; opening the file in it then fails
      // and gives the message.
      std::error_code ignored;
      std::filesystem::create_directories(config.log_folder, ignored);
      const std::string file_name =
          (config.application_name.empty() ? std::string("log") : config.application_name) + ".log";
      const std::filesystem::path path = config.log_folder / file_name;
      try {
        // The true argument truncates, so each initialisation starts with an empty file. If the
        // constructor throws, state.file stays null and no sink is added.
        state.file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), true);
        state.file->set_pattern(kPattern);
        state.sinks->add_sink(state.file);
      } catch (const spdlog::spdlog_ex& exception) {
        failure = fmt::format("Log file {} not opened: {}", path.string(), exception.what());
      }
    }

    state.level = config.level;
    state.base_category_levels = config.category_levels;
    state.category_levels = config.category_levels;
    ApplyLevels(state);
    // The state is never destroyed, so no sink destructor would write out buffered lines at exit.
    // The flag keeps repeated initialisation from adding further handlers.
    if (!state.flush_at_exit_registered) {
      state.flush_at_exit_registered = true;
      std::atexit([] { FlushLogging(); });
    }
  }
  if (failure.empty()) return true;
  if (error) *error = failure;
  LogToCore(spdlog::level::warn, failure);
  return false;
}

void RegisterLogLevelCallback() {
  {
    LoggingState& state = State();
    std::lock_guard lock(state.mutex);
    if (state.callbacks_registered) return;
    // The flag is set under the lock, but registration happens after its release, because
    // OnLogOptionChange takes the same mutex.
    state.callbacks_registered = true;
  }
  for (const char* name : {"log_level", "log_verbose", "log_categories"}) {
    cvar::RegisterChangeCallback(name,
                                 [](std::string_view, std::string_view) { OnLogOptionChange(); });
  }
}

void FlushLogging() {
  State().sinks->flush();
}

void AddSink(std::shared_ptr<spdlog::sinks::sink> sink) {
  if (sink) State().sinks->add_sink(std::move(sink));
}

void RemoveSink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  if (sink) State().sinks->remove_sink(sink);
}

// Registering a name again returns its existing id. A new logger starts at the level now in
// effect, including an active override.
LogCategoryId RegisterLogCategory(std::string_view name) {
  LoggingState& state = State();
  std::lock_guard lock(state.mutex);
  if (auto it = state.ids.find(name); it != state.ids.end()) return it->second;
  const std::size_t index = state.owned.size();
  if (index >= kMaxCategories) return kInvalidLogCategory;
  auto logger = std::make_shared<spdlog::logger>(std::string(name), state.sinks);
  logger->set_level(LevelOf(state, name));
  // Lines at warn and above are flushed at once, so they reach the file even if the process dies
  // soon after.
  logger->flush_on(spdlog::level::warn);
  // The pointer is published before the count: a reader that sees the count cover an index also
  // finds the logger stored there.
  state.loggers[index].store(logger.get(), std::memory_order_release);
  state.owned.push_back(std::move(logger));
  state.count.store(index + 1, std::memory_order_release);
  const auto id = static_cast<LogCategoryId>(index);
  state.ids.emplace(std::string(name), id);
  return id;
}

// Takes no lock, so it suits every log call. Callers must check for null, which is returned for an
// unregistered id and for a category switched off; other levels are filtered by the logger itself.
spdlog::logger* GetLoggerRaw(LogCategoryId id) {
  LoggingState& state = State();
  if (id >= state.count.load(std::memory_order_acquire)) return nullptr;
  spdlog::logger* logger = state.loggers[id].load(std::memory_order_acquire);
  if (!logger || logger->level() == spdlog::level::off) return nullptr;
  return logger;
}

// Passing nullopt ends the override and puts the configured levels back in effect.
std::optional<LogLevel> SetLogLevelOverride(std::optional<LogLevel> level) {
  LoggingState& state = State();
  std::lock_guard lock(state.mutex);
  const auto previous = state.override_level;
  state.override_level = level;
  ApplyLevels(state);
  return previous;
}

}  // namespace duv
