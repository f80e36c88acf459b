#include "e2e/port_holder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

namespace nurvo::testing {
namespace {

namespace fs = std::filesystem;

// Inodes of the sockets listening on `port` in one /proc/net/tcp{,6} table: lines of
// "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...", the
// address in hex with the port after the colon, state 0A for LISTEN.
std::set<std::string> listening_inodes(const fs::path& table, unsigned short port) {
    std::set<std::string> inodes;
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode)) {
            continue;
        }
        const auto colon = local.rfind(':');
        unsigned value = 0;
        if (colon == std::string::npos ||
            std::from_chars(local.data() + colon + 1, local.data() + local.size(), value, 16).ec !=
                std::errc() ||
            value != port || state != "0A") {
            continue;
        }
        inodes.insert(inode);
    }
    return inodes;
}

std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string command_line(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : text) {
        if (c == '\0' || c == '\n') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

bool port_taken(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A listener whose queue is full (one that never accepts) leaves connect waiting: only a
    // refusal means that nothing listens.
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool refused =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno == ECONNREFUSED;
    ::close(fd);
    return !refused;
}

std::string describe_port_holder(unsigned short port) {
    std::set<std::string> inodes = listening_inodes("/proc/net/tcp", port);
    inodes.merge(listening_inodes("/proc/net/tcp6", port));
    if (inodes.empty()) return "no listening socket on the port in /proc/net/tcp";

    std::vector<std::string> holders;
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code fd_error;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_error)) {
            std::error_code link_error;
            const std::string target = fs::read_symlink(fd.path(), link_error).string();
            if (link_error || target.rfind("socket:[", 0) != 0) continue;
            if (!inodes.count(target.substr(8, target.size() - 9))) continue;
            holders.push_back("pid " + pid + " (" + first_line(process.path() / "comm") + ": " +
                              command_line(process.path() / "cmdline") + ")");
            break;
        }
    }
    if (holders.empty()) {
        return "a listening socket whose process this user cannot see (another user's, or "
               "in another process namespace)";
    }
    std::string text;
    for (const auto& holder : holders) text += (text.empty() ? "" : ", ") + holder;
    return text;
}

}  // namespace nurvo::testing
