// The only translation unit with Beast in it: it compiles slowly.
#include <utility>

#include "common/net/http_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "common/detached.h"
#include "common/format.h"
#include "common/net/tls_trust.h"
#include "common/net/url.h"
#include "common/strings.h"

namespace orlix::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using Steady = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

// Socket reads while a body streams in.
constexpr size_t kReadSize = 64 << 10;

bool EqualFold(std::string_view a, std::string_view b) { return ToLower(a) == ToLower(b); }

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Headers that may follow a redirect to another origin; anything else (a
// session token, cookies, credentials) is meant for the first host only.
bool SafeAcrossOrigins(std::string_view name) {
  for (std::string_view safe : {"user-agent", "accept", "accept-language"})
    if (EqualFold(name, safe)) return true;
  return false;
}

Error Canceled() { return Error("request canceled").WithKind("canceled"); }

// Names an Asio or Beast failure by what the caller can do about it.
Error NetError(std::string_view what, const error_code& ec) {
  std::string text = Sprintf("%s: %s", what, ec.message());
  if (ec == beast::error::timeout || ec == asio::error::timed_out) return Error(std::move(text)).WithKind("timeout");
  if (ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
      ec == asio::error::connection_aborted || ec == asio::error::broken_pipe) {
    return Error(std::move(text), ec.value()).WithKind("reset");
  }
  if (ec.category() == asio::error::get_system_category()) return Error(std::move(text), ec.value());
  return Error(std::move(text));
}

// Wakes a request waiting for a name lookup; the lookup's thread may outlive
// the request, so this lives in shared state.
struct LookupSignal {
  std::mutex mu;
  std::condition_variable cv;
  bool canceled = false;
};

}  // namespace

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualFold(k, name)) return v;
  return "";
}

struct ClientState {
  ClientOptions options;
  std::shared_ptr<Resolver> resolver;
  std::optional<asio::ssl::context> tls;
  std::optional<Error> tls_error;
  std::optional<Url> proxy;
  std::optional<Error> proxy_error;

  explicit ClientState(ClientOptions o) : options(std::move(o)) {
    resolver = options.resolver ? options.resolver : std::make_shared<SystemResolver>();
    if (!options.proxy.empty()) {
      auto p = ParseUrl(options.proxy);
      if (!p) proxy_error = Errorf("proxy: %w", p.error());
      else if (p->Secure()) proxy_error = Error("proxy: only http proxies are supported");
      else proxy = *p;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
      tls_error = Error("tls: " + OpenSslErrorText());
      return;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    tls.emplace(ctx);
    auto roots = options.system_roots ? options.system_roots : std::make_shared<const SystemRoots>();
    if (auto r = roots->AddTo(ctx); !r) tls_error = r.error();
    if (!options.extra_root_ca_pem.empty()) {
      if (auto r = AddRootsFromPem(ctx, options.extra_root_ca_pem); !r) tls_error = r.error();
    }
  }
};

namespace {

// One call of Do or Stream: every hop of its redirects, on its own
// io_context, so that a cancellation or a deadline touches nothing else.
class Exchange {
 public:
  Exchange(ClientState& impl, const Request& req)
      : impl_(impl), req_(req), deadline_(Steady::now() + impl.options.timeout), signal_(std::make_shared<LookupSignal>()) {}

