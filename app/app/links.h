#pragma once
// Which link the desktop opens for a URL the page hands over.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlix::app {

// "https://t.me/name?start=x" as "tg://resolve?domain=name&start=x" for the
// Telegram desktop program, when `url` is such a link: https, one of
// `linkHosts`, one path segment.
std::optional<std::string> tgLink(std::string_view url, const std::vector<std::string>& linkHosts);

// What OpenURL opens: the Telegram link when the program is there (asked
// only for such links), else the URL itself when it is an https or tg link,
// else nothing.
std::optional<std::string> openTarget(std::string_view url, const std::function<bool()>& telegramInstalled,
                                      const std::vector<std::string>& linkHosts);

// What OpenInBrowser opens: https links only.
std::optional<std::string> browserTarget(std::string_view url);

}  // namespace orlix::app
