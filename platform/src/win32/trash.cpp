#include "platform/trash.h"

#include <windows.h>
// clang-format off
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <shlobj.h>
// clang-format on

#include <cstdio>

#include "win32_text.h"

namespace platform {
namespace {

FileResult Fail(const std::filesystem::path& path, const std::string& why) {
  return {false, "cannot move " + path.string() + " to the Recycle Bin: " + why, why, 0};
}

std::string HresultText(HRESULT hr) {
  return win32::ErrorText(static_cast<DWORD>(hr));
}

template <typename T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
};

// COM for the calling thread, undone on leaving when this call started it.
struct ComApartment {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ~ComApartment() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

// The shell's file-operation object, with undo (the Recycle Bin) and
// without any window: no confirmation, no progress, no error dialog.  An item
// the Recycle Bin cannot take (too large, another volume without one) the
// shell would delete outright under "no confirmation"; the nuke warning makes
// it ask the user first, and a "no" leaves the item where it was, so nothing
// is lost without the player's word.  `missing` is set when the system has
// no such object, or only one that does nothing (E_NOTIMPL) before it
// touches the item.
FileResult RecycleWithFileOperation(const std::filesystem::path& path,
                                    const std::filesystem::path& absolute, bool& missing) {
  missing = false;
  Com<IFileOperation> operation;
  HRESULT hr =
      CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&operation.p));
  if (hr == REGDB_E_CLASSNOTREG || hr == CLASS_E_CLASSNOTAVAILABLE || hr == E_NOINTERFACE) {
    missing = true;
    return Fail(path, HresultText(hr));
  }
  if (FAILED(hr)) return Fail(path, HresultText(hr));
  hr = operation.p->SetOperationFlags(FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI |
                                      FOF_SILENT | FOF_WANTNUKEWARNING | FOFX_RECYCLEONDELETE |
                                      FOFX_EARLYFAILURE);
  Com<IShellItem> item;
  if (SUCCEEDED(hr))
    hr = SHCreateItemFromParsingName(absolute.c_str(), nullptr, IID_PPV_ARGS(&item.p));
  if (SUCCEEDED(hr)) hr = operation.p->DeleteItem(item.p, nullptr);
  if (hr == E_NOTIMPL) {
    missing = true;
    return Fail(path, HresultText(hr));
  }
  if (SUCCEEDED(hr)) hr = operation.p->PerformOperations();
  if (hr == E_NOTIMPL) {
    std::error_code ec;
    missing = std::filesystem::exists(absolute, ec);
  }
  if (FAILED(hr)) return Fail(path, HresultText(hr));
  BOOL aborted = FALSE;
  if (SUCCEEDED(operation.p->GetAnyOperationsAborted(&aborted)) && aborted)
    return Fail(path, "the operation was stopped");
  return {true, {}, {}, 0};
}

// The shell's older call, for a system without the file-operation object
// (Wine has only a stub): the same move to the Recycle Bin, without windows.
// Where this call finds that the bin cannot take the item it would delete it
// outright; the nuke warning makes it ask the user first, and a "no" leaves
// the item where it was.
FileResult RecycleWithShellCall(const std::filesystem::path& path,
                                const std::filesystem::path& absolute) {
  std::wstring from = absolute.native();
  from.push_back(L'\0');  // the list of names ends with an empty one
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags =
      FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT | FOF_WANTNUKEWARNING;
  const int result = SHFileOperationW(&operation);
  if (operation.fAnyOperationsAborted) return Fail(path, "the operation was stopped");
  if (result != 0) {
    // Besides Windows' error codes, the call has its own, from 0x71.
    char code[16];
    std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(result));
    return Fail(path, result < 0x71 ? win32::ErrorText(static_cast<DWORD>(result))
                                    : std::string("the shell refused it (error ") + code + ")");
  }
  return {true, {}, {}, 0};
}

}  // namespace

FileResult MoveToTrash(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec || !std::filesystem::exists(absolute, ec)) return Fail(path, "it does not exist");
  ComApartment com;
  if (FAILED(com.hr) && com.hr != RPC_E_CHANGED_MODE) return Fail(path, HresultText(com.hr));
  bool missing = false;
  FileResult result = RecycleWithFileOperation(path, absolute, missing);
  if (missing) result = RecycleWithShellCall(path, absolute);
  return result;
}

}  // namespace platform
