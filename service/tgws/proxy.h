#pragma once
// The local MTProto proxy for the Telegram desktop client: listens on
// 127.0.0.1, takes the client's obfuscated session and carries it to Telegram
// over a TLS WebSocket to Telegram's web front, or over plain TCP to the data
// centre when no WebSocket can be opened.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/error.h"
#include "service/tgws/obfuscation.h"

namespace orlix::tgws {

// Where Telegram is. The defaults are Telegram's own; tests point them at loopback.
struct Upstream {
  std::map<int, std::string> direct;   // DC -> data-centre address (TCP)
  std::map<int, std::string> wsFront;  // DC -> WebSocket front address
  int directPort = 443;
  int wsPort = 443;
  // WebSocket host names for DC n: "%d" stands for n.
  std::string wsHost = "kws%d.web.telegram.org";
  std::string wsMediaHost = "kws%d-1.web.telegram.org";
  // The server name sent on a fronted try (the certificate is still checked
  // against the WebSocket host name).
  std::string frontingHost = "web.telegram.org";
  // Extra trusted roots (PEM); the system's roots are trusted as well unless
  // `systemRoots` is false.
  std::string rootsPem;
  bool systemRoots = true;
};

Upstream TelegramUpstream();

// The WebSocket host names for a DC, in the order they are tried.
std::vector<std::string> wsDomains(const Upstream& up, int dc, bool media);

class Proxy {
 public:
  Proxy(const Secret& secret, int port, Upstream upstream = TelegramUpstream());
  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  // Told the new port (with the proxy's lock held) when Start had to move
  // away from the wanted one. Set before the first Start.
  std::function<void(int)> OnPort;

  Result<void> Start();
  // Closes the listener and every client connection; their bridges end.
  void Stop();
  bool Running();
  int Port();
  std::string Link();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlix::tgws
