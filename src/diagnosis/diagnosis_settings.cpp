/*
 * Builds the running agent's settings: the key file path is made from its UTF-8 name, and
 * platform::http_send is the transport diagnose_pc calls.
 */
#include "diagnosis/diagnose_handler.h"
#include "diagnosis/gemini_key.h"
#include "platform/utf8_path.h"

namespace nurvo {

DiagnosisSettings make_diagnosis_settings(std::string gemini_base_url,
                                          std::string gemini_api_key_fallback) {
    return DiagnosisSettings{std::move(gemini_base_url), std::move(gemini_api_key_fallback),
                             platform::path_from_utf8(GEMINI_KEY_FILE), platform::http_send};
}

}  // namespace nurvo
