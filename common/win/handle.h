#pragma once
// RAII owners for Win32 handles; each kind knows its invalid value and its
// close function through a small traits type.

#include <windows.h>

#include <utility>

namespace orlix::win {

template <class Traits>
class Owned {
 public:
  using H = typename Traits::Type;
  Owned() = default;
  explicit Owned(H h) : h_(h) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& o) noexcept : h_(std::exchange(o.h_, Traits::Invalid())) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) reset(std::exchange(o.h_, Traits::Invalid()));
    return *this;
  }
  ~Owned() { reset(); }

  H get() const { return h_; }
  explicit operator bool() const { return h_ != Traits::Invalid(); }
  H release() { return std::exchange(h_, Traits::Invalid()); }
  void reset(H h = Traits::Invalid()) {
    if (h_ != Traits::Invalid()) Traits::Close(h_);
    h_ = h;
  }

 private:
  H h_ = Traits::Invalid();
};

// Process, thread, event, job and token handles: NULL when invalid.
struct KernelHandleTraits {
  using Type = HANDLE;
  static HANDLE Invalid() { return nullptr; }
  static void Close(HANDLE h) { CloseHandle(h); }
};
using Handle = Owned<KernelHandleTraits>;

// File, pipe and snapshot handles: INVALID_HANDLE_VALUE when invalid.
struct FileHandleTraits {
  using Type = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { CloseHandle(h); }
};
using FileHandle = Owned<FileHandleTraits>;

// Modules loaded at run time.
struct ModuleTraits {
  using Type = HMODULE;
  static HMODULE Invalid() { return nullptr; }
  static void Close(HMODULE h) { FreeLibrary(h); }
};
using Module = Owned<ModuleTraits>;

// Registry keys the program opened or created (never the predefined roots).
struct RegKeyTraits {
  using Type = HKEY;
  static HKEY Invalid() { return nullptr; }
  static void Close(HKEY k) { RegCloseKey(k); }
};
using RegKey = Owned<RegKeyTraits>;

// Memory the system allocated for the caller and wants back with LocalFree.
struct LocalMemoryTraits {
  using Type = HLOCAL;
  static HLOCAL Invalid() { return nullptr; }
  static void Close(HLOCAL m) { LocalFree(m); }
};
using LocalMemory = Owned<LocalMemoryTraits>;

}  // namespace orlix::win
