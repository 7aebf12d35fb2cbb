#pragma once
// The WebSocket client towards Telegram's web front: one try of opening it
// (TCP, TLS with its own server name, the upgrade) and the connection's
// message reading and frame writing.

#include <memory>
#include <string>

#include "common/error.h"
#include "service/tgws/asio.h"
#include "service/tgws/frame.h"
#include "service/tgws/tls_stream.h"

namespace orlix::tgws {

inline constexpr std::chrono::seconds kDialTimeout{8};

struct WsTry {
  std::string front;  // the front's IP address
  int port = 443;
  std::string host;        // WebSocket host name: Host header and certificate name
  std::string serverName;  // server name sent in the TLS hello
  std::string path = "/apiws";
};

class WsConn {
 public:
  WsConn(Strand ex, asio::ssl::context& tls);

  // Every operation runs on this strand.
  Strand executor() const { return ex_; }
  // One try; the connection is usable when it succeeds.
  Task<Result<void>> dial(WsTry t);
  Task<Result<void>> writeFrame(ws::Opcode opcode, ByteView payload);
  Task<Result<void>> writeBinary(ByteView payload) { return writeFrame(ws::kBinary, payload); }
  // Whole frames built with AppendFrame, in one write.
  Task<Result<void>> writeFrames(ByteView frames);
  // Appends the payloads of the data messages that have arrived (at least
  // one) to `out`; false when the server closed the session.
  Task<Result<bool>> readMessages(ByteQueue& out);
  // Closes the connection; pending reads and writes end.
  void Close();

 private:
  Strand ex_;
  TlsStream s_;
  MessageReader reader_;
  MaskSource masks_;
  bool closed_ = false;  // the server's close came with the last messages
  // Frame writes are serialized: the reading side answers pings and closes
  // while the other side sends data.
  bool writing_ = false;
  asio::steady_timer write_turn_;
};

}  // namespace orlix::tgws
