// Whole requests through the service's inbound path, without sockets: bytes are parsed the
// way a connection parses them (same header and body limits), then pass the agent's three
// layers, routing and body validation over the real route table. Handlers do nothing; they
// only record that they ran, so that a handler reached past a refusal shows up as a crash.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>

#include "diagnosis/diagnose_request.h"
#include "http_api/activity_layer.h"
#include "http_api/cross_origin.h"
#include "http_api/server.h"
#include "http_api/service.h"
#include "support/support_request.h"
#include "fuzz_require.h"

using nurvo::fuzz::require;

namespace {
using namespace nurvo;
using namespace nurvo::http_api;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr const char* LISTED_ORIGIN = "https://care.nurvo.example";
constexpr unsigned short PORT = 8000;

ActivityTime last_activity{0.0};
bool handler_ran = false;

ServiceDefinition make_service() {
    ServiceDefinition service;
    service.layers.push_back(make_cross_origin_layer({LISTED_ORIGIN}, PORT));
    service.layers.push_back(make_private_network_layer());
    service.layers.push_back(make_activity_layer(last_activity));
    const auto ran = [] {
        handler_ran = true;
        return success_answer({{"status", "success"}});
    };
    service.routes.push_back(route_without_body(http::verb::get, "/api/pc-check", ran));
    service.routes.push_back(
        route_with_tasks(http::verb::post, "/api/optimize", [ran](AfterAnswerTasks& tasks) {
            tasks.push_back([] {});
            return ran();
        }));
    service.routes.push_back(route_with_body<DiagnoseRequest>(
        http::verb::post, "/api/diagnose", [ran](const DiagnoseRequest&) { return ran(); }));
    service.routes.push_back(route_with_body<SupportRequest>(
        http::verb::post, "/api/request-support", [ran](const SupportRequest&) { return ran(); }));
    service.routes.push_back(route_without_body(http::verb::post, "/api/launch-ultraviewer", ran));
    return service;
}

// A handler may run only for a request under the agent's own Host that carries no Origin or
// a listed one.
bool may_reach_a_handler(const Request& request) {
    const auto hosts = request.equal_range(http::field::host);
    if (std::distance(hosts.first, hosts.second) != 1) return false;
    if (!is_allowed_host(hosts.first->value(), PORT)) return false;
    const auto origins = request.equal_range(http::field::origin);
    const auto count = std::distance(origins.first, origins.second);
    return count == 0 || (count == 1 && origins.first->value() == LISTED_ORIGIN);
}

void check_answer(Response& response) {
    require(response.result_int() >= 200 && response.result_int() < 600);
    require(response["Access-Control-Allow-Private-Network"] == "true");
    require(response.count(http::field::access_control_allow_credentials) == 0);
    const auto granted = response[http::field::access_control_allow_origin];
    require(granted.empty() || granted == LISTED_ORIGIN);

    response.prepare_payload();
    std::ostringstream written;
    written << response;
}

void serve(const ServiceDefinition& service, Request request) {
    handler_ran = false;
    Dispatch dispatch = dispatch_request(service, request);
    Response response;
    if (dispatch.answer) {
        require(!dispatch.job);
        response = std::move(*dispatch.answer);
        finish_response(service, request, response, dispatch.layers_passed);
    } else {
        require(static_cast<bool>(dispatch.job));
        HandlerOutcome outcome = dispatch.job();
        // The body is read and checked in the job: a 422 comes from there, before the handler.
        require(handler_ran != (outcome.response.result_int() == 422));
        require(!outcome.last_resort);
        response = std::move(outcome.response);
        finish_response(service, request, response, dispatch.layers_passed);
    }
    require(!handler_ran || may_reach_a_handler(request));
    check_answer(response);
}

// A request whose headers were read whole but whose body cannot be: its refusal passes the
// layers like any answer, and no handler runs.
void refuse(const ServiceDefinition& service, Request request) {
    handler_ran = false;
    Dispatch dispatch = dispatch_refusal(service, request, make_detail_response(413, "too large"));
    require(dispatch.answer.has_value() && !dispatch.job);
    Response response = std::move(*dispatch.answer);
    finish_response(service, request, response, dispatch.layers_passed);
    require(!handler_ran);
    check_answer(response);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ServiceDefinition service = make_service();
    static const ServiceLimits limits;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    // Pipelined requests on one connection: each is parsed from what the previous one left.
    for (int requests = 0; requests < 4 && !rest.empty(); ++requests) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
        parser.body_limit(limits.body_bytes);
        parser.eager(true);
        beast::error_code ec;
        while (!parser.is_done()) {
            if (rest.empty()) {
                // The connection ends here: what was read must stand on its own.
                parser.put_eof(ec);
                if (ec || !parser.is_done()) return 0;
                break;
            }
            const size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
            rest.remove_prefix(used);
            if (ec == http::error::need_more) {
                ec = {};
                if (used == 0) rest = {};  // all of it is not enough: as if the client stopped
                continue;
            }
            if (ec) {
                // Before the headers are whole the server answers 400/431 without the layers.
                if (parser.is_header_done()) refuse(service, parser.release());
                return 0;
            }
        }
        serve(service, parser.release());
    }
    return 0;
}
