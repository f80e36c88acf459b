#pragma once
#include <string>
#include <string_view>

namespace nurvo {

/// `text` with `secret` replaced by `mark` until none is left: also where cutting one
/// occurrence joins the pieces around it into another (a reply that wraps the key around
/// itself). A mark that is not shorter than the secret would never let the text shrink, so it
/// is then left out.
std::string cut_secret(std::string text, std::string_view secret, std::string_view mark);

}  // namespace nurvo
