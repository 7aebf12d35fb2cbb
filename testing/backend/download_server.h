#pragma once
// A download server for speed tests: "GET /__down?bytes=N" answers N bytes,
// and all connections together are paced to a fixed number of bytes per
// second, like a link of known speed. Over TLS when given a certificate.

#include <cstdint>
#include <memory>
#include <string>

namespace orlix::testing {

class DownloadServer {
 public:
  DownloadServer(uint64_t bytesPerSecond, std::string certChainPem = "", std::string keyPem = "");
  ~DownloadServer();
  DownloadServer(const DownloadServer&) = delete;
  DownloadServer& operator=(const DownloadServer&) = delete;

  uint16_t Port() const;
  // Answers every request with this status and no body (0: the download).
  void SetStatus(int status);
  // Closes every connection as soon as it is accepted.
  void SetDrop(bool drop);
  int Requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlix::testing
