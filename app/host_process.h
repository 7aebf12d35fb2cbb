#pragma once
// This program started again as the window process.

#include <memory>
#include <string>
#include <vector>

#include "app/host.h"
#include "common/error.h"

namespace orlix::app {

Result<std::unique_ptr<WindowChild>> StartSelf(const std::vector<std::string>& args);

}  // namespace orlix::app
