/*
 * Looks up one entry of a protobuf geo file and decodes it into address blocks or domain rules,
 * and also encodes such files. A lookup walks the top-level entries through a Source, comparing
 * codes and stepping over entries that do not match; the matching entry's bytes then go to
 * decodeIp or decodeSite. The Load functions put the file's name in front of errors, while the
 * Find functions leave it out. The encoders write the field numbers that the decoders read, so the
 * two sides have to change together.
 */
#include "engine/geo/geo.h"

#include <cstring>
#include <fstream>

#include <utility>
#include <boost/asio/ip/address.hpp>

#include "common/format.h"
#include "common/fs.h"
#include "common/strings.h"
#include "engine/geo/protobuf.h"

namespace orlix::engine::geo {
namespace {

// An entry larger than this is taken for a corrupt file rather than read.
constexpr uint64_t kMaxEntryBytes = 64u << 20;
// The code sits at the start of an entry; this much is read to find it.
constexpr size_t kCodePeek = 128;

// Where the top-level entries come from: the file on disk, or bytes in memory.
class Source {
 public:
  virtual ~Source() = default;
  virtual bool Read(uint8_t* out, size_t n) = 0;  // exactly n bytes
  virtual bool Skip(uint64_t n) = 0;
  virtual bool AtEnd() = 0;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
  bool Read(uint8_t* out, size_t n) override {
    // pos_ never passes the end, so the subtraction cannot wrap, whereas pos_ + n could overflow
    // for a huge n.
    if (n > data_.size() - pos_) return false;
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n) std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  bool Skip(uint64_t n) override {
    if (n > data_.size() - pos_) return false;
    pos_ += static_cast<size_t>(n);
    return true;
  }
  bool AtEnd() override { return pos_ >= data_.size(); }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

class FileSource final : public Source {
 public:
  explicit FileSource(std::ifstream& in) : in_(in) {}
  bool Read(uint8_t* out, size_t n) override {
    in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    // Near the end of the file read() delivers fewer bytes, and gcount shows it.
    return static_cast<size_t>(in_.gcount()) == n;
  }
  bool Skip(uint64_t n) override {
    in_.seekg(static_cast<std::streamoff>(n), std::ios::cur);
    return static_cast<bool>(in_);
  }
  bool AtEnd() override { return in_.peek() == std::char_traits<char>::eof(); }

