#pragma once
// The app's side of the service pipe: one request in flight per client, a
// fresh connection when the old one broke, and one silent retry.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "service/ipc/line_reader.h"
#include "service/ipc/pipe.h"

namespace orlix::ipc {

// What a caller gets whenever the service cannot be reached; the web UI
// recognises a missing service by these words.
inline constexpr const char* kServiceNotRunning = "ORLIX.net service is not running";

// True for an error the service itself answered (its text is the service's,
// unchanged); such errors are never retried.
bool IsServiceError(const Error& e);

class Client {
 public:
  explicit Client(std::string pipe_name);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends `method` with `params` (none when null) and decodes the result
  // into `result` when one is given and the service sent one.
  Result<void> Call(std::string_view method, const json::Value& params = {}, json::Value* result = nullptr);

  // The same with records: `params` is encoded, the result decoded into `out`.
  template <class P, class R>
  Result<void> Call(std::string_view method, const P& params, R& out) {
    json::Value raw;
    return call(method, json::Encode(params), &raw, [&] { return json::DecodeValue(raw, out); });
  }
  template <class R>
  Result<void> CallNoParams(std::string_view method, R& out) {
    json::Value raw;
    return call(method, json::Value(), &raw, [&] { return json::DecodeValue(raw, out); });
  }

  // Drops the connection; the next Call dials again.
  void Close();

 private:
  struct Conn;
  Result<void> call(std::string_view method, const json::Value& params, json::Value* result,
                    const std::function<Result<void>()>& decode);
  Result<void> exchangeLocked(std::string_view method, const json::Value& params, json::Value* result,
                              const std::function<Result<void>()>& decode);

  std::string pipe_;
  std::mutex mu_;
  std::unique_ptr<Conn> conn_;
  int64_t last_id_ = 0;
};

std::unique_ptr<Client> NewClient(std::string pipe_name);

}  // namespace orlix::ipc
