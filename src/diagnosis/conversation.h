#pragma once
#include <vector>

#include "diagnosis/diagnose_request.h"
#include "diagnosis/gemini_request.h"

namespace nurvo {

/// The turns sent to the model, in order: the system prompt as a "user" turn, one turn per
/// `history` item, and the new "user" turn with `message` (the caller adds the picture to that
/// last turn once the history has been read). The turns view the texts of `request`, which
/// must outlive them. A history item becomes a "user" turn only when
/// its `role` is exactly the text "user", a "model" turn otherwise. Throws std::runtime_error
/// when an item is not an object or its `content` is not a text.
std::vector<Turn> build_turns(const DiagnoseRequest& request);

}  // namespace nurvo
