/*
 * Parses /proc texts by reading them line by line, splitting each line into words separated by
 * spaces or tabs, and taking the first line whose first word matches a key. Numbers must fill
 * their whole word. Meminfo values are scaled from kB to bytes after an overflow check. No I/O
 * happens here, and every failure is an empty optional rather than an exception.
 */
#include "platform/proc_parsers.h"

#include <charconv>
#include <limits>
#include <vector>

namespace nurvo::platform {
namespace {

constexpr std::string_view SPACES = " \t";

// The lines of `text` one after another; the last line needs no line feed.
class LineReader {
public:
    explicit LineReader(std::string_view text) : rest_(text) {}

    // After a final line feed rest_ is empty, so no empty last line is produced: "a\nb\n" gives
    // "a" then "b", while "a\n\nb" gives "a", "" and "b".
    std::optional<std::string_view> next() {
        if (rest_.empty()) return std::nullopt;
        const size_t end = rest_.find('\n');
        const std::string_view line = rest_.substr(0, end);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        return line;
    }

private:
    std::string_view rest_;
};

// Splits a line into its words separated by spaces or tabs.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    for (;;) {
        // Runs of separators are skipped each round, so no empty words appear: "  cpu  1\t2" gives
        // cpu, 1 and 2.
        const size_t start = line.find_first_not_of(SPACES);
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const size_t end = line.find_first_of(SPACES);
        words.push_back(line.substr(0, end));
        if (end == std::string_view::npos) break;
        line.remove_prefix(end);
    }
    return words;
}

template <typename Number>
std::optional<Number> parse_number(std::string_view word) {
    Number value{};
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // from_chars stops at the first non-digit, so the end check rejects words like "12kB";
    // out-of-range values and a leading '+' also fail.
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// The words of the first line whose first word is `key`, without the key.
std::optional<std::vector<std::string_view>> find_line(std::string_view text,
                                                       std::string_view key) {
    LineReader lines(text);
    while (const auto line = lines.next()) {
        auto words = split_words(*line);
        if (!words.empty() && words.front() == key) {
            words.erase(words.begin());
            return words;
        }
    }
    return std::nullopt;
}

// A /proc/meminfo value ("MemTotal:  16384 kB") in bytes.
std::optional<std::uint64_t> meminfo_bytes(std::string_view meminfo, std::string_view key) {
    const auto words = find_line(meminfo, key);
    // Only "N" or "N kB" is accepted; any other unit or extra word gives no value. "16384 kB"
    // gives 16777216.
    if (!words || words->empty() || words->size() > 2) return std::nullopt;
    const auto value = parse_number<std::uint64_t>(words->front());
    if (!value) return std::nullopt;
    if (words->size() == 1) return value;
    if ((*words)[1] != "kB") return std::nullopt;
    // Multiplying by 1024 would wrap above this limit, so such a value is refused instead.
    if (*value > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return *value * 1024;
}

}  // namespace

std::optional<CpuTimes> parse_proc_stat_cpu_times(std::string_view proc_stat) {
    const auto words = find_line(proc_stat, "cpu");
    // With fewer than four numbers the idle column would be missing.
    if (!words || words->size() < 4) return std::nullopt;
    // user nice system idle iowait irq softirq steal guest guest_nice
    constexpr size_t IDLE = 3, IOWAIT = 4, COUNTED_COLUMNS = 8;
    CpuTimes times;
    std::uint64_t idle = 0;
    // Every column must parse, even those past the eighth, which are left out of the sums. E.g.
    // "cpu 10 2 5 80 3 0 0 0" gives total 100, idle 80 + 3 = 83, busy 17.
    for (size_t i = 0; i < words->size(); ++i) {
        const auto value = parse_number<std::uint64_t>((*words)[i]);
        if (!value) return std::nullopt;
        if (i >= COUNTED_COLUMNS) continue;
        times.total += *value;
        if (i == IDLE || i == IOWAIT) idle += *value;
    }
    // Idle is made of columns already added to total, so this subtraction cannot wrap.
    times.busy = times.total - idle;
    return times;
}

std::optional<std::int64_t> parse_proc_stat_boot_time(std::string_view proc_stat) {
    const auto words = find_line(proc_stat, "btime");
    // The line must hold exactly one word after the key.
    if (!words || words->size() != 1) return std::nullopt;
    return parse_number<std::int64_t>(words->front());
}

std::optional<MemInfo> parse_meminfo(std::string_view meminfo) {
    const auto total = meminfo_bytes(meminfo, "MemTotal:");
    if (!total) return std::nullopt;
    MemInfo info;
    info.total_bytes = *total;
    if (const auto available = meminfo_bytes(meminfo, "MemAvailable:")) {
        info.available_bytes = *available;
        return info;
    }
    // All three fallback fields are needed; if any is missing there is no result, even though
    // MemTotal was found.
    const auto free = meminfo_bytes(meminfo, "MemFree:");
    const auto buffers = meminfo_bytes(meminfo, "Buffers:");
    const auto cached = meminfo_bytes(meminfo, "Cached:");
    if (!free || !buffers || !cached) return std::nullopt;
    info.available_bytes = *free + *buffers + *cached;
    return info;
}

}  // namespace nurvo::platform
