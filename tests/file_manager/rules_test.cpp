// The pure rules: lexical paths, the lower-case mapping, names, order, media kinds, Base64,
// mount points.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "file_manager/browse.hpp"
#include "file_manager/entries.hpp"
#include "file_manager/paths.hpp"
#include "file_manager/preview.hpp"
#include "host/message.hpp"

namespace velto::fm {
namespace {

using Opt = std::optional<std::string>;

// Copies the view into an owned string so that it compares with a table row. No value stays
// distinct from an empty string, a difference the tables below depend on.
Opt opt(std::optional<std::string_view> v) { return v ? Opt(std::string(*v)) : std::nullopt; }

// One input and what four functions make of it. An empty optional means there is no such part,
// while "" is a real but empty parent: "a" has the parent "", "/" has none.
struct PathRow {
  std::string path;
  Opt last, parent;
  std::string joined, renamed;
};

TEST(Paths, LexicalRules) {
  // Nothing is resolved against the disk. For "/a/b//" the last component skips the trailing
  // separators and gives "b", joining keeps them ("/a/b//x"), and renaming drops them ("/a/y"). A
  // path ending in ".." has no name to replace, so "a/.." becomes "a/../y".
  const std::vector<PathRow> rows = {
      {"/", {}, {}, "/x", "/y"},
      {"", {}, {}, "x", "y"},
      {".", {}, "", "./x", "./y"},
      {"..", {}, "", "../x", "../y"},
      {"a", "a", "", "a/x", "y"},
      {"/a", "a", "/", "/a/x", "/y"},
      {"a/", "a", "", "a/x", "y"},
      {"a/.", "a", "", "a/./x", "y"},
      {"a/..", {}, "a", "a/../x", "a/../y"},
      {"./a", "a", ".", "./a/x", "./y"},
      {"a//b", "b", "a", "a//b/x", "a/y"},
      {"/a/b//", "b", "/a", "/a/b//x", "/a/y"},
      {"/.", {}, {}, "/./x", "/./y"},
      {"a\\b", "a\\b", "", "a\\b/x", "y"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("path \"" + r.path + "\"");
    EXPECT_EQ(opt(last_component(r.path)), r.last);
    EXPECT_EQ(parent_path(r.path), r.parent);
    EXPECT_EQ(join_path(r.path, "x"), r.joined);
    EXPECT_EQ(with_file_name(r.path, "y"), r.renamed);
  }
}

TEST(Paths, StemAndExtension) {
  struct Row {
    std::string name;
    Opt ext;
    std::string stem;
  };
  // The last dot splits the name unless it is the first character: "..foo" gives the stem "." and
  // the extension "foo". "foo." has an empty extension where ".profile" has none, and this decides
  // whether a numbered copy is called "foo (2)." or ".profile (2)".
  const std::vector<Row> rows = {
      {".profile", {}, ".profile"},
      {"foo.", "", "foo"},
      {"archive.TAR.GZ", "GZ", "archive.TAR"},
      {"..foo", "foo", "."},
      {"..", {}, ".."},
      {"plain", {}, "plain"},
      {"a.b", "b", "a"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(opt(name_extension(r.name)), r.ext);
    EXPECT_EQ(name_stem(r.name), r.stem);
  }
  // Takes a whole path and lower-cases the result. Here a missing extension and an empty one both
  // come out as "", unlike in name_extension.
  EXPECT_EQ(entry_extension("/x/archive.TAR.GZ"), "gz");
  EXPECT_EQ(entry_extension("/x/.png"), "");
  EXPECT_EQ(entry_extension("/x/name."), "");
  EXPECT_EQ(entry_extension("/x/f.\xff"), "\xef\xbf\xbd");  // lossy first
}

TEST(Paths, StartsWithComparesComponents) {
  struct Row {
    std::string path, prefix;
    bool starts;
  };
  // A plain string comparison would accept "/a/bc" under "/a/b". Repeated separators and inner "."
  // components are ignored, but a leading "." counts, so "a" is not under "./a". ".." is not
  // resolved either: "a/../b" still starts with "a".
  const std::vector<Row> rows = {
      {"/a/b", "/a/b", true},     {"/a/b/sub", "/a/b", true}, {"/a/bc", "/a/b", false},
      {"a", "./a", false},        {"/a/b/", "/a/b", true},    {"/a/./b", "/a/b", true},
      {"/a//b/c", "/a/b/", true}, {"a/../b", "a", true},      {"/a", "a", false},
      {"/A/b", "/a", false},      {"/a", "/a/b", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(path_starts_with(r.path, r.prefix), r.starts) << r.path << " vs " << r.prefix;
}

TEST(LowerCase, FullMappingInTheRootLocale) {
  // The result can be longer than the input: the two bytes of İ become three. Sigma depends on its
  // place in the word, so a mapping of one character at a time is not enough. Turkish rules would
  // give a plain i for İ, hence the root locale.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"README.TXT", "readme.txt"},
      {"\xc4\xb0stanbul", "i\xcc\x87stanbul"},  // İ: i and a combining dot
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // ΟΔΟΣ: final ς
      {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"},    // ΣΑ: σ where it is not final
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // Été
      {"", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(lower_full(in), out) << in;
}

// Sets only the name and the folder flag; the other fields keep their defaults.
FileEntry named(std::string name, bool dir) {
  FileEntry e;
  e.name = std::move(name);
  e.dir = dir;
  return e;
}

std::vector<std::string> names(const std::vector<FileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(Order, FoldersFirstThenLowerCasedBytesStable) {
  std::vector<FileEntry> entries = {named("C", false), named("b", false), named("B", true),
                                    named("a", true)};
  // Folders a and B come first, then files b and C. Comparing the raw bytes would put B (42)
  // before a (61).
  sort_entries(entries);
  EXPECT_EQ(names(entries), (std::vector<std::string>{"a", "B", "b", "C"}));

  // é (C3 A9) sorts after z; names equal once lowered keep their order.
  entries = {named("z", false), named("\xc3\x89", false), named("e", false), named("Readme", false),
             named("README", false)};
  // Readme and README both lower to "readme", so only a stable sort guarantees that they stay in
  // the order given.
  sort_entries(entries);
  EXPECT_EQ(names(entries), (std::vector<std::string>{"e", "Readme", "README", "z", "\xc3\x89"}));
  // The folder flag outranks the name: folder x goes before file a.
  EXPECT_TRUE(entry_sort_less(named("x", true), named("a", false)));
  // Equal keys must not compare as less, as the standard sorts require of their comparison.
  EXPECT_FALSE(entry_sort_less(named("Readme", false), named("README", false)));
}

TEST(Entry, JsonTextMatchesTheJsonValue) {
  FileEntry e;
  // Mixes characters that JSON must escape (quote, backslash, control characters) with a two-byte
  // letter and DEL, so the appended text has to follow the same escaping as the JSON value.
  e.name = "a \"q\" \\ \x01\t\n\xc3\xa9\x7f";
  e.path = "/p/" + e.name;
  e.ext = "txt";
  e.dir = true;
  e.readonly = true;
  // The largest unsigned 64-bit number, 2^64 - 1. Passing through a signed integer or a double
  // would change it.
  e.size = 18446744073709551615u;
  e.modified = 1;
  std::string text;
  e.append_json(text);
  EXPECT_EQ(text, to_json_text(e.json()));
}

TEST(Gate, NamesTheFileManagerPanelCaseSensitively) {
  EXPECT_EQ(file_manager_gate("https://h/app/messenger?standalone=1").error(),
            "file commands are only available in the File Manager app");
  EXPECT_TRUE(file_manager_gate("https://h/app/file-manager?standalone=1").ok());
  // Only the letter case differs from the accepted address above.
  EXPECT_FALSE(file_manager_gate("https://h/APP/file-manager").ok());
  EXPECT_TRUE(file_manager_gate("https://h/x?next=/app/file-manager").ok());  // anywhere
  EXPECT_TRUE(file_manager_gate().ok());  // this binary is the file-manager build
}

TEST(Preview, MediaKinds) {
  // The lookup expects an extension already in lower case, as entry_extension gives it: "PNG"
  // finds nothing here, while a file named PHOTO.JPG still previews as a picture.
  const std::vector<std::pair<std::string, Opt>> rows = {
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"avif", "image/avif"},
      {"pdf", "application/pdf"},
      {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},
      {"wav", "audio/wav"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"PNG", {}},
      {"txt", {}},
      {"", {}},
      {"tiff", {}},
  };
  for (const auto& [ext, mime] : rows) EXPECT_EQ(opt(media_mime(ext)), mime) << ext;
}

TEST(Preview, Base64Vectors) {
  // The lengths 0 to 6 cover both kinds of padding. In the last row, FF FE 00 splits into 63, 63,
  // 56 and 0, hence "//4A": the zero byte is data and must not end the input.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\0", 3), "//4A"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(base64(in), out);
  // Every 12-bit pattern, at each of the three places of a group, reads back.
  std::string bytes;
  for (uint32_t v = 0; v < 4096; ++v)
    for (uint32_t x : {v << 12 | 0x5A5u, 0xA5Au << 12 | v, v << 6 | 0x81000Fu})
      bytes += {static_cast<char>(x >> 16), static_cast<char>(x >> 8), static_cast<char>(x)};
  // The full length is a multiple of 3. Cutting zero, one or two bytes therefore ends the text
  // with no padding, one "=" or two, and the host's decoder must restore the same bytes each time.
  for (size_t cut : {bytes.size(), bytes.size() - 1, bytes.size() - 2})
    EXPECT_EQ(host::base64_decode(base64(bytes.substr(0, cut))), bytes.substr(0, cut));
}

TEST(Roots, PicksTheUsersMountPoints) {
  // The fifth field of a line is the mount point, with a space written as the octal escape \040.
  // The rows include a tmpfs under /mnt, the same mount point twice, one outside the usual
  // folders, /media/ itself and a malformed line.
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "23 22 0:5 / /proc rw - proc proc rw\n"
      "24 22 0:40 / /mnt/x rw - tmpfs tmpfs rw\n"
      "25 22 8:17 / /media/u/USB\\040KEY rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
      "26 22 8:33 / /run/media/u/disk rw - ext4 /dev/sdc1 rw\n"
      "27 22 8:17 / /media/u/USB\\040KEY rw - vfat /dev/sdb1 rw\n"
      "28 22 8:49 / /mnt/data rw - xfs /dev/sdd1 rw\n"
      "29 22 8:50 / /srv/other rw - ext4 /dev/sdd2 rw\n"
      "30 22 8:51 / /media/ rw - ext4 /dev/sdd3 rw\n"
      "bad line\n";
  // Three remain: the escape is decoded, the repeated mount point is listed once, and the result
  // is in path order, so /mnt/data precedes /run/media/u/disk although it comes later in the
  // input.
  EXPECT_EQ(pick_mounts(mountinfo),
            (std::vector<std::string>{"/media/u/USB KEY", "/mnt/data", "/run/media/u/disk"}));
}

}  // namespace
}  // namespace velto::fm
