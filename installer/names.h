#pragma once
// What the installer puts on the machine and where: one place for the names
// the service, the app and the Windows programs list agree on.

namespace orlix::installer {

// Folder name, shortcut title, uninstall display name and publisher.
inline constexpr char kProduct[] = "ORLIX.net";
inline constexpr char kAppExe[] = "ORLIX.net.exe";
inline constexpr char kServiceExe[] = "OrlixService.exe";
inline constexpr char kServiceName[] = "OrlixService";
inline constexpr char kUninstaller[] = "uninstall.exe";
inline constexpr char kShortcutFile[] = "ORLIX.net.lnk";
// Under the local machine hive, 64-bit view.
inline constexpr char kUninstallKey[] = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ORLIX.net)";
// The app's local HTTP proxy; a system proxy set to it is the app's own.
inline constexpr char kAppProxy[] = "127.0.0.1:10809";

// The build's version (the app's and the service's too).
inline constexpr char kVersion[] = ORLIX_SETUP_VERSION;

// Addresses the page opens and the programs list shows.
inline constexpr char kSiteUrl[] = ORLIX_SITE_URL;
inline constexpr char kSupportUrl[] = ORLIX_SUPPORT_URL;

}  // namespace orlix::installer
