/*
 * Sends each request as one line of JSON over the service pipe and waits for the answer line. The
 * mutex is held through dialling, the exchange and a possible retry, so calls from several threads
 * go one after another and Close waits for a running call. Errors answered by the service carry
 * their own kind, which is how the retry loop tells them from a broken exchange.
 */
#include "service/ipc/client.h"

#include <limits>

#include "service/ipc/records.h"

namespace orlix::ipc {

namespace {

constexpr auto kDialTimeout = std::chrono::seconds(2);
constexpr size_t kReaderBuffer = 1 << 20;
constexpr const char* kServiceErrorKind = "ipc.service";

Error ServiceError(std::string text) { return Error(std::move(text)).WithKind(kServiceErrorKind); }

std::chrono::seconds ExchangeTimeout(std::string_view method) {
  // Latency probes of many servers can take tens of seconds.
  return method == "ping" ? std::chrono::seconds(60) : std::chrono::seconds(15);
}

}  // namespace

bool IsServiceError(const Error& e) { return e.Kind() == kServiceErrorKind; }

// The reader is built on the pipe, so pipe must stay declared first: it is then created before the
// reader and destroyed after it.
struct Client::Conn {
  explicit Conn(std::unique_ptr<PipeConn> c)
      : pipe(std::move(c)), reader(*pipe, kReaderBuffer, std::numeric_limits<size_t>::max() - 1) {}
  std::unique_ptr<PipeConn> pipe;
  LineReader reader;
};

Client::Client(std::string pipe_name) : pipe_(std::move(pipe_name)) {}

// Defined here because the header only forward-declares Conn, and unique_ptr needs the complete
// type to delete it.
Client::~Client() = default;

std::unique_ptr<Client> NewClient(std::string pipe_name) { return std::make_unique<Client>(std::move(pipe_name)); }

void Client::Close() {
  std::lock_guard lock(mu_);
  conn_.reset();
}

Result<void> Client::Call(std::string_view method, const json::Value& params, json::Value* result) {
  return call(method, params, result, nullptr);
}

Result<void> Client::call(std::string_view method, const json::Value& params, json::Value* result,
                          const std::function<Result<void>()>& decode) {
  std::lock_guard lock(mu_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!conn_) {
      auto c = DialPipe(pipe_, kDialTimeout);
      // A failed dial ends the call at once; only a failed exchange is tried again.
      if (!c) return Fail(kServiceNotRunning);
      conn_ = std::make_unique<Conn>(std::move(*c));
    }
    auto r = exchangeLocked(method, params, result, decode);
    // After a service error the answer line has been read in full, so the connection is kept.
    if (r || IsServiceError(r.error())) return r;
    // The answer was lost or unusable: a fresh connection, the request again.
    conn_.reset();
  }
  return Fail(kServiceNotRunning);
}

Result<void> Client::exchangeLocked(std::string_view method, const json::Value& params, json::Value* result,
                                    const std::function<Result<void>()>& decode) {
  // Counted per exchange and not reset on reconnecting, so a retry of request 1 goes out as 2.
  Request req{++last_id_, std::string(method), params};
  std::string line = json::Dump(ToJson(req));
  line.push_back('\n');
  // One deadline covers both the write and the read.
  conn_->pipe->SetDeadline(std::chrono::steady_clock::now() + ExchangeTimeout(method));
  if (auto w = conn_->pipe->Write(line); !w) return w;
  auto got = conn_->reader.Next();
  if (!got) return Fail(got.error());
  if (!*got) return Fail("read: connection closed by the service");
  Response resp;
  if (auto d = json::DecodeText(**got, resp); !d) return d;
  if (!resp.error.empty()) return Fail(ServiceError(resp.error));
  if (result != nullptr && !resp.result.is_null()) {
    *result = std::move(resp.result);
    // The record overloads decode from the value that result points to, so the move above must
    // come first. A decoding failure counts as a broken exchange and leads to a retry.
    if (decode) return decode();
  }
  return {};
}

}  // namespace orlix::ipc
