#include <gtest/gtest.h>

#include "context/panel.hpp"
#include "shared_signin/url.hpp"

namespace velto::signin {
namespace {

TEST(SigninUrl, PercentEncode) {
  EXPECT_EQ(percent_encode("a b/\xc3\xbc"), "a%20b%2F%C3%BC");
  EXPECT_EQ(percent_encode("A-z_0.9~"), "A-z_0.9~");
  EXPECT_EQ(percent_encode(std::string("\x00\xff+&=", 5)), "%00%FF%2B%26%3D");
  EXPECT_EQ(percent_encode(""), "");
}

TEST(SigninUrl, NextPath) {
  const std::string base = "https://app.velto.example";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {std::string(build::main_url()),
       std::string(build::main_url().substr(build::main_url().find("/app/")))},
      {base, "/"},
      {base + "?x=1", "/?x=1"},
      {base + "#top", "/#top"},
      {base + "///a//b", "/a//b"},
      {"index.html", "/"},
      {"  " + base + "/p?q \u00a0\n", "/p?q"},
      {"//host/x", "/host/x"},
      {"/", "/"},
      {"", "/"},
      {"a://b://c/d", "/c/d"},
      {"host?q", "/?q"},
  };
  for (const auto& [input, expected] : rows) EXPECT_EQ(next_path(input), expected) << input;
  EXPECT_EQ(next_path(build::main_url()).rfind("/app/", 0), 0u);
}

TEST(SigninUrl, SessionUrl) {
  EXPECT_EQ(session_url("https://h", "t k/+", "/app/messenger?standalone=1"),
            "https://h/api/sso/session?ticket=t%20k%2F%2B&next=%2Fapp%2Fmessenger%3Fstandalone%3D1");
}

}  // namespace
}  // namespace velto::signin
