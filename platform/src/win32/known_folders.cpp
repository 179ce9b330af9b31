/*
 * Asks Windows where the program and the user's folders lie and what the user is called, afresh on
 * each call. Folder lookups by identifier share one helper that turns a failure into an empty
 * path, so callers test for emptiness instead of an error code. The display name falls back to the
 * login name.
 */
#include "platform/known_folders.h"

#include <windows.h>
// clang-format off
#include <knownfolders.h>
#include <lmcons.h>
#include <shlobj.h>
#define SECURITY_WIN32
#include <secext.h>
// clang-format on

#include <vector>

#include "win32_text.h"

namespace platform {
namespace {

std::filesystem::path KnownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path)
    folder = std::filesystem::path(path);
  // The shell allocates this string and leaves it to the caller to free, also after a failed call;
  // CoTaskMemFree accepts null.
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

std::filesystem::path ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A path that does not fit is cut and the return value equals the buffer size, so a smaller
    // count proves it whole. The buffer doubles from 260 through 520 and so on to 33280, the last
    // size tried.
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path ExecutableFolder() {
  return ExecutablePath().parent_path();
}

std::filesystem::path HomeFolder() {
  return KnownFolder(FOLDERID_Profile);
}

std::filesystem::path RoamingAppDataFolder() {
  return KnownFolder(FOLDERID_RoamingAppData);
}

std::filesystem::path DocumentsFolder() {
  return KnownFolder(FOLDERID_Documents);
}

std::string UserName() {
  wchar_t name[UNLEN + 1];
  DWORD size = UNLEN + 1;
  if (!GetUserNameW(name, &size) || size == 0) return {};
  // On success the size counts the terminating null: "ann" gives 4, and 3 characters are kept.
  return win32::Narrow(std::wstring_view(name, size - 1));
}

// The account's display name where the system keeps one, else the login name.
std::string UserDisplayName() {
  wchar_t name[256];
  ULONG size = static_cast<ULONG>(std::size(name));
  // Unlike GetUserNameW, this call's size on success leaves out the terminating null, so nothing
  // is subtracted.
  if (GetUserNameExW(NameDisplay, name, &size) && size > 0)
    return win32::Narrow(std::wstring_view(name, size));
  return UserName();
}

// Fonts installed for the user alone go to the local application data's
// "Microsoft\Windows\Fonts"; the others to the Windows folder's "Fonts".
std::vector<std::filesystem::path> FontFolders() {
  std::vector<std::filesystem::path> folders;
  if (const std::filesystem::path local = KnownFolder(FOLDERID_LocalAppData); !local.empty()) {
    folders.push_back(local / "Microsoft" / "Windows" / "Fonts");
  }
  if (const std::filesystem::path fonts = KnownFolder(FOLDERID_Fonts); !fonts.empty()) {
    folders.push_back(fonts);
  }
  return folders;
}

}  // namespace platform
