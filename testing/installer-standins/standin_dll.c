/* A DLL that loads and does nothing: it stands in for the libraries we do
   not build (wintun.dll, WinDivert.dll, cygwin1.dll) in test payloads. A
   program that looks for their functions finds none and says so. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
