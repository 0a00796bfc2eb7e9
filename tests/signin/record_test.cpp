#include <gtest/gtest.h>

#include "shared_signin/record.hpp"

namespace velto::signin {
namespace {

const std::string kToken16 = "abcdefghijklmnop";

struct ParseRow {
  std::string text;
  std::optional<int64_t> updated_at;  // none: no record
};

TEST(SharedRecordParse, AcceptedAndRejectedForms) {
  const std::string ok_obj = R"({"v":1,"user_id":"u-1","refresh_token":"abcdefghijklmnop","updated_at":42})";
  const std::string uid64(64, 'a'), uid65(65, 'a');
  const std::string tok4096(4096, 'x'), tok4097(4097, 'x'), tok15(15, 'x');
  auto obj = [](const std::string& uid, const std::string& tok) {
    return R"({"v":1,"user_id":")" + uid + R"(","refresh_token":")" + tok + R"("})";
  };
  const std::vector<ParseRow> rows = {
      {ok_obj, 42},
      {" \t\r\n" + ok_obj + "\r\n\t ", 42},
      {R"({"refresh_token":"abcdefghijklmnop","user_id":"u","v":1})", 0},  // any order, no time
      {R"([1,"u","abcdefghijklmnop"])", 0},
      {R"([1,"u","abcdefghijklmnop",7])", 7},
      {R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop","x":{"a":[1,{}]}})", 0},
      // A skipped member's value is skipped whole, repeated names inside it too.
      {R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop","x":{"a":1,"a":1}})", 0},
      {R"({"x":[{"v":2},{"v":3,"v":4}],"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop"})",
       0},
      {R"({"v":1,"user_id":"\u0041","refresh_token":"abcdefghijklmnop"})", 0},
      {R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop","updated_at":9223372036854775807})",
       INT64_MAX},
      {R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop","updated_at":-5})", -5},
      {obj(uid64, kToken16), 0},
      {obj("u", tok4096), 0},
      {obj("A-z_09", "aZ09+-./=_~aaaaa"), 0},
      // Rejected.
      {R"({"v":1,"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop"})", std::nullopt},
      {R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop","x":1,"x":2})", std::nullopt},
      {R"({"x":{"v":1},"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop","x":2})",
       std::nullopt},
      {R"([1,"u","abcdefghijklmnop",7,8])", std::nullopt},
      {R"([1,"u"])", std::nullopt},
      {R"({"v":1.0,"user_id":"u","refresh_token":"abcdefghijklmnop"})", std::nullopt},
      {R"({"v":1e0,"user_id":"u","refresh_token":"abcdefghijklmnop"})", std::nullopt},
      {R"({"v":"1","user_id":"u","refresh_token":"abcdefghijklmnop"})", std::nullopt},
      {R"({"v":2,"user_id":"u","refresh_token":"abcdefghijklmnop"})", std::nullopt},
      {R"({"v":256,"user_id":"u","refresh_token":"abcdefghijklmnop"})", std::nullopt},
      {R"({"v":-1,"user_id":"u","refresh_token":"abcdefghijklmnop"})", std::nullopt},
      {R"({"user_id":"u","refresh_token":"abcdefghijklmnop"})", std::nullopt},
      {R"({"v":1,"user_id":5,"refresh_token":"abcdefghijklmnop"})", std::nullopt},
      {R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop","updated_at":null})", std::nullopt},
      {R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop","updated_at":1.5})", std::nullopt},
      {R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop","updated_at":9223372036854775808})",
       std::nullopt},
      {R"({"v":1,"user_id":"\u002e","refresh_token":"abcdefghijklmnop"})", std::nullopt},
      {ok_obj + "x", std::nullopt},
      {ok_obj + ok_obj, std::nullopt},
      {"", std::nullopt},
      {"1", std::nullopt},
      {"\"text\"", std::nullopt},
      {"\f" + ok_obj, std::nullopt},
      {"\xEF\xBB\xBF" + ok_obj, std::nullopt},  // a byte-order mark is no white space
      {" \xEF\xBB\xBF" + ok_obj, std::nullopt},
      {"\xC2\xA0" + ok_obj, std::nullopt},
      {"{", std::nullopt},
      {obj(uid65, kToken16), std::nullopt},
      {obj("", kToken16), std::nullopt},
      {obj("a.b", kToken16), std::nullopt},
      {obj("\xc3\xa9", kToken16), std::nullopt},
      {obj("u", tok15), std::nullopt},
      {obj("u", tok4097), std::nullopt},
      {obj("u", kToken16 + ":"), std::nullopt},
      {obj("u", kToken16 + " "), std::nullopt},
      {obj("u", kToken16 + "%"), std::nullopt},
      {std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
  };
  for (const auto& row : rows) {
    auto record = parse_shared_record(row.text);
    SCOPED_TRACE(row.text.substr(0, 120));
    EXPECT_EQ(record.has_value(), row.updated_at.has_value());
    if (record && row.updated_at) {
      EXPECT_EQ(record->updated_at, *row.updated_at);
    }
  }
}

TEST(SharedRecordText, FixedOrderNoSpaceAndReadsBack) {
  const SharedRecord record{1, "user_7", "tok.en/+=~-_aaaaa", 1700000000123};
  const std::string text = shared_record_to_json(record);
  EXPECT_EQ(
      text,
      R"({"v":1,"user_id":"user_7","refresh_token":"tok.en/+=~-_aaaaa","updated_at":1700000000123})");
  EXPECT_EQ(text.size(), 53 + record.user_id.size() + record.refresh_token.size() + 13);
  EXPECT_EQ(parse_shared_record(text), record);
}

TEST(SharedRecordNew, RulesInOrderAndTheClock) {
  const int64_t before = now_millis();
  auto record = shared_record_new("u", kToken16);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->v, 1);
  EXPECT_GE(record->updated_at, before);
  EXPECT_LE(record->updated_at, now_millis());
  EXPECT_GT(before, 1'600'000'000'000);
  EXPECT_TRUE(shared_record_new(std::string(64, 'z'), std::string(4096, '~')));
  EXPECT_FALSE(shared_record_new("", kToken16));
  EXPECT_FALSE(shared_record_new(std::string(65, 'z'), kToken16));
  EXPECT_FALSE(shared_record_new("a b", kToken16));
  EXPECT_FALSE(shared_record_new("u", std::string(15, 'a')));
  EXPECT_FALSE(shared_record_new("u", kToken16 + "\xc3\xbc"));
  EXPECT_TRUE(refresh_token_chars_ok(""));
  EXPECT_FALSE(refresh_token_chars_ok("a:b"));
}

}  // namespace
}  // namespace velto::signin
