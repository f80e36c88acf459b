#include "http_api/service.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include <boost/beast/http/field.hpp>

#include "runtime/ascii_case.h"

namespace nurvo::http_api {
namespace http = boost::beast::http;
namespace {

constexpr size_t MAX_JSON_DEPTH = 64;

std::string_view path_of(std::string_view target) {
    return target.substr(0, target.find_first_of("?#"));
}

Response validation_failure(const ValidationProblems& problems) {
    Json body;
    body["detail"] = validation_detail(problems);
    return make_json_response(422, body);
}

ValidationProblem json_problem(std::string message) {
    return {"json_invalid", Json::array({"body", 0}), std::move(message)};
}

// Reads and validates the body of a route that takes one; no value means a 422 answer.
std::optional<BoundHandler> bind_json_body(const Route& route, const Request& request,
                                           Response& refusal) {
    ValidationProblems problems;
    const auto content_type = request[http::field::content_type];
    if (!is_json_media_type(content_type)) {
        problems.push_back({"model_attributes_type", Json::array({"body"}),
                            "Input should be a valid dictionary or object to extract fields "
                            "from; the body must be sent as application/json"});
    } else if (request.body().empty()) {
        problems.push_back({"missing", Json::array({"body"}), "Field required"});
    } else if (json_nesting_depth(request.body()) > MAX_JSON_DEPTH) {
        problems.push_back(json_problem("JSON decode error: nested too deeply"));
    } else {
        Json body = Json::parse(request.body(), nullptr, false);
        if (body.is_discarded()) {
            problems.push_back(json_problem("JSON decode error"));
        } else if (!body.is_object()) {
            problems.push_back(not_an_object_problem());
        } else if (auto bound = route.bind_body(std::move(body), problems)) {
            return bound;
        }
    }
    refusal = validation_failure(problems);
    return std::nullopt;
}

HandlerOutcome run_handler(const BoundHandler& handler, unsigned version, bool keep_alive) {
    HandlerOutcome outcome;
    try {
        Answer answer = handler(outcome.tasks);
        outcome.response = make_json_response(answer.status, answer.body);
    } catch (const std::exception&) {
        outcome = HandlerOutcome{};
        outcome.response = make_json_response(500, Json{{"detail", "Internal Server Error"}});
        outcome.last_resort = true;
    }
    outcome.response.version(version);
    outcome.response.keep_alive(keep_alive);
    return outcome;
}

}  // namespace

bool is_json_media_type(std::string_view content_type) {
    std::string type = to_lower_ascii(content_type.substr(0, content_type.find(';')));
    type.erase(std::remove_if(type.begin(), type.end(),
                              [](unsigned char c) { return std::isspace(c); }),
               type.end());
    if (type.empty() || type == "application/json") return true;
    return type.rfind("application/", 0) == 0 && type.size() > 17 &&
           type.compare(type.size() - 5, 5, "+json") == 0;
}

size_t json_nesting_depth(std::string_view text) {
    size_t depth = 0;
    size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

Dispatch dispatch_request(const ServiceDefinition& service, const Request& request) {
    Dispatch dispatch;
    const auto& layers = service.layers;
    for (size_t i = layers.size(); i-- > 0;) {
        if (layers[i].on_request) {
            if (auto answer = layers[i].on_request(request)) {
                dispatch.answer = std::move(answer);
                // The answering layer's own outbound half does not apply to its answer.
                dispatch.layers_passed = layers.size() - 1 - i;
                return dispatch;
            }
        }
    }
    dispatch.layers_passed = layers.size();

    const std::string_view path = path_of(request.target());
    const Route* route = nullptr;
    bool path_known = false;
    for (const auto& candidate : service.routes) {
        if (candidate.path != path) continue;
        path_known = true;
        if (candidate.method == request.method()) {
            route = &candidate;
            break;
        }
    }
    if (route == nullptr) {
        if (!path_known) {
            dispatch.answer = make_detail_response(404, "Not Found");
        } else {
            dispatch.answer = make_detail_response(405, "Method Not Allowed");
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

    BoundHandler handler = route->handler;
    if (route->bind_body) {
        Response refusal;
        auto bound = bind_json_body(*route, request, refusal);
        if (!bound) {
            dispatch.answer = std::move(refusal);
            return dispatch;
        }
        handler = std::move(*bound);
    }
    dispatch.job = [handler = std::move(handler), version = request.version(),
                    keep_alive = request.keep_alive()] {
        return run_handler(handler, version, keep_alive);
    };
    return dispatch;
}

void finish_response(const ServiceDefinition& service, const Request& request, Response& response,
                     size_t layers_passed) {
    const auto& layers = service.layers;
    const size_t innermost = layers.size() - layers_passed;
    for (size_t i = innermost; i < layers.size(); ++i) {
        if (layers[i].on_response) layers[i].on_response(request, response);
    }
}

}  // namespace nurvo::http_api
