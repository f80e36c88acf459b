#include "diagnosis/diagnose_handler.h"

#include <stdexcept>

#include "diagnosis/conversation.h"
#include "diagnosis/gemini_key.h"
#include "diagnosis/gemini_request.h"
#include "diagnosis/picture.h"
#include "platform/console.h"
#include "runtime/secret_text.h"

namespace nurvo {
namespace {

// Last guard before any text leaves the handler: whatever produced it (the service, the
// HTTP client, a proxy echoing the request), the key is cut out.
std::string without_key(std::string text, std::string_view key) {
    return cut_secret(std::move(text), key, "***");
}

std::optional<InlinePicture> read_picture(const DiagnoseRequest& request) {
    if (!request.image_data || request.image_data->empty()) return std::nullopt;
    PictureParsing parsing = parse_picture(*request.image_data);
    if (!parsing.picture) {
        platform::write_stdout_line("[-] Failed to parse base64 image: " + parsing.error);
    }
    return std::move(parsing.picture);
}

}  // namespace

http_api::Answer diagnose_pc(const DiagnoseRequest& request, const DiagnosisSettings& settings) {
    std::string key;
    try {
        key = look_up_gemini_key(settings.config_path, settings.gemini_api_key_fallback);
        check_gemini_key_sendable(key);

        platform::HttpRequest call;
        call.method = "POST";
        call.url = generate_content_url(settings.gemini_base_url);
        call.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", key}};
        call.timeout = GEMINI_WAIT_TIMEOUT;
        // The history is read before the picture is decoded: an unreadable item ends the
        // request without a word about the picture. The turns, and with them the decoded
        // picture, are gone once the body is built; only the body's base64 copy travels on.
        call.body = [&request] {
            std::vector<Turn> turns = build_turns(request);
            const std::optional<InlinePicture> picture = read_picture(request);
            if (picture) turns.back().picture = &*picture;
            return build_generate_content_body(turns);
        }();

        if (!settings.transport) throw std::logic_error("no HTTP transport for the Gemini call");
        const platform::HttpResponse answer = settings.transport(call);
        GeminiReply reply = read_generate_content_reply(answer.status, answer.body);
        if (!reply.text) return http_api::error_answer(without_key(std::move(reply.error), key));
        http_api::Json result;
        result["response"] = std::move(*reply.text);
        return http_api::success_answer(std::move(result));
    } catch (const std::exception& failure) {
        return http_api::error_answer(without_key(failure.what(), key));
    }
}

}  // namespace nurvo
