#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nurvo::testing {

/// One answer as a test sees it. Header names are lower case; a repeated header keeps its
/// last value and counts in `header_counts`.
struct RawResponse {
    int status = 0;
    std::map<std::string, std::string> headers;
    std::map<std::string, int> header_counts;
    std::string body;

    bool has(const std::string& name) const { return headers.count(name) != 0; }
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

/// Sends `bytes` as they are to 127.0.0.1:`port` and reads answers until `answers` have been
/// read. No value when the server closed the connection (or the time ran out) first.
std::vector<RawResponse> exchange_raw(unsigned short port, const std::string& bytes,
                                      size_t answers = 1,
                                      std::chrono::milliseconds limit = std::chrono::seconds(15));

/// A well-formed HTTP/1.1 request with Host 127.0.0.1:8000, the name the agent answers to
/// whatever port a test server really listens on (unless `headers` names a Host),
/// Connection: close and Content-Length when there is a body. Throws when no answer comes.
RawResponse send_request(unsigned short port, const std::string& method, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         const std::string& body = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(15));

/// One client connection of many driven together on one poll loop (drive_connections), for
/// floods and slow clients: what is left to send, what came back, and whether the server
/// closed it. The Linux side only (support/posix), where the end-to-end driver and the
/// benchmarks run.
struct PolledConnection {
    int fd = -1;
    std::string out;
    size_t sent = 0;
    std::string in;
    bool closed = false;  // by the server (or reset), after an answer or without one
    std::chrono::steady_clock::time_point started;
    double answered_ms = -1;  // from `started` to the first bytes back; -1 until they come

    /// The status of the answer read so far; 0 before a status line has come.
    int status() const;
    /// The head in lower case, so that header names can be looked up as any server sends them.
    std::string head() const;
    std::string body() const;
};

/// A non-blocking socket whose connection to 127.0.0.1:`port` is under way. Throws when no
/// socket can be made.
int connect_nonblocking(unsigned short port);

/// Sends what each connection has to send and reads what comes back, until every connection
/// is closed by the server, `done` says so, or `limit` passes.
void drive_connections(std::vector<PolledConnection>& connections,
                       std::chrono::steady_clock::duration limit,
                       const std::function<bool()>& done = nullptr);

/// Closes the sockets of `connections` (their state stays for reading).
void close_connections(std::vector<PolledConnection>& connections);

}  // namespace nurvo::testing
