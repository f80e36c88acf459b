#include "http_api/server.h"

#include <array>
#include <atomic>
#include <csignal>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/console.h"
#include "platform/heap_memory.h"
#include "platform/listen_socket.h"

namespace nurvo::http_api {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

class Session;

namespace {

// A request body at least this large leaves enough freed memory behind (its text, its parsed
// tree, what the handler made of it) to be worth handing back to the system once it is done.
constexpr size_t LARGE_BODY_BYTES = 1024 * 1024;

// The text of the exception being handled; to be called inside a catch block.
std::string current_exception_text() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

// Anything caught where no error answer covers it leaves one line, so that it is not lost.
void report_caught(std::string_view what_happened) {
    platform::write_stderr_line("[Agent Error] " + std::string(what_happened) + ": " +
                                current_exception_text());
}

}  // namespace

struct HttpServer::State {
    State(ServiceDefinition definition, ServiceLimits service_limits)
        : service(std::move(definition)),
          limits(service_limits),
          workers(service_limits.worker_threads),
          after_answer(service_limits.after_answer_threads),
          in_flight(service.routes.size(), 0) {
        for (const auto& route : service.routes) {
            own_workers.push_back(
                route.own_worker_threads == 0
                    ? nullptr
                    : std::make_unique<asio::thread_pool>(route.own_worker_threads));
        }
    }

    asio::thread_pool& workers_for(size_t route_index) {
        auto& own = own_workers.at(route_index);
        return own ? *own : workers;
    }

    void join_threads() {
        workers.join();
        for (auto& own : own_workers) {
            if (own) own->join();
        }
        after_answer.join();
    }

    ServiceDefinition service;
    ServiceLimits limits;
    // Queued operations hold the state, so the loop is ended apart from it (see ~HttpServer).
    std::optional<asio::io_context> context{std::in_place, 1};
    asio::thread_pool workers;
    std::vector<std::unique_ptr<asio::thread_pool>> own_workers;  // by route; null: `workers`
    asio::thread_pool after_answer;  // never shared with handlers, so tasks never wait for one
    std::vector<size_t> in_flight;   // by route; touched only on the event-loop thread
    std::atomic<bool> heap_trim_queued{false};  // one at a time is enough, however many ask
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> accept_retry;
    std::optional<asio::signal_set> signals;
    std::list<std::weak_ptr<Session>> sessions;  // touched only on the event-loop thread
    // Where closing connections read what they drop: its content is never looked at, so they
    // all share it.
    std::array<char, 64 * 1024> dropped;
    std::atomic<size_t> live_sessions{0};
    unsigned short port = 0;
};

// One connection: reads a request, runs the layers on the event loop, hands the handler to a
// worker, writes the answer, then runs the after-answer tasks and reads the next request.
class Session : public std::enable_shared_from_this<Session> {
    static constexpr std::chrono::seconds LINGER_TIME{2};

public:
    Session(tcp::socket socket, std::shared_ptr<HttpServer::State> state)
        : stream_(std::move(socket)), state_(std::move(state)) {
        ++state_->live_sessions;
    }
    ~Session() { --state_->live_sessions; }

    void start() { read_request(); }
    bool waiting_for_request() const { return waiting_; }
    void close() {
        closed_ = true;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

private:
    // The headers first, then the body: a body over the limit is refused once every header is
    // known (the parser itself would stop at Content-Length, before an Origin sent after it).
    void read_request() {
        waiting_ = true;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(state_->limits.header_bytes));
        parser_->body_limit(boost::none);
        stream_.expires_after(state_->limits.request_read_time);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec) {
        if (closed_) return;
        if (ec) return on_read(ec);
        const auto declared = parser_->content_length();
        if (declared && *declared > state_->limits.body_bytes) {
            return on_read(http::error::body_limit);
        }
        parser_->body_limit(state_->limits.body_bytes);  // also for a chunked body
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        waiting_ = false;
        // Given up (to make room, or at a stop) after the request had arrived but before this
        // ran: its client is gone, so the request must not run, or it would run unanswered.
        if (closed_) return;
        try {
            serve_request(ec);
        } catch (...) {
            // A layer or the routing failed on the loop: answer bare, as for a handler.
            report_caught("A request failed on the event loop; answered with the bare 500");
            answer_last_resort();
        }
    }

