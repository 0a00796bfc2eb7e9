// The test-signature check and the walks, over fixture trees made at run time. The test string
// is only ever joined in memory.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "security_suite/scan.hpp"
#include "support/deep_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/without_file_override.hpp"

namespace velto::security {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::string& sig() { return test_string(); }

// Pins length and landmarks instead of spelling the string out: "EICAR" fills bytes 28 to 32, and
// the last four, from 64 on, are "H+H*".
TEST(TestString, IsTheSixtyEightByteStandardString) {
  ASSERT_EQ(sig().size(), 68u);
  EXPECT_EQ(sig().substr(0, 4), "X5O!");
  EXPECT_EQ(sig().substr(28, 5), "EICAR");
  EXPECT_EQ(sig().substr(64), "H+H*");
}

TEST(EicarCheck, ContentTable) {
  TempDir dir;
  // 65536 - 30 = 65506 filler bytes put 30 bytes of the signature before the 64 KiB boundary and
  // 38 after it. A search that looked at each chunk alone would miss it.
  const std::string before_boundary(64 * 1024 - 30, 'a');
  // The later boundary case leaves one signature byte in the third chunk and 67 in the fourth. The
  // megabyte case puts the first 60 bytes of the signature directly before a full one, so a
  // matcher must recover from a long partial match. One foreign byte in the middle is enough for
  // no hit.
  const struct {
    const char* name;
    std::string content;
    bool hit;
  } cases[] = {
      {"exact", sig(), true},
      {"with line break", sig() + "\n", true},
      {"after other bytes", "xx" + sig(), true},
      {"last byte missing", sig().substr(0, 67), false},
      {"first byte missing", sig().substr(1), false},
      {"invalid UTF-8 around", "\xff\xfe\xc3" + sig() + "\x80\xbf", true},
      {"across the first chunk boundary", before_boundary + sig() + "tail", true},
      {"across a later boundary", std::string(3 * 64 * 1024 - 1, 'b') + sig(), true},
      {"after a megabyte", std::string(1 << 20, 'c') + sig().substr(0, 60) + sig(), true},
      {"split by a byte", sig().substr(0, 30) + "-" + sig().substr(30), false},
      {"empty", "", false},
      {"large without it", std::string(700 * 1024, 'X'), false},
  };
  for (const auto& c : cases) {
    const auto path = dir.write(c.name, c.content);
    EXPECT_EQ(eicar_check(path.string()), c.hit) << c.name;
  }
}

TEST(EicarCheck, WhatIsNotARegularFileIsNoHitAndReturnsAtOnce) {
  TempDir dir;
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(eicar_check(fifo.string()));  // a blocking open would never return
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(eicar_check((dir / "folder").string()));
  EXPECT_FALSE(eicar_check((dir / "missing").string()));
  EXPECT_FALSE(eicar_check("/dev/null"));
  // The path is three bytes with a zero in the middle. System calls take C strings and would see
  // only "a", a different path, so this must not count as a hit.
  EXPECT_FALSE(eicar_check(std::string("a\0b", 3)));
  // A link to a file is read through.
  const auto target = dir.write("target", sig());
  fs::create_symlink(target, dir / "link");
  EXPECT_TRUE(eicar_check((dir / "link").string()));
}

// The walk a plain recursion over the same listings gives (trees without links).
void reference_walk(const fs::path& p, const std::string& text, ScanTally& tally) {
  std::error_code ec;
  // is_directory follows links, so a link back to a parent would keep this recursion going down.
  // That is why it suits only trees without links.
  if (fs::is_directory(p, ec)) {
    for (const auto& e : fs::directory_iterator(p, ec))
      reference_walk(e.path(), text + "/" + e.path().filename().string(), tally);
    return;
  }
  // Anything that is not a folder counts, whether or not it can be read.
  ++tally.scanned;
  if (eicar_check(p.string())) tally.hits.push_back(ScanHit{text});
}

std::vector<std::string> paths(const ScanTally& t) {
  std::vector<std::string> out;
  for (const auto& h : t.hits) out.push_back(h.path);
  return out;
}

TEST(ScanTree, WalksDepthFirstInListingOrder) {
  TempDir dir;
  for (const char* f : {"a/1", "a/b/2", "a/b/c/3", "d/4", "e", "a/z", "d/y/x/w"})
    dir.write(f, sig());
  for (const char* f : {"a/clean", "a/b/clean", "d/y/clean", "f/g/clean"}) dir.write(f, "nothing");
  fs::create_directories(dir / "empty/inner");
  // File names on Linux are plain bytes, and 0xff is never valid in UTF-8. The file must still be
  // opened by its real name, while the reported path shows a replacement character.
  dir.write("a/b/name \xff bytes", sig());

  ScanTally tally, expected;
  const std::string root = dir.path().string();
  scan_tree(root, tally);
  reference_walk(dir.path(), root, expected);
  // Seven files with the signature, four clean ones and the oddly named one. Folders add nothing,
  // the empty ones included.
  EXPECT_EQ(tally.scanned, 12u);
  EXPECT_EQ(tally.scanned, expected.scanned);
  auto want = paths(expected);
  // The reference keeps the raw byte, so its one path containing "name" is exchanged for the
  // cleaned form: the bytes ef bf bd are U+FFFD in UTF-8.
  want[std::find_if(want.begin(), want.end(), [](auto& p) { return p.find("name") != p.npos; }) -
       want.begin()] = root + "/a/b/name \xef\xbf\xbd bytes";
  // Not sorted first: both walks read the same folders, so the order has to agree too.
  EXPECT_EQ(paths(tally), want);
}

TEST(ScanTree, EndsUnderLinkCyclesAndFollowsOtherLinks) {
  TempDir dir;
  dir.write("a/hit", sig());
  dir.write("b/clean", "x");
  fs::create_directory_symlink("..", dir / "a/up");         // back to the root
  fs::create_directory_symlink(dir.path(), dir / "b/root"); // the same, absolute
  // Following this link is fine since "a" is not above it on the path. Inside it "up" again leads
  // to the root, which is already being walked, and the walk stops there.
  fs::create_directory_symlink("../a", dir / "b/to-a");     // a sibling: walked again
  fs::create_symlink("nowhere", dir / "broken");
  ScanTally tally;
  scan_tree(dir.path().string(), tally);
  // hit, clean, a's hit again through b/to-a, the broken link.
  EXPECT_EQ(tally.scanned, 4u);
  ASSERT_EQ(tally.hits.size(), 2u);
  std::vector<std::string> got = paths(tally);
  // The order of a folder's entries is up to the file system, so the paths are sorted before the
  // comparison.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{(dir / "a/hit").string(), (dir / "b/to-a/hit").string()}));
}

TEST(ScanTree, SpecialFilesCountOnceAndDoNotBlock) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");  // endless if it were read
  dir.write("hit", sig());
  ScanTally tally;
  scan_tree(dir.path().string(), tally);
  // The fifo, the link to the device and the regular file each count once, though only the last is
  // searched.
  EXPECT_EQ(tally.scanned, 3u);
  EXPECT_EQ(paths(tally), std::vector<std::string>{(dir / "hit").string()});
}