 private:
  std::ifstream& in_;
};

// Each byte gives seven bits, lowest group first, and a set top bit says another byte follows:
// 0xac 0x02 is 0x2c + (2 << 7) = 300. Ten bytes are enough for 64 bits, so a tenth that still asks
// for more is an error.
bool readVarint(Source& src, uint64_t& value) {
  value = 0;
  for (int i = 0; i < 10; ++i) {
    uint8_t b;
    if (!src.Read(&b, 1)) return false;
    value |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// `prefix` may stop in the middle of the entry, so a reader that runs out is no error here. An
// empty result means that no code was found or that the code is empty.
std::string_view entryCode(std::span<const uint8_t> prefix) {
  MessageReader r(prefix);
  while (r.Next())
    if (r.Field() == 1 && r.WireType() == 2) return r.Text();
  return {};
}

// Finds the top-level entry (field 1 of the list) whose code is `code` and
// returns its bytes; "" with found=false when there is none.
Result<std::string> findEntry(Source& src, std::string_view code, bool& found) {
  found = false;
  std::string want = ToLower(code);
  while (!src.AtEnd()) {
    uint64_t key = 0, len = 0;
    if (!readVarint(src, key) || !readVarint(src, len)) return Fail(Error("corrupt file"));
    // The low three bits of a key are the wire type and the rest the field number. Only type 2,
    // bytes with a length, is accepted at this level.
    if ((key & 7) != 2) return Fail(Error("corrupt file"));
    // Checked before anything is allocated from `len`, and applied to fields that are only skipped
    // too.
    if (len > kMaxEntryBytes) return Fail(Error("corrupt file (entry too large)"));
    if ((key >> 3) != 1) {
      if (!src.Skip(len)) return Fail(Error("corrupt file"));
      continue;
    }
    // An entry of up to kCodePeek bytes is complete after this read. For a longer one `cut`
    // records that its tail is still in the source.
    std::string entry(static_cast<size_t>(std::min<uint64_t>(len, kCodePeek)), '\0');
    if (!src.Read(reinterpret_cast<uint8_t*>(entry.data()), entry.size())) return Fail(Error("corrupt file"));
    std::string_view got = entryCode({reinterpret_cast<const uint8_t*>(entry.data()), entry.size()});
    bool cut = len > kCodePeek;
    if (got.empty() && cut) {
      // The code is not in the first bytes: read the whole entry to look.
      size_t have = entry.size();
      entry.resize(static_cast<size_t>(len));
      if (!src.Read(reinterpret_cast<uint8_t*>(entry.data()) + have, entry.size() - have))
        return Fail(Error("corrupt file"));
      // The entry is now complete, so nothing may be skipped or read for it below.
      cut = false;
      got = entryCode({reinterpret_cast<const uint8_t*>(entry.data()), entry.size()});
    }
    if (ToLower(got) != want) {
      // Only the unread tail is skipped, 872 bytes for an entry of 1000, which leaves the source
      // at the next key.
      if (cut && !src.Skip(len - entry.size())) return Fail(Error("corrupt file"));
      continue;
    }
    // The tail is appended to the bytes already held, as the source only moves forward.
    if (cut) {
      size_t have = entry.size();
      entry.resize(static_cast<size_t>(len));
      if (!src.Read(reinterpret_cast<uint8_t*>(entry.data()) + have, entry.size() - have))
        return Fail(Error("corrupt file"));
    }
    // The first match wins; a later entry with the same code is not reached.
    found = true;
    return entry;
  }
  // This is a success as far as Result goes, so callers have to test `found` as well.
  return std::string();
}

// The span points into `s`, which must outlive each reader built on it.
std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// One bad block fails the whole entry, so a caller never gets a partial list. Fields other than
// the blocks (2) and the reverse flag (3) are passed over.
Result<IpEntry> decodeIp(const std::string& entry) {
  IpEntry out;
  MessageReader r(bytesOf(entry));
  while (r.Next()) {
    if (r.Field() == 3 && r.WireType() == 0) out.reverse_match = r.Varint() != 0;
    if (r.Field() != 2 || r.WireType() != 2) continue;
    Cidr c;
    bool have_ip = false;
    // Stays 0 when the block has no prefix field, so such a block is read as /0.
    uint64_t prefix = 0;
    MessageReader cr(r.Bytes());
    while (cr.Next()) {
      if (cr.Field() == 1 && cr.WireType() == 2) {
        auto ip = cr.Bytes();
        // The length alone tells the family, and checking it first keeps the copy within the 16
        // bytes of c.ip.
        if (ip.size() != 4 && ip.size() != 16) return Fail(Error("corrupt file (bad address length)"));
        std::memcpy(c.ip.data(), ip.data(), ip.size());
        c.v6 = ip.size() == 16;
        have_ip = true;
      } else if (cr.Field() == 2 && cr.WireType() == 0) {
        prefix = cr.Varint();
      }
    }
    if (cr.Failed() || !have_ip) return Fail(Error("corrupt file (bad address block)"));
    // Compared while still 64 bits wide: after the cast below, a prefix of 256 would be 0 and
    // pass.
    if (prefix > (c.v6 ? 128u : 32u)) return Fail(Error("corrupt file (bad prefix)"));
    c.prefix = static_cast<uint8_t>(prefix);
    out.cidrs.push_back(c);
  }
  if (r.Failed()) return Fail(Error("corrupt file"));
  return out;
}

// Rules keep their file order. `attribute` must already be lower case, as splitAttribute makes it,
// because it is compared with lower-cased keys; an empty one keeps every rule.
Result<std::vector<DomainRule>> decodeSite(const std::string& entry, std::string_view attribute) {
  std::vector<DomainRule> out;
  MessageReader r(bytesOf(entry));
  while (r.Next()) {
    if (r.Field() != 2 || r.WireType() != 2) continue;
    DomainRule d;
    MessageReader dr(r.Bytes());
    while (dr.Next()) {
      if (dr.Field() == 1 && dr.WireType() == 0) {
        // DomainType has names for 0 to 3 only, so larger numbers are refused before the cast.
        if (dr.Varint() > 3) return Fail(Error("corrupt file (bad domain type)"));
        d.type = static_cast<DomainType>(dr.Varint());
      } else if (dr.Field() == 2 && dr.WireType() == 2) {
        d.value = ToLower(dr.Text());
      } else if (dr.Field() == 3 && dr.WireType() == 2) {
        // Only an attribute's key is kept; its value is ignored.
        MessageReader ar(dr.Bytes());
        while (ar.Next())
          if (ar.Field() == 1 && ar.WireType() == 2) d.attributes.push_back(ToLower(ar.Text()));
        if (ar.Failed()) return Fail(Error("corrupt file (bad attribute)"));
      }
    }
    if (dr.Failed()) return Fail(Error("corrupt file (bad domain)"));
    // The filter comes after the checks, so a corrupt rule fails the lookup even if it would have
    // been dropped. One equal key among several is enough.
    if (!attribute.empty() &&
        std::find(d.attributes.begin(), d.attributes.end(), attribute) == d.attributes.end())
      continue;
    out.push_back(std::move(d));
  }
  if (r.Failed()) return Fail(Error("corrupt file"));
  return out;
}

// Looks for both separators, so "C:\geo\geoip.dat" also shortens to "geoip.dat"; a path with
// neither is returned whole.
std::string fileName(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The shared path of LoadIp and LoadSite, which differ only in `decode`. The result type is
// whatever `decode` returns for an entry, and its errors get the file name like those of the
// search.
template <class Decode>
auto withFile(const std::string& path, std::string_view code, Decode decode)
    -> decltype(decode(std::string())) {
  std::ifstream in(fs::FromUtf8(path), std::ios::binary);
  if (!in) return Fail(Error(fileName(path) + ": cannot open " + Quote(path)));
  FileSource src(in);
  bool found = false;
  auto entry = findEntry(src, code, found);
  if (!entry) return Fail(Error(fileName(path) + ": " + entry.error().Text()));
  if (!found) return Fail(Error(fileName(path) + ": no entry " + Quote(code)));
  auto r = decode(*entry);
  if (!r) return Fail(Error(fileName(path) + ": " + r.error().Text()));
  return r;
}

// "category-ru@ads" gives "category-ru" and "ads". Without an '@' the attribute is empty, which
// means no filter. The name keeps its case for error messages, since findEntry lowers it for
// comparing.
std::pair<std::string, std::string> splitAttribute(std::string_view code) {
  size_t at = code.find('@');
  if (at == std::string_view::npos) return {std::string(code), ""};
  return {std::string(code.substr(0, at)), ToLower(code.substr(at + 1))};
}

}  // namespace

Result<IpEntry> LoadIp(const std::string& path, std::string_view code) {
  return withFile(path, code, decodeIp);
}

Result<std::vector<DomainRule>> LoadSite(const std::string& path, std::string_view code) {
  auto [name, attr] = splitAttribute(code);
  // Capturing `attr` by reference works because withFile calls the lambda before it returns.
  return withFile(path, name, [&attr](const std::string& e) { return decodeSite(e, attr); });
}

Result<IpEntry> FindIp(std::span<const uint8_t> file, std::string_view code) {
  MemorySource src(file);
  bool found = false;
  auto entry = findEntry(src, code, found);
  if (!entry) return Fail(entry.error());
  if (!found) return Fail(Error("no entry " + Quote(code)));
  return decodeIp(*entry);
}

Result<std::vector<DomainRule>> FindSite(std::span<const uint8_t> file, std::string_view code) {
  auto [name, attr] = splitAttribute(code);
  MemorySource src(file);
  bool found = false;
  auto entry = findEntry(src, name, found);
  if (!entry) return Fail(entry.error());
  if (!found) return Fail(Error("no entry " + Quote(name)));
  return decodeSite(*entry, attr);
}

namespace {
Cidr parseCidr(std::string_view text) {
  size_t slash = text.find('/');
  auto a = boost::asio::ip::make_address(std::string(text.substr(0, slash)));
  Cidr c;
  c.v6 = a.is_v6();
  if (c.v6) {
    auto b = a.to_v6().to_bytes();
    std::memcpy(c.ip.data(), b.data(), 16);
  } else {
    auto b = a.to_v4().to_bytes();
    std::memcpy(c.ip.data(), b.data(), 4);
  }
  c.prefix = static_cast<uint8_t>(slash == std::string_view::npos ? (c.v6 ? 128 : 32)
                                                                   : std::atoi(std::string(text.substr(slash + 1)).c_str()));
  return c;
}
}  // namespace

std::vector<Cidr> PrivateCidrs() {
  static const char* const kRanges[] = {
      "0.0.0.0/8",     "10.0.0.0/8",      "100.64.0.0/10",   "127.0.0.0/8",    "169.254.0.0/16",
      "172.16.0.0/12", "192.0.0.0/24",    "192.0.2.0/24",    "192.88.99.0/24", "192.168.0.0/16",
      "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24",  "224.0.0.0/4",    "240.0.0.0/4",
      "::/128",        "::1/128",         "fc00::/7",        "fe80::/10",      "ff00::/8"};
  std::vector<Cidr> out;
  for (const char* r : kRanges) out.push_back(parseCidr(r));
  return out;
}

// Messages are built from the inside out, because a field's length comes before its bytes and is
// known only once they are complete.
std::string EncodeIpLists(const std::vector<IpList>& lists) {
  std::string file;
  for (const auto& list : lists) {
    std::string entry;
    AppendBytesField(entry, 1, list.code);
    for (const Cidr& c : list.cidrs) {
      std::string cidr;
      // An IPv4 block must be written as 4 bytes and not the whole array, or decodeIp would read
      // it as IPv6.
      AppendBytesField(cidr, 1, std::string_view(reinterpret_cast<const char*>(c.ip.data()), c.v6 ? 16 : 4));
      AppendVarintField(cidr, 2, c.prefix);
      AppendBytesField(entry, 2, cidr);
    }
    AppendBytesField(file, 1, entry);
  }
  return file;
}

std::string EncodeIpFile(const std::vector<std::pair<std::string, std::vector<std::string>>>& entries) {
  std::vector<IpList> lists;
  for (const auto& [code, cidrs] : entries) {
    // The reference stays valid through the inner loop, as `lists` grows only at the next entry.
    IpList& list = lists.emplace_back(IpList{code, {}});
    for (const auto& text : cidrs) list.cidrs.push_back(parseCidr(text));
  }
  return EncodeIpLists(lists);
}

std::string EncodeSiteFile(const std::vector<std::pair<std::string, std::vector<DomainRule>>>& entries) {
  std::string file;
  for (const auto& [code, rules] : entries) {
    std::string entry;
    AppendBytesField(entry, 1, code);
    for (const auto& rule : rules) {
      std::string d;
      // The enum's numbers are part of the file format, so renumbering DomainType would change
      // what existing files mean.
      AppendVarintField(d, 1, static_cast<uint64_t>(rule.type));
      AppendBytesField(d, 2, rule.value);
      for (const auto& attr : rule.attributes) {
        std::string a;
        AppendBytesField(a, 1, attr);
        AppendVarintField(a, 2, 1);
        AppendBytesField(d, 3, a);
      }
      AppendBytesField(entry, 2, d);
    }
    AppendBytesField(file, 1, entry);
  }
  return file;
}

}  // namespace orlix::engine::geo
