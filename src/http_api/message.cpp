#include "http_api/message.h"

#include <boost/beast/http/field.hpp>

namespace nurvo::http_api {

Response make_json_response(unsigned status, const Json& body) {
    Response response{static_cast<boost::beast::http::status>(status), 11};
    response.set(boost::beast::http::field::content_type, "application/json");
    // Texts from peers (a model's reply, say) could hold broken UTF-8; replace rather than fail.
    response.body() = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    response.prepare_payload();
    return response;
}

Response make_detail_response(unsigned status, std::string_view detail) {
    Json body;
    body["detail"] = detail;
    return make_json_response(status, body);
}

}  // namespace nurvo::http_api
