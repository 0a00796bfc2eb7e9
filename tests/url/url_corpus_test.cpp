// Every case of the web-platform tests' URL corpus (tests/url/data/urltestdata.json).

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "url/url.hpp"
#include "url/url_json.hpp"

namespace {

using velto::Json;

Json load_corpus() {
  std::ifstream file(VELTO_URL_CORPUS);
  return Json::parse(file, nullptr, /*allow_exceptions=*/false);
}

std::string describe(const Json& item) {
  return "input " + velto::to_json_text(item["input"]) + ", base " +
         velto::to_json_text(item.value("base", Json()));
}

TEST(UrlCorpus, EveryCasePasses) {
  const Json corpus = load_corpus();
  ASSERT_TRUE(corpus.is_array()) << "cannot read " << VELTO_URL_CORPUS;

  static const char* const kFields[] = {"href",   "protocol", "username", "password",
                                        "host",   "hostname", "port",     "pathname",
                                        "search", "hash",     "origin"};
  int cases = 0;
  for (const Json& item : corpus) {
    if (!item.is_object()) continue;  // comments
    ++cases;
    const bool expect_failure = item.value("failure", false);

    std::optional<velto::url::Url> base;
    bool base_failed = false;
    if (item["base"].is_string()) {
      auto parsed = velto::url::parse(item["base"].get<std::string>());
      if (parsed) {
        base = std::move(*parsed);
      } else {
        base_failed = true;
      }
    }
    if (base_failed) {
      EXPECT_TRUE(expect_failure) << describe(item) << ": the base does not parse";
      continue;
    }

    const auto url = velto::url::parse(item["input"].get<std::string>(), base ? &*base : nullptr);
    if (expect_failure) {
      EXPECT_FALSE(url.ok()) << describe(item) << ": parsed as " << url->href();
      continue;
    }
    if (!url.ok()) {
      ADD_FAILURE() << describe(item) << ": failed with " << url.error();
      continue;
    }
    const Json got = velto::url::components_json(*url);
    for (const char* field : kFields) {
      if (!item.contains(field)) continue;
      EXPECT_EQ(got[field], item[field]) << describe(item) << ", field " << field;
    }
    // Written out and parsed again, a URL stays the same.
    const auto again = velto::url::parse(url->href());
    ASSERT_TRUE(again.ok()) << describe(item) << ": href " << url->href() << " does not parse";
    EXPECT_EQ(again->href(), url->href()) << describe(item);
  }
  EXPECT_EQ(cases, 891);
}

}  // namespace
