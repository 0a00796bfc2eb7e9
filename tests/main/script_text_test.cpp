/*
 * Checks the helpers that put arbitrary text into scripts and HTML. Literals are compared with a
 * table and also evaluated in Node, so both the exact spelling and the meaning are held fixed. The
 * variant for scripts inside HTML is judged by its meaning and by the characters it must not
 * contain.
 */
#include "main/script_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "main/node.hpp"

namespace velto::shell {
namespace {

struct LiteralCase {
  std::string value;
  std::string literal;
};

const std::vector<LiteralCase>& literal_cases() {
  static const std::vector<LiteralCase> cases = {
      {"", R"("")"},
      {"fa", R"("fa")"},
      {"https://app.velto.localhost/app/messenger?standalone=1&sv=1.1.0.19",
       R"("https://app.velto.localhost/app/messenger?standalone=1&sv=1.1.0.19")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tlf\ncr\r", R"("tab\tlf\ncr\r")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {std::string("nul\0"
                   "7",
                   5),
       R"("nul\u{0}7")"},  // not an octal escape
      {"it's", R"("it's")"},
      {"تیرواک ولتو", R"("تیرواک ولتو")"},
      {"bell\x07"
       "del\x7f",
       R"("bell\u{7}del\u{7f}")"},
      {"zw\u200cnj\u00a0nb\u2028ls", R"("zw\u{200c}nj\u{a0}nb\u{2028}ls")"},
      {"e\u0301", R"("e\u{301}")"},      // combining acute accent
      {"\u02c6", "\"\u02c6\""},          // a modifier letter below U+0300 stays
      {"\U0001F4E1", "\"\U0001F4E1\""},  // emoji stays
      {"</script>", R"("</script>")"},
  };
  return cases;
}

TEST(ScriptStringLiteral, WritesTheTable) {
  for (const auto& c : literal_cases())
    EXPECT_EQ(script_string_literal(c.value), c.literal) << c.literal;
}

TEST(ScriptStringLiteral, ParsesToItsValueInJavaScript) {
  // Strict mode turns an octal escape into a syntax error, so a wrongly written NUL fails the
  // whole script.
  std::string script = "'use strict';const v=[";
  Json expected = Json::array();
  for (const auto& c : literal_cases()) {
    script += script_string_literal(c.value) + ",";
    expected.push_back(c.value);
  }
  script += "];process.stdout.write(JSON.stringify(v));";
  EXPECT_EQ(Json::parse(test::node_output(script)), expected);
}

TEST(HtmlEscape, EscapesEntitiesOnce) {
  EXPECT_EQ(html_escape(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e'f");
  // Text that already looks like an entity is escaped again, so the function must be applied
  // exactly once to a value.
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(html_escape("کدِ خطا · error 13"), "کدِ خطا · error 13");
}

TEST(ScriptLiteralInHtml, CannotEndTheLiteralOrTheElement) {
  // The values try to close the string, close the script element, open an HTML comment or break
  // the line.
  const std::vector<std::string> values = {
      "https://app.velto.localhost/app/messenger?standalone=1&sv=1.1.0.19",
      R"(https://app.velto.localhost/"quoted"\back)",
      "https://app.velto.localhost/</script><script>alert(1)</script>",
      "https://app.velto.localhost/<!--x-->",
      "line\u2028para\u2029ctl\x01\n",
      "\U0001F4E1 تیرواک",
  };
  std::string script = "const v=[";
  Json expected = Json::array();
  for (const auto& value : values) {
    const std::string inside = script_literal_in_html(value);
    EXPECT_EQ(inside.find('<'), std::string::npos) << inside;
    EXPECT_EQ(inside.find('>'), std::string::npos) << inside;
    EXPECT_EQ(inside.find('\n'), std::string::npos) << inside;
    // The helper returns the inside of the literal only; whoever uses it has to write the double
    // quotes around it.
    script += "\"" + inside + "\",";
    expected.push_back(value);
  }
  script += "];process.stdout.write(JSON.stringify(v));";
  EXPECT_EQ(Json::parse(test::node_output(script)), expected);
}

}  // namespace
}  // namespace velto::shell
