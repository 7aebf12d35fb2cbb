#pragma once
// Resource numbers of the two tray icons (tray.rc), shared by the code that
// loads them and the resource script that carries them.
#define ORLIX_TRAY_ICON_OFF 101
#define ORLIX_TRAY_ICON_ON 102

#ifdef __cplusplus
namespace orlix::tray {
inline constexpr int kIconOff = ORLIX_TRAY_ICON_OFF;
inline constexpr int kIconOn = ORLIX_TRAY_ICON_ON;
}  // namespace orlix::tray
#endif
