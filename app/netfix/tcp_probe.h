#pragma once
// One TCP connection attempt, closed as soon as it is made.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/error.h"

namespace orlix::netfix {

Result<void> probeTcp(const std::string& address, uint16_t port, std::chrono::milliseconds timeout);

}  // namespace orlix::netfix
