/*
 * Builds the generateContent request and reads its answer. The body is written by hand into one
 * string sized by body_size_bound: the JSON library escapes each text, each picture is
 * base64-encoded in place, and the generation settings come last. A reply is parsed without
 * exceptions. A non-2xx status becomes a failure text built from the service's error object. A
 * success yields the joined non-thought text parts of the first candidate, or a text saying why
 * there are none.
 */
#include "diagnosis/gemini_request.h"

#include "diagnosis/base64.h"
#include "http_api/answer.h"

namespace nurvo {
namespace {

using http_api::Json;

// Longest JSON text of a string of `size` bytes: every byte written as \u00XX, plus quotes.
std::size_t json_text_bound(std::size_t size) { return 6 * size + 2; }

// Adds 128 bytes for the frame, 48 per turn and per picture for keys and punctuation, and the
// escaped worst case of each text: a 4-byte role with a 10-byte text adds 48 + 26 + 62 = 136. The
// result only feeds reserve, so a short estimate would just let the string grow.
std::size_t body_size_bound(const std::vector<Turn>& turns) {
    std::size_t size = 128;
    for (const Turn& turn : turns) {
        size += 48 + json_text_bound(turn.role.size()) + json_text_bound(turn.text.size());
        if (turn.picture) {
            size += 48 + json_text_bound(turn.picture->mime_type.size()) +
                    base64_encoded_size(turn.picture->bytes.size());
        }
    }
    return size;
}

// dump adds the quotes and escapes, and throws on text that is not valid UTF-8; diagnose_pc turns
// that throw into an error answer.
void append_json_text(std::string& out, std::string_view text) { out += Json(text).dump(); }

void append_text_part(std::string& out, std::string_view text) {
    out += "{\"text\":";
    append_json_text(out, text);
    out += '}';
}

void append_picture_part(std::string& out, const InlinePicture& picture) {
    out += "{\"inlineData\":{\"mimeType\":";
    append_json_text(out, picture.mime_type);
    // The base64 alphabet needs no escaping, so the picture is encoded into the body directly
    // instead of through a JSON value and a second copy.
    out += ",\"data\":\"";
    append_base64(out, picture.bytes);
    out += "\"}}";
}

// Anything but an object holding a string member gives an empty text, so callers treat absent and
// empty alike.
std::string member_text(const Json& object, std::string_view name) {
    if (!object.is_object()) return {};
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

GeminiReply error_reply(int status, const Json& reply) {
    // contains is checked first because operator[] on a const object needs the key to exist; a
    // body that did not parse is not an object and gives null.
    const Json error = reply.is_object() && reply.contains("error") ? reply["error"] : Json();
    const std::string message = member_text(error, "message");
    const std::string status_name = member_text(error, "status");
    // Example: status 403 with error {"status":"PERMISSION_DENIED","message":"x"} gives "Gemini
    // API error (HTTP 403 PERMISSION_DENIED): x", and an unparsed body gives "Gemini API error
    // (HTTP 403) without an error message".
    std::string text = "Gemini API error (HTTP " + std::to_string(status);
    if (!status_name.empty()) text += " " + status_name;
    text += ")";
    text += message.empty() ? std::string(" without an error message") : ": " + message;
    return {std::nullopt, std::move(text)};
}

GeminiReply no_text_reply(const Json& reply, const Json* candidate) {
    std::string text = "Gemini's reply holds no generated text";
    // reply is known to be an object here; a blocked prompt is named ahead of the candidate's
    // finish reason, and with neither the text stays bare.
    const Json feedback = reply.contains("promptFeedback") ? reply["promptFeedback"] : Json();
    if (const std::string blocked = member_text(feedback, "blockReason"); !blocked.empty()) {
        text += " (prompt blocked: " + blocked + ")";
    } else if (candidate) {
        if (const std::string reason = member_text(*candidate, "finishReason"); !reason.empty()) {
            text += " (finish reason: " + reason + ")";
        }
    }
    return {std::nullopt, std::move(text)};
}

}  // namespace

// Trailing slashes are dropped so that a base with or without "/" gives the same address with one
// slash before v1beta.
std::string generate_content_url(std::string_view base_url) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    std::string url(base_url);
    url += "/v1beta/models/";
    url += GEMINI_MODEL;
    url += ":generateContent";
    return url;
}

std::string build_generate_content_body(const std::vector<Turn>& turns) {
    std::string body;
    body.reserve(body_size_bound(turns));
    body += "{\"contents\":[";
    // Turns are joined by commas; each has its text part first and its picture part after it when
    // there is one.
    for (std::size_t t = 0; t < turns.size(); ++t) {
        if (t > 0) body += ',';
        body += "{\"role\":";
        append_json_text(body, turns[t].role);
        body += ",\"parts\":[";
        append_text_part(body, turns[t].text);
        if (turns[t].picture) {
            body += ',';
            append_picture_part(body, *turns[t].picture);
        }
        body += "]}";
    }
    body += "],\"generationConfig\":";
    // ordered_json keeps maxOutputTokens before temperature in the written text.
    body += Json{{"maxOutputTokens", GEMINI_MAX_OUTPUT_TOKENS}, {"temperature", GEMINI_TEMPERATURE}}
                .dump();
    body += '}';
    return body;
}

GeminiReply read_generate_content_reply(int status, std::string_view body) {
    // The body is parsed before the status check so that an error reply can still lend its
    // message; text that is not JSON becomes a discarded value.
    const Json reply = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (status < 200 || status > 299) return error_reply(status, reply);
    if (!reply.is_object()) return {std::nullopt, "Gemini's reply is not a JSON object"};

    // Only the first candidate is read, and candidates, content and parts are each checked for
    // their kind; any missing or mistyped step leaves parts null and leads to the no-text failure.
    const Json* candidate = nullptr;
    if (const auto candidates = reply.find("candidates");
        candidates != reply.end() && candidates->is_array() && !candidates->empty()) {
        candidate = &candidates->front();
    }
    const Json* parts = nullptr;
    if (candidate && candidate->is_object()) {
        if (const auto content = candidate->find("content");
            content != candidate->end() && content->is_object()) {
            if (const auto found = content->find("parts");
                found != content->end() && found->is_array()) {
                parts = &*found;
            }
        }
    }
    std::optional<std::string> text;
    if (parts) {
        for (const Json& part : *parts) {
            if (!part.is_object()) continue;
            const auto thought = part.find("thought");
            // Only a boolean thought that is true drops a part; a thought of any other kind leaves
            // the part in.
            if (thought != part.end() && thought->is_boolean() && thought->get<bool>()) continue;
            const auto piece = part.find("text");
            if (piece == part.end() || !piece->is_string()) continue;
            // The optional is engaged at the first text part, so a lone "" part yields an empty
            // reply text, not a failure.
            if (!text) text.emplace();
            *text += piece->get_ref<const std::string&>();
        }
    }
    if (!text) return no_text_reply(reply, candidate);
    return {std::move(text), {}};
}

}  // namespace nurvo
