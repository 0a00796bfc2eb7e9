/*
 * Checks how an invocation reads typed arguments from its payload, finds shared state and delivers
 * its answer. The reader tests run table rows through one path: a payload becomes an invocation, a
 * Reader value picks the getter, and the result is flattened to text that can be compared with the
 * expected value or error. The state test looks objects up through a fake app. The answer tests
 * count callback calls to show that one command gets one answer, even after the invocation has
 * been moved.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "host/api.hpp"
#include "support/host_double.hpp"

namespace velto::host {
namespace {

// Lets a table row name the getter it exercises. A new enumerator needs a case in read() and an
// entry in kAllReaders, which is kept by hand.
enum class Reader {
  kText,
  kOptText,
  kOptF64,
  kOptF32,
  kU16,
  kOptU16,
  kU32,
  kOptU64,
  kBool,
  kOptBool,
  kTextList,
  kOptValue
};

// The leading "=" keeps values apart from errors and from "none": the string none would show as
// ="none".
template <class T>
std::string shown(const Result<T>& r) {
  if (!r) return r.error();
  return "=" + to_json_text(Json(*r));
}

// Being more specialized, this overload is chosen for optional results, so an empty optional shows
// as "none" and not as an error.
template <class T>
std::string shown(const Result<std::optional<T>>& r) {
  if (!r) return r.error();
  if (!*r) return "none";
  return "=" + to_json_text(Json(**r));
}

// The key is fixed to "k", so rows differ only in payload and getter. The empty text at the end is
// reached only by a value outside the enumerators.
std::string read(const Invocation& inv, Reader reader) {
  switch (reader) {
    case Reader::kText:
      return shown(inv.text("k"));
    case Reader::kOptText:
      return shown(inv.optional_text("k"));
    case Reader::kOptF64:
      return shown(inv.optional_f64("k"));
    case Reader::kOptF32:
      return shown(inv.optional_f32("k"));
    case Reader::kU16:
      return shown(inv.u16("k"));
    case Reader::kOptU16:
      return shown(inv.optional_u16("k"));
    case Reader::kU32:
      return shown(inv.u32("k"));
    case Reader::kOptU64:
      return shown(inv.optional_u64("k"));
    case Reader::kBool:
      return shown(inv.boolean("k"));
    case Reader::kOptBool:
      return shown(inv.optional_bool("k"));
    case Reader::kTextList:
      return shown(inv.text_list("k"));
    case Reader::kOptValue:
      return shown(inv.optional_value("k"));
  }
  return {};
}

// Reading arguments needs just the command name and the payload, so window and app are null and
// the answer is discarded.
Invocation invocation(Payload payload) {
  return Invocation("cmd", std::move(payload), nullptr, nullptr, [](bool, std::string) {});
}

constexpr const char* kPrefix = "invalid args `k` for command `cmd`: ";
constexpr const char* kMissing = "command cmd missing required key k";

struct ReaderCase {
  Reader reader;
  const char* args;      // JSON text of the payload
  std::string expected;  // "=<json>", "none", or the reason after the prefix
};

// Absent and null differ for required readers: {} gives the missing key text, while null is a type
// error. The typed optional readers turn both into "none", but optional_value gives JSON null for
// both. Keys match by exact case, so "K" does not supply "k".
TEST(InvocationReaders, ValuesAndReasons) {
  // Integer readers separate range from type. 65536 is an integer too big for u16, hence "invalid
  // value"; 3.0 and 1e2 parse as floating point and are an "invalid type" even though they are
  // whole. 18446744073709551616 is one past the largest 64-bit integer, so it parses as floating
  // point and fails by type, not by range. In a list, the error describes the offending element:
  // ["a",1] reports integer `1`.
  const std::vector<ReaderCase> cases = {
      {Reader::kText, R"({"k":"x","other":1})", R"(="x")"},
      {Reader::kText, R"({})", kMissing},
      {Reader::kText, R"({"K":"x"})", kMissing},
      {Reader::kText, R"({"k":null})", "invalid type: null, expected a string"},
      {Reader::kText, R"({"k":5})", "invalid type: integer `5`, expected a string"},
      {Reader::kText, R"({"k":["x"]})", "invalid type: array, expected a string"},
      {Reader::kText, R"({"k":{}})", "invalid type: map, expected a string"},
      {Reader::kOptText, R"({})", "none"},
      {Reader::kOptText, R"({"k":null})", "none"},
      {Reader::kOptText, R"({"k":""})", R"(="")"},
      {Reader::kOptText, R"({"k":false})", "invalid type: boolean `false`, expected a string"},
      {Reader::kOptF64, R"({"k":3})", "=3.0"},
      {Reader::kOptF64, R"({"k":-2.5e3})", "=-2500.0"},
      {Reader::kOptF64, R"({"k":null})", "none"},
      {Reader::kOptF64, R"({"k":"x"})", R"(invalid type: string "x", expected f64)"},
      {Reader::kOptF32, R"({"k":1})", "=1.0"},
      {Reader::kOptF32, R"({"k":0.5})", "=0.5"},
      {Reader::kOptF32, R"({})", "none"},
      {Reader::kOptF32, R"({"k":true})", "invalid type: boolean `true`, expected f32"},
      {Reader::kU16, R"({"k":0})", "=0"},
      {Reader::kU16, R"({"k":65535})", "=65535"},
      {Reader::kU16, R"({"k":65536})", "invalid value: integer `65536`, expected u16"},
      {Reader::kU16, R"({"k":70000})", "invalid value: integer `70000`, expected u16"},
      {Reader::kU16, R"({"k":-1})", "invalid value: integer `-1`, expected u16"},
      {Reader::kU16, R"({"k":-0})", "=0"},  // stored signed, but not negative
      {Reader::kU16, R"({"k":80.5})", "invalid type: floating point `80.5`, expected u16"},
      {Reader::kU16, R"({"k":3.0})", "invalid type: floating point `3.0`, expected u16"},
      {Reader::kU16, R"({"k":1e2})", "invalid type: floating point `100.0`, expected u16"},
      {Reader::kU16, R"({"k":"1"})", R"(invalid type: string "1", expected u16)"},
      {Reader::kU16, R"({"k":null})", "invalid type: null, expected u16"},
      {Reader::kU16, R"({})", kMissing},
      {Reader::kOptU16, R"({"k":null})", "none"},
      {Reader::kOptU16, R"({"k":80})", "=80"},
      {Reader::kOptU16, R"({"k":70000})", "invalid value: integer `70000`, expected u16"},
      {Reader::kU32, R"({"k":4294967295})", "=4294967295"},
      {Reader::kU32, R"({"k":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {Reader::kU32, R"({"k":80.5})", "invalid type: floating point `80.5`, expected u32"},
      {Reader::kU32, R"({"k":-9223372036854775808})",
       "invalid value: integer `-9223372036854775808`, expected u32"},
      {Reader::kOptU64, R"({"k":18446744073709551615})", "=18446744073709551615"},
      {Reader::kOptU64, R"({"k":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {Reader::kOptU64, R"({})", "none"},
      {Reader::kOptU64, R"({"k":-5})", "invalid value: integer `-5`, expected u64"},
      {Reader::kBool, R"({"k":true})", "=true"},
      {Reader::kBool, R"({"k":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {Reader::kBool, R"({"k":1})", "invalid type: integer `1`, expected a boolean"},
      {Reader::kBool, R"({})", kMissing},
      {Reader::kOptBool, R"({"k":null})", "none"},
      {Reader::kOptBool, R"({"k":false})", "=false"},
      {Reader::kTextList, R"({"k":["a","b"]})", R"(=["a","b"])"},
      {Reader::kTextList, R"({"k":[]})", "=[]"},
      {Reader::kTextList, R"({"k":["a",1]})", "invalid type: integer `1`, expected a string"},
      {Reader::kTextList, R"({"k":"a"})",
       R"(invalid type: string "a", expected a sequence of strings)"},
      {Reader::kTextList, R"({"k":null})", "invalid type: null, expected a sequence of strings"},
      {Reader::kTextList, R"({})", kMissing},
      {Reader::kOptValue, R"({"k":{"b":[1,"x"],"a":null}})", R"(={"a":null,"b":[1,"x"]})"},
      {Reader::kOptValue, R"({"k":null})", "=null"},
      {Reader::kOptValue, R"({})", "=null"},
  };
  for (const auto& c : cases) {
    auto inv = invocation(Json::parse(c.args));
    std::string expected = c.expected;
    // Only error rows get the prefix; values and "none" are compared as written.
    if (expected != "none" && expected[0] != '=') expected = kPrefix + expected;
    EXPECT_EQ(read(inv, c.reader), expected) << c.args;
  }
}

TEST(InvocationReaders, NumbersBeyondTheFloatRangeReadAsInfinity) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The double is narrowed to float: 1e300 and -1e39 lie beyond the largest float, about 3.4e38,
  // while 1e-300 is too small for even the smallest float and becomes zero. The third row is the
  // largest float itself and must stay finite.
  const std::vector<std::pair<const char*, float>> cases = {
      {R"({"k":1e300})", kInf},
      {R"({"k":-1e39})", -kInf},
      {R"({"k":3.4028234663852886e38})", std::numeric_limits<float>::max()},
      {R"({"k":1e-300})", 0.0f},
  };
  for (const auto& [args, expected] : cases) {
    auto value = invocation(Json::parse(args)).optional_f32("k");
    // Checks both layers before the double dereference: the read succeeded, and the optional holds
    // a number. Overflow is therefore a value, not an error.
    ASSERT_TRUE(value && *value) << args;
    EXPECT_EQ(**value, expected) << args;
  }
}

constexpr Reader kAllReaders[] = {Reader::kText,    Reader::kOptText,  Reader::kOptF64,
                                  Reader::kOptF32,  Reader::kU16,      Reader::kOptU16,
                                  Reader::kU32,     Reader::kOptU64,   Reader::kBool,
                                  Reader::kOptBool, Reader::kTextList, Reader::kOptValue};

// The payload's shape is judged before the key is looked up, so even optional readers fail here
// instead of giving "none". A payload that is itself null counts as the wrong shape, and empty
// bytes fail like any other bytes.
TEST(InvocationReaders, PayloadThatIsNotAnObjectFailsEveryReader) {
  const std::vector<std::pair<Payload, std::string>> payloads = {
      {Payload(BytesPayload{"\x01\x02"}),
       "command cmd expected a value for key k but the IPC call used a bytes payload"},
      {Payload(BytesPayload{}),
       "command cmd expected a value for key k but the IPC call used a bytes payload"},
      {Payload(Json::parse("[1]")), "invalid type: array, expected a map"},
      {Payload(Json("s")), R"(invalid type: string "s", expected a map)"},
      {Payload(Json(nullptr)), "invalid type: null, expected a map"},
  };
  for (const auto& [payload, reason] : payloads) {
    for (Reader reader : kAllReaders) {
      auto inv = invocation(payload);
      // A scoped enum does not stream by itself, so a failure prints the reader's position, from 0
      // for kText to 11 for kOptValue.
      EXPECT_EQ(read(inv, reader), kPrefix + reason) << static_cast<int>(reader);
    }
  }
}

TEST(InvocationReaders, LongStringIsCutInTheReason) {
  std::string value(300, 'a');
  // The cut falls at 64 bytes, between these two, so the kept text backs up to the 63 letters
  // before them.
  value[63] = '\xC3';  // a two-byte character across the cut is left out whole
  value[64] = '\xA9';
  auto inv = invocation(Json{{"k", value}});
  std::string text = inv.u16("k").error();
  // The whole message comes to 139 bytes: 36 of prefix, 21 up to the quoted string, 68 for the
  // quotes, 63 letters and dots, and 14 for the expected type. The full 300-byte value could not
  // fit under the bound.
  EXPECT_LT(text.size(), 200u);
  EXPECT_NE(text.find("\"" + value.substr(0, 63) + "...\""), std::string::npos) << text;
}

TEST(InvocationReaders, SignedIntegersBuiltInCodeReadByTheirValue) {
  // Json(80) holds a signed integer, where parsed text would hold an unsigned one.
  EXPECT_EQ(*invocation(Json{{"k", 80}}).u16("k"), 80);
  // Zero is the boundary of the sign check: signed storage alone must not get it refused.
  EXPECT_EQ(*invocation(Json{{"k", 0}}).u32("k"), 0u);
  // A plain cast would wrap -1 to 65535, so the sign has to be checked first.
  EXPECT_EQ(invocation(Json{{"k", -1}}).u16("k").error(),
            std::string(kPrefix) + "invalid value: integer `-1`, expected u16");
}

// These two types differ only in whether the test hands one to manage(), as state is looked up by
// type.
struct Unregistered {};
struct Registered {
  int n = 7;
};

TEST(InvocationState, RegisteredStateAndTheMissingStateText) {
  auto app = std::make_shared<test::FakeApp>();
  app->states().manage(std::make_shared<Registered>());
  // A second object of the same type is refused and the first stays in place, which is why n reads
  // 7 below and not 9.
  EXPECT_FALSE(app->states().manage(std::make_shared<Registered>(Registered{9})));
  Invocation inv("sysmon_kill", Json::object(), nullptr, app, [](bool, std::string) {});
  auto found = inv.state<Registered>("slot");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->n, 7);
  // The name passed in serves the error text: "slot" was never registered as a name, yet that
  // lookup succeeded.
  auto missing = inv.state<Unregistered>("state");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(
      missing.error().starts_with("state not managed for field `state` on command `sysmon_kill`. "))
      << missing.error();
}

TEST(InvocationAnswer, AnsweredOnceWithSortedJson) {
  std::vector<std::pair<bool, std::string>> answers;
  Invocation inv("c", Json::object(), nullptr, nullptr,
                 [&](bool ok, std::string text) { answers.emplace_back(ok, text); });
  EXPECT_FALSE(inv.answered());
  // Keys go in as zeta, alpha and come out sorted. The lone byte 0xFF is not valid UTF-8 and is
  // replaced by U+FFFD, so bad text still yields an answer.
  inv.answer(Json{{"zeta", 1}, {"alpha", "\xFF"}});
  EXPECT_TRUE(inv.answered());
  // Later answers of either kind are dropped silently, leaving the first as the only callback
  // call.
  inv.answer_error("late");
  inv.answer_json_text("{}");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::make_pair(true, std::string(R"({"alpha":"�","zeta":1})")));
}

TEST(InvocationAnswer, MovedInvocationAnswersOnlyThroughTheNewOwner) {
  std::vector<std::pair<bool, std::string>> answers;
  Invocation first("c", Json::object(), nullptr, nullptr,
                   [&](bool ok, std::string text) { answers.emplace_back(ok, text); });
  Invocation second(std::move(first));
  // The callback went with the move, so this call reaches nobody and does not use up the single
  // answer.
  first.answer_error("from the moved-from one");
  Invocation third("d", Json::object(), nullptr, nullptr, [](bool, std::string) {});
  // Assignment replaces both the command and the callback: third stops being "d" with a discarding
  // callback and answers for "c".
  third = std::move(second);
  // Ready-made JSON text passes through unchanged, so "b" stays ahead of "a", unlike the sorted
  // output of answer().
  third.answer_json_text(R"({"b":1,"a":2})");
  third.answer_error("again");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::make_pair(true, std::string(R"({"b":1,"a":2})")));
  EXPECT_EQ(third.command(), "c");
}

}  // namespace
}  // namespace velto::host
