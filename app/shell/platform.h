#pragma once
// What the window asks of the desktop beside the browser: file dialogs and
// the clipboard.

#include <string>
#include <string_view>

#include "app/shell/shell.h"
#include "common/error.h"

namespace orlix::shell {

// The chosen path, or empty when the user cancelled.
Result<std::string> AskOpenFile(const FileDialog& dialog);
Result<std::string> AskSaveFile(const FileDialog& dialog);
Result<void> PutOnClipboard(std::string_view text);

}  // namespace orlix::shell
