#include "telemetry/firestore_document.h"

#include <optional>

#include "runtime/number_text.h"

namespace nurvo::telemetry {
namespace {

using Json = nlohmann::ordered_json;

template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;  // clang 14 does not deduce aggregates

// The text of one list element. No record of the agent carries a list of anything but texts;
// for the other kinds booleans and null read as in JSON, and lists and maps, which have no
// single-line text, are left out of the array.
std::optional<std::string> element_text(const RecordValue& element) {
    return std::visit(
        Overloaded{
            [](std::nullptr_t) -> std::optional<std::string> { return "null"; },
            [](bool value) -> std::optional<std::string> { return value ? "true" : "false"; },
            [](std::int64_t value) -> std::optional<std::string> { return number_text(value); },
            [](double value) -> std::optional<std::string> { return number_text(value); },
            [](const std::string& value) -> std::optional<std::string> { return value; },
            [](const RecordValue::List&) -> std::optional<std::string> { return std::nullopt; },
            [](const RecordValue::Map&) -> std::optional<std::string> { return std::nullopt; },
        },
        element.get());
}

Json array_value(const RecordValue::List& list) {
    Json values = Json::array();
    for (const RecordValue& element : list) {
        if (auto text = element_text(element)) values.push_back(Json{{"stringValue", *text}});
    }
    return Json{{"values", std::move(values)}};
}

// The typed value object of one field, or nothing for a field that cannot be encoded.
std::optional<Json> typed_value(const RecordValue& value) {
    return std::visit(
        Overloaded{
            [](std::nullptr_t) -> std::optional<Json> {
                return Json{{"nullValue", nullptr}};
            },
            [](bool b) -> std::optional<Json> {
                return Json{{"booleanValue", b}};
            },
            [](std::int64_t i) -> std::optional<Json> {
                return Json{{"integerValue", number_text(i)}};
            },
            [](double d) -> std::optional<Json> {
                return Json{{"doubleValue", d}};
            },
            [](const std::string& s) -> std::optional<Json> {
                return Json{{"stringValue", s}};
            },
            [](const RecordValue::List& list) -> std::optional<Json> {
                return Json{{"arrayValue", array_value(list)}};
            },
            [](const RecordValue::Map&) -> std::optional<Json> { return std::nullopt; },
        },
        value.get());
}

}  // namespace

nlohmann::ordered_json dict_to_firestore_document(const Record& record) {
    Json fields = Json::object();
    for (const RecordField& field : record) {
        if (auto encoded = typed_value(field.value)) fields[field.name] = std::move(*encoded);
    }
    Json document = Json::object();
    document["fields"] = std::move(fields);
    return document;
}

}  // namespace nurvo::telemetry
