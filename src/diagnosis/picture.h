#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nurvo {

/// A picture handed to the model as inline data: its media type as the page gave it and the
/// raw bytes.
struct InlinePicture {
    std::string mime_type;
    std::string bytes;
};

/// Outcome of reading `image_data`: the picture, or why it could not be read.
struct PictureParsing {
    std::optional<InlinePicture> picture;
    std::string error;  // set when `picture` is empty
};

/// Media type named by a data-URL header such as "data:image/jpeg;base64": the text after
/// the first ":" up to the next ":" or the end, within the part before the first ";". No
/// value when that part holds no ":". The type is not checked against any list.
std::optional<std::string> mime_type_from_header(std::string_view header);

/// Reads `image_data`, either bare base64 (taken as image/png) or "header,base64" where the
/// header is everything before the first comma.
PictureParsing parse_picture(std::string_view image_data);

}  // namespace nurvo
