#pragma once
#include <chrono>
#include <cstddef>
#include <memory>

#include "http_api/service.h"

namespace nurvo::http_api {

/// Limits that keep one slow or huge client from starving the service or its memory.
struct ServiceLimits {
    std::size_t header_bytes = 16 * 1024;
    std::size_t body_bytes = 32 * 1024 * 1024;  // room for a screenshot sent as base64
    std::chrono::seconds request_read_time{30};  // headers and body of one request
    std::chrono::seconds keep_alive_idle_time{30};
    std::chrono::seconds answer_write_time{30};
    std::size_t max_connections = 512;  // past it the oldest idle connection is closed
    std::size_t worker_threads = 16;    // handlers of the routes without a pool of their own
    std::size_t after_answer_threads = 2;
};

/// The HTTP service: the event loop runs on the thread that calls run(); handlers and
/// after-answer tasks run on a pool of worker threads.
class HttpServer {
public:
    HttpServer(ServiceDefinition service, ServiceLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// Binds and listens on the IPv4 loopback address; port 0 picks a free one. Throws
    /// boost::system::system_error when the port cannot be had.
    void listen(unsigned short port);
    unsigned short port() const;

    /// Serves until stop() or an interrupt at the console (when `stop_on_interrupt`).
    void run(bool stop_on_interrupt = false);
    void stop();

    struct State;  // shared with the connections, which may outlive a stop()

private:
    std::shared_ptr<State> state_;
};

}  // namespace nurvo::http_api
