#pragma once
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nurvo::http_api {

using Json = nlohmann::ordered_json;

/// What a handler gives back: status 200 with its result object, or the error answer,
/// status 500 with the single member `detail`.
struct Answer {
    unsigned status = 200;
    Json body;
};

inline Answer success_answer(Json body) { return Answer{200, std::move(body)}; }
inline Answer error_answer(const std::string& detail) {
    Json body;
    body["detail"] = detail;
    return Answer{500, std::move(body)};
}

/// Functions a handler asks the service to run, in order, on a worker thread once the whole
/// answer has been sent.
using AfterAnswerTasks = std::vector<std::function<void()>>;

}  // namespace nurvo::http_api
