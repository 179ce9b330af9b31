// The game's application class on the application frame: the configuration
// file and data folders of this game, the check of its files, the launcher's
// options, the GPU plug-in's name, the renderer's start and the title's exit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "duv/duv_app.h"
#include "startup/startup.h"

namespace tamba {

class TambaApp : public duv::DuvApp {
 public:
  // `dialogs` answer the start-up's own boxes (tests pass theirs).
  TambaApp(duv::ui::WindowedAppContext& app_context, const duv::PPCImageInfo& image,
           const StartupDialogs& dialogs = SystemStartupDialogs());
  ~TambaApp() override;

 protected:
  bool SetupEnvironment() override;
  void ConfigurePaths(duv::PathConfig& paths) override;
  void ConfigureGpuPlugin(duv::RuntimeConfig& config) override;
  void OnRuntimeReady() override;
  void OnRuntimeShutdown() override;
  void CreateDialogs(duv::ui::ImGuiDrawer* drawer) override;
  void DestroyDialogs() override;
  bool RunToolMode() override;
  void OnGuestThreadExit(duv::system::XThread* thread) override;
  void OnOutputSizeChanged(uint32_t width, uint32_t height) override;

 private:
  const StartupDialogs& dialogs_;
  // A file-system error met while the folders were chosen; reported once
  // logging is set up.
  std::optional<std::string> path_error_;
  std::unique_ptr<duv::ui::ImGuiDialog> side_bar_dialog_;
};

// A new TambaApp on the translated image, for the program's entry.
std::unique_ptr<duv::DuvApp> CreateApp(duv::ui::WindowedAppContext& app_context);

// The keyboard tap gate: open while the tap clock's stamp (steady clock, ns;
// 0 = never) is less than 250 ms old.
bool TapGateOpenAt(int64_t stamp_ns, int64_t now_ns);
bool TapGate();

}  // namespace tamba
