/*
 * Turns a parsed body into a DiagnoseRequest in two steps: find_members checks the members against
 * their expected kinds and collects the problems, then one of the from_json overloads copies or
 * moves the checked members out. Members holds pointers into the body, so it is only used while
 * that body is alive.
 */
#include "diagnosis/diagnose_request.h"

#include <utility>

namespace nurvo {
namespace {

using http_api::Json;
using http_api::JsonKind;

struct Members {
    const Json* message = nullptr;
    const Json* history = nullptr;
    const Json* image_data = nullptr;
};

std::optional<Members> find_members(const Json& body, http_api::ValidationProblems& problems) {
    if (!body.is_object()) {
        problems.push_back(http_api::not_an_object_problem());
        return std::nullopt;
    }
    // Counting from here reports all member problems of this body at once, e.g. a missing message
    // and a numeric history give two, while problems already in the list do not fail it.
    const std::size_t problems_before = problems.size();
    Members members;
    // An absent optional member comes back as null without a problem, so after the count check a
    // null pointer means "not given".
    members.message = check_member(body, "message", JsonKind::text, true, problems);
    members.history = check_member(body, "history", JsonKind::array, false, problems);
    members.image_data = check_member(body, "image_data", JsonKind::text, false, problems);
    if (problems.size() != problems_before) return std::nullopt;
    return members;
}

}  // namespace

std::optional<DiagnoseRequest> DiagnoseRequest::from_json(const Json& body,
                                                          http_api::ValidationProblems& problems) {
    const auto members = find_members(body, problems);
    if (!members) return std::nullopt;
    DiagnoseRequest request;
    request.message = members->message->get<std::string>();
    if (members->history) request.history = *members->history;
    if (members->image_data) request.image_data = members->image_data->get<std::string>();
    return request;
}

std::optional<DiagnoseRequest> DiagnoseRequest::from_json(Json&& body,
                                                          http_api::ValidationProblems& problems) {
    const auto members = find_members(body, problems);
    if (!members) return std::nullopt;
    // The members live inside `body`, which the caller gave up, so they may be moved from.
    auto take = [](const Json* member) -> Json& { return const_cast<Json&>(*member); };
    DiagnoseRequest request;
    // get_ref yields the string stored inside the body, so the move takes its buffer instead of
    // copying the text.
    request.message = std::move(take(members->message).get_ref<std::string&>());
    if (members->history) request.history = std::move(take(members->history));
    if (members->image_data) {
        request.image_data = std::move(take(members->image_data).get_ref<std::string&>());
    }
    return request;
}

}  // namespace nurvo
