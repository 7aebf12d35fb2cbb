#pragma once
// The engine's one way of including Asio: Boost 1.74 needs <utility> before it
// under C++23, and every engine file uses the same coroutine names.

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orlix::engine {

namespace asio = boost::asio;
using tcp = boost::asio::ip::tcp;
using udp = boost::asio::ip::udp;
template <class T = void>
using awaitable = boost::asio::awaitable<T>;
inline constexpr auto& use_awaitable = boost::asio::use_awaitable;

}  // namespace orlix::engine
