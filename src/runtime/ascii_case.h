#pragma once
#include <string>
#include <string_view>

namespace nurvo {

/// `text` with A–Z turned to a–z and every other byte as it was: for names that protocols
/// compare without regard to case (schemes, hosts, media types).
std::string to_lower_ascii(std::string_view text);

}  // namespace nurvo
