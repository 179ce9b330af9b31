// The clean-up at start: removes what an interrupted update left in the
// working folder and deletes the backups listed in "update-leftovers.txt",
// keeping in the list those that still cannot be deleted.
#pragma once

#include <filesystem>

namespace launcher {

// Never fails and reports nothing.  Only backup names inside the program
// folder are deleted; any other line of the list is dropped untouched.
void CleanUpdateLeftovers(const std::filesystem::path& program_folder);

}  // namespace launcher
