/*
 * Checks the text helpers against byte-level cases: UTF-8 validation and repair, JSON writing,
 * trimming and percent-decoding. The repair cases tie utf8_lossy and is_utf8 together, since
 * repaired output must validate and an input must validate exactly when repair leaves it
 * unchanged.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace velto {
namespace {

// U+FFFD, the replacement character, in UTF-8.
constexpr const char* R = "\xEF\xBF\xBD";

struct LossyCase {
  std::string input;
  std::string expected;
};

// One replacement stands for the longest prefix that could still begin a valid sequence: E2 82
// gives one, while E0 80 80 gives three because 80 can't follow E0.
TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
  const LossyCase cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"},  // Persian
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                              // U+1F600
      {"a\x80z", std::string("a") + R + "z"},                                 // lone continuation
      {"\xC3", R},                                                            // cut at the end
      {"\xE2\x82", R},                                                        // cut 3-byte form
      {"\xE2\x82z", std::string(R) + "z"},
      {"\xC0\xAF", std::string(R) + R},                                       // overlong
      {"\xE0\x80\x80", std::string(R) + R + R},                               // overlong 3-byte
      {"\xED\xA0\x80", std::string(R) + R + R},                               // surrogate
      {"\xF4\x90\x80\x80", std::string(R) + R + R + R},                       // above U+10FFFF
      {"\xF5\xFF", std::string(R) + R},
      {"\xF0\x9F\x98", R},                                                    // one subpart
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", std::string(R) + "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.expected) << testing::PrintToString(c.input);
    EXPECT_TRUE(is_utf8(utf8_lossy(c.input)));
    EXPECT_EQ(is_utf8(c.input), c.input == c.expected);
  }
}

// Long ASCII runs are checked many bytes at a time: a sequence at any place of them is still seen.
TEST(Utf8Lossy, SequencesAnywhereInLongAsciiRuns) {
  // The first two sequences are valid and the other three are not, so both verdicts are tested at
  // each offset.
  for (std::string_view sequence : {"\xC3\xA9", "\xF0\x9F\x98\x80", "\xC3", "\x80", "\xED\xA0\x80"})
    for (size_t at = 0; at < 140; ++at) {
      // At the last offset, 139, a four-byte sequence ends at byte 142, so seven ASCII bytes still
      // follow it and the length stays 150.
      std::string text(150, 'a');
      text.replace(at, sequence.size(), sequence);
      EXPECT_EQ(is_utf8(text), is_utf8(sequence))
          << testing::PrintToString(sequence) << " at " << at;
    }
}

TEST(Json, KeysInAscendingByteOrderAndInvalidUtf8NeverThrows) {
  Json j = Json::object();
  j["\xC3\xA9"] = 1;
  j["b"] = 2;
  j["B"] = 3;
  j["a_b"] = 4;
  j["ab"] = 5;
  j["raw"] = std::string("x\xFFy");
  // "a_b" precedes "ab" because '_' is 0x5F and 'b' is 0x62, and the C3 A9 key comes last because
  // bytes compare as unsigned.
  EXPECT_EQ(to_json_text(j),
            "{\"B\":3,\"a_b\":4,\"ab\":5,\"b\":2,\"raw\":\"x\xEF\xBF\xBDy\",\"\xC3\xA9\":1}");

  // OrderedJson keeps insertion order, so "v" stays first although it would sort last.
  OrderedJson fixed = OrderedJson::object();
  fixed["v"] = 1;
  fixed["user_id"] = "u";
  fixed["refresh_token"] = "t";
  EXPECT_EQ(to_json_text(fixed), R"({"v":1,"user_id":"u","refresh_token":"t"})");
}

TEST(TrimEnd, RemovesTrailingWhiteSpaceOnly) {
  EXPECT_EQ(trim_end("  text \r\n\t "), "  text");
  EXPECT_EQ(trim_end(" \n"), "");
}

// A percent sign without two hex digits after it is kept and decoding resumes at the next byte, so
// "%%41" gives "%A".
TEST(PercentDecode, DecodesOnlyWholeEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"%41%4a%4A", "AJJ"},
      {"a%2Fb", "a/b"},
      {"%", "%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"%%41", "%A"},
      {"x%00y", std::string_view("x\0y", 3)},
  };
  for (auto [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

TEST(TrimUnicode, RemovesWhiteSpaceCharactersAtBothEndsOnly) {
  // Some literals are split after an escape because a hex escape would otherwise absorb a
  // following 'a' as another digit.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xC2\xA0" "a b" "\xE3\x80\x80", "a b"},          // NBSP, ideographic space
      {"\xE2\x80\xA8x\xC2\x85", "x"},                    // line separator, NEL
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},          // zero width space is not white space
      {" \xFF ", "\xFF"},                                // invalid bytes stay
      {"a\xC2", "a\xC2"},                                // a cut sequence at the end stays
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(trim_unicode(input), expected) << testing::PrintToString(input);
}

}  // namespace
}  // namespace velto
