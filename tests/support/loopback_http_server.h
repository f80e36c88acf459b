#pragma once
// A stand-in HTTP/1.1 server on 127.0.0.1 for tests of code that talks to outside services
// (speed test, Firestore, Gemini, downloads). Every request is recorded and answered by a
// handler that the test gives.
//
//     LoopbackHttpServer server([](const RecordedRequest& request) {
//         if (request.target == "/old") return StandInResponse::redirect("/new");
//         StandInResponse answer;
//         answer.headers = {{"Content-Type", "application/json"}};
//         answer.body = R"({"ok":true})";
//         return answer;
//     });
//     HttpRequest request;
//     request.url = server.url("/old");
//     http_send(request);
//     EXPECT_EQ(server.requests().at(1).target, "/new");
//
// Each answer closes its connection. Several connections are served at the same time on the
// server's own threads; the handler may be called from any of them at once and should return
// quickly (use `delay` rather than sleeping in it). The destructor stops the server, cutting
// off any connection still open; a test whose client may hang on a silent answer can keep the
// server in a std::optional and reset it to free the client.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nurvo::testing {

struct HeaderField {
    std::string name;
    std::string value;
};

struct RecordedRequest {
    std::string method;                // "GET", "PATCH", ...
    std::string target;                // path and query as sent: "/__down?bytes=10&t=0"
    std::vector<HeaderField> headers;  // in the order received, names as sent
    std::string body;

    /// The value of the first header of that name (any letter case); empty when missing.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

struct StandInResponse {
    int status = 200;
    /// Extra header fields. The server writes Content-Length (or Transfer-Encoding: chunked)
    /// and Connection: close itself.
    std::vector<HeaderField> headers;
    std::string body;

    /// When set, the body comes from this source instead of `body`: called with the offset
    /// of the next piece (0, then the bytes sent so far) until it answers an empty string,
    /// so that a large body is never held whole. Sent chunked unless `declared_length` is
    /// given.
    std::function<std::string(std::uint64_t offset)> body_source;
    /// Content-Length to announce instead of the real length. A larger value than the body
    /// sent makes a broken transfer (the connection closes early, or stalls with
    /// `hold_after_body`).
    std::optional<std::uint64_t> declared_length;

    /// Pause before the status line is written.
    std::chrono::milliseconds delay{0};
    /// Pause before each piece of the body after the first (with `body_source`, between
    /// its pieces; otherwise `body` is sent in `trickle_pieces` pieces).
    std::chrono::milliseconds piece_interval{0};
    std::size_t trickle_pieces = 1;
    /// Write nothing at all and keep the connection open until the server stops.
    bool never_answer = false;
    /// After the body, keep the connection open silently until the server stops.
    bool hold_after_body = false;

    /// A redirect to `location` (a path on this server or a whole URL).
    static StandInResponse redirect(std::string location, int status = 302);
    /// A body of `length` bytes of pattern_bytes(0, length), made piece by piece with a
    /// declared Content-Length.
    static StandInResponse sized_body(std::uint64_t length);
};

/// The bytes of sized_body: byte i is 'a' + i % 26.
std::string pattern_bytes(std::uint64_t offset, std::size_t length);

class LoopbackHttpServer {
  public:
    using Handler = std::function<StandInResponse(const RecordedRequest&)>;

    /// Starts listening on 127.0.0.1 on a free port chosen by the system.
    explicit LoopbackHttpServer(Handler handler, unsigned threads = 4);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    unsigned short port() const;
    /// "http://127.0.0.1:{port}" followed by `path_and_query` (which starts with "/").
    std::string url(std::string_view path_and_query = "/") const;

    /// Every request received so far, in order of arrival (safe while the server runs).
    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace nurvo::testing
