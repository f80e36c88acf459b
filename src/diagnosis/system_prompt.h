#pragma once
#include <string_view>

namespace nurvo {

/// The fixed Korean instruction text put in front of every diagnosis conversation (UTF-8).
extern const std::string_view SYSTEM_PROMPT;

}  // namespace nurvo
