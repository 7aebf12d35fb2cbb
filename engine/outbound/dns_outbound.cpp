/*
 * Answers DNS queries inside the engine, whatever destination was dialed. Queries written to a
 * stream or sent as datagrams go to the resolver, and each reply is put in the connection's
 * ReplyQueue, from which the reading side takes it. Streams add and strip the two-byte length
 * prefix, while datagrams carry bare messages. Close on either kind closes the queue and so wakes
 * a waiting reader.
 */
#include <deque>

#include "engine/outbound/outbounds.h"

namespace orlix::engine {
namespace {

// A queue of replies that a reader waits on; the writer side fills it.
class ReplyQueue {
 public:
  // The timer serves as a condition variable: it never expires by itself, and cancel() wakes
  // whoever waits.
  explicit ReplyQueue(const asio::any_io_executor& ex) : signal_(ex, asio::steady_timer::time_point::max()) {}

  void Push(std::string reply, Destination from) {
    // With 64 replies waiting, the oldest is dropped to make room, which bounds the memory.
    if (replies_.size() >= 64) replies_.pop_front();  // a reader that stopped reading
    replies_.push_back({std::move(reply), std::move(from)});
    signal_.cancel();
  }
  void Close() {
    closed_ = true;
    signal_.cancel();
  }
  // Waits for the next reply; nullopt once closed.
  awaitable<std::optional<std::pair<std::string, Destination>>> Pop() {
    // A wake-up only says that something changed, so both conditions are checked again. Replies
    // queued before Close are still handed out; nullopt comes after the last one.
    while (replies_.empty() && !closed_) {
      signal_.expires_at(asio::steady_timer::time_point::max());
      boost::system::error_code ec;
      co_await signal_.async_wait(asio::redirect_error(use_awaitable, ec));
    }
    if (replies_.empty()) co_return std::nullopt;
    auto r = std::move(replies_.front());
    replies_.pop_front();
    co_return r;
  }

 private:
  asio::steady_timer signal_;
  std::deque<std::pair<std::string, Destination>> replies_;
  bool closed_ = false;
};

// DNS over TCP: messages with a two-byte length prefix in both directions.
class DnsStream final : public Stream {
 public:
  DnsStream(const asio::any_io_executor& ex, Resolver& resolver) : resolver_(resolver), queue_(ex) {}

  awaitable<size_t> ReadSome(std::span<uint8_t> buffer) override {
    // out_ keeps the rest of a framed reply that didn't fit the reader's buffer, and a new one is
    // taken only when it is empty. A closed, drained queue gives 0, the end of the stream.
    while (out_.empty()) {
      auto r = co_await queue_.Pop();
      if (!r) co_return 0;
      out_ = std::move(r->first);
    }
    size_t n = std::min(buffer.size(), out_.size());
    std::copy_n(out_.begin(), n, buffer.begin());
    out_.erase(0, n);
    co_return n;
  }

  // A write may hold part of a message or several, so bytes gather in in_ until a whole one is
  // there. A prefix of 00 1D means 29 bytes, and nothing is answered until in_ holds 31.
  awaitable<void> Write(std::span<const uint8_t> data) override {
    in_.insert(in_.end(), data.begin(), data.end());
    // The largest message takes 65537 bytes with its prefix, so the limit leaves room for any
    // single one.
    if (in_.size() > 128 * 1024) throw boost::system::system_error(asio::error::message_size);
    while (in_.size() >= 2) {
      size_t len = static_cast<size_t>((in_[0] << 8) | in_[1]);
      if (in_.size() < 2 + len) break;
      std::vector<uint8_t> query(in_.begin() + 2, in_.begin() + 2 + static_cast<std::ptrdiff_t>(len));
      in_.erase(in_.begin(), in_.begin() + 2 + static_cast<std::ptrdiff_t>(len));
      std::string reply = co_await resolver_.Answer(query);
      // A reply above 65535 bytes can't be expressed in the prefix; it is skipped like an empty
      // one, and the loop goes on with the next query.
      if (reply.empty() || reply.size() > 65535) continue;
      std::string framed;
      // The length goes high byte first: 300 becomes 01 2C.
      framed.push_back(static_cast<char>(reply.size() >> 8));
      framed.push_back(static_cast<char>(reply.size() & 0xff));
      framed += reply;
      queue_.Push(std::move(framed), {});
    }
  }

  // The queue stays open, so a client that has finished sending can still read its replies.
  awaitable<void> ShutdownWrite() override { co_return; }
  void Close() override { queue_.Close(); }

 private:
  Resolver& resolver_;
  ReplyQueue queue_;
  std::vector<uint8_t> in_;
  std::string out_;
};

class DnsPackets final : public PacketConn {
 public:
  DnsPackets(const asio::any_io_executor& ex, Resolver& resolver) : resolver_(resolver), queue_(ex) {}

  awaitable<void> SendTo(std::span<const uint8_t> datagram, const Destination& to) override {
    std::string reply = co_await resolver_.Answer(datagram);
    // The queried address is stored as the sender, so the client sees the answer come from the
    // server it asked.
    if (!reply.empty()) queue_.Push(std::move(reply), to);
  }
  awaitable<size_t> ReceiveFrom(std::span<uint8_t> buffer, Destination& from) override {
    auto r = co_await queue_.Pop();
    if (!r) throw boost::system::system_error(asio::error::operation_aborted);
    // A reply longer than the buffer is cut, and the rest is lost, as with a UDP socket.
    size_t n = std::min(buffer.size(), r->first.size());
    std::copy_n(r->first.begin(), n, buffer.begin());
    from = r->second;
    co_return n;
  }
  void Close() override { queue_.Close(); }

 private:
  Resolver& resolver_;
  ReplyQueue queue_;
};

class DnsOutbound final : public Outbound {
 public:
  DnsOutbound(const OutboundConfig& c, Resolver& resolver) : Outbound(c.tag), resolver_(resolver) {}
  awaitable<std::unique_ptr<Stream>> DialStream(const Destination&) override {
    co_return std::make_unique<DnsStream>(co_await asio::this_coro::executor, resolver_);
  }
  awaitable<std::unique_ptr<PacketConn>> DialPacket(const Destination&) override {
    co_return std::make_unique<DnsPackets>(co_await asio::this_coro::executor, resolver_);
  }

 private:
  Resolver& resolver_;
};

}  // namespace

std::unique_ptr<Outbound> NewDnsOutbound(const OutboundConfig& config, Resolver& resolver) {
  return std::make_unique<DnsOutbound>(config, resolver);
}

}  // namespace orlix::engine
