/*
 * Reads the identity facts of a Windows machine from the registry and ntdll, then hands them to
 * the shared rules for fallbacks and wording. Whatever cannot be read is passed on as absent,
 * empty or zero.
 */
#include <windows.h>

#include "app/system/identity.h"
#include "app/system/platform.h"
#include "app/system/registry_windows.h"
#include "app/system/system.h"
#include "common/win/handle.h"
#include "common/win/wide.h"

namespace orlix::system {
namespace {

// Exported by ntdll but declared in no SDK header; it reports the true
// version whatever the program's manifest says.
using RtlGetNtVersionNumbersFn = void(WINAPI*)(DWORD* major, DWORD* minor, DWORD* build);

}  // namespace

std::string machineText() {
  std::optional<std::string> guid;
  // Asks for the 64-bit view explicitly, since a 32-bit process would otherwise be redirected to a
  // separate branch and could miss the value.
  if (auto key = OpenKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", KEY_QUERY_VALUE | KEY_WOW64_64KEY)) {
    if (auto v = ReadString(key->get(), L"MachineGuid")) guid = win::Narrow(*v);
  }
  return MachineText(guid, HostName());
}

std::string deviceModel() {
  auto key = OpenKey(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\BIOS", KEY_QUERY_VALUE);
  std::string maker, product;
  if (key) {
    maker = win::Narrow(ReadString(key->get(), L"SystemManufacturer").value_or(L""));
    product = win::Narrow(ReadString(key->get(), L"SystemProductName").value_or(L""));
  }
  return ModelText(key.has_value(), maker, product, "Windows PC ", HostName());
}

std::string osVersion() {
  DWORD major = 0, minor = 0, build = 0;
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    auto fn = reinterpret_cast<RtlGetNtVersionNumbersFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
    if (fn != nullptr) fn(&major, &minor, &build);
  }
  // If the function cannot be found, the zeros stay and the text reads "Windows 10 (build 0)".
  return WindowsVersionText(major, build);
}

}  // namespace orlix::system