  Result<Response> Run(const Client::HeadFunc& on_head, const Client::ChunkFunc& on_chunk, size_t chunk_size) {
    if (req_.cancel.stop_requested()) return Fail(Canceled());
    std::stop_callback on_cancel(req_.cancel, [this] {
      canceled_ = true;
      // Wakes the wait in Await, which then ends the operation itself: the
      // socket is not this thread's to touch.
      asio::post(ioc_, [] {});
      std::lock_guard lock(signal_->mu);
      signal_->canceled = true;
      signal_->cv.notify_all();
    });
    auto first = ParseUrl(req_.url);
    if (!first) return Fail(first.error());
    Url url = *first;
    const std::string first_host = url.host;
    std::string method = req_.method;
    std::string body = req_.body;
    Headers headers = req_.headers;
    for (int hop = 0;; ++hop) {
      Response head;
      auto done = Hop(url, url.host == first_host, method, headers, body, head, on_head, on_chunk, chunk_size);
      if (!done) return Fail(done.error());
      if (*done) return head;
      // A redirect: the next hop.
      if (hop >= impl_.options.max_redirects) {
        return Fail(Errorf("%s: stopped after %d redirects", req_.url, impl_.options.max_redirects));
      }
      auto next = ResolveReference(url, head.Header("Location"));
      if (!next) return Fail(Errorf("redirect: %w", next.error()));
      if (url.Secure() && !next->Secure()) {
        return Fail(Errorf("redirect from %s to insecure %s refused", url.String(), next->String()));
      }
      int status = head.status;
      if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        method = "GET";
        body.clear();
        std::erase_if(headers, [](const auto& h) {
          return EqualFold(h.first, "Content-Type") || EqualFold(h.first, "Content-Length");
        });
      }
      if (next->scheme != url.scheme || next->Authority() != url.Authority()) {
        std::erase_if(headers, [](const auto& h) { return !SafeAcrossOrigins(h.first); });
      }
      url = *next;
    }
  }

 private:
  // Waits for one asynchronous operation on `tcp` started by `start`. On a
  // cancellation it still waits for the operation's end: until then the
  // system may write into its buffers (with Windows' completion ports it
  // does), and they end with the caller's frame. The socket's operations are
  // cancelled rather than the socket closed under them (Wine then damaged the
  // heap now and then), again after each step, since a composed operation
  // (TLS, a whole header) may start another read when one ends.
  template <class Start>
  error_code Await(beast::tcp_stream& tcp, Start&& start) {
    bool done = false;
    error_code result;
    start([&](error_code ec, auto&&...) {
      result = ec;
      done = true;
    });
    ioc_.restart();
    while (!done && !canceled_ && ioc_.run_one() > 0) {
    }
    if (done) return result;
    while (!done) {
      tcp.cancel();
      if (ioc_.run_one() == 0) break;
    }
    return asio::error::operation_aborted;
  }

  Steady::time_point Within(std::chrono::milliseconds phase) const {
    return std::min(deadline_, Steady::now() + phase);
  }

  Result<std::vector<std::string>> Lookup(const std::string& host) {
    if (IsIpLiteral(host)) return std::vector<std::string>{host};
    auto result = std::make_shared<std::optional<Result<std::vector<std::string>>>>();
    RunDetached([signal = signal_, result, resolver = impl_.resolver, host] {
      auto r = resolver->Lookup(host);
      std::lock_guard lock(signal->mu);
      *result = std::move(r);
      signal->cv.notify_all();
    });
    // The lookup itself cannot be interrupted; the request stops waiting for
    // it on cancellation or at its deadline and leaves the thread to finish.
    std::unique_lock lock(signal_->mu);
    signal_->cv.wait_until(lock, deadline_, [&] { return result->has_value() || signal_->canceled; });
    if (signal_->canceled) return Fail(Canceled());
    if (!result->has_value()) return Fail(Errorf("lookup %s: timed out", host).WithKind("timeout"));
    return std::move(**result);
  }

  template <class Stream>
  Result<void> Dial(Stream& s, const Url& url, bool use_connect_to) {
    std::vector<std::string> addrs;
    if (use_connect_to && !req_.connect_to.empty()) {
      addrs = req_.connect_to;
    } else {
      auto r = Lookup(url.host);
      if (!r) return Fail(r.error());
      addrs = std::move(*r);
    }
    auto& tcp = beast::get_lowest_layer(s);
    std::optional<Error> last;
    for (const auto& a : addrs) {
      error_code ec;
      auto ip = asio::ip::make_address(a, ec);
      if (ec) {
        last = Errorf("dial %s: not an IP address", a);
        continue;
      }
      asio::ip::tcp::endpoint ep(ip, static_cast<unsigned short>(url.port));
      tcp.expires_at(Within(impl_.options.dial_timeout));
      ec = Await(tcp, [&](auto handler) { tcp.async_connect(ep, std::move(handler)); });
      if (canceled_) return Fail(Canceled());
      if (!ec) return {};
      last = NetError(Sprintf("dial %s", ep.address().to_string() + ":" + std::to_string(ep.port())), ec);
      tcp.close();
    }
    if (!last) return Fail(LookupError(url.host, "no addresses"));
    return Fail(*last);
  }

