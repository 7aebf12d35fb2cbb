#pragma once
// One timed HTTP exchange on a kept-alive connection: a HEAD request and its
// response's status line and headers.

#include <cstdint>
#include <string>

#include "common/clock.h"
#include "common/error.h"
#include "service/ping/engine.h"

namespace orlix::ping {

struct ExchangeResult {
  int64_t millis = 0;   // whole milliseconds, at least 1
  bool close = false;   // the response does not let the connection be reused
};

class Exchanger {
 public:
  static constexpr size_t kBufferSize = 4096;
  // The largest status line plus header block accepted.
  static constexpr size_t kMaxHeaderBytes = 64 * 1024;

  Exchanger(ProbeConn& conn, Clock& clock, std::string host_header, std::string path);
  Result<ExchangeResult> Exchange();

 private:
  Result<std::string> readLine();
  Result<bool> readResponse();  // true when the connection must close

  ProbeConn& conn_;
  Clock& clock_;
  std::string request_;
  std::string buffer_;
  size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  size_t end_ = 0;
  size_t header_bytes_ = 0;
};

}  // namespace orlix::ping
