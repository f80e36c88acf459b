/*
 * Talks HTTP to a local server through a blocking connect followed by asynchronous I/O on a
 * private io_context. exchange_raw sends the given bytes unchanged. Meanwhile it parses
 * consecutive responses from the same connection until enough have come or the time limit ends the
 * run. send_request builds one well-formed request and takes the first answer.
 */
#include "support/raw_http_client.h"

#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "runtime/ascii_case.h"

namespace nurvo::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::vector<RawResponse> exchange_raw(unsigned short port, const std::string& bytes, size_t answers,
                                      std::chrono::milliseconds limit) {
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    // Connecting is synchronous and throws if nothing listens on the port.
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});

    std::vector<RawResponse> received;
    beast::flat_buffer buffer;
    // A fresh parser is made for each response because a parser handles one message. The
    // flat_buffer is kept, so bytes of the next response that were already read are not lost.
    std::optional<http::response_parser<http::string_body>> parser;
    bool failed = false;

    // std::function lets the lambda call itself for the next response. Its captures are by
    // reference and stay valid because run_for returns before these locals go.
    std::function<void()> read_next = [&] {
        parser.emplace();
        parser->body_limit(256 * 1024 * 1024);
        http::async_read(socket, buffer, *parser, [&](beast::error_code ec, size_t) {
            if (ec) {
                failed = true;
                return;
            }
            const auto& message = parser->get();
            RawResponse response;
            response.status = static_cast<int>(message.result_int());
            for (const auto& field : message) {
                // Names are lower-cased, so a repeated header overwrites the earlier value while
                // header_counts counts every occurrence.
                const std::string name = to_lower_ascii(field.name_string());
                response.headers[name] = std::string(field.value());
                ++response.header_counts[name];
            }
            response.body = message.body();
            received.push_back(std::move(response));
            if (received.size() < answers) read_next();
        });
    };
    asio::async_write(socket, asio::buffer(bytes), [&](beast::error_code ec, size_t) {
        if (ec) failed = true;
    });
    read_next();
    // Returns once no work remains (the last wanted answer, or a read error) or when limit passes.
    // Only complete responses are in the result.
    context.run_for(limit);
    (void)failed;
    return received;
}

RawResponse send_request(unsigned short port, const std::string& method, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::string& body, std::chrono::milliseconds limit) {
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    bool has_host = false;
    for (const auto& [name, value] : headers) {
        if (to_lower_ascii(name) == "host") has_host = true;
        text += name + ": " + value + "\r\n";
    }
    if (!has_host) text += "Host: 127.0.0.1:8000\r\n";
    // POST always carries Content-Length, 0 for an empty body; other methods carry it only when
    // there is a body.
    if (!body.empty() || method == "POST") {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    text += "Connection: close\r\n\r\n" + body;
    auto answers = exchange_raw(port, text, 1, limit);
    // An empty result means no whole response arrived before the limit or the close.
    if (answers.empty()) throw std::runtime_error("no answer to " + method + " " + target);
    return answers.front();
}

}  // namespace nurvo::testing
