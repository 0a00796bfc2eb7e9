#include "host/message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace velto::host {
namespace {

std::string args_text(const InvokeMessage& m) {
  if (auto* bytes = std::get_if<BytesPayload>(&m.payload)) return "bytes:" + bytes->bytes;
  return to_json_text(std::get<Json>(m.payload));
}

TEST(InvokeMessage, Shapes) {
  struct Case {
    std::string text;
    std::string payload;  // empty: refused
  };
  const std::vector<Case> cases = {
      {R"({"cmd":"c","args":{"a":1}})", R"({"a":1})"},
      {R"({"cmd":"c","args":{"a":1},"extra":[1]})", R"({"a":1})"},
      {R"({"cmd":"c"})", "{}"},
      {R"({"cmd":"c","args":[1,2]})", "[1,2]"},
      {R"({"cmd":"c","args":null})", "null"},
      {R"({"cmd":"c","bytes":"AQI="})", std::string("bytes:\x01\x02")},
      {R"({"cmd":"c","bytes":"AQI"})", std::string("bytes:\x01\x02")},
      {R"({"cmd":"c","bytes":"aGVsbG8="})", "bytes:hello"},
      {R"({"cmd":"c","bytes":""})", "bytes:"},
      {R"({"cmd":"c","bytes":"A"})", ""},
      {R"({"cmd":"c","bytes":"AQJ="})", ""},
      {R"({"cmd":"c","bytes":"AQ I="})", ""},
      {R"({"cmd":"c","bytes":"A=QI"})", ""},
      {R"({"cmd":"c","bytes":[1]})", ""},
      {R"({"cmd":"c","args":{},"bytes":""})", ""},
      // Members the reader does not know, the page's call id among them, are passed over.
      {R"({"id":"7","key":[1],"cmd":"c","args":{}})", "{}"},
      {R"({"id":"7","args":{}})", ""},
      {R"({"cmd":null,"args":{}})", ""},
      {R"([{"cmd":"c"}])", ""},
      {R"("text")", ""},
      {"", ""},
      {R"({"cmd":"c","args":{}} x)", ""},
      {R"({"cmd":"c","args":{)", ""},
      // Of a repeated member the last counts; a broken member that is ignored still fails.
      {R"({"cmd":"d","args":{"a":1},"cmd":"c","args":{"b":[2]}})", R"({"b":[2]})"},
      {R"({"cmd":"c","args":{"a":1},"args":7})", "7"},
      {R"({"cmd":"c","bytes":"AQI=","bytes":"aGVsbG8="})", "bytes:hello"},
      {R"({"cmd":"c","x":{"args":{"a":1},"key":2}})", "{}"},
      {R"({"cmd":"c","x":tru})", ""},
      {R"({"cmd":1,"cmd":"c"})", "{}"},
      {R"({"cmd":"c","cmd":1})", ""},
  };
  for (const auto& c : cases) {
    auto m = parse_invoke_message(c.text);
    if (c.payload.empty()) {
      ASSERT_FALSE(m) << c.text;
      EXPECT_EQ(m.error(), kInvalidMessageText);
    } else {
      ASSERT_TRUE(m) << c.text << ": " << m.error();
      EXPECT_EQ(m->command, "c");
      EXPECT_EQ(args_text(*m), c.payload) << c.text;
    }
  }
}

TEST(InvokeMessage, LoneSurrogatesAndInvalidBytesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string value;  // inside the JSON string literal
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"(a\ud800b)", "a" + r + "b"},
      {R"(a\uDBFF)", "a" + r},
      {R"(\udc00z)", r + "z"},
      {R"(\ud800\ud800\udc00)", r + "\xF0\x90\x80\x80"},
      {R"(\ud800\u0041)", r + "A"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\\ud800)", R"(\ud800)"},
      {R"(\"\ud800)", "\"" + r},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    std::string text = R"({"cmd":"c","args":{"t":")" + c.value + R"(","\udfff":1}})";
    auto m = parse_invoke_message(text);
    ASSERT_TRUE(m) << c.value;
    const Json& args = std::get<Json>(m->payload);
    EXPECT_EQ(args.at("t").get<std::string>(), c.expected) << c.value;
    EXPECT_TRUE(args.contains(r)) << c.value;
  }
}

