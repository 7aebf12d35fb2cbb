#pragma once
// Test support on Linux: a DNS server on port 53 of given addresses inside a
// namespace, answering A queries from a fixed table (no answer records for
// names it does not know), as a home router's or a public resolver would.

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"

namespace orlix::netns {

class DnsAnswerer {
 public:
  // `answers` maps lower-case names to IPv4 addresses.
  static Result<std::unique_ptr<DnsAnswerer>> Start(const std::string& ns, const std::vector<std::string>& listen,
                                                    std::map<std::string, std::string> answers);
  ~DnsAnswerer();
  DnsAnswerer(const DnsAnswerer&) = delete;
  DnsAnswerer& operator=(const DnsAnswerer&) = delete;

 private:
  DnsAnswerer(std::vector<int> sockets, std::map<std::string, std::string> answers, int stop);
  void Serve();
  std::string Answer(const std::string& query) const;
  std::vector<int> sockets_;
  std::map<std::string, std::string> answers_;
  int stop_;
  std::thread thread_;
};

}  // namespace orlix::netns
