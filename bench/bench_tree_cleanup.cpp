// Times the temporary-file walk against `find DIR -type f -delete` on the same generated
// tree, each on a fresh copy, and prints both and their ratio.
//
//   bench_tree_cleanup [files=60000] [runs=5] [work folder=system temp]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/tree_cleanup.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int run(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Folders three levels deep (8 x 8 x 8 below the top), files spread over every level with
// sizes from 0 to 4 KiB, as a browser cache or an installer leaves them.
std::uint64_t generate_tree(const fs::path& top, int files) {
    std::vector<fs::path> folders{top};
    for (int a = 0; a < 8; ++a) {
        const fs::path dir = top / ("dir" + std::to_string(a));
        folders.push_back(dir);
        for (int b = 0; b < 8; ++b) {
            const fs::path sub = dir / ("sub" + std::to_string(b));
            folders.push_back(sub);
            for (int c = 0; c < 8; ++c) folders.push_back(sub / ("leaf" + std::to_string(c)));
        }
    }
    for (const auto& folder : folders) fs::create_directories(folder);
    std::mt19937 random(20240501);
    std::uniform_int_distribution<int> size_of(0, 4096);
    std::uniform_int_distribution<size_t> folder_of(0, folders.size() - 1);
    const std::string content(4096, 'n');
    std::uint64_t bytes = 0;
    for (int i = 0; i < files; ++i) {
        const int size = size_of(random);
        std::ofstream(folders[folder_of(random)] / ("file" + std::to_string(i) + ".tmp"),
                      std::ios::binary)
            .write(content.data(), size);
        bytes += static_cast<std::uint64_t>(size);
    }
    return bytes;
}

std::size_t count_files(const fs::path& top) {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        if (!entry.is_directory()) ++files;
    }
    return files;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each run's figures show up as they come
    const int files = argc > 1 ? std::atoi(argv[1]) : 60000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const fs::path work = (argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path()) /
                          ("nurvo_bench_walk_" + std::to_string(::getpid()));
    const fs::path original = work / "original";
    const fs::path copy = work / "copy";
    fs::create_directories(original);
    const std::uint64_t bytes = generate_tree(original, files);
    std::printf("tree: %d files, %llu bytes, 585 folders, in %s\n", files,
                static_cast<unsigned long long>(bytes), work.c_str());

    std::vector<double> walk_seconds;
    std::vector<double> find_seconds;
    bool all_deleted = true;
    for (int i = 0; i < runs; ++i) {
        // Alternate the order so that neither side always meets the warmer caches.
        for (int side = 0; side < 2; ++side) {
            const bool walk_side = (side == 0) == (i % 2 == 0);
            fs::remove_all(copy);
            if (run({"cp", "-a", original.string(), copy.string()}) != 0) {
                std::fprintf(stderr, "cp failed\n");
                return 1;
            }
            run({"sync"});
            const auto start = Clock::now();
            if (walk_side) {
                const auto totals = nurvo::platform::delete_files_in_tree(copy);
                walk_seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
                if (totals.files != static_cast<std::uint64_t>(files) || totals.bytes != bytes) {
                    all_deleted = false;
                }
            } else {
                run({"find", copy.string(), "-type", "f", "-delete"});
                find_seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            }
            if (count_files(copy) != 0) all_deleted = false;
        }
        std::printf("run %d: walk %.3f s, find %.3f s\n", i + 1, walk_seconds.back(),
                    find_seconds.back());
    }
    fs::remove_all(work);

    const double walk = median(walk_seconds);
    const double find = median(find_seconds);
    std::printf("median: walk %.3f s (%.0f files/s), find -type f -delete %.3f s (%.0f files/s)\n",
                walk, files / walk, find, files / find);
    std::printf("ratio walk/find: %.2f (target at most 1.50)\n", walk / find);
    if (!all_deleted) {
        std::printf("FAULT: a walk left files behind or miscounted\n");
        return 1;
    }
    return 0;
}
