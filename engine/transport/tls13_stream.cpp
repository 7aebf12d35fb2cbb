#include "engine/transport/tls13_stream.h"

#include <openssl/ssl.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/transport/read_batching.h"
#include "engine/transport/send_queue.h"
#include "engine/transport/tls13_record.h"

namespace orlix::engine::transport {

namespace {

using tls13::Fault;
using tls13::kHeaderSize;
using tls13::RecordProtection;

// Several records per read while bytes flow; nothing while quiet.
constexpr size_t kSocketRead = 256 * 1024;
static_assert(kSocketRead >= tls13::kMaxRecord);
// The largest NewSessionTicket its encoding allows: lifetime, age_add, the
// nonce, the ticket and the extensions at their longest.
constexpr size_t kMaxTicketMessage = 4 + 4 + (1 + 255) + (2 + 0xffff) + (2 + 0xfffe);

enum HandshakeType : uint8_t { kNewSessionTicket = 4, kKeyUpdate = 24 };
constexpr size_t kKeyUpdateSize = 5;

class Tls13Stream final : public Stream {
 public:
  Tls13Stream(tcp::socket socket, RecordProtection read, RecordProtection write, std::span<const uint8_t> unread,
              const TlsKeyLimits& limits)
      : socket_(std::move(socket)),
        batching_(socket_),
        limits_(limits),
        read_(std::move(read)),
        write_(std::move(write)),
        out_(socket_) {
    if (!unread.empty()) {
      in_.reset(new uint8_t[kSocketRead]);
      std::memcpy(in_.get(), unread.data(), unread.size());
      in_end_ = unread.size();
    }
  }

  // Fills `buffer` with every record already received; waits for the
  // network only while nothing is decrypted yet.
  awaitable<size_t> ReadSome(std::span<uint8_t> buffer) override {
    for (;;) {
      if (!error_.empty()) throw std::runtime_error(error_);
      size_t done = Drain(buffer);
      if (out_.ReaderMustFlush()) co_await FlushAnswers();  // a key update's answer, an alert
      if (done > 0 || ended_) co_return done;  // an error shows on the next read
      if (!error_.empty()) throw std::runtime_error(error_);
      if (!co_await ReadSocket()) Truncated();
    }
  }

  awaitable<void> WaitReadable() override {
    if (plain_size_ > 0 || in_end_ > in_begin_ || ended_ || !error_.empty()) co_return;
    in_.reset();  // quiet from here: give the input buffer back
    in_begin_ = in_end_ = 0;
    co_await socket_.async_wait(tcp::socket::wait_read, use_awaitable);
    waited_ = true;
  }

  // Full records, all of them in one socket write, with a key update
  // wherever our key has protected its share.
  awaitable<void> Write(std::span<const uint8_t> data) override {
    if (!error_.empty()) throw std::runtime_error(error_);
    if (write_shut_) throw std::runtime_error("tls: a write after our close_notify");
    size_t records = (data.size() + tls13::kMaxContent - 1) / tls13::kMaxContent;
    size_t updates = records / limits_.update_after + 1;
    out_.Reserve(data.size() + records * tls13::SealedSize(0) + updates * tls13::SealedSize(kKeyUpdateSize));
    while (!data.empty()) {
      if (write_.Sequence() >= limits_.update_after) UpdateOurKey(false);
      size_t n = std::min(data.size(), tls13::kMaxContent);
      write_.Seal(tls13::kApplicationData, data.first(n), out_.Append(tls13::SealedSize(n)));
      data = data.subspan(n);
    }
    updated_since_data_ = false;
    if (!error_.empty()) throw std::runtime_error(error_);
    co_await out_.Flush();
  }

  // close_notify, then the TCP FIN; the server's direction stays open. A
  // v2ray server ends the whole connection about a second after it (as it
  // does after a bare FIN), and our relay gives a download that long too.
  awaitable<void> ShutdownWrite() override {
    if (write_shut_ || !error_.empty()) co_return;
    SealAlert(tls13::kWarning, tls13::kCloseNotify);
    write_shut_ = true;
    co_await out_.Flush();
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
  }

  void Close() override {
    boost::system::error_code ec;
    socket_.close(ec);
    out_.Cancel();
  }