  Result<void> Handshake(beast::ssl_stream<beast::tcp_stream>& s, const Url& url) {
    if (impl_.tls_error) return Fail(*impl_.tls_error);
    SSL* ssl = s.native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (IsIpLiteral(url.host)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, url.host.c_str());
      X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), 0);
    }
    beast::get_lowest_layer(s).expires_at(Within(impl_.options.tls_handshake_timeout));
    error_code ec = Await(beast::get_lowest_layer(s), [&](auto handler) { s.async_handshake(asio::ssl::stream_base::client, std::move(handler)); });
    if (canceled_) return Fail(Canceled());
    if (!ec) return {};
    long verify = SSL_get_verify_result(ssl);
    ERR_clear_error();
    if (verify != X509_V_OK) return Fail(VerifyError(verify, url.host));
    return Fail(NetError("tls handshake with " + url.host, ec));
  }

  // One request and its answer on a new connection. True when the answer is
  // final, false when it is a redirect to follow (its head is in `head`).
  Result<bool> Hop(const Url& url, bool use_connect_to, const std::string& method, const Headers& headers,
                   const std::string& body, Response& head, const Client::HeadFunc& on_head,
                   const Client::ChunkFunc& on_chunk, size_t chunk_size) {
    if (impl_.proxy_error) return Fail(*impl_.proxy_error);
    const std::optional<Url>& proxy = impl_.proxy;
    if (url.Secure()) {
      if (impl_.tls_error) return Fail(*impl_.tls_error);
      beast::ssl_stream<beast::tcp_stream> s(ioc_, *impl_.tls);
      if (proxy) {
        if (auto r = Dial(s, *proxy, false); !r) return Fail(r.error());
        if (auto r = Tunnel(beast::get_lowest_layer(s), url); !r) return Fail(r.error());
      } else if (auto r = Dial(s, url, use_connect_to); !r) {
        return Fail(r.error());
      }
      if (auto r = Handshake(s, url); !r) return Fail(r.error());
      return Converse(s, url, false, method, headers, body, head, on_head, on_chunk, chunk_size);
    }
    beast::tcp_stream s(ioc_);
    if (auto r = Dial(s, proxy ? *proxy : url, use_connect_to && !proxy); !r) return Fail(r.error());
    return Converse(s, url, proxy.has_value(), method, headers, body, head, on_head, on_chunk, chunk_size);
  }

  // Asks the proxy on `s` for a tunnel to the URL's host and port.
  Result<void> Tunnel(beast::tcp_stream& s, const Url& url) {
    const std::string authority =
        (url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
    const std::string where = "proxy CONNECT " + authority;
    http::request<http::empty_body> r{http::verb::connect, authority, 11};
    r.set(http::field::host, authority);
    s.expires_at(deadline_);
    error_code ec = Await(s, [&](auto handler) { http::async_write(s, r, std::move(handler)); });
    if (canceled_) return Fail(Canceled());
    if (ec) return Fail(NetError(where, ec));
    beast::flat_buffer buf;
    http::response_parser<http::empty_body> p;
    // A tunnel's answer has no body, whatever its headers say.
    p.skip(true);
    ec = Await(s, [&](auto handler) { http::async_read_header(s, buf, p, std::move(handler)); });
    if (canceled_) return Fail(Canceled());
    if (ec) return Fail(NetError(where, ec));
    const unsigned status = p.get().result_int();
    if (status < 200 || status > 299) return Fail(Errorf("%s: HTTP %d", where, status));
    // The server speaks first only after our handshake, so nothing may be left over.
    if (buf.size() != 0) return Fail(Errorf("%s: unexpected data after the answer", where));
    return {};
  }

  // `absolute`: the request goes to a proxy, which needs the whole URL.
  template <class Stream>
  Result<bool> Converse(Stream& s, const Url& url, bool absolute, const std::string& method, const Headers& headers,
                        const std::string& body, Response& head, const Client::HeadFunc& on_head,
                        const Client::ChunkFunc& on_chunk, size_t chunk_size) {
    auto& tcp = beast::get_lowest_layer(s);
    const std::string where = Sprintf("%s %s", method, url.String());
    if (method.empty() || method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&'*+-.^_`|~") != std::string::npos) {
      return Fail(Errorf("invalid method %q", method));
    }
    http::request<http::string_body> r;
    r.version(11);
    r.method_string(method);
    r.target(absolute ? url.String() : url.Target());
    r.set(http::field::host, url.Authority());
    for (const auto& [k, v] : headers) {
      if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) {
        return Fail(Errorf("%s: invalid header %q", where, k));
      }
      r.insert(k, v);
    }
    r.body() = body;
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") r.prepare_payload();
    tcp.expires_at(deadline_);
    error_code ec = Await(tcp, [&](auto handler) { http::async_write(s, r, std::move(handler)); });
    if (canceled_) return Fail(Canceled());
    if (ec) return Fail(NetError(where, ec));

    beast::flat_buffer buf;
    http::response_parser<http::buffer_body> p;
    p.header_limit(64 << 10);
    p.body_limit((std::numeric_limits<std::uint64_t>::max)());
    if (method == "HEAD") p.skip(true);
    ec = Await(tcp, [&](auto handler) { http::async_read_header(s, buf, p, std::move(handler)); });
    if (canceled_) return Fail(Canceled());
    if (ec) return Fail(NetError(where, ec));
    const auto& msg = p.get();
    head.status = static_cast<int>(msg.result_int());
    head.reason = std::string(msg.reason());
    head.url = url.String();
    for (const auto& f : msg) head.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    if (auto n = p.content_length()) head.content_length = *n;
    if (IsRedirect(head.status) && !head.Header("Location").empty()) return false;
    if (on_head) {
      if (auto r2 = on_head(head); !r2) return Fail(r2.error());
    }
    std::vector<char> chunk(std::max<size_t>(chunk_size, 1));
    // Beast reads no more than the buffer's free room, which starts small.
    buf.reserve(kReadSize);
    while (!p.is_done()) {
      p.get().body().data = chunk.data();
      p.get().body().size = chunk.size();
      ec = Await(tcp, [&](auto handler) { http::async_read(s, buf, p, std::move(handler)); });
      if (canceled_) return Fail(Canceled());
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return Fail(NetError(where, ec));
      size_t got = chunk.size() - p.get().body().size;
      if (got > 0) {
        if (auto r2 = on_chunk(std::string_view(chunk.data(), got)); !r2) return Fail(r2.error());
      }
    }
    return true;
  }

  ClientState& impl_;
  const Request& req_;
  asio::io_context ioc_;
  std::atomic<bool> canceled_{false};
  Steady::time_point deadline_;
  std::shared_ptr<LookupSignal> signal_;
};

}  // namespace

Client::Client(ClientOptions options) : state_(std::make_unique<ClientState>(std::move(options))) {}
Client::~Client() = default;

Result<Response> Client::Stream(const Request& req, const HeadFunc& on_head, const ChunkFunc& on_chunk,
                                size_t chunk_size) {
  Exchange ex(*state_, req);
  return ex.Run(on_head, on_chunk, chunk_size);
}

Result<Response> Client::Do(const Request& req) {
  std::string body;
  auto r = Stream(
      req, nullptr,
      [&](std::string_view chunk) -> Result<void> {
        if (body.size() + chunk.size() > req.max_body) {
          return Fail(Errorf("%s: response body larger than %d bytes", req.url, req.max_body).WithKind("too-large"));
        }
        body.append(chunk);
        return {};
      });
  if (!r) return r;
  r->body = std::move(body);
  return r;
}

}  // namespace orlix::net