    void serve_request(beast::error_code ec) {
        if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
            ec == beast::error::timeout || ec == asio::error::operation_aborted) {
            return close();
        }
        if (ec) {
            if (ec.category() != http::make_error_code(http::error::bad_target).category()) {
                return close();
            }
            if (parser_->is_header_done()) {
                if (ec == http::error::body_limit) {
                    return refuse_read_request(413, "Request body too large");
                }
                return refuse_read_request(400, "Malformed request body");
            }
            if (ec == http::error::header_limit) {
                return refuse_unread_request(431, "Request headers too large");
            }
            return refuse_unread_request(400, "Malformed request");
        }
        request_ = parser_->release();
        const bool large_body = request_.body().size() >= LARGE_BODY_BYTES;
        Dispatch dispatch = dispatch_request(state_->service, request_);
        // A route that takes a body has it in its job now; any other never reads it.
        std::string().swap(request_.body());
        if (dispatch.answer) {
            if (large_body) give_memory_back_later();
            finish_response(state_->service, request_, *dispatch.answer, dispatch.layers_passed);
            return send(std::move(*dispatch.answer), {});
        }
        const size_t route_index = dispatch.route_index;
        const Route& route = state_->service.routes[route_index];
        size_t& in_flight = state_->in_flight[route_index];
        if (route.max_in_flight != 0 && in_flight >= route.max_in_flight) {
            dispatch.job = nullptr;  // with the body it holds
            if (large_body) give_memory_back_later();
            Response busy = make_detail_response(503, route.busy_detail);
            finish_response(state_->service, request_, busy, dispatch.layers_passed);
            return send(std::move(busy), {});
        }
        ++in_flight;
        asio::post(state_->workers_for(route_index),
                   [self = shared_from_this(), job = std::move(dispatch.job),
                    passed = dispatch.layers_passed, route_index, large_body]() mutable {
                       HandlerOutcome outcome = job();  // catches everything itself
                       job = nullptr;
                       if (outcome.last_resort) {
                           platform::write_stderr_line(
                               "[Agent Error] A handler failed outside its error answer; "
                               "answered with the bare 500: " +
                               outcome.failure);
                       }
                       if (large_body) platform::give_free_heap_memory_back();
                       auto executor = self->stream_.get_executor();
                       asio::post(executor, [self = std::move(self), outcome = std::move(outcome),
                                             passed, route_index]() mutable {
                           self->answer_outcome(std::move(outcome), passed, route_index);
                       });
                   });
    }

    void answer_outcome(HandlerOutcome outcome, size_t layers_passed, size_t route_index) {
        --state_->in_flight[route_index];
        try {
            if (!outcome.last_resort) {
                finish_response(state_->service, request_, outcome.response, layers_passed);
            }
        } catch (...) {
            report_caught("An answer failed on the event loop; answered with the bare 500");
            return answer_last_resort();
        }
        send(std::move(outcome.response), std::move(outcome.tasks));
    }

    // Off the event loop: handing pages back walks the whole heap.
    void give_memory_back_later() {
        if (state_->heap_trim_queued.exchange(true)) return;
        asio::post(state_->after_answer, [state = state_] {
            state->heap_trim_queued = false;
            platform::give_free_heap_memory_back();
        });
    }

    void answer_last_resort() {
        Response response = last_resort_response();
        response.keep_alive(false);
        request_.keep_alive(false);
        send(std::move(response), {});
    }

    // The headers were read whole, the rest cannot be: the refusal passes the layers like any
    // answer, so that a listed origin can read it. The connection closes after it.
    void refuse_read_request(unsigned status, std::string_view detail) {
        request_ = parser_->release();
        // What arrived of the body (up to the limit) is freed now, not after the drain.
        const bool large_body = request_.body().capacity() >= LARGE_BODY_BYTES;
        std::string().swap(request_.body());
        parser_.reset();
        if (large_body) give_memory_back_later();
        request_.keep_alive(false);
        Dispatch dispatch =
            dispatch_refusal(state_->service, request_, make_detail_response(status, detail));
        finish_response(state_->service, request_, *dispatch.answer, dispatch.layers_passed);
        send(std::move(*dispatch.answer), {});
    }

    // Not even the headers could be read: no origin is known, but the outbound halves still
    // add what they can without one.
    void refuse_unread_request(unsigned status, std::string_view detail) {
        Response response = make_detail_response(status, detail);
        request_ = Request{};
        request_.keep_alive(false);
        finish_response(state_->service, request_, response, state_->service.layers.size());
        send(std::move(response), {});
    }

