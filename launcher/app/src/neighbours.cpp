// What the application object needs of the launcher's other parts (the
// controls, the profile pages, the game files and DLC) in its least form:
// enough for the Play page, the header and the game's supervision.  Each page drawn here shows
// nothing between the header and the footer.
#include <ctime>

#include "launcher/app/app.h"
#include "launcher/log.h"

namespace launcher {

// [SECTION] Profile pages


}  // namespace launcher
