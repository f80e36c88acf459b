#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace nurvo::platform {

/// A listening TCP socket on `endpoint`. On Windows it takes the address exclusively
/// (SO_EXCLUSIVEADDRUSE) and never sets SO_REUSEADDR, which there would let another program
/// bind the same port and take the page's requests. On POSIX SO_REUSEADDR only allows a quick
/// restart past TIME_WAIT and is set. Throws boost::system::system_error.
boost::asio::ip::tcp::acceptor open_listening_socket(boost::asio::io_context& context,
                                                     const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace nurvo::platform
