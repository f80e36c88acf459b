#pragma once
#include <functional>
#include <optional>
#include <string>

#include "http_api/message.h"

namespace nurvo::http_api {

/// A request layer, split into its two halves so that the event loop never waits for a
/// handler: `on_request` acts on the way in and may answer the request itself; `on_response`
/// may change the answer's headers on the way out. A layer registered later wraps the layers
/// registered before it. Both halves are short and never block.
struct Layer {
    std::string name;
    std::function<std::optional<Response>(const Request&)> on_request;
    std::function<void(const Request&, Response&)> on_response;
};

}  // namespace nurvo::http_api
