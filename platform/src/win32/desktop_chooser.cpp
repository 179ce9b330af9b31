/*
 * Asks the user for a file or folder with the shell's dialog and turns the result into a
 * ChooserAnswer. COM is started first, then the dialog is created, prepared and shown; a failure
 * on the way comes back as a problem text. The interface holders are declared after the apartment,
 * so they are destroyed first and release their objects while COM is still running.
 */
#include "platform/desktop_chooser.h"

#include <windows.h>
// clang-format off
#include <objbase.h>
#include <shobjidl.h>
// clang-format on

#include "win32_text.h"

namespace platform {
namespace {

template <typename T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
};

struct ComApartment {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ~ComApartment() {
    // Each successful start needs its own uninitialize, also the S_FALSE of a thread that had COM
    // running already.
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

ChooserAnswer NoChooser(const std::string& why) {
  ChooserAnswer answer;
  answer.problem = why;
  return answer;
}

// The title, the filter, the folder it opens in and the kind of item.
HRESULT Prepare(IFileOpenDialog* dialog, const ChooserRequest& request) {
  // The dialog's own default options are read first, so the flags below add to them instead of
  // replacing them.
  DWORD options = 0;
  HRESULT hr = dialog->GetOptions(&options);
  if (FAILED(hr)) return hr;
  options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
  options |= request.folder ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST;
  hr = dialog->SetOptions(options);
  if (FAILED(hr)) return hr;
  if (!request.title.empty()) dialog->SetTitle(win32::Wide(request.title).c_str());
  if (!request.folder && !request.filter_pattern.empty()) {
    const std::wstring name =
        win32::Wide(request.filter_name.empty() ? request.filter_pattern : request.filter_name);
    const std::wstring pattern = win32::Wide(request.filter_pattern);
    const COMDLG_FILTERSPEC filter{name.c_str(), pattern.c_str()};
    dialog->SetFileTypes(1, &filter);
  }
  // A folder the shell cannot resolve is skipped, and the dialog opens where it would by default.
  if (!request.start_in.empty()) {
    Com<IShellItem> folder;
    if (SUCCEEDED(SHCreateItemFromParsingName(request.start_in.c_str(), nullptr,
                                              IID_PPV_ARGS(&folder.p))))
      dialog->SetFolder(folder.p);
  }
  return S_OK;
}

}  // namespace

// The shell's file dialog, modal on the calling thread.  It cannot be closed
// from another thread, so `stop` is looked at only before it opens.
ChooserAnswer ChooseWithDesktop(const ChooserRequest& request, const std::atomic<bool>* stop) {
  ChooserAnswer answer;
  ComApartment com;
  // RPC_E_CHANGED_MODE means the thread already runs COM in another mode; the dialog is tried
  // there, and the destructor leaves that COM alone.
  if (FAILED(com.hr) && com.hr != RPC_E_CHANGED_MODE)
    return NoChooser(win32::ErrorText(static_cast<DWORD>(com.hr)));
  Com<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog.p));
  if (FAILED(hr)) return NoChooser(win32::ErrorText(static_cast<DWORD>(hr)));
  hr = Prepare(dialog.p, request);
  if (FAILED(hr)) return NoChooser(win32::ErrorText(static_cast<DWORD>(hr)));
  if (stop && stop->load()) {
    answer.outcome = ChooserOutcome::kCancelled;
    return answer;
  }
  hr = dialog.p->Show(nullptr);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
    answer.outcome = ChooserOutcome::kCancelled;
    return answer;
  }
  if (FAILED(hr)) return NoChooser(win32::ErrorText(static_cast<DWORD>(hr)));
  Com<IShellItem> item;
  wchar_t* path = nullptr;
  // A chosen item without a file system path is answered as cancelled, not as a problem.
  if (FAILED(dialog.p->GetResult(&item.p)) ||
      FAILED(item.p->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) {
    answer.outcome = ChooserOutcome::kCancelled;
    return answer;
  }
  answer.outcome = ChooserOutcome::kChosen;
  answer.path = std::filesystem::path(path);
  // The shell allocated the string, so it goes back to COM's allocator once copied.
  CoTaskMemFree(path);
  return answer;
}

}  // namespace platform
