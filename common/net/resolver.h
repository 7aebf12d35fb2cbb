#pragma once
// Name resolution as a dependency, so that tests can make lookups fail or
// answer fixed addresses without touching the machine's resolver.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orlix::net {

class Resolver {
 public:
  virtual ~Resolver() = default;
  // The numeric addresses of `host` ("192.0.2.1", "2001:db8::1") in the order
  // the resolver prefers them. Failures carry the kind "dns". May block.
  virtual Result<std::vector<std::string>> Lookup(std::string_view host) = 0;
};

// The operating system's resolver (getaddrinfo).
class SystemResolver final : public Resolver {
 public:
  Result<std::vector<std::string>> Lookup(std::string_view host) override;
};

// Answers from a table; a host that is not in it fails with the kind "dns".
// A host mapped to an empty list fails too, as an empty answer does.
class FixedResolver final : public Resolver {
 public:
  FixedResolver() = default;
  explicit FixedResolver(std::map<std::string, std::vector<std::string>> table) : table_(std::move(table)) {}
  Result<std::vector<std::string>> Lookup(std::string_view host) override;

 private:
  std::map<std::string, std::vector<std::string>> table_;
};

// The error every resolver returns for a name it cannot resolve.
Error LookupError(std::string_view host, std::string_view reason);

}  // namespace orlix::net
