// Peak memory while the remote-support launcher downloads AnyDesk.
//
// A stand-in download server in a child process answers one GET on 127.0.0.1 with a 200 MiB
// body (declared Content-Length, written in 64 KiB pieces). The parent fetches it with the
// launcher's own download step into a temporary file and prints its peak resident size
// (getrusage ru_maxrss) before and after, and how far it rose: the body is streamed to the
// file, so the rise stays at the size of the client's buffers, not of the body.

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "loopback_listener.h"
#include "support/remote_support.h"

namespace {

constexpr std::uint64_t BODY_BYTES = 200ull * 1024 * 1024;
constexpr double MIB = 1024.0 * 1024.0;

long peak_rss_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024L;  // KiB on Linux
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void serve_one_download(int listener) {
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) return;
    // Read the request head; its content does not matter.
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string status =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: " +
        std::to_string(BODY_BYTES) + "\r\nConnection: close\r\n\r\n";
    write_all(connection, status.data(), status.size());
    const std::string piece(64 * 1024, 'A');
    for (std::uint64_t sent = 0; sent < BODY_BYTES; sent += piece.size()) {
        if (!write_all(connection, piece.data(), piece.size())) break;
    }
    ::close(connection);
}

}  // namespace

int main() {
    std::uint16_t port = 0;
    const int listener = nurvo::bench::listen_on_loopback(port, 1);
    if (listener < 0) return 1;
    const pid_t server = ::fork();
    if (server == 0) {
        serve_one_download(listener);
        _exit(0);
    }
    ::close(listener);

    const auto file = std::filesystem::temp_directory_path() /
                      ("nurvo_bench_anydesk_" + std::to_string(::getpid()) + ".exe");
    const auto settings = nurvo::support::make_launcher_settings(
        "http://127.0.0.1:" + std::to_string(port) + "/AnyDesk.exe");

    const long before = peak_rss_bytes();
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    try {
        status = settings.download(settings.download_url, file);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "download failed: %s\n", error.what());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long after = peak_rss_bytes();
    ::waitpid(server, nullptr, 0);

    std::error_code ignored;
    const auto written = std::filesystem::file_size(file, ignored);
    std::filesystem::remove(file, ignored);

    std::printf("AnyDesk download of %.0f MiB: status %d, %.0f MiB written in %.2f s\n",
                BODY_BYTES / MIB, status, written / MIB, seconds);
    std::printf("peak RSS before: %.1f MiB\n", before / MIB);
    std::printf("peak RSS after:  %.1f MiB\n", after / MIB);
    std::printf("rise:            %.1f MiB\n", (after - before) / MIB);
    return status == 200 && written == BODY_BYTES ? 0 : 1;
}
