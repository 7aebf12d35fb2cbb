/*
 * Opens a WebSocket over an existing stream and then carries a plain byte stream in its frames.
 * WebSocketHandshake sends the upgrade request, checks the answer and hands the connection, with
 * the reader that may already hold the first frames, to WebSocketStream. There, reads strip frame
 * headers and handle control frames, while each write becomes one masked binary frame. Both sides
 * can send, so they share a turn, kept in plain fields without a lock: they must not run at the
 * same time on different threads.
 */
#include "engine/transport/websocket_stream.h"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/crypto/encoding.h"
#include "common/crypto/hash.h"
#include "common/crypto/random.h"
#include "common/strings.h"
#include "engine/transport/buffered_reader.h"
#include "engine/transport/websocket_frame.h"

namespace orlix::engine::transport {

namespace {

constexpr size_t kReadBuffer = 64 * 1024;
constexpr size_t kMaxResponseHeader = 8 * 1024;
constexpr size_t kMaxControlPayload = 125;

// Called anew for each frame; without random bytes it throws rather than let a frame go out under
// a zero key.
std::array<uint8_t, 4> MaskKey() {
  std::array<uint8_t, 4> k{};
  if (!crypto::RandomFill(k)) throw std::runtime_error("websocket: no random source");
  return k;
}

class WebSocketStream final : public Stream {
 public:
  WebSocketStream(std::unique_ptr<Stream> inner, std::unique_ptr<BufferedReader> reader, asio::any_io_executor executor)
      : inner_(std::move(inner)), reader_(std::move(reader)), turn_(executor) {
    // The timer never runs out by itself: it serves as a signal, and cancelling it wakes the
    // writers that wait for their turn.
    turn_.expires_at(asio::steady_timer::time_point::max());
  }

  awaitable<size_t> ReadSome(std::span<uint8_t> buffer) override {
    // Runs past control frames and empty data frames until there is payload to return. Message
    // boundaries are not reported: fin is not looked at, so fragments simply join up.
    while (remaining_ == 0) {
      if (closed_) co_return 0;
      // An end between frames is a normal end of stream; one inside a payload is thrown as an
      // error further down.
      if (co_await reader_->AtEnd()) co_return 0;
      auto first = co_await reader_->Exactly(2);
      uint8_t b0 = first[0], b1 = first[1];
      uint8_t two[2] = {b0, b1};
      size_t need = ws::HeaderSizeNeeded(std::span<const uint8_t, 2>(two, 2));
      std::vector<uint8_t> head(two, two + 2);
      if (need > 2) {
        auto rest = co_await reader_->Exactly(need - 2);
        head.insert(head.end(), rest.begin(), rest.end());
      }
      // head holds exactly the bytes the header needs, so the parse always yields a value.
      ws::FrameHeader h = *ws::ParseFrameHeader(head);
      if ((h.opcode & 0x08) != 0) {
        // Checked before the payload is read, so an oversized length is never waited for.
        if (h.payload_length > kMaxControlPayload) ThrowProtocolError("websocket: control frame too large");
        auto payload = co_await reader_->Exactly(static_cast<size_t>(h.payload_length));
        if (h.masked) ws::ApplyMask(payload, h.mask_key, 0);
        if (h.opcode == ws::kClose) {
          // The loop then returns 0, as does every later read. No close frame is sent back.
          closed_ = true;
        } else if (h.opcode == ws::kPing) {
          // Replaces an earlier ping that is still unanswered, so only the latest gets a pong. If
          // a write is under way, the loop in Send picks this one up.
          pending_pong_.emplace(payload.begin(), payload.end());
          // A download-only connection writes nothing, and a server that
          // pings to see we are alive drops us if the answer waits for data.
          if (!writing_) {
            std::vector<uint8_t> pong;
            AppendPendingPong(pong);
            co_await Send(std::move(pong));
          }
        }
        continue;
      }
      if (h.opcode != ws::kBinary && h.opcode != ws::kText && h.opcode != ws::kContinuation)
        ThrowProtocolError("websocket: unknown frame type");
      remaining_ = h.payload_length;
      masked_ = h.masked;
      mask_key_ = h.mask_key;
      mask_offset_ = 0;
    }
    // The minimum is taken in 64 bits before narrowing, and it keeps a read from running into the
    // next frame's header.
    size_t want = static_cast<size_t>(std::min<uint64_t>(remaining_, buffer.size()));
    auto got = co_await reader_->Some(want);
    if (got.empty()) ThrowProtocolError("websocket: connection closed inside a frame");
    std::memcpy(buffer.data(), got.data(), got.size());
    if (masked_) {
      ws::ApplyMask(buffer.first(got.size()), mask_key_, mask_offset_);
      // Carries the key position over to the next read of the same frame: after 5 bytes, the next
      // piece starts at key byte 1.
      mask_offset_ += got.size();
    }
    remaining_ -= got.size();
    co_return got.size();
  }

  awaitable<void> WaitReadable() override {
    if (remaining_ > 0 && reader_->Buffered() > 0) co_return;
    // What arrives may be only a control frame, in which case ReadSome still goes on waiting for
    // data.
    co_await reader_->WaitReadable();
  }

