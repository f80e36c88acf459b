#pragma once
#include <functional>
#include <string>

#include <boost/beast/http/verb.hpp>

#include "http_api/answer.h"
#include "http_api/body_validation.h"

namespace nurvo::http_api {

/// One entry of the route table. A route with `validate_body` reads the request body as JSON
/// and validates it before the handler runs; a route without one never reads the body.
struct Route {
    boost::beast::http::verb method;
    std::string path;
    std::function<bool(const Json& body, ValidationProblems& problems)> validate_body;
    std::function<Answer(const Json& body, AfterAnswerTasks& tasks)> handler;
};

/// A route whose handler takes nothing.
inline Route route_without_body(boost::beast::http::verb method, std::string path,
                                std::function<Answer()> handler) {
    return Route{method, std::move(path), nullptr,
                 [handler = std::move(handler)](const Json&, AfterAnswerTasks&) {
                     return handler();
                 }};
}

/// A route whose handler receives the after-answer task queue.
inline Route route_with_tasks(boost::beast::http::verb method, std::string path,
                              std::function<Answer(AfterAnswerTasks&)> handler) {
    return Route{method, std::move(path), nullptr,
                 [handler = std::move(handler)](const Json&, AfterAnswerTasks& tasks) {
                     return handler(tasks);
                 }};
}

/// A route whose handler receives a body of type `Body`, which provides
/// `static std::optional<Body> from_json(const Json&, ValidationProblems&)`.
template <class Body>
Route route_with_body(boost::beast::http::verb method, std::string path,
                      std::function<Answer(const Body&)> handler) {
    return Route{method, std::move(path),
                 [](const Json& body, ValidationProblems& problems) {
                     return Body::from_json(body, problems).has_value();
                 },
                 [handler = std::move(handler)](const Json& body, AfterAnswerTasks&) {
                     ValidationProblems ignored;
                     return handler(*Body::from_json(body, ignored));
                 }};
}

}  // namespace nurvo::http_api
