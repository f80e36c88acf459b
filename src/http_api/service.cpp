/*
 * Turns one parsed request into either an answer ready at once or a job for a worker thread, and
 * later runs the layers' outbound halves over whatever answer results. dispatch_request first lets
 * each layer's on_request run from the outermost inward. If none answers, it picks the route by
 * path and method, answers 404 or 405 with an Allow header, or captures what the job needs from
 * the request. The job, run on a worker, binds the JSON body (a 422 on any problem) and calls the
 * handler, and anything thrown becomes the last-resort 500. `layers_passed` links the two halves:
 * finish_response applies on_response only to the layers the request got through.
 */
#include "http_api/service.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include <boost/beast/http/field.hpp>

#include "runtime/ascii_case.h"
#include "runtime/json_string_tracker.h"
#include "runtime/large_json_numbers.h"

namespace nurvo::http_api {
namespace http = boost::beast::http;
namespace {

// Deeper bodies get a 422 before the parser runs; arrays and objects both count, so {"a":[1]} has
// depth 2.
constexpr size_t MAX_JSON_DEPTH = 64;

// Cuts the query and fragment off the target: "/api/pc-check?x=1" gives "/api/pc-check"; a target
// with neither comes back whole, since npos takes the rest.
std::string_view path_of(std::string_view target) {
    return target.substr(0, target.find_first_of("?#"));
}

Response validation_failure(const ValidationProblems& problems) {
    Json body;
    body["detail"] = validation_detail(problems);
    return make_json_response(422, body);
}

// Depth and syntax failures both carry the location ["body", 0].
ValidationProblem json_problem(std::string message) {
    return {"json_invalid", Json::array({"body", 0}), std::move(message)};
}

// Reads and validates the body of a route that takes one; no value means a 422 answer.
std::optional<BoundHandler> bind_json_body(const Route& route, std::string_view content_type,
                                           const std::string& text, Response& refusal) {
    // The checks run in order (media type, empty body, depth, syntax, object shape, then the
    // route's own binding, which writes into `problems` itself), and the first failing one decides
    // the 422.
    ValidationProblems problems;
    if (!is_json_media_type(content_type)) {
        problems.push_back({"model_attributes_type", Json::array({"body"}),
                            "Input should be a valid dictionary or object to extract fields "
                            "from; the body must be sent as application/json"});
    } else if (text.empty()) {
        problems.push_back({"missing", Json::array({"body"}), "Field required"});
    } else if (json_nesting_depth(text) > MAX_JSON_DEPTH) {
        problems.push_back(json_problem("JSON decode error: nested too deeply"));
    } else {
        // With exceptions off, bad syntax yields a discarded value instead of a throw, and large
        // numbers are clamped rather than refused.
        Json body = parse_json_clamping_large_numbers<Json>(text, /*allow_exceptions=*/false);
        if (body.is_discarded()) {
            problems.push_back(json_problem("JSON decode error"));
        } else if (!body.is_object()) {
            problems.push_back(not_an_object_problem());
        } else if (auto bound = route.bind_body(std::move(body), problems)) {
            return bound;
        }
    }
    // Also reached when bind_body returns no value; the refusal goes out through the parameter,
    // and run_job then stamps it with version and keep-alive.
    refusal = validation_failure(problems);
    return std::nullopt;
}

// To be called inside a catch block.
HandlerOutcome last_resort_outcome() {
    HandlerOutcome outcome;
    outcome.response = last_resort_response();
    outcome.last_resort = true;
    try {
        // Rethrowing the exception being handled lets one place sort it into a standard exception
        // with its message or one of unknown type.
        throw;
    } catch (const std::exception& error) {
        outcome.failure = error.what();
    } catch (...) {
        outcome.failure = "an exception of unknown type";
    }
    return outcome;
}

// Runs on a worker: the body first (for a route that takes one), then the handler. Whatever
// escapes, a standard exception or not, becomes the last-resort answer.
HandlerOutcome run_job(const Route& route, std::string_view content_type, std::string body,
                       unsigned version, bool keep_alive) {
    HandlerOutcome outcome;
    try {
        // A route without a body starts with its handler; for a route with one, a failed bind
        // leaves `handler` empty and `outcome.response` holding the 422, so no handler runs.
        std::optional<BoundHandler> handler = route.handler;
        if (route.bind_body) {
            handler = bind_json_body(route, content_type, body, outcome.response);
            // Swapping with an empty string frees the buffer now rather than when the job is
            // destroyed, so a body up to the server's limit is not held while the handler runs.
            std::string().swap(body);  // the typed body holds what is needed from here on
        }
        if (handler) {
            Answer answer = (*handler)(outcome.tasks);
            outcome.response = make_json_response(answer.status, answer.body);
        }
    } catch (...) {
        // Replaces the whole outcome, so any tasks the handler queued before throwing are dropped.
        outcome = last_resort_outcome();
    }
    // Set after the try, so 422, handler and last-resort answers all echo the request's HTTP
    // version and keep-alive choice.
    outcome.response.version(version);
    outcome.response.keep_alive(keep_alive);
    return outcome;
}

// The layers' inbound halves, outermost first. True when one of them answered.
bool pass_layers_inward(const ServiceDefinition& service, const Request& request,
                        Dispatch& dispatch) {
    const auto& layers = service.layers;
    // Counts i down from size-1 to 0 without unsigned wrap-around; the last-registered layer is
    // outermost and sees the request first. With no layers the body never runs.
    for (size_t i = layers.size(); i-- > 0;) {
        if (layers[i].on_request) {
            if (auto answer = layers[i].on_request(request)) {
                dispatch.answer = std::move(answer);
                // The answering layer's own outbound half does not apply to its answer.
                dispatch.layers_passed = layers.size() - 1 - i;
                return true;
            }
        }
    }
    // No layer answered, so every outbound half applies later.
    dispatch.layers_passed = layers.size();
    return false;
}

}  // namespace

bool is_json_media_type(std::string_view content_type) {
    // Parameters after ';' are dropped, and the type is compared lower-case with all whitespace
    // removed, so "Application/JSON ; charset=utf-8" counts as JSON.
    std::string type = to_lower_ascii(content_type.substr(0, content_type.find(';')));
    type.erase(std::remove_if(type.begin(), type.end(),
                              [](unsigned char c) { return std::isspace(c); }),
               type.end());
    // A missing or blank Content-Type is read as JSON.
    if (type.empty() || type == "application/json") return true;
    // size > 17 needs at least one character between "application/" (12) and "+json" (5):
    // "application/+json" is refused, "application/ld+json" accepted.
    return type.rfind("application/", 0) == 0 && type.size() > 17 &&
           type.compare(type.size() - 5, 5, "+json") == 0;
}

size_t json_nesting_depth(std::string_view text) {
    size_t depth = 0;
    size_t deepest = 0;
    JsonStringTracker strings;
    for (char c : text) {
        // Characters the tracker reports as inside a string literal are skipped, so "[[[" inside a
        // value adds no depth.
        if (strings.in_string(c)) continue;
        if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

Dispatch dispatch_request(const ServiceDefinition& service, Request& request) {
    Dispatch dispatch;
    // A layer's answer comes before routing, so even an unknown path can be answered by a layer.
    if (pass_layers_inward(service, request, dispatch)) return dispatch;

    const std::string_view path = path_of(request.target());
    const Route* route = nullptr;
    bool path_known = false;
    // The first route registered for a path and method wins; a later duplicate is never reached.
    for (const auto& candidate : service.routes) {
        if (candidate.path != path) continue;
        path_known = true;
        if (candidate.method == request.method()) {
            route = &candidate;
            break;
        }
    }
    if (route == nullptr) {
        // 404 only when no route has this path at all; a known path with another method gets 405.
        if (!path_known) {
            dispatch.answer = make_detail_response(404, "Not Found");
        } else {
            dispatch.answer = make_detail_response(405, "Method Not Allowed");
            // Lists every method registered for the path in registration order, e.g. "GET, POST".
            std::string allow;
            for (const auto& candidate : service.routes) {
                if (candidate.path != path) continue;
                if (!allow.empty()) allow += ", ";
                allow += std::string(http::to_string(candidate.method));
            }
            dispatch.answer->set(http::field::allow, allow);
        }
        return dispatch;
    }

    // The pointer's offset in the routes vector; the job holds `route` by pointer, so the vector
    // must not change while jobs are pending.
    dispatch.route_index = static_cast<size_t>(route - service.routes.data());
    std::string body;
    // Only a route that binds a body takes it; the headers stay in `request` for finish_response.
    if (route->bind_body) body = std::move(request.body());
    // Content type, version and keep-alive are copied now, so the job needs nothing from `request`
    // when it later runs on a worker.
    dispatch.job = [route, content_type = std::string(request[http::field::content_type]),
                    body = std::move(body), version = request.version(),
                    keep_alive = request.keep_alive()]() mutable {
        return run_job(*route, content_type, std::move(body), version, keep_alive);
    };
    return dispatch;
}

Dispatch dispatch_refusal(const ServiceDefinition& service, const Request& request,
                          Response refusal) {
    Dispatch dispatch;
    // A layer's answer replaces the refusal; otherwise the refusal goes out with every layer
    // passed, so every on_response applies to it.
    if (!pass_layers_inward(service, request, dispatch)) dispatch.answer = std::move(refusal);
    return dispatch;
}

Response last_resort_response() {
    return make_json_response(500, Json{{"detail", "Internal Server Error"}});
}

void finish_response(const ServiceDefinition& service, const Request& request, Response& response,
                     size_t layers_passed) {
    const auto& layers = service.layers;
    // layers_passed counts from the outermost, which holds the top indices: with four layers and 1
    // passed, only index 3 runs. Going upward from innermost applies them from the inside out.
    const size_t innermost = layers.size() - layers_passed;
    for (size_t i = innermost; i < layers.size(); ++i) {
        if (layers[i].on_response) layers[i].on_response(request, response);
    }
}

}  // namespace nurvo::http_api
