#include "entry/entry.h"

#include <algorithm>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "duv/cvar.h"
#include "duv/logging.h"
#include "duv/message_box.h"

namespace tamba {
namespace {

constexpr int kFailedExitCode = 1;

// An error escaping a start-up step would end the process without a word
// to the player: tell them, and fail the start.
bool InitializeReportingErrors(duv::DuvApp& app) {
  try {
    return app.OnInitialize();
  } catch (const std::exception& error) {
    std::string message = fmt::format("The game could not start: {}", error.what());
    if (auto* log = duv::CoreLog()) log->error("{}", message);
    duv::ShowSimpleMessageBox(duv::MessageBoxKind::kError, message);
    return false;
  }
}

}  // namespace

int RunProgram(int argc, char** argv, AppCreator create) {
  // Arguments arrive as UTF-8 on this platform; an empty one keeps its place.
  std::vector<std::string> positional = duv::cvar::Init(argc, argv);
  duv::cvar::ApplyEnvironment();
  duv::InitLoggingEarly();

  duv::ui::SDLWindowedAppContext context;
  if (!context.Initialize()) return kFailedExitCode;

  std::unique_ptr<duv::DuvApp> app = create(context);

  std::map<std::string, std::string> values;
  const std::vector<std::string>& names = app->positional_options();
  for (size_t i = 0; i < std::min(names.size(), positional.size()); ++i) {
    values[names[i]] = positional[i];
  }
  app->parsed_positional_values() = std::move(values);

  int exit_code = kFailedExitCode;
  if (InitializeReportingErrors(*app)) {
    exit_code = context.RunMainMessageLoop();
    if (app->run_exit_code() != 0) exit_code = app->run_exit_code();
  }
  context.ExecutePendingFunctionsFromUIThread(false);
  app->OnDestroy();
  app.reset();
  return exit_code;
}

}  // namespace tamba
