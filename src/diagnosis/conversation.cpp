#include "diagnosis/conversation.h"

#include <stdexcept>

#include "diagnosis/system_prompt.h"

namespace nurvo {
namespace {

using http_api::Json;

Turn history_turn(const Json& item, std::size_t index) {
    const std::string name = "history[" + std::to_string(index) + "]";
    if (!item.is_object()) throw std::runtime_error(name + " is not an object");
    const auto role = item.find("role");
    const bool from_user =
        role != item.end() && role->is_string() && role->get_ref<const std::string&>() == "user";
    // A missing or non-text `content` is refused rather than sent as its JSON text: the page
    // always sends text, so anything else is a fault worth seeing, not a message to answer.
    const auto content = item.find("content");
    if (content == item.end() || !content->is_string()) {
        throw std::runtime_error(name + ".content is not a text");
    }
    return Turn{from_user ? "user" : "model", content->get_ref<const std::string&>()};
}

}  // namespace

std::vector<Turn> build_turns(const DiagnoseRequest& request) {
    std::vector<Turn> turns;
    turns.reserve(request.history.size() + 2);
    turns.push_back(Turn{"user", SYSTEM_PROMPT});
    std::size_t index = 0;
    for (const Json& item : request.history) turns.push_back(history_turn(item, index++));
    turns.push_back(Turn{"user", request.message});
    return turns;
}

}  // namespace nurvo
