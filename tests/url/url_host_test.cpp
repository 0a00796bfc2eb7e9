// The host comparisons that decide whether an address is the panel's own: what the parser
// answers for the spellings an attacker (or a careless link) might use.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "url/url.hpp"

namespace {

struct HostCase {
  const char* input;
  const char* href;  // nullptr: the input must not parse
  const char* host;  // as written out; nullptr for no host
};

// The panel host of these cases is "app.velto.example".
const HostCase kCases[] = {
    // Letter case in scheme and host is normalised away.
    {"HTTPS://APP.VELTO.EXAMPLE/app", "https://app.velto.example/app", "app.velto.example"},
    {"hTtPs://App.Velto.Example", "https://app.velto.example/", "app.velto.example"},
    // A trailing dot is kept, so it never equals the bare host.
    {"https://app.velto.example./", "https://app.velto.example./", "app.velto.example."},
    {"https://app.velto.example../", "https://app.velto.example../", "app.velto.example.."},
    // Percent-encoded and full-width letters decode to the same host.
    {"https://%61pp.velto.example/", "https://app.velto.example/", "app.velto.example"},
    {"https://app%2Evelto%2eexample/", "https://app.velto.example/", "app.velto.example"},
    {"https://\xEF\xBD\x81pp.velto.example/", "https://app.velto.example/", "app.velto.example"},
    {"https://APP\xE3\x80\x82velto.example/", "https://app.velto.example/", "app.velto.example"},
    // Encoded delimiters and controls inside a host are refused, not decoded into a split.
    {"https://app.velto.example%2F.evil.example/", nullptr, nullptr},
    {"https://app.velto.example%00.evil.example/", nullptr, nullptr},
    {"https://app.velto.example%40evil.example/", nullptr, nullptr},
    {"https://app.velto.example\x01.evil.example/", nullptr, nullptr},
    {"https://app velto.example/", nullptr, nullptr},
    // Bytes that are not UTF-8 read as U+FFFD, which no host may hold.
    {"https://\xFF"
     "app.velto.example/",
     nullptr, nullptr},
    {"https://app.velto.example%FF/", nullptr, nullptr},
    {"https://app.velto.example/\xC3", "https://app.velto.example/%EF%BF%BD", "app.velto.example"},
    // Suffixes and prefixes are other hosts.
    {"https://app.velto.example.evil.example/", "https://app.velto.example.evil.example/",
     "app.velto.example.evil.example"},
    {"https://evilapp.velto.example/", "https://evilapp.velto.example/", "evilapp.velto.example"},
    // User info: the host is what follows the last '@'.
    {"https://app.velto.example@evil.example/", "https://app.velto.example@evil.example/",
     "evil.example"},
    {"https://app.velto.example:443@evil.example/", "https://app.velto.example:443@evil.example/",
     "evil.example"},
    {"https://a@app.velto.example@evil.example/", "https://a%40app.velto.example@evil.example/",
     "evil.example"},
    {"https://evil.example#@app.velto.example/", "https://evil.example/#@app.velto.example/",
     "evil.example"},
    {"https://evil.example?@app.velto.example/", "https://evil.example/?@app.velto.example/",
     "evil.example"},
    {"https://user:pass@app.velto.example/", "https://user:pass@app.velto.example/",
     "app.velto.example"},
    {"https://@app.velto.example/", "https://app.velto.example/", "app.velto.example"},
    // Ports: the default is dropped, any other kept, out of range refused.
    {"https://app.velto.example:443/", "https://app.velto.example/", "app.velto.example"},
    {"https://app.velto.example:0443/", "https://app.velto.example/", "app.velto.example"},
    {"https://app.velto.example:444/", "https://app.velto.example:444/", "app.velto.example"},
    {"https://app.velto.example:80/", "https://app.velto.example:80/", "app.velto.example"},
    {"https://app.velto.example:/", "https://app.velto.example/", "app.velto.example"},
    {"https://app.velto.example:65536/", nullptr, nullptr},
    {"https://app.velto.example:44x/", nullptr, nullptr},
    // Backslashes are slashes in https addresses, so no host hides behind one.
    {"https:\\\\app.velto.example\\app", "https://app.velto.example/app", "app.velto.example"},
    {"https://evil.example\\@app.velto.example/", "https://evil.example/@app.velto.example/",
     "evil.example"},
    {"https:/app.velto.example/", "https://app.velto.example/", "app.velto.example"},
    {"https:app.velto.example", "https://app.velto.example/", "app.velto.example"},
    {"https:///app.velto.example/", "https://app.velto.example/", "app.velto.example"},
    // Leading and trailing C0 controls and spaces go; tabs and newlines go anywhere.
    {" \t\x01https://app.velto.example/app\x1F \n", "https://app.velto.example/app",
     "app.velto.example"},
    {"https://app.velto.\nexample/", "https://app.velto.example/", "app.velto.example"},
    {"https://app.velto\t.example/", "https://app.velto.example/", "app.velto.example"},
    {"\x00https://app.velto.example/", "https://app.velto.example/", "app.velto.example"},
    // IPv4 in its number forms, all written out as dotted decimal.
    {"https://127.0.0.1/", "https://127.0.0.1/", "127.0.0.1"},
    {"https://2130706433/", "https://127.0.0.1/", "127.0.0.1"},
    {"https://0x7f.1/", "https://127.0.0.1/", "127.0.0.1"},
    {"https://0177.0.0.01/", "https://127.0.0.1/", "127.0.0.1"},
    {"https://127.1/", "https://127.0.0.1/", "127.0.0.1"},
    {"https://0x7F000001./", "https://127.0.0.1/", "127.0.0.1"},
    {"https://%30x7f.0.0.1/", "https://127.0.0.1/", "127.0.0.1"},
    {"https://4294967296/", nullptr, nullptr},
    {"https://1.2.3.09/", nullptr, nullptr},
    {"https://256.0.0.1/", nullptr, nullptr},
    {"https://1.2.3.4.5/", nullptr, nullptr},
    {"https://app.velto.0x1/", nullptr, nullptr},
    // IPv6 is compressed and lower-cased.
    {"https://[0:0:0:0:0:0:0:1]/", "https://[::1]/", "[::1]"},
    {"https://[::FFFF:127.0.0.1]/", "https://[::ffff:7f00:1]/", "[::ffff:7f00:1]"},
    {"https://[::1/", nullptr, nullptr},
    // International names are compared in their ASCII form.
    {"https://B\xC3\xBC"
     "cher.example/",
     "https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
    {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
    // Other schemes keep their host as written, so they fail a scheme check, not a host check.
    {"http://app.velto.example/", "http://app.velto.example/", "app.velto.example"},
    {"javascript://app.velto.example/%0Aalert(1)", "javascript://app.velto.example/%0Aalert(1)",
     "app.velto.example"},
    {"javascript:alert(1)//app.velto.example", "javascript:alert(1)//app.velto.example", nullptr},
    {"//app.velto.example/", nullptr, nullptr},
    {"https://", nullptr, nullptr},
};

TEST(UrlHost, SecurityRelevantSpellings) {
  for (const HostCase& c : kCases) {
    // The table holds one literal with a leading NUL, so take the length from the literal itself.
    const std::string input = c.input[0] == '\0' ? std::string("\0", 1) + (c.input + 1) : c.input;
    const auto url = velto::url::parse(input);
    if (!c.href) {
      EXPECT_FALSE(url.ok()) << c.input << " parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
    EXPECT_EQ(url->host, c.host ? std::optional<std::string>(c.host) : std::nullopt) << c.input;
  }
}

TEST(UrlHost, OriginIgnoresPathAndDefaultPort) {
  const auto a = velto::url::parse("HTTPS://app.velto.example:443/x?y#z");
  const auto b = velto::url::parse("https://app.velto.example/other");
  const auto c = velto::url::parse("https://app.velto.example:8443/");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(a->origin(), "https://app.velto.example");
  EXPECT_EQ(a->origin(), b->origin());
  EXPECT_EQ(c->origin(), "https://app.velto.example:8443");
  EXPECT_EQ(velto::url::parse("file:///etc/passwd")->origin(), "null");
  EXPECT_EQ(velto::url::parse("blob:https://app.velto.example/uuid")->origin(),
            "https://app.velto.example");
}

TEST(UrlHost, RelativeReferenceKeepsTheBaseHost) {
  const auto base = velto::url::parse("https://app.velto.example/app/messenger?standalone=1");
  ASSERT_TRUE(base.ok());
  const auto up = velto::url::parse("../../../../x", &*base);
  ASSERT_TRUE(up.ok());
  EXPECT_EQ(up->href(), "https://app.velto.example/x");
  const auto other = velto::url::parse("//evil.example/app", &*base);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->host, "evil.example");
  const auto backslashes = velto::url::parse("\\\\evil.example\\app", &*base);
  ASSERT_TRUE(backslashes.ok());
  EXPECT_EQ(backslashes->host, "evil.example");
}

}  // namespace
