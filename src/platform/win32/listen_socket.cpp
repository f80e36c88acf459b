/*
 * Opens a TCP listening socket on an endpoint through Boost.Asio, with Windows' exclusive address
 * use set so that no other socket can bind the same address and port.
 */
#include "platform/listen_socket.h"

#include <boost/asio/detail/socket_option.hpp>
#include <boost/asio/socket_base.hpp>

#include "platform/windows_headers.h"

namespace nurvo::platform {

boost::asio::ip::tcp::acceptor open_listening_socket(
    boost::asio::io_context& context, const boost::asio::ip::tcp::endpoint& endpoint) {
    using exclusive_address_use =
        boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    boost::asio::ip::tcp::acceptor acceptor(context);
    acceptor.open(endpoint.protocol());
    // Set before bind, the only point at which Windows applies it.
    acceptor.set_option(exclusive_address_use(true));
    acceptor.bind(endpoint);
    acceptor.listen(boost::asio::socket_base::max_listen_connections);
    return acceptor;
}

}  // namespace nurvo::platform
