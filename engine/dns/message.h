#pragma once
// DNS messages (RFC 1035) as far as a stub resolver needs them: queries for
// one name, the addresses and TTLs of an answer, and replies built from our
// own answers for the "dns" outbound. Parsing is bounds-checked throughout;
// compression pointers are followed a limited number of times.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <utility>
#include <boost/asio/ip/address.hpp>

namespace orlix::engine::dns {

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeAAAA = 28;

struct Question {
  uint16_t id = 0;
  std::string name;  // lower case, no trailing dot
  uint16_t type = 0;
  uint16_t klass = 1;
};

struct Record {
  boost::asio::ip::address address;
  uint32_t ttl = 0;
};

struct Answer {
  uint16_t id = 0;
  uint8_t rcode = 0;
  std::vector<Record> records;  // A/AAAA records of the asked type
};

std::optional<std::string> BuildQuery(uint16_t id, std::string_view name, uint16_t type);
// The first question of a query message.
std::optional<Question> ParseQuestion(std::span<const uint8_t> message);
// The records of `type` in a response; nullopt when malformed.
std::optional<Answer> ParseAnswer(std::span<const uint8_t> message, uint16_t type);
// A response to `query` carrying `records` (or the rcode when non-zero).
std::string BuildReply(const Question& query, std::span<const Record> records, uint8_t rcode);

}  // namespace orlix::engine::dns
