/*
 * Drives the real Windows tray without a user: the first test runs it on a second thread and sends
 * its window the messages that the shell and a menu would send. Another checks that a Quit made
 * before Run still ends it, and the last reads the icon groups out of the test program's own
 * resources. The first test depends on the window class name, callback message and command numbers
 * used in tray_windows.cpp.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/tray/tray.h"
#include "app/tray/tray_resources.h"

namespace orlix::tray {
namespace {

constexpr UINT kCallback = WM_APP + 1;

TEST(ShellTray, ClicksAndMenuCommandsReachTheirActions) {
  auto tray = NewSystemTray(nullptr);
  std::promise<void> ready;
  int clicks = 0, toggles = 0, quits = 0;
  std::thread loop([&] {
    tray->Run([&] {
      tray->SetIcon(Icon::kOff);
      tray->SetTooltip("ORLIX.net");
      tray->OnClick([&] { ++clicks; });
      tray->AddItem("Подключить", [&] { ++toggles; });
      tray->AddSeparator();
      tray->AddItem("Выход", [&] { ++quits; tray->Quit(); });
      ready.set_value();
    });
  });
  ready.get_future().wait();
  HWND hwnd = FindWindowW(L"ORLIX.net.tray", nullptr);
  // FindWindowW does not see message-only windows, which the tray falls back to without a desktop.
  if (hwnd == nullptr) hwnd = FindWindowExW(HWND_MESSAGE, nullptr, L"ORLIX.net.tray", nullptr);
  ASSERT_NE(hwnd, nullptr);
  tray->SetIcon(Icon::kOn);
  tray->SetTooltip("ORLIX.net · Германия");
  tray->SetTitle(0, "Отключить");
  // SendMessageW returns after the tray's thread has handled the message, so the counters can be
  // read right after.
  SendMessageW(hwnd, kCallback, 1, WM_LBUTTONUP);
  SendMessageW(hwnd, kCallback, 1, WM_LBUTTONDBLCLK);
  SendMessageW(hwnd, WM_COMMAND, 1000, 0);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(toggles, 1);
  // Commands are 1000 plus the item's id; the separator took id 1, so the exit item is 1002.
  SendMessageW(hwnd, WM_COMMAND, 1002, 0);
  loop.join();
  EXPECT_EQ(quits, 1);
}

TEST(ShellTray, QuitBeforeTheLoopEndsItAtOnce) {
  auto tray = NewSystemTray(nullptr);
  tray->Quit();
  bool ready = false;
  tray->Run([&] { ready = true; });
  EXPECT_TRUE(ready);
}

TEST(ShellTray, EachIconCarriesNinePngSizes) {
  for (int id : {kIconOff, kIconOn}) {
    SCOPED_TRACE(id);
    HRSRC group = FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    const auto* dir = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, group)));
    ASSERT_NE(dir, nullptr);
    // The group starts with a 6-byte header ending in the count; entries of 14 bytes follow, so
    // the third begins at byte 34.
    WORD count = *reinterpret_cast<const WORD*>(dir + 4);
    ASSERT_EQ(count, 9);
    std::vector<int> sizes;
    for (int i = 0; i < count; ++i) {
      const BYTE* entry = dir + 6 + i * 14;  // GRPICONDIRENTRY
      // The width is one byte, so 256 is stored as 0.
      sizes.push_back(entry[0] == 0 ? 256 : entry[0]);
      WORD image = *reinterpret_cast<const WORD*>(entry + 12);
      HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(image), RT_ICON);
      ASSERT_NE(res, nullptr);
      const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, res)));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "\x89PNG") << "image " << i;
      EXPECT_EQ(*reinterpret_cast<const WORD*>(entry + 6), 32) << "32 bits per pixel";
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 128, 256}));
    HICON small = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0));
    EXPECT_NE(small, nullptr);
    DestroyIcon(small);
  }
}

}  // namespace
}  // namespace orlix::tray
