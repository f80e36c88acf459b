/*
 * Builds validation problems of type, location and message, with the location ["body", member],
 * and turns a list of them into the detail array. check_member looks up one member. It records a
 * problem when a required member is absent or any present member has the wrong kind, and returns a
 * pointer only to a member that fits.
 */
#include "http_api/body_validation.h"

namespace nurvo::http_api {
namespace {

// A null member fits no kind, so an explicit null is refused instead of being taken as absent.
bool fits(const Json& value, JsonKind kind) {
    switch (kind) {
        case JsonKind::text: return value.is_string();
        case JsonKind::array: return value.is_array();
        case JsonKind::object: return value.is_object();
    }
    return false;
}

ValidationProblem wrong_kind(std::string_view name, JsonKind kind) {
    switch (kind) {
        case JsonKind::text:
            return {"string_type", Json::array({"body", name}), "Input should be a valid string"};
        case JsonKind::array:
            return {"list_type", Json::array({"body", name}), "Input should be a valid list"};
        case JsonKind::object:
            return {"dict_type", Json::array({"body", name}),
                    "Input should be a valid dictionary"};
    }
    return {};
}

}  // namespace

Json validation_detail(const ValidationProblems& problems) {
    Json detail = Json::array();
    for (const auto& problem : problems) {
        detail.push_back({{"type", problem.type}, {"loc", problem.loc}, {"msg", problem.msg}});
    }
    return detail;
}

const Json* check_member(const Json& body, std::string_view name, JsonKind kind, bool required,
                         ValidationProblems& problems) {
    // A present member counts as given whatever it holds, so a mistyped optional member still adds
    // a problem.
    const auto found = body.find(name);
    if (found == body.end()) {
        if (required) {
            problems.push_back({"missing", Json::array({"body", name}), "Field required"});
        }
        return nullptr;
    }
    if (!fits(*found, kind)) {
        problems.push_back(wrong_kind(name, kind));
        return nullptr;
    }
    return &*found;
}

ValidationProblem not_an_object_problem() {
    return {"model_attributes_type", Json::array({"body"}),
            "Input should be a valid dictionary or object to extract fields from"};
}

}  // namespace nurvo::http_api
