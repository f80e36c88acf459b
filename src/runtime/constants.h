#pragma once
#include <cstddef>
#include <string_view>

namespace nurvo {

inline constexpr std::string_view CONFIG_FILE = "nurvo_care_config.json";

// Five lines, CR LF between them and none after the closing brace: 132 bytes.
inline constexpr std::string_view DEFAULT_CONFIG =
    "{\r\n"
    "    \"telegram_token\": \"YOUR_TELEGRAM_BOT_TOKEN\",\r\n"
    "    \"telegram_chat_id\": \"YOUR_TELEGRAM_CHAT_ID\",\r\n"
    "    \"interval_seconds\": 10\r\n"
    "}";

inline constexpr std::string_view PROJECT_ID = "nurvo-studio";
inline constexpr int IDLE_TIMEOUT_SECONDS = 600;

inline constexpr std::string_view SETTINGS_FILE = "nurvo_agent_settings.json";
inline constexpr std::string_view SERVICE_TITLE = "Nurvo AI PC Diagnosis API Integrated";
inline constexpr std::string_view LISTEN_ADDRESS = "127.0.0.1";
inline constexpr unsigned short LISTEN_PORT = 8000;
/// Threads of the diagnosis route's own pool, and the diagnoses that may be in flight at once:
/// one more is answered 503 at once rather than queued behind them with its connection held.
inline constexpr std::size_t DIAGNOSIS_WORKER_THREADS = 16;
/// Remote-support launches that may be in flight at once (each may hold a shared worker for a
/// whole download and the wait for the ID); one more is answered 503 at once.
inline constexpr std::size_t LAUNCH_MAX_IN_FLIGHT = 4;

// Production endpoints; the installation settings may point them at staging stand-ins.
inline constexpr std::string_view FIRESTORE_BASE_URL = "https://firestore.googleapis.com";
inline constexpr std::string_view GEMINI_BASE_URL = "https://generativelanguage.googleapis.com";
inline constexpr std::string_view SPEED_TEST_URL =
    "https://speed.cloudflare.com/__down?bytes=2500000";
inline constexpr std::string_view ANYDESK_DOWNLOAD_URL = "https://download.anydesk.com/AnyDesk.exe";
inline constexpr std::string_view PUBLIC_DNS_ADDRESS = "8.8.8.8";
inline constexpr std::string_view DNS_CHECK_HOST = "www.google.com";

}  // namespace nurvo
