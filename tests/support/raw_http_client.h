#pragma once
#include <chrono>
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

}  // namespace nurvo::testing
