// The program's entry: options, logging, the UI thread's context, the
// application's start-up and message loop, and the teardown in reverse order.
#pragma once

#include <memory>

#include "duv/app_context.h"
#include "duv/duv_app.h"

namespace tamba {

using AppCreator = std::unique_ptr<duv::DuvApp> (*)(duv::ui::WindowedAppContext& app_context);

// Runs the program on the calling thread, which becomes the UI thread, and
// returns the process's exit code: 1 when the context or the application's
// start-up fails or the run's work failed, else the message loop's result.
// A closed window ends the process from inside the loop.
int RunProgram(int argc, char** argv, AppCreator create);

}  // namespace tamba