TEST(InvokeMessage, TextWithoutLoneSurrogatesIsUnchanged) {
  const std::string text = R"({"a":"\ud83d\ude00 \\udc00 \n"} \ud800)";
  EXPECT_EQ(replace_lone_surrogates(text), R"({"a":"\ud83d\ude00 \\udc00 \n"} \ud800)");
}

std::string nested_args(size_t levels) {
  return R"({"cmd":"c","args":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST(InvokeMessage, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  auto deepest = parse_invoke_message(nested_args(kMaxMessageDepth));
  ASSERT_TRUE(deepest);
  EXPECT_EQ(to_json_text(std::get<Json>(deepest->payload)).size(), 2u * kMaxMessageDepth);
  for (size_t levels : {kMaxMessageDepth + 1, 200'000}) {
    auto m = parse_invoke_message(nested_args(levels));
    ASSERT_FALSE(m) << levels;
    EXPECT_EQ(m.error(), kInvalidMessageText);
  }
  // An unclosed nesting bomb is refused at the first level past the limit, as is one in a
  // member nobody reads.
  for (std::string text : {R"({"cmd":"c","args":)" + std::string(1 << 20, '['),
                           R"({"x":)" + std::string(1 << 20, '{')})
    EXPECT_FALSE(read_invoke_envelope(text));
}

TEST(InvokeMessage, EnvelopeKeepsTheCommandAndBuildsThePayloadOnlyWhenAsked) {
  const std::string text =
      R"({"cmd":"c\u0041","args":{"pad":[)" + std::string("{},{},{}") + R"(]}})";
  // Asked with the command read before the payload, whatever it answers the payload is the same.
  for (bool yes : {true, false}) {
    std::vector<std::string> asked;
    auto envelope = read_invoke_envelope(text, [&](std::string_view command) {
      asked.emplace_back(command);
      return yes;
    });
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->command, "cA");
    EXPECT_EQ(asked, std::vector<std::string>{"cA"});
    auto payload = envelope->payload();
    ASSERT_TRUE(payload);
    EXPECT_EQ(to_json_text(std::get<Json>(*payload)), R"({"pad":[{},{},{}]})");
  }
  // A payload built for a command that a later member replaced is read again.
  auto replaced = read_invoke_envelope(R"({"cmd":"a","args":[1],"cmd":"b"})",
                                       [](std::string_view command) { return command == "a"; });
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->command, "b");
  auto args = replaced->payload();
  ASSERT_TRUE(args);
  EXPECT_EQ(std::get<Json>(*args), Json::parse("[1]"));
  // The envelope reads its own mended copy when the text needed one.
  auto mended = read_invoke_envelope("{\"cmd\":\"c\",\"args\":\"\xFF\"}");
  ASSERT_TRUE(mended);
  auto value = mended->payload();
  ASSERT_TRUE(value);
  EXPECT_EQ(std::get<Json>(*value), Json("\xEF\xBF\xBD"));
}

