#pragma once
// A listening TCP socket on 127.0.0.1 at a port the system picks, for the benchmarks' stand-ins.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>

namespace nurvo::bench {

/// The listening descriptor, with its port in `port`; -1 (with the reason printed) when the
/// system refuses.
inline int listen_on_loopback(std::uint16_t& port, int backlog) {
    const int socket_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_fd < 0 || ::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket_fd, backlog) != 0 ||
        ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("loopback listener");
        return -1;
    }
    port = ntohs(address.sin_port);
    return socket_fd;
}

}  // namespace nurvo::bench