 private:
  // Delivers the content of every complete record received into `buffer`,
  // handles the others, and stops at the first fault (in error_) or at the
  // server's close_notify (ended_). Returns the bytes delivered.
  size_t Drain(std::span<uint8_t> buffer) {
    size_t done = 0;
    if (plain_size_ > 0) done = TakePlain(buffer);
    while (done < buffer.size() && !ended_ && error_.empty()) {
      size_t have = in_end_ - in_begin_;
      if (have < kHeaderSize) break;
      uint8_t* record = in_.get() + in_begin_;
      if (record[0] != tls13::kApplicationData) {
        Refuse({tls13::kUnexpectedMessage, "tls: unexpected record type " + std::to_string(record[0])});
        break;
      }
      size_t body = tls13::BodySize(record);
      if (body > tls13::kMaxBody) {
        Refuse({tls13::kRecordOverflow, "tls: a record longer than allowed"});
        break;
      }
      if (have < kHeaderSize + body) break;
      batching_.Record(kHeaderSize + body);
      if (read_.Sequence() >= limits_.refuse_after) {
        error_ = "tls: the server sent more records under one key than allowed";  // no alert names this
        break;
      }
      in_begin_ += kHeaderSize + body;
      // Straight into the caller's buffer when the whole record fits, else
      // in place and handed out from there.
      uint8_t* body_start = record + kHeaderSize;
      size_t room = buffer.size() - done;
      bool direct = body < tls13::kTagSize || body - tls13::kTagSize <= room;
      uint8_t* out = direct ? buffer.data() + done : body_start;
      auto opened = read_.Open({record, kHeaderSize + body}, out);
      if (!opened) {
        Refuse(opened.error());
        break;
      }
      std::span<const uint8_t> content(out, opened->size);
      // A handshake message comes whole before anything else.
      if (!handshake_.empty() && opened->type != tls13::kHandshake) {
        Refuse({tls13::kUnexpectedMessage, "tls: a handshake message interrupted by another record"});
        break;
      }
      switch (opened->type) {
        case tls13::kApplicationData:
          if (direct) {
            done += content.size();
          } else {
            plain_ = body_start;
            plain_size_ = content.size();
            done += TakePlain(buffer.subspan(done));
          }
          break;
        case tls13::kHandshake: Handshake(content); break;
        case tls13::kAlert: Alert(content); break;
        default: Refuse({tls13::kUnexpectedMessage, "tls: unexpected content type " + std::to_string(opened->type)});
      }
      // The server's key has protected its share: ask for the next, once.
      if (read_.Sequence() >= limits_.update_after && !update_asked_ && !write_shut_ && error_.empty()) {
        UpdateOurKey(true);
        update_asked_ = true;
      }
    }
    return done;
  }

  size_t TakePlain(std::span<uint8_t> buffer) {
    size_t n = std::min(buffer.size(), plain_size_);
    std::memcpy(buffer.data(), plain_, n);
    plain_ += n;
    plain_size_ -= n;
    return n;
  }

  // Handshake messages after the handshake: tickets, which we never use to
  // resume, and key updates. Each is judged by its header, so nothing else
  // is gathered.
  void Handshake(std::span<const uint8_t> content) {
    if (content.empty()) {
      Refuse({tls13::kUnexpectedMessage, "tls: an empty handshake record"});
      return;
    }
    handshake_.insert(handshake_.end(), content.begin(), content.end());
    while (handshake_.size() >= 4 && error_.empty()) {
      uint8_t type = handshake_[0];
      size_t size = static_cast<size_t>(handshake_[1]) << 16 | static_cast<size_t>(handshake_[2]) << 8 | handshake_[3];
      if (type == kKeyUpdate && size != 1) {
        Refuse({tls13::kDecodeError, "tls: malformed key update"});
      } else if (type == kNewSessionTicket && size > kMaxTicketMessage) {
        Refuse({tls13::kDecodeError, "tls: a session ticket longer than allowed"});
      } else if (type != kKeyUpdate && type != kNewSessionTicket) {
        // A certificate request among them: we offered no post-handshake authentication.
        Refuse({tls13::kUnexpectedMessage, "tls: unexpected handshake message " + std::to_string(type)});
      }
      if (!error_.empty() || handshake_.size() < 4 + size) break;
      uint8_t first = size > 0 ? handshake_[4] : 0;
      handshake_.erase(handshake_.begin(), handshake_.begin() + static_cast<std::ptrdiff_t>(4 + size));
      if (type == kNewSessionTicket) continue;
      if (first > 1) {
        Refuse({tls13::kIllegalParameter, "tls: malformed key update"});
      } else if (!handshake_.empty()) {
        // The next record is under the new key: nothing of this one may follow.
        Refuse({tls13::kUnexpectedMessage, "tls: a key update not at the end of its record"});
      } else {
        KeyUpdate(first == 1);
      }
    }
    if (handshake_.empty()) std::vector<uint8_t>().swap(handshake_);
  }

  void KeyUpdate(bool requested) {
    if (auto r = read_.Update(); !r) {
      Refuse({tls13::kInternalError, r.error().Text()});
      return;
    }
    update_asked_ = false;
    // Requests that come while we have sent nothing since our last update
    // need no new one: our key has moved on already.
    if (requested && !write_shut_ && !updated_since_data_) UpdateOurKey(false);
  }

