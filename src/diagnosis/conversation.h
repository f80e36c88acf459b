#pragma once
#include <optional>
#include <vector>

#include "diagnosis/diagnose_request.h"
#include "diagnosis/gemini_request.h"
#include "diagnosis/picture.h"

namespace nurvo {

/// The turns sent to the model, in order: the system prompt as a "user" turn, one turn per
/// `history` item, and the new "user" turn with `message` and then `picture`, if any. A
/// history item becomes a "user" turn only when its `role` is exactly the text "user", a
/// "model" turn otherwise. Throws std::runtime_error when an item is not an object or its
/// `content` is not a text.
std::vector<Turn> build_turns(const DiagnoseRequest& request, std::optional<InlinePicture> picture);

}  // namespace nurvo
