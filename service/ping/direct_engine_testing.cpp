/*
 * Serves probe tests with plain blocking sockets in place of a proxy. Start keeps each
 * configuration text and hands out an instance whose destructor reports back through InstanceGone,
 * so the live count follows the instances' lifetimes. The count, its peak and the texts share one
 * mutex, and changes to the count wake WaitLive. An instance holds a reference to its engine and
 * must be destroyed before it.
 */
#include "service/ping/direct_engine_testing.h"

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace orlix::ping {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class SocketConn final : public ProbeConn {
 public:
  explicit SocketConn(std::unique_ptr<asio::io_context> io) : io_(std::move(io)), socket_(*io_) {}
  tcp::socket& Socket() { return socket_; }
  Result<size_t> Read(std::span<char> buffer) override {
    boost::system::error_code ec;
    size_t n = socket_.read_some(asio::buffer(buffer.data(), buffer.size()), ec);
    // The end of the stream becomes 0 rather than an error, as ProbeConn::Read promises.
    if (ec == asio::error::eof) return 0;
    if (ec) return Fail(ec.message());
    return n;
  }
  Result<void> Write(std::string_view data) override {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(data.data(), data.size()), ec);
    if (ec) return Fail(ec.message());
    return {};
  }
  void Abort() override {
    boost::system::error_code ec;
    // Shutting down, rather than closing, ends a read blocked in another thread while the socket
    // object stays open until its destructor.
    socket_.shutdown(tcp::socket::shutdown_both, ec);
  }

 private:
  // Declared before the socket, which is built on it and must be destroyed first.
  std::unique_ptr<asio::io_context> io_;
  tcp::socket socket_;
};

class DirectInstance final : public Instance {
 public:
  explicit DirectInstance(DirectEngine& engine) : engine_(engine) {}
  ~DirectInstance() override { engine_.InstanceGone(); }
  Result<std::unique_ptr<ProbeConn>> DialTCP(const std::string& host, uint16_t port,
                                             std::chrono::milliseconds) override {
    auto conn = std::make_unique<SocketConn>(std::make_unique<asio::io_context>());
    boost::system::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (ec) return Fail("direct engine dials addresses only");
    conn->Socket().connect(tcp::endpoint(address, port), ec);
    if (ec) return Fail(ec.message());
    return std::unique_ptr<ProbeConn>(std::move(conn));
  }

 private:
  DirectEngine& engine_;
};

}  // namespace

Result<std::unique_ptr<Instance>> DirectEngine::Start(std::string_view config) {
  std::lock_guard lock(mu_);
  // Recorded before the refusal below, so Configs also lists starts that failed.
  configs_.emplace_back(config);
  if (fail_start) return Fail("start: refused");
  // The peak never falls: going from 3 live to 4 and back leaves it at 4.
  max_live_ = std::max(max_live_, ++live_);
  cv_.notify_all();
  return std::unique_ptr<Instance>(std::make_unique<DirectInstance>(*this));
}

void DirectEngine::InstanceGone() {
  std::lock_guard lock(mu_);
  --live_;
  cv_.notify_all();
}

std::vector<std::string> DirectEngine::Configs() {
  std::lock_guard lock(mu_);
  return configs_;
}

int DirectEngine::MaxLive() {
  std::lock_guard lock(mu_);
  return max_live_;
}

bool DirectEngine::WaitLive(int n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // The predicate is checked before the first wait, so a count already reached returns at once;
  // false means the limit passed first.
  return cv_.wait_for(lock, limit, [&] { return live_ >= n; });
}

}  // namespace orlix::ping
