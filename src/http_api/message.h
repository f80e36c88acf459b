#pragma once
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http_api/answer.h"

namespace nurvo::http_api {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

/// A JSON answer: media type application/json, UTF-8.
Response make_json_response(unsigned status, const Json& body);

/// {"detail": text} with the given status.
Response make_detail_response(unsigned status, std::string_view detail);

}  // namespace nurvo::http_api
