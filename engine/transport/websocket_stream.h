#pragma once
// A WebSocket client connection carrying a byte stream in binary frames.

#include <map>
#include <memory>
#include <string>

#include "engine/core/stream.h"
#include "engine/transport/stream_settings.h"

namespace orlix::engine::transport {

// Upgrades `inner` with a GET to settings.path; "Host" is settings.host or
// `default_host`. Throws when the server does not switch protocols.
awaitable<std::unique_ptr<Stream>> WebSocketHandshake(std::unique_ptr<Stream> inner, const WebSocketSettings& settings,
                                                      const std::string& default_host);

}  // namespace orlix::engine::transport
