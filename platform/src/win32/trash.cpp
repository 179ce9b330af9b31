#include "platform/trash.h"

#include <windows.h>
// clang-format off
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <shlobj.h>
// clang-format on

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

}  // namespace

// The shell's file operation, with undo (the Recycle Bin) and without any
// window: no confirmation, no progress, no error dialog.  An item the Recycle
// Bin cannot take (too large, another volume without one) is refused rather
// than deleted.
FileResult MoveToTrash(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec || !std::filesystem::exists(absolute, ec)) return Fail(path, "it does not exist");
  ComApartment com;
  if (FAILED(com.hr) && com.hr != RPC_E_CHANGED_MODE) return Fail(path, HresultText(com.hr));
  Com<IFileOperation> operation;
  HRESULT hr =
      CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&operation.p));
  if (FAILED(hr)) return Fail(path, HresultText(hr));
  hr = operation.p->SetOperationFlags(FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI |
                                      FOF_SILENT | FOFX_RECYCLEONDELETE | FOFX_EARLYFAILURE);
  if (FAILED(hr)) return Fail(path, HresultText(hr));
  Com<IShellItem> item;
  hr = SHCreateItemFromParsingName(absolute.c_str(), nullptr, IID_PPV_ARGS(&item.p));
  if (FAILED(hr)) return Fail(path, HresultText(hr));
  hr = operation.p->DeleteItem(item.p, nullptr);
  if (SUCCEEDED(hr)) hr = operation.p->PerformOperations();
  if (FAILED(hr)) return Fail(path, HresultText(hr));
  BOOL aborted = FALSE;
  if (SUCCEEDED(operation.p->GetAnyOperationsAborted(&aborted)) && aborted)
    return Fail(path, "the operation was stopped");
  return {true, {}, {}, 0};
}

}  // namespace platform
