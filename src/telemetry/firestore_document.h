#pragma once
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace nurvo::telemetry {

struct RecordField;

/// One value of a flat record: null, boolean, 64-bit integer, real, text, list or nested map.
/// Integers and reals are kept apart because the document encodes them differently, so the
/// constructors never turn one into the other (87 stays an integer, 87.0 a real, true a
/// boolean, "text" a text).
class RecordValue {
public:
    using List = std::vector<RecordValue>;
    using Map = std::vector<RecordField>;
    using Variant =
        std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, List, Map>;

    // Defined below RecordField: a Map may be destroyed only once RecordField is complete.
    RecordValue();
    RecordValue(std::nullptr_t);
    RecordValue(bool value);
    // Any integer type but bool; unsigned values beyond the 64-bit signed range wrap.
    template <std::integral Integer>
    RecordValue(Integer value) requires(!std::same_as<Integer, bool>);
    RecordValue(double value);
    RecordValue(std::string value);
    RecordValue(std::string_view value);
    RecordValue(const char* value);
    RecordValue(List value);
    RecordValue(Map value);

    const Variant& get() const { return value_; }

private:
    Variant value_;
};

struct RecordField {
    std::string name;
    RecordValue value;
};

inline RecordValue::RecordValue() : value_(nullptr) {}
inline RecordValue::RecordValue(std::nullptr_t) : value_(nullptr) {}
inline RecordValue::RecordValue(bool value) : value_(value) {}
template <std::integral Integer>
RecordValue::RecordValue(Integer value) requires(!std::same_as<Integer, bool>)
    : value_(static_cast<std::int64_t>(value)) {}
inline RecordValue::RecordValue(double value) : value_(value) {}
inline RecordValue::RecordValue(std::string value) : value_(std::move(value)) {}
inline RecordValue::RecordValue(std::string_view value) : value_(std::string(value)) {}
inline RecordValue::RecordValue(const char* value) : value_(std::string(value)) {}
inline RecordValue::RecordValue(List value) : value_(std::move(value)) {}
inline RecordValue::RecordValue(Map value) : value_(std::move(value)) {}

/// A flat record: fields in the order in which they are sent. Names are expected to be unique.
using Record = std::vector<RecordField>;

/// The Firestore REST document body of `record`: {"fields": {name: typed value, ...}} with the
/// fields in record order. Booleans become booleanValue, integers integerValue holding their
/// decimal text as a JSON string, reals doubleValue as a JSON number, texts stringValue, null
/// nullValue, and lists arrayValue whose values are stringValue objects of the elements'
/// texts. A nested map has no Firestore form here and its field is left out.
nlohmann::ordered_json dict_to_firestore_document(const Record& record);

}  // namespace nurvo::telemetry
