/*
 * Drives many raw client sockets to a local server from one poll loop. connect_nonblocking opens a
 * socket whose connect is still under way. drive_connections sends each connection's unsent out
 * bytes as the socket accepts them and appends arriving bytes to in. It marks a connection closed
 * on end of stream or a hard error. close_connections then releases the descriptors, while status,
 * head and body read the collected answer.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "support/raw_http_client.h"

namespace nurvo::testing {

int PolledConnection::status() const {
    // The status line reads "HTTP/1.x NNN", so the code occupies bytes 9 to 11, and all three must
    // be digits. Example: "HTTP/1.1 404 Not Found" gives 404.
    if (in.rfind("HTTP/1.", 0) != 0 || in.size() < 12) return 0;
    int value = 0;
    const auto [end, error] = std::from_chars(in.data() + 9, in.data() + 12, value);
    return error == std::errc() && end == in.data() + 12 ? value : 0;
}

std::string PolledConnection::head() const {
    // Before the blank line arrives, find returns npos and the whole received text counts as head.
    std::string text = in.substr(0, in.find("\r\n\r\n"));
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string PolledConnection::body() const {
    const auto end = in.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : in.substr(end + 4);
}

int connect_nonblocking(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);  // in progress
    return fd;
}

void drive_connections(std::vector<PolledConnection>& connections,
                       std::chrono::steady_clock::duration limit,
                       const std::function<bool()>& done) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    std::vector<pollfd> waits;
    std::vector<PolledConnection*> owners;
    char buffer[65536];
    // done is checked before each round. The deadline is also checked only between rounds, so one
    // 20 ms poll and its reads can run past it.
    while (Clock::now() < deadline && !(done && done())) {
        waits.clear();
        owners.clear();
        for (auto& c : connections) {
            if (c.closed || c.fd < 0) continue;
            // Writability is asked for only while bytes remain, so a fully sent connection does
            // not wake poll every round.
            const short events = POLLIN | (c.sent < c.out.size() ? POLLOUT : 0);
            waits.push_back({c.fd, events, 0});
            owners.push_back(&c);
        }
        // When every connection is closed or has no socket, the loop returns before the deadline.
        if (waits.empty()) return;
        // The 20 ms timeout lets the deadline and done be rechecked even when nothing happens; a
        // failed poll is retried the same way.
        if (::poll(waits.data(), waits.size(), 20) <= 0) continue;
        for (size_t i = 0; i < waits.size(); ++i) {
            PolledConnection& c = *owners[i];
            if (waits[i].revents & POLLOUT) {
                const ssize_t n =
                    ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
                if (n > 0) c.sent += static_cast<size_t>(n);
            }
            // Hang-ups and errors also go through recv, which then returns 0 or an error and marks
            // the connection closed.
            if (waits[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    // answered_ms is set only by the first bytes that come back.
                    if (c.in.empty()) {
                        c.answered_ms = std::chrono::duration<double, std::milli>(
                                            Clock::now() - c.started)
                                            .count();
                    }
                    c.in.append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    c.closed = true;
                }
            }
        }
    }
}

void close_connections(std::vector<PolledConnection>& connections) {
    for (auto& c : connections) {
        // fd is reset to -1, so calling this twice does nothing.
        if (c.fd >= 0) ::close(c.fd);
        c.fd = -1;
    }
}

}  // namespace nurvo::testing
