#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/http/verb.hpp>

#include "http_api/answer.h"
#include "http_api/body_validation.h"

namespace nurvo::http_api {

/// The handler call of one request, with everything it needs already bound.
using BoundHandler = std::function<Answer(AfterAnswerTasks& tasks)>;

/// One entry of the route table. A route with `bind_body` reads the request body as JSON,
/// validates it and binds the typed body to the handler call (no value: the problems found);
/// a route without one never reads the body and calls `handler`.
struct Route {
    boost::beast::http::verb method;
    std::string path;
    std::function<std::optional<BoundHandler>(Json&& body, ValidationProblems& problems)> bind_body;
    BoundHandler handler;
    /// Threads of the route's own pool; 0: it shares the service's workers. A route whose
    /// handler may wait minutes on a service outside this PC gets its own, so that however
    /// many of its requests wait, the other routes are still answered at once.
    size_t own_worker_threads = 0;
    /// Requests of this route that may be in flight at once, from the moment the request has
    /// been read until its handler has ended; 0: no bound. Past it a request is answered at
    /// once with 503 and `busy_detail`, through the layers like any answer. A route whose
    /// handler may wait on the outside world gets one, so that its waiting requests can never
    /// hold the connections the rest of the API needs.
    size_t max_in_flight = 0;
    std::string busy_detail = {};
};

/// A route whose handler takes nothing.
inline Route route_without_body(boost::beast::http::verb method, std::string path,
                                std::function<Answer()> handler) {
    return Route{method, std::move(path), nullptr,
                 [handler = std::move(handler)](AfterAnswerTasks&) { return handler(); }};
}

/// A route whose handler receives the after-answer task queue.
inline Route route_with_tasks(boost::beast::http::verb method, std::string path,
                              std::function<Answer(AfterAnswerTasks&)> handler) {
    return Route{method, std::move(path), nullptr, std::move(handler)};
}

/// A route whose handler receives a body of type `Body`, which provides
/// `static std::optional<Body> from_json(Json body, ValidationProblems&)` (or a const& form).
/// The body is parsed once and moved into the call: a screenshot is not copied on the way.
template <class Body>
Route route_with_body(boost::beast::http::verb method, std::string path,
                      std::function<Answer(const Body&)> handler) {
    auto shared_handler = std::make_shared<std::function<Answer(const Body&)>>(std::move(handler));
    return Route{method, std::move(path),
                 [shared_handler](Json&& body,
                                  ValidationProblems& problems) -> std::optional<BoundHandler> {
                     auto typed = Body::from_json(std::move(body), problems);
                     if (!typed) return std::nullopt;
                     auto bound = std::make_shared<Body>(std::move(*typed));
                     return BoundHandler([shared_handler, bound](AfterAnswerTasks&) {
                         return (*shared_handler)(*bound);
                     });
                 },
                 nullptr};
}

}  // namespace nurvo::http_api
