#pragma once
// geoip.dat and geosite.dat, the protobuf files in the common public format
// (a list of entries, each a code with its CIDR blocks or domain rules). Only
// the entries a configuration names are decoded; the rest of the file is
// skipped without being read into memory.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orlix::engine::geo {

struct Cidr {
  std::array<uint8_t, 16> ip{};  // IPv4 in the first 4 bytes
  bool v6 = false;
  uint8_t prefix = 0;
};

struct IpEntry {
  std::vector<Cidr> cidrs;
  bool reverse_match = false;
};

enum class DomainType { kPlain = 0, kRegex = 1, kDomain = 2, kFull = 3 };

struct DomainRule {
  DomainType type = DomainType::kPlain;
  std::string value;
  std::vector<std::string> attributes;  // attribute keys ("cn", "ads")
};

// The entry for `code` (case-insensitive) of a geoip file. Errors name the
// file and the code: "geoip.dat: no entry \"XX\"".
Result<IpEntry> LoadIp(const std::string& path, std::string_view code);
// The rules of `code` in a geosite file; "code@attr" keeps only the rules that
// carry the attribute.
Result<std::vector<DomainRule>> LoadSite(const std::string& path, std::string_view code);

// The same over bytes in memory (the fuzz targets and tests use these).
Result<IpEntry> FindIp(std::span<const uint8_t> file, std::string_view code);
Result<std::vector<DomainRule>> FindSite(std::span<const uint8_t> file, std::string_view code);

// The ranges geoip:private stands for, so it works without a geoip file.
std::vector<Cidr> PrivateCidrs();

// A geoip file's entry: a code and its blocks.
struct IpList {
  std::string code;
  std::vector<Cidr> cidrs;
};

// Whole files in the same format, entries in the order given.
std::string EncodeIpLists(const std::vector<IpList>& lists);
std::string EncodeSiteFile(const std::vector<std::pair<std::string, std::vector<DomainRule>>>& entries);
// The same from blocks written as text ("5.3.0.0/16"), for test fixtures.
std::string EncodeIpFile(const std::vector<std::pair<std::string, std::vector<std::string>>>& entries);

}  // namespace orlix::engine::geo
