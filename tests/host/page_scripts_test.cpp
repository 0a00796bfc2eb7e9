#include "host/page_scripts.hpp"

#include <gtest/gtest.h>

namespace velto::host {
namespace {

// The message the host reads from a posted call: the text the page once wrote with the key
// added (`.slice(nl + 1, -1) + key member`), cut at a NUL byte as that C text was.
TEST(PostedCall, MessageIsTheCallWithTheKeyInPlaceOfItsClosingBrace) {
  const std::string key = "abcdefghij0123456789";
  struct Case {
    std::string call;
    std::optional<std::string> message;  // nullopt: not a call
  } cases[] = {
      {"7\n{\"cmd\":\"x\",\"args\":{}}", "{\"cmd\":\"x\",\"args\":{},\"key\":\"" + key + "\"}"},
      {"7\n{}", "{,\"key\":\"" + key + "\"}"},  // refused later, as before
      {"7\n}", ",\"key\":\"" + key + "\"}"},
      {std::string("7\n{\"cmd\":\"x\"\0}}", 14), "{\"cmd\":\"x\""},  // the NUL ends it, no key
      {std::string("7\0\n{}", 5), "{,\"key\":\"" + key + "\"}"},    // a NUL in the id counts not
      {"\n{}", std::nullopt},
      {"7{}", std::nullopt},
      {"7\n{} ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const auto where = posted_call(c.call);
    ASSERT_EQ(where.has_value(), c.message.has_value());
    if (!where) continue;
    std::string message = c.call.substr(where->start, where->length);
    if (where->keyed) message += key_member(key);
    EXPECT_EQ(message, *c.message);
  }
}

}  // namespace
}  // namespace velto::host
