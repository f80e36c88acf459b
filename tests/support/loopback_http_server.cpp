/*
 * Runs a loopback HTTP/1.1 server on Boost.Asio. A heap-held State owns the io_context, the
 * acceptor, the handler and the list of recorded requests, and every server thread runs that one
 * io_context. accept_next keeps one accept pending and hands each socket to a Session. The Session
 * reads a single request, records it under the mutex, asks the handler for a StandInResponse, then
 * writes the head and body as a chain of asynchronous steps. Each pending step holds the Session
 * through shared_from_this. The destructor stops the io_context and joins the threads before State
 * is destroyed.
 */
#include "support/loopback_http_server.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <mutex>
#include <thread>

namespace nurvo::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Upper bound on one piece made by sized_body's source, so a large declared body is generated 64
// KiB at a time.
constexpr std::size_t GENERATED_PIECE_BYTES = 65536;
// Largest request body the parser accepts (256 MiB); a larger request fails to read and gets no
// answer.
constexpr std::uint64_t REQUEST_BODY_LIMIT = 256u * 1024 * 1024;

// Lower-case hexadecimal without leading zeros, for chunk sizes; the do-while makes 0 come out as
// "0". Example: 300 yields c, then 2, then 1, each inserted in front, giving "12c".
std::string hex(std::size_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return text;
}

}  // namespace

// Scans in arrival order with case-insensitive comparison, so the first of several headers with
// that name wins.
std::string RecordedRequest::header(std::string_view name) const {
    for (const HeaderField& field : headers) {
        if (beast::iequals(field.name, name)) return field.value;
    }
    return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const HeaderField& field) { return beast::iequals(field.name, name); });
}

// Only a Location header is added; the body stays empty and the location is sent exactly as given.
StandInResponse StandInResponse::redirect(std::string location, int status) {
    StandInResponse response;
    response.status = status;
    response.headers.push_back({"Location", std::move(location)});
    return response;
}

// The source captures only the length and regenerates bytes from the offset, so nothing is stored,
// and the declared length keeps it from being chunked. Example: length 100000 gives 65536 bytes at
// offset 0, 34464 at offset 65536, then "" at 100000.
StandInResponse StandInResponse::sized_body(std::uint64_t length) {
    StandInResponse response;
    response.declared_length = length;
    response.body_source = [length](std::uint64_t offset) {
        if (offset >= length) return std::string();
        return pattern_bytes(offset, static_cast<std::size_t>(std::min<std::uint64_t>(
                                         GENERATED_PIECE_BYTES, length - offset)));
    };
    return response;
}

// Each byte depends only on its absolute position, so pieces cut at any offsets join into one
// stream. Example: offset 27 with length 2 gives "bc".
std::string pattern_bytes(std::uint64_t offset, std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>('a' + (offset + i) % 26);
    }
    return bytes;
}

// Held through a unique_ptr so its address stays fixed, because the accept handler and the threads
// capture a raw pointer to it.
struct LoopbackHttpServer::State {
    explicit State(Handler handler) : handler(std::move(handler)) {}

    // Connections refer to the first three; they all go when `io` does, which therefore
    // comes after them.
    Handler handler;
    mutable std::mutex mutex;
    std::vector<RecordedRequest> recorded;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    // Read back from the bound endpoint, since binding to port 0 lets the system choose.
    unsigned short port = 0;
    std::vector<std::thread> threads;

    void accept_next();
};

namespace {

/// One connection: read one request, answer it as the handler says, close.
class Session : public std::enable_shared_from_this<Session> {
  public:
    // The references point into State and are shared by Sessions on every thread, which is why
    // recorded_ is only touched while holding mutex_.
    Session(tcp::socket socket, std::vector<RecordedRequest>& recorded, std::mutex& mutex,
            const LoopbackHttpServer::Handler& handler)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          recorded_(recorded),
          mutex_(mutex),
          handler_(handler) {}

    // The body limit must be set before the read starts. A read error ends the Session with
    // nothing written, because no further operation keeps it alive.
    void start() {
        parser_.body_limit(REQUEST_BODY_LIMIT);
        http::async_read(socket_, buffer_, parser_,
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             if (!error) self->answer();
                         });
    }

