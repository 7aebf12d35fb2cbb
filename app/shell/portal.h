#pragma once
// The desktop portal's file chooser in messages: the call that opens a
// dialog, the object path its answer will come on, and what the answer means.

#include <string>
#include <string_view>

#include "app/shell/dbus_message.h"
#include "app/shell/shell.h"
#include "common/error.h"

namespace orlix::shell::portal {

inline constexpr const char* kName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
inline constexpr const char* kRequest = "org.freedesktop.portal.Request";

// The Request object the portal makes for a call of ours carrying
// `handle_token`: the portal's path with the sender's unique name (":1.42"
// as "1_42") and the token.
std::string RequestPath(std::string_view unique_name, std::string_view handle_token);

// OpenFile or SaveFile for `dialog`, answering on the Request of `handle_token`.
dbus::Message FileChooserCall(const FileDialog& dialog, bool save, std::string_view handle_token);

// The match rule that lets the Response signal on `request_path` reach us.
std::string ResponseRule(std::string_view request_path);

// The chosen file's path from a Response signal's body; empty when the user
// cancelled.
Result<std::string> DialogAnswer(const dbus::Message& response);

// The local path of a file:// URI, %XX escapes decoded.
Result<std::string> FilePathFromUri(std::string_view uri);

}  // namespace orlix::shell::portal
