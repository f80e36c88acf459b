#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_api/answer.h"

namespace nurvo::http_api {

/// One entry of a 422 answer's `detail` array, in the shape web pages commonly read:
/// {"type": "missing", "loc": ["body", "message"], "msg": "Field required"}.
struct ValidationProblem {
    std::string type;
    Json loc;  // array: "body" followed by member names or indexes
    std::string msg;
};
using ValidationProblems = std::vector<ValidationProblem>;

Json validation_detail(const ValidationProblems& problems);

/// The JSON kinds a body member can be required to have. Null never matches any kind, so an
/// explicit null is refused like any other wrong type, also for optional members.
enum class JsonKind { text, array, object };

/// Checks member `name` of `body` (already known to be an object). A missing required member
/// and a member of another kind add a problem; returns the member when it is present and fits.
const Json* check_member(const Json& body, std::string_view name, JsonKind kind, bool required,
                         ValidationProblems& problems);

/// The problem for a body that is not a JSON object at all.
ValidationProblem not_an_object_problem();

}  // namespace nurvo::http_api
