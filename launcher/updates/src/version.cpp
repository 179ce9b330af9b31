// The launcher's version, alone in its file so that a program can bring its
// own definition instead (the static library's copy is then never linked).
#include "launcher/updates/http_client.h"

namespace launcher {

const std::string_view kLauncherVersion = "0.2.0";

}  // namespace launcher
