#pragma once
// File dialogs through the desktop portal on the session bus.

#include <optional>
#include <string>

#include "app/shell/shell.h"
#include "common/error.h"

namespace orlix::shell {

// The chosen path, empty when cancelled; nullopt when this desktop has no
// portal to ask (no session bus, nobody owns the portal's name and none can
// be started, or the portal has no file chooser), so that another way may be
// tried. Once the portal took the dialog its outcome is final, errors too.
std::optional<Result<std::string>> AskThroughPortal(const FileDialog& dialog, bool save);

}  // namespace orlix::shell
