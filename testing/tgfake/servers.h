#pragma once
// Fake Telegram on loopback: a plain TCP data centre and a TLS WebSocket
// front. Both read the proxy's relay stream as Telegram would (first packet,
// then whole transport packets) and answer every packet with the same payload.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testing/certs/certs.h"

namespace orlix::tgfake {

struct Seen {
  uint32_t proto = 0;
  int16_t dcValue = 0;
  std::string sni;   // WebSocket only
  std::string host;  // Host header, WebSocket only
  std::string path;
  std::string subprotocol;
};

class FakeDc {
 public:
  // A sink only counts what arrives after the first packet and answers nothing.
  explicit FakeDc(bool sink = false);
  ~FakeDc();
  int Port() const;
  std::vector<Seen> Sessions() const;
  // Connections that are still open.
  int Open() const;
  // Bytes received after first packets, over all sessions.
  uint64_t Received() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

struct WsOptions {
  testing::KeyPair cert;
  // Server names whose TLS hello is accepted; empty: any.
  std::set<std::string> acceptSni;
  // Anything but 101 refuses the upgrade with that status.
  int status = 101;
  // Each answer goes out in two fragments with a ping between them.
  bool fragmentAndPing = false;
  // Only counts the bytes of the messages after the first and answers nothing.
  bool sink = false;
};

class FakeWsFront {
 public:
  explicit FakeWsFront(WsOptions options);
  ~FakeWsFront();
  int Port() const;
  std::vector<Seen> Sessions() const;
  // TLS hellos seen, accepted or not.
  std::vector<std::string> Hellos() const;
  // Messages that did not hold whole packets only.
  int Violations() const;
  // Payloads of the pongs received.
  std::vector<std::string> Pongs() const;
  int Open() const;
  uint64_t Received() const;
  // Sends a close frame on every open session.
  void CloseAll();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlix::tgfake
