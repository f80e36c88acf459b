#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace nurvo::platform {

// The agent's outbound HTTP(S) client: libcurl on POSIX, WinHTTP on Windows. TLS certificates
// are always verified and redirects are followed. The time-out applies to establishing the
// connection and to each wait for further data, never to the transfer as a whole. Every
// failure (resolve, connect, TLS, time-out, reading the body, writing the file) throws
// SystemError whose text names the failed call, the URL and the reason, e.g.
// "curl(https://host/x): Timeout was reached (28)"; it never quotes a header value (keys
// travel in headers), but callers must cut secrets out of URLs themselves. An answer with any
// status is not a failure.

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET";   // GET, POST, PATCH
    std::string url;              // http:// or https://
    std::vector<HttpHeader> headers;
    std::string body;             // sent when not empty (always with POST, PATCH and PUT)
    std::chrono::milliseconds timeout{30000};
};

struct HttpResponse {
    int status = 0;
    std::string body;
};

/// Sends the request and keeps the whole answer body in memory.
HttpResponse http_send(const HttpRequest& request);

/// GET `request.url`. With status 200 the body is streamed into `destination` (created or
/// replaced) in pieces of at most 8192 bytes as they arrive, never held whole in memory;
/// with any other status no file is written. Returns the status.
int http_download_to_file(const HttpRequest& request, const std::filesystem::path& destination);

}  // namespace nurvo::platform
