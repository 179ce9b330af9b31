// The version of the launcher build that the update test's release holds:
// the same program as this build, with a later version.
#include "launcher/updates/http_client.h"

namespace launcher {

const std::string_view kLauncherVersion = "0.9.0";

}  // namespace launcher