  // Our KeyUpdate goes out under the current key, before any later data.
  void UpdateOurKey(bool request) {
    const uint8_t message[kKeyUpdateSize] = {kKeyUpdate, 0, 0, 1, static_cast<uint8_t>(request ? 1 : 0)};
    write_.Seal(tls13::kHandshake, message, out_.Append(tls13::SealedSize(sizeof message)));
    updated_since_data_ = true;
    if (auto r = write_.Update(); !r) Refuse({tls13::kInternalError, r.error().Text()});
  }

  void Alert(std::span<const uint8_t> content) {
    if (content.size() != 2) {
      Refuse({tls13::kDecodeError, "tls: malformed alert"});
    } else if (content[1] == tls13::kCloseNotify) {
      ended_ = true;
    } else if (content[1] != tls13::kUserCanceled) {  // a close_notify follows that one
      error_ = std::string("tls: the server sent an alert: ") + SSL_alert_desc_string_long(content[1]);
    }
  }

  // Ends the connection at the server's fault, and tells the server which.
  void Refuse(const Fault& fault) {
    error_ = fault.text;
    if (!write_shut_) SealAlert(tls13::kFatal, fault.alert);
  }

  void SealAlert(tls13::AlertLevel level, tls13::AlertDescription description) {
    const uint8_t alert[] = {level, description};
    write_.Seal(tls13::kAlert, alert, out_.Append(tls13::SealedSize(sizeof alert)));
  }

  // Sends what reading queued. After a fault the alert goes out if it can;
  // the fault is what the reader reports either way.
  awaitable<void> FlushAnswers() {
    std::exception_ptr failure;
    try {
      co_await out_.Flush();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure && error_.empty()) std::rethrow_exception(failure);
  }

  // The server's FIN without its close_notify. v2ray-family servers send a
  // close_notify whenever they end a connection in order, even after their
  // own upstream failed, so a FIN alone means the server went away: what
  // came before may be cut short and must not pass for a complete transfer.
  void Truncated() {
    if (in_end_ > in_begin_) {
      error_ = "tls: the server closed the connection in the middle of a record";
    } else if (!handshake_.empty()) {
      error_ = "tls: the server closed the connection in the middle of a handshake message";
    } else {
      error_ = "tls: the server closed the connection without a close_notify";
    }
  }

  // Adds one read's worth from the socket behind the bytes not yet used;
  // false at EOF. Only called when no decrypted bytes wait in the buffer.
  awaitable<bool> ReadSocket() {
    if (!in_) in_.reset(new uint8_t[kSocketRead]);
    // The unfinished record moves to the front, so reads stay large.
    std::memmove(in_.get(), in_.get() + in_begin_, in_end_ - in_begin_);
    in_end_ -= in_begin_;
    in_begin_ = 0;
    boost::system::error_code ec;
    if (batching_.Bulk() && !waited_) ec = co_await batching_.Gather();
    waited_ = false;
    size_t n = 0;
    if (!ec) {
      n = co_await socket_.async_read_some(asio::buffer(in_.get() + in_end_, kSocketRead - in_end_),
                                           asio::redirect_error(use_awaitable, ec));
    }
    if (ec == asio::error::eof) co_return false;
    if (ec) throw boost::system::system_error(ec);
    in_end_ += n;
    batching_.Received(n);
    co_return true;
  }

  tcp::socket socket_;
  ReadBatching batching_;
  bool waited_ = false;  // the socket was readable after the last wait, and not read since
  TlsKeyLimits limits_;
  RecordProtection read_;
  RecordProtection write_;
  std::unique_ptr<uint8_t[]> in_;  // records received, from in_begin_ to in_end_
  size_t in_begin_ = 0, in_end_ = 0;
  const uint8_t* plain_ = nullptr;  // decrypted in in_, not yet handed out
  size_t plain_size_ = 0;
  std::vector<uint8_t> handshake_;  // a handshake message not yet complete
  SendQueue out_;                   // records not yet sent
  bool updated_since_data_ = false;  // our key update is the last we sent
  bool update_asked_ = false;        // of the server, for its current key
  bool write_shut_ = false;          // our close_notify is queued
  bool ended_ = false;               // the server's close_notify came
  std::string error_;
};

}  // namespace

Result<std::unique_ptr<Stream>> NewTls13Stream(tcp::socket& socket, const Tls13Secrets& secrets,
                                               std::span<const uint8_t> unread, const TlsKeyLimits& limits) {
  if (unread.size() > kSocketRead) return Fail("tls: too much unread input at the end of the handshake");
  auto read = RecordProtection::New(secrets.suite, secrets.server, RecordProtection::Direction::kOpen);
  if (!read) return Fail(read.error());
  auto write = RecordProtection::New(secrets.suite, secrets.client, RecordProtection::Direction::kSeal);
  if (!write) return Fail(write.error());
  return std::make_unique<Tls13Stream>(std::move(socket), std::move(*read), std::move(*write), unread, limits);
}

}  // namespace orlix::engine::transport
