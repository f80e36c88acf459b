/*
 * Builds a layer whose request hook records wall-clock time into the shared activity time and
 * returns no response, so the request continues.
 */
#include "http_api/activity_layer.h"

namespace nurvo::http_api {

Layer make_activity_layer(ActivityTime& last_activity_time) {
    Layer layer;
    layer.name = "activity";
    // The lambda keeps a reference, so last_activity_time must outlive the layer.
    layer.on_request = [&last_activity_time](const Request&) -> std::optional<Response> {
        track_activity(last_activity_time, wall_clock_seconds());
        return std::nullopt;
    };
    return layer;
}

}  // namespace nurvo::http_api