// A number is read by one rule whether its call is let in (the value built) or refused before
// its payload is built: an integer of 64 bits stays one, anything else must be a finite double.
TEST(InvokeMessage, NumbersReadTheSameBuiltOrNot) {
  const std::string zeros308(308, '0');
  struct Case {
    std::string number;
    std::string built;  // the value written back; empty: refused
  };
  const std::vector<Case> cases = {
      {"0", "0"},
      {"-0", "0"},
      {"-12", "-12"},
      {"123456789012345678", "123456789012345678"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"1.5", "1.5"},
      {"-2.5E-3", "-0.0025"},
      {"1e1", "10.0"},
      {"0.000e999999999999999999", "0.0"},
      {"1e-999999999999999999", "0.0"},
      {"4.9e-324", "5e-324"},
      {"1" + zeros308, "1e+308"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"0.00017976931348623157e312", "1.7976931348623157e+308"},
      {"1.7976931348623159e308", ""},
      {"1" + zeros308 + "0", ""},
      {"1e309", ""},
      {"0.001e312", ""},
      {"1e999999999999999999", ""},
      {"01", ""},
      {"1.", ""},
      {".5", ""},
      {"1e", ""},
      {"+1", ""},
      {"-", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number.substr(0, 40));
    const std::string text = R"({"cmd":"c","args":[)" + c.number + "]}";
    auto built = parse_invoke_message(text);
    auto unbuilt = read_invoke_envelope(text, [](std::string_view) { return false; });
    EXPECT_EQ(built.ok(), !c.built.empty());
    EXPECT_EQ(unbuilt.ok(), !c.built.empty());
    if (built) {
      EXPECT_EQ(std::get<Json>(built->payload)[0].dump(), c.built);
    }
  }
}

// An answer's text is what to_json_text writes, with or without bytes to escape or mend.
TEST(AnswerText, WritesWhatToJsonTextWrites) {
  const std::string long_text(100'000, 'x');
  const std::vector<Json> values = {
      nullptr,
      true,
      -3,
      18446744073709551615u,
      2.5,
      1e300,
      std::nan(""),
      "plain",
      long_text,
      long_text + "\"" + long_text,
      "tab\there, back\\slash, bell\x07, del\x7F",
      "bad \xFF byte, cut \xE2\x82",
      "\xE2\x82\xAC and \xF0\x9F\x98\x80",
      Json::array(),
      Json::object(),
      Json::parse(R"({"b":[1,{"c":"d\n"}],"a":null,"e":{}})"),
      Json{{"k\xFF", "v"}, {"data", long_text}},
  };
  for (const Json& value : values)
    EXPECT_EQ(answer_json_text(value), to_json_text(value)) << to_json_text(value).substr(0, 80);
}

// Strings are scanned a block at a time: each ASCII byte at each place of a few blocks reads and
// writes as nlohmann reads and writes it.
TEST(InvokeMessage, StringsReadAndWriteTheSameAtEveryPlace) {
  for (int c = 0; c < 128; ++c)
    for (size_t at = 0; at < 70; ++at) {
      std::string text(70, 'a');
      text[at] = static_cast<char>(c);
      const std::string message = R"({"cmd":"c","args":")" + text + R"("})";
      const Json expected = Json::parse(message, nullptr, false);
      auto read = parse_invoke_message(message);
      ASSERT_EQ(read.ok(), !expected.is_discarded()) << c << " at " << at;
      if (read) {
        ASSERT_EQ(std::get<Json>(read->payload), expected["args"]) << c << " at " << at;
      }
      EXPECT_EQ(answer_json_text(Json(text)), to_json_text(Json(text))) << c << " at " << at;
    }
}

TEST(InvokeKey, TwentyAlphanumericCharactersAndFresh) {
  std::set<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    std::string key = make_invoke_key();
    ASSERT_EQ(key.size(), 20u);
    for (char c : key) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 50u);
}

TEST(InvokeKey, Comparison) {
  EXPECT_TRUE(keys_equal("abcDEF123", "abcDEF123"));
  EXPECT_FALSE(keys_equal("abcDEF123", "abcDEF124"));
  EXPECT_FALSE(keys_equal("abcDEF123", "abcDEF12"));
  EXPECT_FALSE(keys_equal("abcDEF12", "abcDEF123"));
  EXPECT_FALSE(keys_equal("", "a"));
  EXPECT_FALSE(keys_equal("ABCDEF123", "abcDEF123"));
}

}  // namespace
}  // namespace velto::host
