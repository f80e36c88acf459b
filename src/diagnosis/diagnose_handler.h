#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "diagnosis/diagnose_request.h"
#include "http_api/answer.h"
#include "platform/http_client.h"

namespace nurvo {

/// Sends one HTTP request and returns the whole answer; throws on failure to get one.
using GeminiTransport = std::function<platform::HttpResponse(const platform::HttpRequest&)>;

/// What a diagnosis needs besides the request; fixed at start-up and shared read-only.
struct DiagnosisSettings {
    std::string gemini_base_url;          // e.g. GEMINI_BASE_URL
    std::string gemini_api_key_fallback;  // the installation's key
    std::filesystem::path config_path;    // "config.json" in the working directory
    GeminiTransport transport;            // platform::http_send outside tests
};

/// Settings for the running agent: "config.json" in the working directory and the
/// platform's HTTP client. Kept apart from the handler so that code which injects its own
/// transport does not pull in the client.
DiagnosisSettings make_diagnosis_settings(std::string gemini_base_url,
                                          std::string gemini_api_key_fallback);

/// How long the call may wait for the connection and for each further piece of the answer.
/// Gemini sends nothing until the whole reply is written, and the requested report is long,
/// so this only guards against a peer that has gone silent for good.
inline constexpr std::chrono::seconds GEMINI_WAIT_TIMEOUT{300};

/// Handler of POST /api/diagnose: asks the model for one reply to the conversation and
/// answers {"response": text}, or the error answer with the failure's text (never the key).
/// A picture that cannot be read costs only the picture and one console line.
http_api::Answer diagnose_pc(const DiagnoseRequest& request, const DiagnosisSettings& settings);

}  // namespace nurvo
