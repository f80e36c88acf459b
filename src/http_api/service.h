#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http_api/layer.h"
#include "http_api/route.h"

namespace nurvo::http_api {

/// Everything the service is made of, registered before it starts listening.
struct ServiceDefinition {
    std::string title;
    std::vector<Layer> layers;  // in registration order: the last one is outermost
    std::vector<Route> routes;  // in registration order
};

/// What a handler run gives back to the session.
struct HandlerOutcome {
    Response response;
    AfterAnswerTasks tasks;
    bool last_resort = false;  // the handler failed outside its error answer: no layer touches it
    std::string failure;       // with `last_resort`: what escaped, for the console
};

/// The inbound half of one request: layers from the outside in, then routing. Either an
/// answer is ready at once, or `job` must run on a worker thread: it reads and validates the
/// body (a 422 comes back as its outcome) and then runs the handler. No JSON is parsed here.
struct Dispatch {
    std::optional<Response> answer;
    std::function<HandlerOutcome()> job;
    size_t layers_passed = 0;  // counted from the outermost; their `on_response` apply
    size_t route_index = 0;    // with `job`: the route in the service's table
};

/// Moves the body of a route that takes one into the job; the headers stay in `request`.
Dispatch dispatch_request(const ServiceDefinition& service, Request& request);

/// For a request whose headers were read whole but which cannot be served (a body over the
/// limit, broken framing): the layers' inbound halves run as for any request, and `refusal`
/// stands where routing would have been, unless a layer answers first.
Dispatch dispatch_refusal(const ServiceDefinition& service, const Request& request,
                          Response refusal);

/// The outbound half: `on_response` of the layers the request passed, from the inside out.
void finish_response(const ServiceDefinition& service, const Request& request, Response& response,
                     size_t layers_passed);

/// The answer made outside the layers when something fails that no error answer covers.
Response last_resort_response();

/// True when the declared media type lets the body be read as JSON: none at all,
/// application/json, or any application/...+json.
bool is_json_media_type(std::string_view content_type);

/// The deepest nesting of arrays and objects in JSON text (strings skipped), counted without
/// parsing, so that hostile nesting is refused before the parser sees it.
size_t json_nesting_depth(std::string_view text);

}  // namespace nurvo::http_api
