/*
 * Times a HEAD request from just before the write until the blank line that ends the response
 * headers. Exchange sends the prepared request, readResponse judges from the status line and
 * Connection headers whether the connection can be reused, and readLine feeds it from a buffer
 * that outlives a single response. Exchanges on one Exchanger must run one after another.
 */
#include "service/ping/exchange.h"

#include <algorithm>

#include "common/format.h"
#include "common/strings.h"

namespace orlix::ping {
namespace {

// Compares whole comma-separated items without regard to case, so "Upgrade, Keep-Alive" contains
// "keep-alive" but "keep-alive-x" does not. The token itself must be given in lower case.
bool HasToken(std::string_view list, std::string_view token) {
  size_t at = 0;
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string_view::npos) comma = list.size();
    if (ToLower(TrimSpace(list.substr(at, comma - at))) == token) return true;
    at = comma + 1;
  }
  return false;
}

}  // namespace

Exchanger::Exchanger(ProbeConn& conn, Clock& clock, std::string host_header, std::string path)
    : conn_(conn), clock_(clock), buffer_(kBufferSize, '\0') {
  request_ = "HEAD " + path + " HTTP/1.1\r\nHost: " + host_header + "\r\nConnection: keep-alive\r\n\r\n";
}

Result<std::string> Exchanger::readLine() {
  std::string line;
  for (;;) {
    auto data = std::string_view(buffer_).substr(begin_, end_ - begin_);
    size_t lf = data.find('\n');
    // Without a line feed everything buffered is taken and more is read: "HTTP/1.1 20" is kept in
    // the line until "4 No Content" arrives.
    size_t take = lf == std::string_view::npos ? data.size() : lf + 1;
    header_bytes_ += take;
    // Checked before appending, so an endless line cannot grow past the limit. The count covers
    // the whole response, since only readResponse resets it.
    if (header_bytes_ > kMaxHeaderBytes) return Fail("response header too large");
    line.append(data.substr(0, take));
    begin_ += take;
    if (lf != std::string_view::npos) break;
    auto n = conn_.Read(std::span<char>(buffer_.data(), buffer_.size()));
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail("connection closed before the response ended");
    // Reached only when every buffered byte has been taken, so the read overwrote nothing unread.
    begin_ = 0;
    end_ = *n;
  }
  line.pop_back();  // '\n'
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Result<bool> Exchanger::readResponse() {
  header_bytes_ = 0;
  auto status = readLine();
  if (!status) return Fail(status.error());
  // "HTTP/1.1 204 No Content"
  if (status->size() < 12 || status->compare(0, 5, "HTTP/") != 0 || (*status)[6] != '.' || (*status)[8] != ' ' ||
      !std::all_of(status->begin() + 9, status->begin() + 12, [](char c) { return c >= '0' && c <= '9'; }))
    return Fail(Errorf("malformed status line %q", status->substr(0, 64)));
  bool http10 = status->compare(5, 3, "1.0") == 0;
  // HTTP/1.0 closes unless it says keep-alive, later versions stay open unless they say close, and
  // close wins if both appear.
  bool close = false, keep_alive = false;
  for (;;) {
    auto line = readLine();
    if (!line) return Fail(line.error());
    if (line->empty()) break;
    size_t colon = line->find(':');
    if (colon == std::string::npos) continue;
    if (ToLower(TrimSpace(std::string_view(*line).substr(0, colon))) != "connection") continue;
    auto value = std::string_view(*line).substr(colon + 1);
    close = close || HasToken(value, "close");
    keep_alive = keep_alive || HasToken(value, "keep-alive");
  }
  // The answer to HEAD has no body whatever its headers say.
  return close || (http10 && !keep_alive);
}

Result<ExchangeResult> Exchanger::Exchange() {
  SysTime start = clock_.Now();
  if (auto w = conn_.Write(request_); !w) return Fail(w.error());
  auto close = readResponse();
  if (!close) return Fail(close.error());
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - start).count();
  // A difference of 0 ms is raised to 1, so a successful time is always positive.
  return ExchangeResult{std::max<int64_t>(elapsed, 1), *close};
}

}  // namespace orlix::ping
