// PowerShell's captured output as the Windows health probes judge it. The first byte says
// which runs failed; the rest is split at the first NUL into the two runs' outputs. Every
// judgement must be one of the words the page knows.
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <set>
#include <string>
#include <string_view>

#include "probes/windows_health.h"
#include "fuzz_require.h"

using nurvo::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nurvo::probes;
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto nul = rest.find('\0');
    const std::string_view first = rest.substr(0, nul);
    const std::string_view second = nul == std::string_view::npos ? "" : rest.substr(nul + 1);

    const PowerShellOutput one =
        (flags & 1) ? PowerShellOutput{} : PowerShellOutput{normalise_powershell_output(first)};
    const PowerShellOutput two =
        (flags & 2) ? PowerShellOutput{} : PowerShellOutput{normalise_powershell_output(second)};
    if (one) {
        require(one->empty() || (!std::isspace(static_cast<unsigned char>(one->front())) &&
                                 !std::isspace(static_cast<unsigned char>(one->back()))));
    }

    static const std::set<std::string> health_words = {"정상", "경고", "위험", "조회 불가",
                                                       "조회 실패"};
    static const std::set<std::string> media_words = {"SSD", "HDD"};
    static const std::set<std::string> spooler_words = {"정상 작동 중", "정지됨", "조회 실패"};
    require(health_words.count(judge_disk_health(one, two)) == 1);
    (void)needs_disk_drive_status(one);
    require(media_words.count(judge_media_type(one)) == 1);
    require(spooler_words.count(judge_spooler(one)) == 1);
    return 0;
}