  private:
    // Copies the parsed message into a RecordedRequest and records it before calling the handler,
    // so the request appears in requests() even if the handler throws.
    void answer() {
        const auto& message = parser_.get();
        RecordedRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message) {
            request.headers.push_back(
                {std::string(field.name_string()), std::string(field.value())});
        }
        request.body = message.body();
        {
            std::lock_guard lock(mutex_);
            recorded_.push_back(request);
        }
        // A handler that throws a std::exception becomes a 500 whose body is the exception text;
        // other exception types are not caught here.
        try {
            response_ = handler_(request);
        } catch (const std::exception& error) {
            response_ = StandInResponse{};
            response_.status = 500;
            response_.body = error.what();
        }
        // never_answer also skips the delay. Nothing is written, and the pending timer wait keeps
        // the Session and its socket alive.
        if (response_.never_answer) return hold();
        after(response_.delay, [](Session& self) { self.write_head(); });
    }

    /// Runs `next` after `pause` (at once when there is none).
    template <typename Next>
    void after(std::chrono::milliseconds pause, Next next) {
        // A zero or negative pause runs next synchronously on the current thread, without touching
        // the timer.
        if (pause.count() <= 0) return next(*this);
        timer_.expires_after(pause);
        // The wait holds the Session alive; a cancelled wait arrives with an error, and the chain
        // simply ends.
        timer_.async_wait([self = shared_from_this(), next](beast::error_code error) mutable {
            if (!error) next(*self);
        });
    }

    /// Keeps the connection open, silent, until the server stops.
    void hold() {
        // This wait never expires on its own. It ends only when the io_context stops and is
        // destroyed, which releases the Session and closes the socket.
        timer_.expires_at(asio::steady_timer::time_point::max());
        timer_.async_wait([self = shared_from_this()](beast::error_code) {});
    }

    void write_head() {
        // Chunked encoding is used only when a body source has no declared length. A declared
        // length takes precedence and is announced even if the source yields fewer bytes.
        chunked_ = response_.body_source && !response_.declared_length;
        std::string head =
            "HTTP/1.1 " + std::to_string(response_.status) + " " +
            std::string(http::obsolete_reason(static_cast<http::status>(response_.status))) +
            "\r\n";
        for (const HeaderField& field : response_.headers) {
            head += field.name + ": " + field.value + "\r\n";
        }
        if (chunked_) {
            head += "Transfer-Encoding: chunked\r\n";
        } else {
            // Without a source, declared_length still overrides body.size(); this is how a
            // mismatched Content-Length is produced.
            const std::uint64_t length = response_.declared_length.value_or(response_.body.size());
            head += "Content-Length: " + std::to_string(length) + "\r\n";
        }
        head += "Connection: close\r\n\r\n";
        // The first piece is written without piece_interval; only later pieces wait for it.
        write(std::move(head), [](Session& self) { self.write_piece(true); });
    }

    // Writes one piece, then continues from write's completion, so at most one write is in flight
    // and outgoing_ is never replaced while it is being sent.
    void write_piece(bool first) {
        std::string piece;
        try {
            piece = next_piece();
        } catch (...) {
            return close();
        }
        if (piece.empty()) return finish();
        // sent_ counts body bytes before chunk framing is added, so the source's offsets are
        // positions in the body.
        sent_ += piece.size();
        // Example: a 300-byte piece is framed as "12c\r\n", then the bytes, then "\r\n".
        if (chunked_) piece = hex(piece.size()) + "\r\n" + piece + "\r\n";
        const auto pause = first ? std::chrono::milliseconds(0) : response_.piece_interval;
        after(pause, [piece = std::move(piece)](Session& self) mutable {
            self.write(std::move(piece), [](Session& self) { self.write_piece(false); });
        });
    }

    // Without a source, the piece size is the body length divided by trickle_pieces, rounded up
    // and at least 1. Example: 10 bytes in 3 pieces gives 4, 4 and 2. A trickle_pieces of 0 counts
    // as 1.
    std::string next_piece() {
        if (response_.body_source) return response_.body_source(sent_);
        const std::size_t total = response_.body.size();
        const std::size_t pieces = std::max<std::size_t>(1, response_.trickle_pieces);
        // An empty body returns "" on the first call, so finish follows the head directly.
        if (sent_ >= total) return {};
        const std::size_t size = std::max<std::size_t>(1, (total + pieces - 1) / pieces);
        return response_.body.substr(sent_, size);
    }

    void finish() {
        // A chunked body needs the zero-length last chunk before the Session may close or hold.
        if (chunked_) {
            return write("0\r\n\r\n", [](Session& self) { self.end(); });
        }
        end();
    }

    void end() {
        if (response_.hold_after_body) return hold();
        close();
    }

    void close() {
        beast::error_code ignored;
        // The send side is shut down before closing; errors are ignored because the peer may
        // already be gone.
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        socket_.close(ignored);
    }

    template <typename Next>
    void write(std::string bytes, Next next) {
        // The bytes are kept in a member because async_write only refers to the buffer, which must
        // outlive the operation.
        outgoing_ = std::move(bytes);
        asio::async_write(
            socket_, asio::buffer(outgoing_),
            [self = shared_from_this(), next](beast::error_code error, std::size_t) mutable {
                // A failed write closes the socket and stops the chain.
                if (error) return self->close();
                next(*self);
            });
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    http::request_parser<http::string_body> parser_;
    std::vector<RecordedRequest>& recorded_;
    std::mutex& mutex_;
    const LoopbackHttpServer::Handler& handler_;
    StandInResponse response_;
    std::string outgoing_;
    std::uint64_t sent_ = 0;
    bool chunked_ = false;
};

}  // namespace

// Re-arms itself after every completion, including ordinary accept errors. It stops only on an
// aborted operation or a closed acceptor.
void LoopbackHttpServer::State::accept_next() {
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (error) {
            if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
        } else {
            // The Session keeps itself alive through its pending read; nothing here holds it.
            std::make_shared<Session>(std::move(socket), recorded, mutex, handler)->start();
        }
        accept_next();
    });
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, unsigned threads)
    : state_(std::make_unique<State>(std::move(handler))) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen(asio::socket_base::max_listen_connections);
    state_->port = state_->acceptor.local_endpoint().port();
    // The first accept is queued before any thread starts, so io.run has work and does not return
    // at once.
    state_->accept_next();
    // At least one thread runs, even when threads is 0.
    for (unsigned i = 0; i < std::max(1u, threads); ++i) {
        state_->threads.emplace_back([state = state_.get()] { state->io.run(); });
    }
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Stopping first makes every run() return, so the joins finish even while connections are held
    // open.
    state_->io.stop();
    for (std::thread& thread : state_->threads) thread.join();
    beast::error_code ignored;
    state_->acceptor.close(ignored);
    // Destroying the io_context then closes every connection still held open.
}

unsigned short LoopbackHttpServer::port() const { return state_->port; }

std::string LoopbackHttpServer::url(std::string_view path_and_query) const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path_and_query);
}

// Returns a copy taken under the mutex, so the caller can read it while Sessions keep appending.
std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->recorded;
}

std::size_t LoopbackHttpServer::request_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->recorded.size();
}

}  // namespace nurvo::testing
