#pragma once
// Asio for this component; Boost 1.74 needs <utility> first under C++23.
// Time limits on socket operations are the engine's Deadline
// (engine/core/deadline.h).
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

namespace orlix::tgws {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
template <class T>
using Task = asio::awaitable<T>;

}  // namespace orlix::tgws
