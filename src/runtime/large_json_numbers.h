#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nurvo {

/// A number too large for a double (1e400, say) is valid JSON, yet the JSON parser refuses it.
/// Such a number is kept as a binary value of this subtype holding its JSON text: being neither
/// a number nor a text, it fits no check for either kind, and json_text writes it as it came.
inline constexpr std::uint8_t LARGE_NUMBER_SUBTYPE = 0x4E;

/// JSON text in which every number too large for a double is written as a JSON string of its
/// own text, with the places of those strings among all strings of the text (keys included,
/// counted from 0 in text order). No value when the text holds no such number.
struct QuotedLargeNumbers {
    std::string text;
    std::vector<std::size_t> string_places;
};
std::optional<QuotedLargeNumbers> quote_large_json_numbers(std::string_view text);

namespace detail {

// Builds the value as the library's parser does, but turns the strings that stand for large
// numbers back into numbers kept as their text.
template <class JsonType>
class LargeNumberDomBuilder : public nlohmann::detail::json_sax_dom_parser<JsonType> {
    using Base = nlohmann::detail::json_sax_dom_parser<JsonType>;

public:
    LargeNumberDomBuilder(JsonType& result, const std::vector<std::size_t>& places,
                          bool allow_exceptions)
        : Base(result, allow_exceptions), places_(places) {}

    bool key(typename JsonType::string_t& name) {
        ++strings_;
        return Base::key(name);
    }

    bool string(typename JsonType::string_t& value) {
        const std::size_t place = strings_++;
        if (next_ == places_.size() || places_[next_] != place) return Base::string(value);
        ++next_;
        typename JsonType::binary_t number(std::vector<std::uint8_t>(value.begin(), value.end()),
                                           LARGE_NUMBER_SUBTYPE);
        return Base::binary(number);
    }

private:
    const std::vector<std::size_t>& places_;
    std::size_t strings_ = 0;
    std::size_t next_ = 0;
};

}  // namespace detail

/// Parses `text` like JsonType::parse, keeping numbers too large for a double as described
/// above. Without exceptions a failure gives a discarded value.
template <class JsonType>
JsonType parse_json_keeping_large_numbers(std::string_view text, bool allow_exceptions) {
    const auto quoted = quote_large_json_numbers(text);
    if (!quoted) return JsonType::parse(text, nullptr, allow_exceptions);
    JsonType result;
    detail::LargeNumberDomBuilder<JsonType> builder(result, quoted->string_places,
                                                    allow_exceptions);
    const bool parsed = JsonType::sax_parse(quoted->text, &builder);
    if (!parsed || builder.is_errored()) return JsonType(JsonType::value_t::discarded);
    return result;
}

/// True for a number kept as its text by parse_json_keeping_large_numbers.
template <class JsonType>
bool is_large_number(const JsonType& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == LARGE_NUMBER_SUBTYPE;
}

/// The compact JSON text of `value` (broken UTF-8 replaced), large numbers as they came.
template <class JsonType>
std::string json_text(const JsonType& value) {
    if (is_large_number(value)) {
        const auto& bytes = value.get_binary();
        return std::string(bytes.begin(), bytes.end());
    }
    if (value.is_structured()) {
        const bool object = value.is_object();
        std::string text(1, object ? '{' : '[');
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it != value.begin()) text += ',';
            if (object) text += json_text(JsonType(it.key())) + ':';
            text += json_text(it.value());
        }
        return text + (object ? '}' : ']');
    }
    return value.dump(-1, ' ', false, JsonType::error_handler_t::replace);
}

}  // namespace nurvo
