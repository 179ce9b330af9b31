// The content manager: installs downloadable-content packages (the console's
// STFS containers) into the title's content folder of the user data, and
// reads the packages the launcher lists where they lie.
//
// Layout under the user data folder U, for title T ("%08X"):
//   U/0000000000000000/T/00000002/<package file name>/...   the package's files
//   U/0000000000000000/T/Headers/00000002/<package file name>.header
//   U/0000000000000000/T/content_packages.txt   the packages read in place
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace duv::kernel {

// Statuses of InstallContent (0 = installed).
constexpr uint32_t kContentInstalled = 0;
constexpr uint32_t kContentFileNotFound = 0x2;
constexpr uint32_t kContentInvalidData = 0xD;   // not a package, or damaged
constexpr uint32_t kContentWrongTitle = 0x5B4;  // made for another title
constexpr uint32_t kContentWriteFailed = 0x1D;

class ContentManager {
 public:
  ContentManager(std::filesystem::path user_data_folder, uint32_t title_id);

  std::filesystem::path TitleFolder() const;    // U/0000000000000000/T
  std::filesystem::path ContentFolder() const;  // .../00000002
  std::filesystem::path HeaderPath(const std::string& package_name) const;

  // Extracts the package's files into ContentFolder()/<package file name>
  // and writes its header. The copy appears whole or not at all: it is
  // extracted beside its place and moved in, replacing an earlier copy. A
  // failure leaves an earlier copy as it was; `message` then says why.
  uint32_t InstallContent(const std::filesystem::path& package, std::string* message = nullptr);

  // A package read where it lies.
  struct ListedPackage {
    std::filesystem::path path;
    std::string display_name;
    uint32_t title_id = 0;
    size_t files = 0;  // entries of its file table
  };
  // Opens the package and reads its file table as InstallContent does, and
  // keeps it; another title's package is kept too (the player turned it on).
  uint32_t AddPackage(const std::filesystem::path& package, std::string* message = nullptr);
  // Reads TitleFolder()/content_packages.txt: lines split at LF with a CR
  // before it dropped, lines starting with "#" and empty ones skipped, every
  // other one a package path handed to AddPackage.  Returns one message per
  // package that was not taken; a missing list is no package.
  std::vector<std::string> ReadContentPackagesList();
  const std::vector<ListedPackage>& packages() const { return packages_; }

 private:
  std::vector<ListedPackage> packages_;
  std::filesystem::path user_data_folder_;
  uint32_t title_id_;
};

}  // namespace duv::kernel