TEST(ScanTree, RootsThatAreNoFolder) {
  TempDir dir;
  const auto file = dir.write("infected.txt", "--" + sig());
  ScanTally on_file;
  // A file as root is checked itself and reported under the path as given. A missing root also
  // counts as one scanned entry but cannot be a hit.
  scan_tree(file.string(), on_file);
  EXPECT_EQ(on_file.scanned, 1u);
  EXPECT_EQ(paths(on_file), std::vector<std::string>{file.string()});

  ScanTally missing;
  scan_tree((dir / "missing").string(), missing);
  EXPECT_EQ(missing.scanned, 1u);
  EXPECT_TRUE(missing.hits.empty());
}

TEST(ScanTree, DeeperThanTheOpenLevelsAndAnySensibleStack) {
  TempDir dir;
  fs::path deep = dir.path();
  std::string rel;
  for (int i = 0; i < 300; ++i) rel += "d/";
  dir.write(rel + "hit", sig());
  // 100 characters of "d/" are 50 levels. The walk may list this file only after coming back from
  // the 250 levels below, so the listing at this level has to be resumed correctly even if its
  // folder was closed meanwhile.
  dir.write(rel.substr(0, 100) + "clean", "x");
  ScanTally tally;
  scan_tree(dir.path().string(), tally);
  EXPECT_EQ(tally.scanned, 2u);
  // rel ends in a slash, so the file name is appended without another one.
  EXPECT_EQ(paths(tally), std::vector<std::string>{(dir.path() / rel).string() + "hit"});
}

TEST(ScanTree, AnUnlistableFolderIsSkipped) {
  TempDir dir;
  dir.write("closed/hit", sig());
  dir.write("open", "x");
  fs::permissions(dir / "closed", fs::perms::none);
  // Mode 0 does not stop a process that may override file modes, so the walk runs without that
  // power. The closed folder is not counted either; the one entry scanned is the open file.
  test::without_file_override([&] {
    ScanTally tally;
    scan_tree(dir.path().string(), tally);
    EXPECT_EQ(tally.scanned, 1u);
    EXPECT_TRUE(tally.hits.empty());
  });
  fs::permissions(dir / "closed", fs::perms::owner_all);
}

