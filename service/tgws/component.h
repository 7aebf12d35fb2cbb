#pragma once
// The proxy as the pipe server's Telegram bypass, pointed at Telegram itself.

#include <memory>

#include "service/components/components.h"

namespace orlix::tgws {

std::unique_ptr<server::TelegramProxy> NewTelegramProxy(server::TelegramSettings settings);

}  // namespace orlix::tgws
