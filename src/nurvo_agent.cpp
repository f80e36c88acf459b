// The program's entry: the start-up sequence, then the HTTP service on the main thread.
#include <exception>
#include <thread>

#include <boost/system/system_error.hpp>

#include "diagnosis/diagnose_handler.h"
#include "http_api/activity_layer.h"
#include "http_api/cross_origin.h"
#include "http_api/server.h"
#include "maintenance/optimize.h"
#include "maintenance/pc_check.h"
#include "platform/console.h"
#include "platform/library_search.h"
#include "platform/process_control.h"
#include "platform/utf8_path.h"
#include "runtime/activity.h"
#include "runtime/constants.h"
#include "runtime/startup.h"
#include "support/remote_support.h"
#include "support/support_request.h"
#include "telemetry/telemetry_environment.h"

namespace {

using namespace nurvo;
namespace http = boost::beast::http;

// Written once by the main thread before the watchdog exists, then only by the event loop.
ActivityTime last_activity_time{0.0};

http_api::ServiceDefinition build_service(const StartupValues& values) {
    http_api::ServiceDefinition service;
    service.title = std::string(SERVICE_TITLE);
    service.layers.push_back(
        http_api::make_cross_origin_layer(values.settings.allowed_origins, LISTEN_PORT));
    service.layers.push_back(http_api::make_private_network_layer());
    track_activity(last_activity_time, wall_clock_seconds());
    service.layers.push_back(http_api::make_activity_layer(last_activity_time));

    // Routes in the order of the route table.
    const maintenance::PcCheckSettings pc_check_probes = maintenance::make_pc_check_settings(
        values.settings.public_dns_address, values.settings.dns_check_host);
    service.routes.push_back(http_api::route_without_body(
        http::verb::get, "/api/pc-check",
        [pc_check_probes] { return maintenance::pc_check(pc_check_probes); }));

    service.routes.push_back(http_api::route_with_tasks(
        http::verb::post, "/api/optimize", [](http_api::AfterAnswerTasks& tasks) {
            return maintenance::pc_optimize(tasks, maintenance::system_optimize_steps());
        }));

    const DiagnosisSettings diagnosis = make_diagnosis_settings(
        values.settings.gemini_base_url, values.settings.gemini_api_key_fallback);
    http_api::Route diagnose = http_api::route_with_body<DiagnoseRequest>(
        http::verb::post, "/api/diagnose",
        [diagnosis](const DiagnoseRequest& request) { return diagnose_pc(request, diagnosis); });
    // A diagnosis may wait minutes for Gemini: however many wait, they hold none of the
    // workers that the other routes need, and no more wait than there are threads for them,
    // so that waiting diagnoses never hold the connections the page needs.
    diagnose.own_worker_threads = DIAGNOSIS_WORKER_THREADS;
    diagnose.max_in_flight = DIAGNOSIS_WORKER_THREADS;
    diagnose.busy_detail = "Too many diagnoses are in progress; try again once one has been answered";
    service.routes.push_back(std::move(diagnose));

    const auto log_file = platform::path_from_utf8(SUPPORT_LOG_FILE);
    service.routes.push_back(http_api::route_with_body<SupportRequest>(
        http::verb::post, "/api/request-support",
        [log_file](const SupportRequest& request) { return request_support(request, log_file); }));

    const support::LauncherSettings launcher =
        support::make_launcher_settings(values.settings.anydesk_download_url);
    http_api::Route launch =
        http_api::route_without_body(http::verb::post, "/api/launch-ultraviewer",
                                     [launcher] { return support::launch_ultraviewer(launcher); });
    // A launch may hold a shared worker for a whole download: a few at once leave the other
    // routes their workers.
    launch.max_in_flight = LAUNCH_MAX_IN_FLIGHT;
    launch.busy_detail = "A remote-support launch is already in progress; try again shortly";
    service.routes.push_back(std::move(launch));
    return service;
}

}  // namespace

int main() {
    // Before anything loads a library: only the system folder is searched for them.
    try {
        platform::restrict_library_search();
    } catch (const std::exception& error) {
        platform::write_stderr_line(startup_stopped_line(error.what()));
        return 2;
    }
    platform::setup_console();

    StartupValues values;
    try {
        values = prepare_startup(platform::path_from_utf8(CONFIG_FILE),
                                 platform::executable_folder() /
                                     platform::path_from_utf8(SETTINGS_FILE));
    } catch (const std::exception& error) {
        platform::write_stderr_line(startup_stopped_line(error.what()));
        return 2;
    }

    http_api::HttpServer server(build_service(values));

    for (const auto& line : banner_lines(values.device_id)) platform::write_stdout_line(line);

    // Background threads never keep the process alive: every end goes through
    // end_process_now, which does not wait for them.
    std::thread([environment = telemetry::make_telemetry_environment(values)] {
        telemetry::agent_loop(environment);
    }).detach();
    std::thread([] { idle_watchdog(last_activity_time); }).detach();

    platform::write_stdout_line(start_line());
    try {
        server.listen(LISTEN_PORT);
    } catch (const boost::system::system_error& error) {
        platform::write_stdout_line(std::string("[Agent Error] Cannot listen on 127.0.0.1:8000: ") +
                                    error.code().message());
        platform::end_process_now(1);
    }
    server.run(/*stop_on_interrupt=*/true);
    // Stopped by an interrupt: end without waiting for the background threads.
    platform::end_process_now(0);
}