    void send(Response response, AfterAnswerTasks tasks) {
        response_ = std::move(response);
        response_.version(request_.version() == 10 ? 10 : 11);
        if (!request_.keep_alive()) response_.keep_alive(false);
        response_.prepare_payload();
        tasks_ = std::move(tasks);
        stream_.expires_after(state_->limits.answer_write_time);
        http::async_write(stream_, response_,
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                              self->on_write(ec);
                          });
    }

    void on_write(beast::error_code ec) {
        // The answer has left whole (or the client is gone): now the queued tasks may run.
        if (!tasks_.empty()) {
            asio::post(state_->after_answer, [tasks = std::move(tasks_)] {
                for (const auto& task : tasks) {
                    try {
                        task();
                    } catch (...) {
                        // One failed task does not keep the next from running.
                    }
                }
            });
            tasks_.clear();
        }
        if (ec) return close();
        if (!response_.keep_alive()) return linger_then_close();
        read_request();
    }

    // A client still sending (the rest of a body over the limit, say) would get a reset on a
    // plain close, and with it lose the answer it has not read yet: stop sending, take in and
    // drop what still comes for a short while, then close.
    void linger_then_close() {
        waiting_ = true;  // may give way to a newcomer like any idle connection
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(LINGER_TIME);
        drop_incoming();
    }

    void drop_incoming() {
        stream_.async_read_some(asio::buffer(state_->dropped),
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                    if (ec || self->closed_) return self->close();
                                    self->drop_incoming();
                                });
    }

    beast::tcp_stream stream_;
    std::shared_ptr<HttpServer::State> state_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Request request_;
    Response response_;
    AfterAnswerTasks tasks_;
    bool waiting_ = false;
    bool closed_ = false;
};

namespace {

void accept_next(const std::shared_ptr<HttpServer::State>& state);

// Past the connection cap the oldest connection that is only waiting for a request gives way,
// so that idle or dribbling clients cannot lock the page out.
bool make_room(HttpServer::State& state) {
    if (state.live_sessions < state.limits.max_connections) return true;
    for (auto it = state.sessions.begin(); it != state.sessions.end();) {
        auto session = it->lock();
        if (!session) {
            it = state.sessions.erase(it);
            continue;
        }
        if (session->waiting_for_request()) {
            session->close();
            state.sessions.erase(it);
            return true;
        }
        ++it;
    }
    return false;
}

void on_accept(const std::shared_ptr<HttpServer::State>& state, beast::error_code ec,
               tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !state->acceptor->is_open()) return;
    if (ec) {
        // Out of descriptors, say: pause briefly instead of spinning.
        state->accept_retry.emplace(*state->context, std::chrono::milliseconds(50));
        state->accept_retry->async_wait([state](beast::error_code) { accept_next(state); });
        return;
    }
    for (auto it = state->sessions.begin(); it != state->sessions.end();) {
        it = it->expired() ? state->sessions.erase(it) : std::next(it);
    }
    if (make_room(*state)) {
        auto session = std::make_shared<Session>(std::move(socket), state);
        state->sessions.push_back(session);
        session->start();
    } else {
        beast::error_code ignored;
        socket.close(ignored);
    }
    accept_next(state);
}

void accept_next(const std::shared_ptr<HttpServer::State>& state) {
    state->acceptor->async_accept(*state->context,
                                  [state](beast::error_code ec, tcp::socket socket) {
                                      on_accept(state, ec, std::move(socket));
                                  });
}

}  // namespace

HttpServer::HttpServer(ServiceDefinition service, ServiceLimits limits)
    : state_(std::make_shared<State>(std::move(service), limits)) {}

HttpServer::~HttpServer() {
    stop();
    state_->join_threads();
    // Operations still queued in the event loop (an accept, the sessions' reads and writes)
    // hold the state, which holds the loop: destroy them with the loop, or neither is freed.
    state_->signals.reset();
    state_->accept_retry.reset();
    state_->acceptor.reset();
    state_->context.reset();
}

void HttpServer::listen(unsigned short port) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    state_->acceptor.emplace(platform::open_listening_socket(*state_->context, endpoint));
    state_->port = state_->acceptor->local_endpoint().port();
}

unsigned short HttpServer::port() const { return state_->port; }

void HttpServer::run(bool stop_on_interrupt) {
    if (stop_on_interrupt) {
        state_->signals.emplace(*state_->context, SIGINT, SIGTERM);
        state_->signals->async_wait([this](beast::error_code ec, int) {
            if (!ec) stop();
        });
    }
    accept_next(state_);
    for (;;) {
        try {
            state_->context->run();
            return;
        } catch (...) {
            // Something failed outside any request's answer: serve on regardless.
            report_caught("The event loop was interrupted by a failure; serving on");
        }
    }
}

void HttpServer::stop() {
    asio::post(*state_->context, [state = state_] {
        beast::error_code ignored;
        if (state->acceptor) state->acceptor->close(ignored);
        for (auto& weak : state->sessions) {
            if (auto session = weak.lock()) session->close();
        }
        state->context->stop();
    });
}

}  // namespace nurvo::http_api