  // The buffer lives only for the write, so quiet connections hold none.
  awaitable<void> Write(std::span<const uint8_t> data) override {
    // A loop, because the cancel wakes all waiters: the first to resume takes the turn, or a pong
    // from the reading side does, and the rest wait again. The wait's error is just that wake-up.
    while (writing_) {
      boost::system::error_code ec;
      co_await turn_.async_wait(asio::redirect_error(use_awaitable, ec));
    }
    std::vector<uint8_t> out;
    // 14 is the longest header of a masked frame; a pong's is 6, two bytes and the key, since its
    // payload is at most 125 bytes.
    out.reserve(data.size() + 14 + (pending_pong_ ? 6 + pending_pong_->size() : 0));
    AppendPendingPong(out);
    ws::AppendFrame(out, ws::kBinary, data, MaskKey());
    co_await Send(std::move(out));
  }

  // WebSocket has no half-close: a close frame would end both directions.
  awaitable<void> ShutdownWrite() override { co_return; }

  void Close() override { inner_->Close(); }

 private:
  void AppendPendingPong(std::vector<uint8_t>& out) {
    if (!pending_pong_) return;
    ws::AppendFrame(out, ws::kPong, *pending_pong_, MaskKey());
    pending_pong_.reset();
  }

  // Reading and writing both send frames, one at a time: the caller holds
  // the turn (nobody is writing), and answers to pings that arrive while the
  // frames go out are sent before the turn passes on.
  awaitable<void> Send(std::vector<uint8_t> frames) {
    writing_ = true;
    try {
      co_await inner_->Write(frames);
      while (pending_pong_) {
        std::vector<uint8_t> pong;
        AppendPendingPong(pong);
        co_await inner_->Write(pong);
      }
    } catch (...) {
      // The turn has to pass on failure too, or waiting writers would never wake.
      PassTurn();
      throw;
    }
    PassTurn();
  }

  void PassTurn() {
    writing_ = false;
    turn_.cancel();
  }

  // reader_ reads from the stream that inner_ owns, so it is declared second and destroyed first.
  std::unique_ptr<Stream> inner_;
  std::unique_ptr<BufferedReader> reader_;
  // Payload bytes of the current data frame not yet returned; 0 means that a frame header comes
  // next. The mask fields belong to the same frame.
  uint64_t remaining_ = 0;
  bool masked_ = false;
  bool closed_ = false;
  std::array<uint8_t, 4> mask_key_{};
  size_t mask_offset_ = 0;
  // Optional rather than just empty, because a ping without payload must be answered as well.
  std::optional<std::vector<uint8_t>> pending_pong_;
  bool writing_ = false;
  asio::steady_timer turn_;
};

// Returns the first match, trimmed, or an empty string. Only the line's own name is lowercased, so
// `name` must be given in lower case.
std::string HeaderValue(std::string_view head, std::string_view name) {
  size_t pos = 0;
  while (pos < head.size()) {
    size_t eol = head.find("\r\n", pos);
    if (eol == std::string_view::npos) eol = head.size();
    std::string_view line = head.substr(pos, eol - pos);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && ToLower(std::string(line.substr(0, colon))) == name) {
      return std::string(TrimSpace(line.substr(colon + 1)));
    }
    pos = eol + 2;
  }
  return "";
}

}  // namespace

awaitable<std::unique_ptr<Stream>> WebSocketHandshake(std::unique_ptr<Stream> inner, const WebSocketSettings& settings,
                                                      const std::string& default_host) {
  std::array<uint8_t, 16> nonce{};
  if (!crypto::RandomFill(nonce)) throw std::runtime_error("websocket: no random source");
  std::string key = crypto::Base64Encode(nonce);
  std::string host = settings.host.empty() ? default_host : settings.host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  std::string req = "GET " + settings.path + " HTTP/1.1\r\nHost: " + host +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                    "\r\nSec-WebSocket-Version: 13\r\n";
  for (const auto& [name, value] : settings.headers) req += name + ": " + value + "\r\n";
  req += "\r\n";
  co_await inner->Write(crypto::AsBytes(req));

  // It may read past the response header into the first frames, so the same reader goes on to the
  // stream. Moving inner later does not move the stream it points to, and the reference stays
  // valid.
  auto reader = std::make_unique<BufferedReader>(*inner, kReadBuffer);
  static constexpr uint8_t kEnd[] = {'\r', '\n', '\r', '\n'};
  auto head_bytes = co_await reader->Until(kEnd, kMaxResponseHeader);
  std::string_view head(reinterpret_cast<const char*>(head_bytes.data()), head_bytes.size());
  std::string_view status = head.substr(0, head.find("\r\n"));
  // In "HTTP/1.1 101" the code starts at position 9 and ends at 12, hence the shortest length
  // accepted.
  if (status.size() < 12 || status.substr(0, 5) != "HTTP/" || status.substr(9, 3) != "101") {
    throw std::runtime_error("websocket: server answered " + std::string(status.substr(0, 64)) +
                             " instead of switching protocols");
  }
  // The hash covers the key's base64 text as sent, not the raw nonce, followed by the protocol's
  // fixed string. A match shows that the answer belongs to this request.
  std::string expected = crypto::Base64Encode(
      crypto::Hash(crypto::Digest::kSha1, key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
  if (HeaderValue(head, "sec-websocket-accept") != expected) {
    throw std::runtime_error("websocket: server's accept key does not match");
  }
  auto executor = co_await asio::this_coro::executor;
  co_return std::make_unique<WebSocketStream>(std::move(inner), std::move(reader), executor);
}

}  // namespace orlix::engine::transport
