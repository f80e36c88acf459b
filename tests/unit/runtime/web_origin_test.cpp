#include <gtest/gtest.h>

#include "runtime/web_origin.h"

namespace nurvo {
namespace {

TEST(WebOrigin, OnlyTheFormBrowsersSendIsTaken) {
    for (const char* origin :
         {"https://care.nurvo.example", "http://127.0.0.1:8080", "http://localhost:3000",
          "https://care.nurvo.example:8443", "http://127.0.0.1:65535", "http://10.0.0.1",
          "http://[::1]:8080", "https://xn--9n2bp8q.example", "http://my_host.internal",
          "http://[::]", "http://[2001:db8::1:0:0:1]", "http://[::ffff:7f00:1]:8080",
          "http://[1:0:0:2::3]", "http://[fe80::1]", "http://0xg", "http://care.0xbeefy",
          "http://care.nurvo.example."}) {
        EXPECT_EQ(origin_entry_problem(origin), std::nullopt) << origin;
    }
}

TEST(WebOrigin, EveryOtherFormIsNamedWithItsFault) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://care.nurvo.example/", "ends with a slash"},
        {"https://care.nurvo.example/page", "has a path"},
        {"https://care.nurvo.example?x=1", "query"},
        {"https://care.nurvo.example#top", "fragment"},
        {"HTTPS://care.nurvo.example", "scheme must be written in lower case"},
        {"ftp://care.nurvo.example", "scheme must be http or https"},
        {"care.nurvo.example", "no scheme"},
        {"https://Care.Nurvo.example", "host must be written in lower case"},
        {"https://user@care.nurvo.example", "user information"},
        {"https://user:secret@care.nurvo.example", "user information"},
        {"https://care.nurvo.example:443", "default port 443 of https"},
        {"http://127.0.0.1:80", "default port 80 of http"},
        {"http://127.0.0.1:0", "from 1 to 65535"},
        {"http://127.0.0.1:65536", "from 1 to 65535"},
        {"http://127.0.0.1:", "from 1 to 65535"},
        {"http://127.0.0.1:http", "from 1 to 65535"},
        {"http://127.0.0.1:08080", "without leading zeros"},
        {"https://", "no host"},
        {"https://:8443", "no host"},
        {"", "empty"},
        {" https://care.nurvo.example", "space"},
        {"https://care.nurvo.example\n", "control character"},
        {"null", "sandboxed"},
        {"https://*.nurvo.example", "wildcards"},
        {"https://\xEC\xBC\x80\xEC\x96\xB4.example", "xn--"},
        {"https://care\\nurvo.example", "no host name has"},
        {"http://127.1", "IPv4"},
        {"http://0x7f.0.0.1", "IPv4"},
        {"http://010.0.0.1", "IPv4"},
        {"http://1.2.3.4.5", "IPv4"},
        {"http://care.0x1f", "IPv4"},
        {"http://care.0x", "IPv4"},
        {"http://care.09.", "IPv4"},
        {"http://127.0.0.1.", "IPv4"},
        {"http://[::1", "closing bracket"},
        {"http://[::1]x", "only a port"},
        {"http://[FE80::1]", "lower case, as browsers send it: [fe80::1]"},
        {"http://[0:0:0:0:0:0:0:1]", "address as [::1]"},
        {"http://[::0:1]:8080", "address as [::1]"},
        {"http://[::ffff:127.0.0.1]", "address as [::ffff:7f00:1]"},
        {"http://[2001:db8::0001]", "address as [2001:db8::1]"},
        {"http://[2001:db8:0:0:1:0:0:1]", "address as [2001:db8::1:0:0:1]"},
        {"http://[1:0:0:2:0:0:0:3]", "address as [1:0:0:2::3]"},
        {"http://[1:2:3:4:5:6:7::]", "address as [1:2:3:4:5:6:7:0]"},
        {"http://[1::2::3]", "no IPv6"},
        {"http://[fe80::1%25eth0]", "no IPv6"},
        {"http://[::1:2:3:4:5:6:7:8]", "no IPv6"},
        {"http://[127.0.0.1]", "no IPv6"},
        {"http://[]", "no IPv6"},
        {"http://[::1]:80", "default port 80"},
    };
    for (const auto& [entry, fault] : cases) {
        const auto problem = origin_entry_problem(entry);
        ASSERT_TRUE(problem.has_value()) << "taken: " << entry;
        EXPECT_NE(problem->find(fault), std::string::npos) << entry << ": " << *problem;
    }
}

TEST(WebOrigin, IPv6AddressesAreWrittenAsBrowsersWriteThem) {
    const std::pair<std::array<unsigned, 8>, const char*> cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
        {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 0xab}, "2001:db8::ab"},
        {{1, 0, 2, 3, 4, 5, 6, 7}, "1:0:2:3:4:5:6:7"},          // one zero piece stays
        {{1, 0, 0, 2, 0, 0, 3, 4}, "1::2:0:0:3:4"},             // the first of equal runs
        {{1, 0, 0, 2, 0, 0, 0, 3}, "1:0:0:2::3"},               // the longest run
        {{0, 0, 0, 0, 0, 0xffff, 0x7f00, 1}, "::ffff:7f00:1"},  // never dotted
        {{0xFFFF, 0xABCD, 0x10, 0x100, 0x1000, 0, 0, 0}, "ffff:abcd:10:100:1000::"},
    };
    for (const auto& [pieces, text] : cases) {
        std::array<std::uint8_t, 16> bytes{};
        for (size_t i = 0; i < pieces.size(); ++i) {
            bytes[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(pieces[i] & 0xFF);
        }
        EXPECT_EQ(browser_ipv6_text(bytes), text);
    }
}

}  // namespace
}  // namespace nurvo
