#pragma once
#include <optional>
#include <string>

#include "http_api/answer.h"
#include "http_api/body_validation.h"

namespace nurvo {

/// Body of POST /api/diagnose. The page keeps the conversation; every request carries all of
/// it, so the agent holds no state between requests.
struct DiagnoseRequest {
    std::string message;  // the user's new message, may be empty
    http_api::Json history =
        http_api::Json::array();            // earlier turns, oldest first; items unchecked
    std::optional<std::string> image_data;  // bare base64 or a data URL

    /// Validates `body`: an object with a text `message`, optionally an array `history` and a
    /// text `image_data`; null is refused for every member. Other members are ignored. On
    /// failure adds the problems and returns no value. The rvalue form moves the members out
    /// of `body`, which matters for a picture of several megabytes.
    static std::optional<DiagnoseRequest> from_json(const http_api::Json& body,
                                                    http_api::ValidationProblems& problems);
    static std::optional<DiagnoseRequest> from_json(http_api::Json&& body,
                                                    http_api::ValidationProblems& problems);
};

}  // namespace nurvo
