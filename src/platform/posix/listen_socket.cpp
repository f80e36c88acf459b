/*
 * Opens a TCP acceptor for the endpoint's protocol, binds it and listens with the system's largest
 * backlog; each step throws from Boost.Asio on failure.
 */
#include "platform/listen_socket.h"

#include <boost/asio/socket_base.hpp>

namespace nurvo::platform {

boost::asio::ip::tcp::acceptor open_listening_socket(
    boost::asio::io_context& context, const boost::asio::ip::tcp::endpoint& endpoint) {
    boost::asio::ip::tcp::acceptor acceptor(context);
    acceptor.open(endpoint.protocol());
    // Set before bind, so a restart can bind a port whose old connections still linger in
    // TIME_WAIT.
    acceptor.set_option(boost::asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(boost::asio::socket_base::max_listen_connections);
    return acceptor;
}

}  // namespace nurvo::platform
