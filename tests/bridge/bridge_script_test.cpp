#include "main/bridge_script.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "build_settings.hpp"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The Node tests exercise the joined script file; the shell embeds the header. Both must be the
// same bytes.
TEST(BridgeScript, EmbedsTheTestedScriptWithTheServiceDomain) {
  const std::string tested = read_file(VELTO_BRIDGE_SCRIPT_PATH);
  ASSERT_FALSE(tested.empty());
  EXPECT_EQ(velto::shell::bridge_script(), tested);

  std::string domain(velto::build::kServiceDomain);
  std::transform(domain.begin(), domain.end(), domain.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string domain_literal = "\"" + domain + "\"";
  EXPECT_NE(tested.find(domain_literal), std::string::npos);
  EXPECT_EQ(tested.find("@VELTO_"), std::string::npos);
}

}  // namespace