TEST(ScanTree, PathsLongerThanTheSystemTakesAreWalkedAndChecked) {
  TempDir dir;
  fs::create_directory(dir / "tree");
  test::DeepTree deep(dir / "tree", 80, std::string(60, 'n'));
  const std::string hit = deep.write("hit", sig());
  deep.write("clean", "x");
  // Makes sure the path really is too long for a single system call; on shorter paths the checks
  // below would prove nothing about this case.
  ASSERT_GT(hit.size(), size_t(PATH_MAX));
  const std::vector<std::string> hits{hit};

  ScanTally from_top;
  scan_tree(dir.path().string(), from_top);
  EXPECT_EQ(from_top.scanned, 2u);
  EXPECT_EQ(paths(from_top), hits);
  // A root, a folder of one level and a file given by such a path.
  ScanTally from_deep, one_level;
  scan_tree(deep.path(), from_deep);
  EXPECT_EQ(from_deep.scanned, 2u);
  EXPECT_EQ(paths(from_deep), hits);
  // Both files lie directly in the deepest folder, so the scan of one level finds the same as the
  // full walk.
  scan_folder_entries(deep.path(), one_level);
  EXPECT_EQ(one_level.scanned, 2u);
  EXPECT_EQ(paths(one_level), hits);
  EXPECT_TRUE(eicar_check(hit));
  EXPECT_FALSE(eicar_check(deep.path() + "/clean"));
}

TEST(ScanTree, AfterADeepBranchThroughALinkTheWalkGoesOnInTheLinksFolder) {
  TempDir dir;
  fs::create_directory(dir / "chain");
  test::DeepTree deep(dir / "chain", 80, "n");
  deep.write("hit", sig());
  // The link's target has another parent than the link: its ".." leads elsewhere.
  fs::create_symlink(dir / "chain/n", dir / "link");
  // Several files, so that some are likely to be listed after the link. If the walk climbed back
  // from the link's target by "..", it would land in "chain" and lose them.
  for (int i = 0; i < 8; ++i) dir.write("f" + std::to_string(i), "x");
  ScanTally tally;
  scan_tree(dir.path().string(), tally);
  EXPECT_EQ(tally.scanned, 10u);  // the eight files, the hit through the chain and the link
  EXPECT_EQ(tally.hits.size(), 2u);
}

TEST(ScanTree, TheCurrentFolderAsRootGivesDotSlashPaths) {
  TempDir dir;
  dir.write("sub/hit", sig());
  // The current folder belongs to the whole process, so it is put back before the checks and
  // before the temporary folder goes away.
  const auto saved = fs::current_path();
  fs::current_path(dir.path());
  ScanTally tally;
  scan_tree(".", tally);
  fs::current_path(saved);
  EXPECT_EQ(tally.scanned, 1u);
  EXPECT_EQ(paths(tally), std::vector<std::string>{"./sub/hit"});
}

TEST(ScanFolderEntries, OneLevelEveryEntryCounted) {
  TempDir dir;
  dir.write("one", "x");
  dir.write("two", sig());
  dir.write("sub/deep-hit", sig());
  ScanTally tally;
  scan_folder_entries(dir.path().string(), tally);
  // The folder "sub" counts as an entry, but the file inside it is not looked at.
  EXPECT_EQ(tally.scanned, 3u);
  EXPECT_EQ(paths(tally), std::vector<std::string>{(dir / "two").string()});

  ScanTally on_file;
  scan_folder_entries((dir / "two").string(), on_file);
  // Given a file there are no entries to list, so nothing is counted; scan_tree would check the
  // file itself.
  EXPECT_EQ(on_file.scanned, 0u);
  EXPECT_TRUE(on_file.hits.empty());
}

// A slash is added only where one is missing. After an empty folder none is added, since "/x"
// would be an absolute path.
TEST(JoinPath, FollowsThePathRules) {
  EXPECT_EQ(join_path(".", "x"), "./x");
  EXPECT_EQ(join_path("/a/", "x"), "/a/x");
  EXPECT_EQ(join_path("/", "x"), "/x");
  EXPECT_EQ(join_path("a", "x"), "a/x");
  EXPECT_EQ(join_path("", "x"), "x");
}

}  // namespace
}  // namespace velto::security
