/*
 * Implements a byte stream over one TCP socket. Failed reads, writes and waits throw, while
 * shutdown, cancel and the closing calls drop their errors, so repeating them on a closed socket
 * does no harm.
 */
#include "engine/core/stream.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace orlix::engine {

awaitable<size_t> TcpStream::ReadSome(std::span<uint8_t> buffer) {
  boost::system::error_code ec;
  size_t n = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                              asio::redirect_error(use_awaitable, ec));
  // An empty `buffer` would also give 0 and look like the peer's end, so pass room for a byte.
  if (ec == asio::error::eof) co_return 0;
  if (ec) throw boost::system::system_error(ec);
  co_return n;
}

awaitable<void> TcpStream::Write(std::span<const uint8_t> data) {
  co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()), use_awaitable);
}

awaitable<void> TcpStream::ShutdownWrite() {
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  co_return;
}

awaitable<void> TcpStream::WaitReadable() {
  co_await socket_.async_wait(tcp::socket::wait_read, use_awaitable);
}

void TcpStream::CancelRead() {
  boost::system::error_code ec;
  // Ends a pending write as well as a read.
  socket_.cancel(ec);
}

void TcpStream::Close() {
  boost::system::error_code ec;
  socket_.close(ec);
}

void TcpStream::Abort() {
  boost::system::error_code ec;
  socket_.set_option(asio::socket_base::linger(true, 0), ec);  // a reset instead of a FIN
  socket_.close(ec);
}

}  // namespace orlix::engine
