#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnosis/picture.h"

#include "runtime/constants.h"

namespace nurvo {

inline constexpr std::string_view GEMINI_MODEL = "gemini-2.5-flash";
inline constexpr int GEMINI_MAX_OUTPUT_TOKENS = 8192;
inline constexpr double GEMINI_TEMPERATURE = 0.7;

/// One turn of the conversation sent to the model: `role` is "user" or "model"; its parts are
/// the text and then, when there is one, a picture sent as inline data. A turn only views what
/// it sends, so that a long history is not copied once more on its way into the body.
struct Turn {
    std::string_view role;
    std::string_view text;
    const InlinePicture* picture = nullptr;
};

/// The generateContent address of the model under `base_url` (trailing slashes ignored). The
/// key never goes into the address, where proxies and logs would keep it.
std::string generate_content_url(std::string_view base_url);

/// The JSON body of a generateContent call: the turns as `contents` (pictures as
/// `inlineData` in standard base64) and `generationConfig`; nothing else. The text is
/// reserved in one piece up front so that a large picture is encoded straight into it.
std::string build_generate_content_body(const std::vector<Turn>& turns);

/// What a generateContent answer yields: the generated text, or a failure text that says why
/// there is none.
struct GeminiReply {
    std::optional<std::string> text;
    std::string error;  // set when `text` is empty
};

/// Reads an answer with its HTTP status. On success the text is the concatenation of the
/// text parts of the first candidate, leaving out parts the model marks as its own thoughts.
/// An error status gives the service's own message with the status.
GeminiReply read_generate_content_reply(int status, std::string_view body);

}  // namespace nurvo
