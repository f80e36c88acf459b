#include "diagnosis/base64.h"

#include <array>
#include <cstdint>

namespace nurvo {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t NOT_DATA = 0xFF;

constexpr std::array<std::uint8_t, 128> make_decoding_table() {
    std::array<std::uint8_t, 128> table{};
    for (auto& entry : table) entry = NOT_DATA;
    for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
        table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}
constexpr auto DECODING_TABLE = make_decoding_table();

std::string hex_byte(unsigned char byte) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    return {'0', 'x', digits[byte >> 4], digits[byte & 0x0F]};
}

}  // namespace

Base64Decoding decode_base64_lenient(std::string_view text) {
    // Non-ASCII fails the whole text, also after the final padding: such text is not base64
    // of any flavour, and a partial picture would only confuse the model.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            return {std::nullopt, "base64 text holds a non-ASCII byte (" + hex_byte(byte) +
                                      " at offset " + std::to_string(i) + ")"};
        }
    }

    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    unsigned group_position = 0;  // data characters seen in the current group of four
    unsigned pads = 0;            // "=" seen since the last data character
    std::uint32_t bits = 0;
    bool ended_by_padding = false;
    for (const char c : text) {
        if (c == '=') {
            if (group_position >= 2 && group_position + ++pads >= 4) {
                ended_by_padding = true;
                break;
            }
            continue;
        }
        const std::uint8_t value = DECODING_TABLE[static_cast<unsigned char>(c)];
        if (value == NOT_DATA) continue;
        pads = 0;
        bits = (bits << 6) | value;
        if (++group_position == 4) {
            bytes.push_back(static_cast<char>((bits >> 16) & 0xFF));
            bytes.push_back(static_cast<char>((bits >> 8) & 0xFF));
            bytes.push_back(static_cast<char>(bits & 0xFF));
            group_position = 0;
            bits = 0;
        }
    }
    if (ended_by_padding) {
        // The padding completed the group: keep its whole bytes, drop the leftover bits.
        if (group_position == 2) {
            bytes.push_back(static_cast<char>((bits >> 4) & 0xFF));
        } else {
            bytes.push_back(static_cast<char>((bits >> 10) & 0xFF));
            bytes.push_back(static_cast<char>((bits >> 2) & 0xFF));
        }
    } else if (group_position != 0) {
        return {std::nullopt, "base64 data ends in an incomplete group of " +
                                  std::to_string(group_position) + " character" +
                                  (group_position == 1 ? "" : "s")};
    }
    return {std::move(bytes), {}};
}

std::size_t base64_encoded_size(std::size_t byte_count) { return (byte_count + 2) / 3 * 4; }

void append_base64(std::string& out, std::string_view bytes) {
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t bits = (static_cast<unsigned char>(bytes[i]) << 16) |
                                   (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                   static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(ALPHABET[(bits >> 18) & 0x3F]);
        out.push_back(ALPHABET[(bits >> 12) & 0x3F]);
        out.push_back(ALPHABET[(bits >> 6) & 0x3F]);
        out.push_back(ALPHABET[bits & 0x3F]);
    }
    const std::size_t left = bytes.size() - i;
    if (left == 0) return;
    std::uint32_t bits = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) bits |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(ALPHABET[(bits >> 18) & 0x3F]);
    out.push_back(ALPHABET[(bits >> 12) & 0x3F]);
    out.push_back(left == 2 ? ALPHABET[(bits >> 6) & 0x3F] : '=');
    out.push_back('=');
}

}  // namespace nurvo
