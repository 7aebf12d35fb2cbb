/*
 * Opens the product's Wintun adapter by name through the DLL beside the program and closes the
 * handle straight away. It is best effort: a missing folder, DLL, entry point or adapter just ends
 * the call, and nothing is reported to the caller.
 */
#include <windows.h>

#include <filesystem>
#include <string>

#include "common/fs.h"
#include "common/win/handle.h"
#include "common/win/wide.h"
#include "service/tunnel/adapter.h"

namespace orlix::tunnel {
namespace {

// Wintun's documented entry points; the adapter handle is opaque.
using WintunAdapterHandle = void*;
using WintunOpenAdapterFn = WintunAdapterHandle(WINAPI*)(const wchar_t* name);
using WintunCloseAdapterFn = void(WINAPI*)(WintunAdapterHandle adapter);

// An empty path means the program's own location is unknown; RemoveAdapter then stops, since
// joining it would leave a bare "wintun.dll" with no folder.
std::filesystem::path ProgramFolder() {
  auto exe = fs::ProgramPath();
  return exe ? exe->parent_path() : std::filesystem::path();
}

// A missing export stays null through both casts, so the caller must check before calling.
template <class F>
F Proc(HMODULE m, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

}  // namespace

void RemoveAdapter() {
  std::filesystem::path folder = ProgramFolder();
  if (folder.empty()) return;
  // Only the copy beside the program, never one found on the search path.
  win::Module dll(LoadLibraryExW((folder / L"wintun.dll").c_str(), nullptr,
                                 LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!dll) return;
  auto open = Proc<WintunOpenAdapterFn>(dll.get(), "WintunOpenAdapter");
  auto close = Proc<WintunCloseAdapterFn>(dll.get(), "WintunCloseAdapter");
  // Both entry points are required before either is used, so an adapter is not opened without a
  // way to close it.
  if (open == nullptr || close == nullptr) return;
  WintunAdapterHandle adapter = open(win::Wide(kAdapterName).c_str());
  if (adapter != nullptr) close(adapter);
}

}  // namespace orlix::tunnel
