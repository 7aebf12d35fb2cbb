// The clipboard through the Win32 clipboard API (Wine has one).
#include <windows.h>

#include <gtest/gtest.h>

#include "app/shell/platform.h"
#include "common/win/wide.h"

namespace orlix::shell {
namespace {

TEST(Desktop, TheClipboardHoldsTheText) {
  const std::string text = "tg://proxy?server=127.0.0.1&port=1443 — «Привет»";
  ASSERT_TRUE(PutOnClipboard(text));
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(data, nullptr);
  std::string got = win::Narrow(static_cast<const wchar_t*>(GlobalLock(data)));
  GlobalUnlock(data);
  CloseClipboard();
  EXPECT_EQ(got, text);
}

}  // namespace
}  // namespace orlix::shell
