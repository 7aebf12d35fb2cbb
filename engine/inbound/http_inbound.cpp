/*
 * Serves one HTTP proxy client from its first byte up to the relay. ServeHttp reads until
 * ParseRequestHead reaches a verdict, checks the credentials if accounts are configured, and then
 * either answers CONNECT itself or rewrites the request with PrepareForward. Both ways leave a
 * destination and the first bytes for it, which go to Dispatcher::RelayStream along with the
 * socket. A failure before that point ends the call, after an HTTP answer if the request was
 * refused.
 */
#include <boost/asio/write.hpp>

#include "engine/core/deadline.h"
#include "engine/inbound/http_codec.h"
#include "engine/inbound/inbound.h"

namespace orlix::engine {
namespace {

constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kAuthRequired =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
    "Connection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

}  // namespace

awaitable<void> ServeHttp(Worker& worker, tcp::socket socket, const InboundConfig& config, Dispatcher& dispatcher) {
  auto ex = co_await asio::this_coro::executor;
  Worker::Session session(worker, [&socket] {
    boost::system::error_code ec;
    socket.close(ec);
  });
  boost::system::error_code ec;
  // Both endpoints are read now because the socket is moved away when the relay starts; the
  // error_code form lets a client that is already gone end the call quietly.
  tcp::endpoint client = socket.remote_endpoint(ec);
  if (ec) co_return;
  tcp::endpoint local = socket.local_endpoint(ec);
  if (ec) co_return;

  std::string in;
  http::RequestHead head;
  Destination destination;
  std::vector<uint8_t> first;
  try {
    // Covers the handshake alone, as it goes out of scope with the try block. Closing the socket
    // makes the pending read or write fail, and the catch below ends the call.
    Deadline deadline(ex, kHandshakeTimeout, [&socket] {
      boost::system::error_code ignored;
      socket.close(ignored);
    });
    while (true) {
      auto p = http::ParseRequestHead(in, head);
      if (p == http::Parse::kOk) break;
      if (p == http::Parse::kBad || p == http::Parse::kTooLarge) {
        auto answer = p == http::Parse::kBad ? kBadRequest : kTooLarge;
        co_await asio::async_write(socket, asio::buffer(answer.data(), answer.size()), use_awaitable);
        co_return;
      }
      // A read happens only while `in` is within the head limit, so it grows to at most 16384 +
      // 2048 = 18432 bytes.
      char chunk[2048];
      size_t n = co_await socket.async_read_some(asio::buffer(chunk), use_awaitable);
      in.append(chunk, n);
    }
    if (!config.accounts.empty()) {
      auto auth = head.Header("proxy-authorization");
      auto cred = auth ? http::ParseBasicAuth(*auth) : std::nullopt;
      bool ok = cred && std::any_of(config.accounts.begin(), config.accounts.end(), [&](const Account& a) {
                  return a.user == cred->first && a.pass == cred->second;
                });
      if (!ok) {
        co_await asio::async_write(socket, asio::buffer(kAuthRequired.data(), kAuthRequired.size()), use_awaitable);
        co_return;
      }
    }
    // The last read may have brought bytes beyond the head, such as a body or the start of the
    // tunnelled stream, and they must reach the destination too.
    std::string rest = in.substr(head.length);
    if (head.method == "CONNECT") {
      auto d = http::ParseAuthority(head.target, 443);
      if (!d) {
        co_await asio::async_write(socket, asio::buffer(kBadRequest.data(), kBadRequest.size()), use_awaitable);
        co_return;
      }
      destination = *d;
      co_await asio::async_write(socket, asio::buffer(kEstablished.data(), kEstablished.size()), use_awaitable);
      first.assign(rest.begin(), rest.end());
    } else {
      auto forward = http::PrepareForward(head);
      if (!forward) {
        co_await asio::async_write(socket, asio::buffer(kBadRequest.data(), kBadRequest.size()), use_awaitable);
        co_return;
      }
      destination = forward->destination;
      first.assign(forward->head.begin(), forward->head.end());
      first.insert(first.end(), rest.begin(), rest.end());
    }
  } catch (const std::exception&) {
    co_return;
  }
  destination.network = Network::kTcp;
  co_await dispatcher.RelayStream(worker, config, client, local, std::make_unique<TcpStream>(std::move(socket)),
                                  destination, std::move(first));
}

}  // namespace orlix::engine
