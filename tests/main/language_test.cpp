/*
 * Checks how the display name follows the locale and how the installer's language is found by
 * running `reg`. The search builds a list of registry keys from the configuration, queries them in
 * order, takes the last word of the output as a number and maps it to a language code. Fake
 * programs stand in for `reg` and log each query, so the tests can tell which keys were asked and
 * where the search stopped.
 */
#include "main/language.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_programs.hpp"

namespace velto::shell {
namespace {

using Calls = std::vector<std::vector<std::string>>;

TEST(DisplayName, PersianOnlyForTheFaLanguage) {
  // The language part must be exactly "fa", ending at "_", "@" or the end of the text. "far"
  // shares the prefix and still gets the Latin name.
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"fa_IR.UTF-8", kPersianName}, {"fa", kPersianName},
      {"fa@latin", kPersianName},    {"prs_AF", kLatinName},
      {"en_US.UTF-8", kLatinName},   {"C", kLatinName},
      {"far", kLatinName},           {"", kLatinName},
  };
  for (const auto& [locale, name] : cases) EXPECT_EQ(display_name_for(locale), name) << locale;
}

TEST(InstallerLanguage, ReadsTheLastNumberOfRegsOutput) {
  // Only the last word counts, and it must be wholly decimal with at most a leading plus.
  // 4294967295 is the largest value that fits 32 bits; one more gives no number instead of
  // wrapping round.
  const std::vector<std::pair<std::string, std::optional<uint32_t>>> cases = {
      {"\r\nHKEY_CURRENT_USER\\Software\\velto\\Velto-messenger\r\n    Installer Language    "
       "REG_SZ    1065\r\n\r\n",
       1065},
      {"x +2057", 2057},
      {"x 4294967295", 4294967295u},
      {"x 4294967296", std::nullopt},
      {"x 0x429", std::nullopt},
      {"x -1065", std::nullopt},
      {"x +", std::nullopt},
      {"x 10a", std::nullopt},
      {"REG_SZ\u30001065\u00a0", 1065},  // Unicode white space separates
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
  };
  for (const auto& [output, number] : cases) EXPECT_EQ(reg_number(output), number) << output;

  // 1033 and 2057 both give "en". A number without a mapping gives an empty code, which is not the
  // same as output holding no number.
  EXPECT_EQ(language_code(1065), "fa");
  EXPECT_EQ(language_code(1033), "en");
  EXPECT_EQ(language_code(2057), "en");
  EXPECT_EQ(language_code(1025), "ar");
  EXPECT_EQ(language_code(1031), "");
  EXPECT_EQ(language_code(0), "");
}

context::ShellConfig config(std::string identifier, std::optional<std::string> publisher = {}) {
  context::ShellConfig c;
  c.product_name = "Velto-messenger";
  c.identifier = std::move(identifier);
  c.publisher = std::move(publisher);
  return c;
}

TEST(InstallerLanguage, KeysComeFromThePublisherThenTheIdentifier) {
  // The maker's part of the key is the identifier's second dotted segment, "velto" here. An
  // explicit publisher adds a key ahead of it. An empty segment is still used, leaving two
  // backslashes in a row, while an identifier without a dot yields no key.
  EXPECT_EQ(installer_language_keys(config("io.velto.desktop.messenger")),
            std::vector<std::string>{"HKCU\\Software\\velto\\Velto-messenger"});
  EXPECT_EQ(installer_language_keys(config("io.velto", "Maker")),
            (std::vector<std::string>{"HKCU\\Software\\Maker\\Velto-messenger",
                                      "HKCU\\Software\\velto\\Velto-messenger"}));
  EXPECT_EQ(installer_language_keys(config("io..x")),
            std::vector<std::string>{"HKCU\\Software\\\\Velto-messenger"});
  EXPECT_TRUE(installer_language_keys(config("nodots")).empty());
}

const std::vector<std::string> kQuery = {"query", "HKCU\\Software\\velto\\Velto-messenger", "/v",
                                         "Installer Language"};

TEST(InstallerLanguage, AsksRegByName) {
  struct Case {
    std::string out;
    int exit_code;
    std::string language;
  };
  for (const auto& c : std::vector<Case>{{"Installer Language REG_SZ 1065\n", 0, "fa"},
                                         {"Installer Language REG_SZ 1031\n", 0, ""},
                                         {"ERROR: not found 1025", 1, "ar"},  // status ignored
                                         {"", 1, ""}}) {
    test::FakePrograms fakes(true);
    // The error stream carries 1033, which would give "en" if it were read; the expected values
    // show that only standard output counts.
    fakes.add("reg", {c.out, "noise 1033", c.exit_code, ""});
    EXPECT_EQ(read_installer_language(config("io.velto.desktop.messenger")), c.language) << c.out;
    EXPECT_EQ(fakes.calls("reg"), Calls{kQuery});
  }
}

TEST(InstallerLanguage, AZeroCodeStopsTheSearchAndANonNumberGoesOn) {
  const auto publisher = config("io.velto.desktop.messenger", "Maker");
  {
    test::FakePrograms fakes(true);
    // 1031 is a valid number without a language. It ends the search with an empty result, so the
    // second key is never asked.
    fakes.add("reg", {"REG_SZ 1031", "", 0, ""});
    EXPECT_EQ(read_installer_language(publisher), "");
    EXPECT_EQ(fakes.calls("reg").size(), 1u);
    EXPECT_EQ(fakes.calls("reg")[0][1], "HKCU\\Software\\Maker\\Velto-messenger");
  }
  {
    test::FakePrograms fakes(true);
    // The first query answers "0x429", the second 1065.
    fakes.add("reg", {"", "", 0,
                      "[ \"$2\" = 'HKCU\\Software\\velto\\Velto-messenger' ] && echo 1065 "
                      "|| echo 0x429"});
    // "0x429" is no number, so the search moves on to the identifier's key, whose 1065 gives "fa".
    // The fake tells the queries apart by its second argument, the key.
    EXPECT_EQ(read_installer_language(publisher), "fa");
    EXPECT_EQ(fakes.calls("reg").size(), 2u);
  }
}

TEST(InstallerLanguage, NoRegOrNoCandidateGivesEmpty) {
  {
    test::FakePrograms fakes(true);  // no reg at all
    EXPECT_EQ(read_installer_language(config("io.velto.desktop.messenger")), "");
  }
  test::FakePrograms fakes(true);
  // This `reg` would answer "fa" if asked. The empty result and empty log show that without keys
  // it is not run.
  fakes.add("reg", {"1065", "", 0, ""});
  EXPECT_EQ(read_installer_language(config("nodots")), "");
  EXPECT_TRUE(fakes.calls("reg").empty());
}

}  // namespace
}  // namespace velto::shell
