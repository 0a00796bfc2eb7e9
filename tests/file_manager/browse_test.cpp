// Entries, roots, listing, search and properties on real files.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <set>

#include "file_manager/browse.hpp"
#include "file_manager/entries.hpp"
#include "fm_fixture.hpp"

namespace velto::fm {
namespace {

using namespace testing;

// AT_SYMLINK_NOFOLLOW stamps the path itself even when it is a link, and both access and
// modification time get the same whole second. A negative value is a time before 1970.
void set_mtime(const fs::path& path, time_t secs) {
  const struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(Entry, RecordOfFilesFoldersAndLinks) {
  test::TempDir dir;
  touch(dir / "file.txt", "hello");
  touch(dir / "ro.txt", "x");
  chmod((dir / "ro.txt").c_str(), 0444);
  fs::create_directory(dir / "sub");
  // The stamp comes after the folder is made, and nothing is created inside it later, since a new
  // entry would move its modification time away from 1234.
  set_mtime(dir / "sub", 1234);
  fs::create_directory_symlink(dir / "sub", dir / "sublink");
  fs::create_symlink(dir / "missing-target", dir / "dangling");
  fs::create_symlink(dir / "file.txt", dir / "filelink");
  touch(dir / ".dotfile");
  touch(dir / "archive.TAR.GZ");
  touch(dir / "name.");
  touch(dir / "old");
  set_mtime(dir / "old", -5);

  const Json file = *entry_json(s(dir / "file.txt"));
  EXPECT_EQ(file.dump(),
            Json::parse(file.dump()).dump());  // keys in byte order, ten of them
  EXPECT_EQ(file.size(), 10u);
  EXPECT_EQ(file["name"], "file.txt");
  EXPECT_EQ(file["path"], s(dir / "file.txt"));
  EXPECT_EQ(file["size"], 5);
  EXPECT_EQ(file["ext"], "txt");
  EXPECT_FALSE(file["dir"]);
  EXPECT_FALSE(file["hidden"]);
  EXPECT_FALSE(file["readonly"]);
  EXPECT_TRUE(file["created"].is_number_unsigned());
  // Iteration follows the object's key order, so this one string pins both the names and the order
  // of the ten keys.
  std::string keys;
  for (const auto& [k, v] : file.items()) keys += k + ",";
  EXPECT_EQ(keys, "created,dir,ext,hidden,link,modified,name,path,readonly,size,");

  EXPECT_TRUE((*entry_json(s(dir / "ro.txt")))["readonly"]);

  const Json link = *entry_json(s(dir / "sublink"));
  // A link to a folder keeps its link flag but takes the other values from its target: dir is
  // true, the size is a folder's 0, and 1234 is the time set on sub.
  EXPECT_TRUE(link["link"]);
  EXPECT_TRUE(link["dir"]);
  EXPECT_EQ(link["size"], 0);
  EXPECT_EQ(link["modified"], 1234);

  const Json dangling = *entry_json(s(dir / "dangling"));
  // With no target to follow, the record falls back to the link itself, whose size is the length
  // of the path text it stores.
  EXPECT_TRUE(dangling["link"]);
  EXPECT_FALSE(dangling["dir"]);
  EXPECT_EQ(dangling["size"], s(dir / "missing-target").size());  // the link's own size

  EXPECT_EQ((*entry_json(s(dir / "filelink")))["size"], 5);

  const Json dot = *entry_json(s(dir / ".dotfile"));
  EXPECT_TRUE(dot["hidden"]);
  EXPECT_EQ(dot["ext"], "");
  // The extension is the part after the last dot, in lower case, so archive.TAR.GZ gives gz and
  // not tar.gz. The leading dot of .dotfile starts no extension, and a trailing dot leaves it
  // empty.
  EXPECT_EQ((*entry_json(s(dir / "archive.TAR.GZ")))["ext"], "gz");
  EXPECT_EQ((*entry_json(s(dir / "name.")))["ext"], "");
  // The file was stamped five seconds before the epoch; such a time is reported as 0 and not as a
  // negative number.
  EXPECT_EQ((*entry_json(s(dir / "old")))["modified"], 0);
  EXPECT_EQ((*entry_json(s(dir / "sub") + "/"))["name"], "sub");

  const Json root = *entry_json("/");
  EXPECT_EQ(root["name"], "/");
  EXPECT_FALSE(root["hidden"]);
  EXPECT_TRUE(root["dir"]);

  EXPECT_FALSE(entry_json(s(dir / "nothing")));
  // The explicit length 2 keeps the NUL in the string. If the path were cut at that NUL it would
  // name file.txt, which exists, so an empty result shows that the whole string is judged.
  EXPECT_FALSE(entry_json(s(dir / "file.txt") + std::string("\0x", 2)));
}

TEST(Entry, NamesThatAreNotUtf8AreDecodedLossily) {
  test::TempDir dir;
  // The byte 0xff cannot occur in UTF-8. It comes back as the replacement character U+FFFD, the
  // three bytes ef bf bd, while the rest of the name is kept.
  touch(dir / "\xff.txt");
  const Json listing = ok(fm("fm_list", {{"path", s(dir.path())}}));
  ASSERT_EQ(listing["entries"].size(), 1u);
  EXPECT_EQ(listing["entries"][0]["name"], "\xef\xbf\xbd.txt");
}

TEST(Gate, ArgumentsAreReadFirst) {
  EXPECT_EQ(err(fm("fm_list")),
            "invalid args `path` for command `fm_list`: command fm_list "
            "missing required key path");
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this text; its remainder is left open. The limit must not be negative.
  EXPECT_EQ(err(fm("fm_search", {{"root", "/"}, {"query", "x"}, {"limit", -1}}))
                .rfind("invalid args `limit` for command `fm_search`", 0),
            0u);
  EXPECT_EQ(
      err(fm("fm_move", {{"sources", "a"}, {"dest", "/"}})).rfind("invalid args `sources`", 0), 0u);
}

TEST(Roots, HomeItsFoldersAndTheDrives) {
  test::TempDir dir;
  const auto home = dir / "home";
  fs::create_directories(home / "Desktop");
  fs::create_directories(home / "Documents");
  fs::create_directories(dir / "elsewhere" / "Films");
  fs::create_directory_symlink(dir / "elsewhere" / "Films", home / "Videos");
  touch(home / "Pictures");  // a file, not a folder
  fs::create_directories(home / ".config");
  fs::create_directories(home / "Unterlagen");
  // The entries cover three cases: Documents is redirected to Unterlagen although a Documents
  // folder exists, the download folder equals home and so yields no place, and music lies outside
  // home as an absolute path.
  touch(home / ".config" / "user-dirs.dirs",
        "# written by xdg-user-dirs-update\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Unterlagen\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"
        "XDG_MUSIC_DIR=\"" +
            s(dir / "elsewhere") + "\"\n");
  const char* saved = getenv("HOME");
  // The value is copied before setenv runs, as that call may invalidate the pointer from getenv.
  // Afterwards the pointer is only tested for null, to choose between restoring and unsetting.
  const std::string saved_home = saved ? saved : "";
  setenv("HOME", s(home).c_str(), 1);
  // With this variable unset, the configuration is looked up in .config under the temporary home.
  unsetenv("XDG_CONFIG_HOME");
  const Json roots = ok(fm("fm_roots"));
  saved ? setenv("HOME", saved_home.c_str(), 1) : unsetenv("HOME");

  EXPECT_EQ(roots["sep"], "/");
  // The whole array is compared, so order and absence count too: no pictures, because that name is
  // a plain file, and no downloads. Desktop has no configured entry and uses the folder in home,
  // and Videos keeps the link's own path.
  EXPECT_EQ(roots["places"], Json::parse(R"([{"id":"home","path":")" + s(home) + R"("},
              {"id":"desktop","path":")" +
                                         s(home / "Desktop") + R"("},
              {"id":"documents","path":")" +
                                         s(home / "Unterlagen") + R"("},
              {"id":"music","path":")" + s(dir / "elsewhere") +
                                         R"("},
              {"id":"videos","path":")" + s(home / "Videos") +
                                         R"("}])"));
  ASSERT_FALSE(roots["drives"].empty());
  EXPECT_EQ(roots["drives"][0], (Json{{"name", "/"}, {"path", "/"}}));
}

TEST(Roots, HomeUnsetGivesAnEmptyHomePlace) {
  const char* saved = getenv("HOME");
  const std::string saved_home = saved ? saved : "";
  unsetenv("HOME");
  const Json roots = ok(fm("fm_roots"));
  if (saved) setenv("HOME", saved_home.c_str(), 1);
  // The home place stays first in the list with an empty path, so a reader can rely on the entry
  // being there.
  EXPECT_EQ(roots["places"][0], (Json{{"id", "home"}, {"path", ""}}));
}

std::vector<std::string> entry_names(const Json& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e["name"]);
  return out;
}

TEST(List, OrderParentAndErrors) {
  test::TempDir dir;
  fs::create_directories(dir / "B");
  fs::create_directories(dir / "a");
  touch(dir / "C");
  touch(dir / "b");
  const Json listing = ok(fm("fm_list", {{"path", s(dir.path()) + "/"}}));
  // Folders come before files, and each group is sorted without regard to case: a, B, then b, C.
  // Plain byte order would put B before a.
  EXPECT_EQ(entry_names(listing["entries"]), (std::vector<std::string>{"a", "B", "b", "C"}));
  EXPECT_EQ(listing["path"], s(dir.path()) + "/");
  EXPECT_EQ(listing["parent"], s(dir.path().parent_path()));
  EXPECT_EQ(listing["entries"][0]["path"], s(dir / "a"));  // no doubled separator

  EXPECT_EQ(ok(fm("fm_list", {{"path", s(dir / "a")}}))["entries"], Json::array());
  EXPECT_EQ(ok(fm("fm_list", {{"path", "/"}}))["parent"], nullptr);
  EXPECT_EQ(err(fm("fm_list", {{"path", ""}})), "No such file or directory (os error 2)");
  EXPECT_EQ(err(fm("fm_list", {{"path", s(dir / "C")}})), "Not a directory (os error 20)");
  EXPECT_EQ(err(fm("fm_list", {{"path", s(dir / "none")}})),
            "No such file or directory (os error 2)");
  // Length 3 carries the NUL, the slash and the x into the path, which is refused with its own
  // message instead of being cut short.
  EXPECT_EQ(err(fm("fm_list", {{"path", s(dir.path()) + std::string("\0/x", 3)}})),
            "strings passed to WinAPI cannot contain NULs");

  // The working directory belongs to the whole process, so it is put back before the temporary
  // folder is removed. A relative path of one component has an empty parent, unlike the root,
  // whose parent is null.
  const auto cwd = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(ok(fm("fm_list", {{"path", "a"}}))["parent"], "");
  fs::current_path(cwd);
}

TEST(List, SpecialFilesAreListedAndNeverOpened) {
  test::TempDir dir;
  // Opening a pipe for reading blocks until a writer appears, so a listing that opened its entries
  // would hang here.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = s(dir / "sock");
  // Strictly less leaves room for the terminating NUL, which the copy below includes through its +
  // 1.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Closing the socket leaves its file in the folder, which is all the listing needs.
  close(sock);
  fs::create_symlink("/dev/zero", dir / "zero");
  // A device node of our own where we may make one (root), else the system's through a link.
  if (mknod((dir / "device").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    fs::create_symlink("/dev/null", dir / "device");
  const Json entries = ok(fm("fm_list", {{"path", s(dir.path())}}))["entries"];
  EXPECT_EQ(entry_names(entries), (std::vector<std::string>{"device", "pipe", "sock", "zero"}));
  for (const auto& e : entries) {
    EXPECT_FALSE(e["dir"]) << e;
    EXPECT_EQ(e["size"], 0) << e;
  }
  EXPECT_EQ(ok(fm("fm_preview", {{"path", s(dir / "device")}})),
            (Json{{"kind", "text"}, {"text", ""}, {"truncated", false}}));
  // Pipe, socket and device node add no bytes; a link adds the length of its target text.
  // /dev/zero has 9 characters, and when device is a link to /dev/null another 9 make 18.
  EXPECT_EQ(ok(fm("fm_props", {{"path", s(dir.path())}}))["contains"],
            (Json{{"bytes", fs::is_symlink(dir / "device") ? 18 : 9}, {"dirs", 0}, {"files", 4}}));
}

// A tree: r/{Alpha.txt, beta/{alpha2.TXT, gamma/{ALPHA3}}, linkdir -> beta (matches "alpha"?
// no), alphalink -> beta}.
struct SearchTree {
  test::TempDir dir;
  // No folder is made beforehand: touch is relied on to create r, beta and gamma. The link comes
  // last, when r exists to hold it.
  SearchTree() {
    touch(dir / "r" / "Alpha.txt");
    touch(dir / "r" / "beta" / "alpha2.TXT");
    touch(dir / "r" / "beta" / "gamma" / "ALPHA3");
    touch(dir / "r" / "other");
    fs::create_directory_symlink(dir / "r" / "beta", dir / "r" / "alphalink");
  }
  std::string root() const { return s(dir / "r"); }
};

std::set<std::string> name_set(const Json& entries) {
  std::set<std::string> out;
  for (const auto& e : entries) out.insert(e["name"]);
  return out;
}

TEST(Search, FindsNamesAnyCaseAndNeverEntersLinks) {
  SearchTree tree;
  Json found = ok(fm("fm_search", {{"root", tree.root()}, {"query", "ALPHA"}}));
  EXPECT_TRUE(found["complete"]);
  // The link is reported; what lies behind it is found once, through the real folder.
  EXPECT_EQ(name_set(found["entries"]),
            (std::set<std::string>{"Alpha.txt", "alpha2.TXT", "ALPHA3", "alphalink"}));
  // The set above would hide duplicates. Entering alphalink would report alpha2.TXT and ALPHA3 a
  // second time, giving six entries instead of four.
  EXPECT_EQ(found["entries"].size(), 4u);

  found = ok(fm("fm_search", {{"root", tree.root()}, {"query", "alpha3"}, {"limit", nullptr}}));
  ASSERT_EQ(found["entries"].size(), 1u);
  EXPECT_EQ(found["entries"][0]["path"], tree.root() + "/beta/gamma/ALPHA3");

  // Depth first: everything of a folder before its sub-folders.
  found = ok(fm("fm_search", {{"root", tree.root()}, {"query", ""}}));
  std::vector<std::string> order;
  for (const auto& e : found["entries"]) order.push_back(e["path"]);
  // Gives the position of a path in the answer, or order.size() when it is absent.
  const auto at = [&](const std::string& p) {
    return std::find(order.begin(), order.end(), tree.root() + p) - order.begin();
  };
  EXPECT_EQ(order.size(), 7u);  // 4 in r, 2 in beta, 1 in gamma
  EXPECT_LT(at("/other"), at("/beta/alpha2.TXT"));
  EXPECT_LT(at("/beta/gamma"), at("/beta/gamma/ALPHA3"));
}

TEST(Search, LimitsAndCompleteness) {
  SearchTree tree;
  const auto search = [&](Json args) {
    args["root"] = tree.root();
    return ok(fm("fm_search", args));
  };
  Json r = search({{"query", "alpha"}, {"limit", 0u}});
  EXPECT_EQ(r["entries"].size(), 0u);
  EXPECT_FALSE(r["complete"]);
  r = search({{"query", "alpha"}, {"limit", 4u}});  // exactly the number of matches
  EXPECT_EQ(r["entries"].size(), 4u);
  // Reaching the limit ends the search as incomplete, even when there happens to be no further
  // match.
  EXPECT_FALSE(r["complete"]);
  r = search({{"query", "alpha"}, {"limit", 2u}});
  EXPECT_EQ(r["entries"].size(), 2u);
  EXPECT_FALSE(r["complete"]);

  // The cap of visited items stops the walk.
  const Json capped = fm::search(tree.root(), "", 500, {.search_cap = 3});
  // The empty query matches every name, so three visited items give three entries. That is far
  // below the limit of 500, which leaves the cap as the reason for stopping.
  EXPECT_EQ(capped["entries"].size(), 3u);
  EXPECT_FALSE(capped["complete"]);

  r = ok(fm("fm_search", {{"root", tree.root() + "/none"}, {"query", "x"}}));
  EXPECT_EQ(r, (Json{{"complete", true}, {"entries", Json::array()}}));
  r = ok(fm("fm_search", {{"root", tree.root() + "/none"}, {"query", "x"}, {"limit", 0u}}));
  // A missing root is an empty, complete result and not an error, yet a limit of 0 still marks it
  // incomplete.
  EXPECT_FALSE(r["complete"]);
}

TEST(Search, LinkLoopsEndTheWalk) {
  test::TempDir dir;
  touch(dir / "r" / "a" / "target");
  fs::create_directory_symlink(dir / "r", dir / "r" / "a" / "up");
  fs::create_directory_symlink("..", dir / "r" / "a" / "parent");
  const Json found = ok(fm("fm_search", {{"root", s(dir / "r")}, {"query", "t"}}));
  EXPECT_TRUE(found["complete"]);
  // Both links lead back up the tree and are not entered. The name parent is reported because it
  // contains a t; up does not.
  EXPECT_EQ(name_set(found["entries"]), (std::set<std::string>{"target", "parent"}));
}

TEST(Props, FileFolderTotalsAndLinks) {
  test::TempDir dir;
  touch(dir / "d" / "ten", "0123456789");
  touch(dir / "d" / "sub" / "five", "01234");
  fs::create_directory_symlink(dir / "d", dir / "d" / "loop");  // counted as a file
  ASSERT_EQ(mkfifo((dir / "d" / "pipe").c_str(), 0644), 0);
  const uint64_t link_size = s(dir / "d").size();

  Json p = ok(fm("fm_props", {{"path", s(dir / "d")}}));
  // The bytes are 10 + 5 plus the link's own size. The one folder is sub, and the four files are
  // ten, five, loop and pipe.
  EXPECT_EQ(p["contains"], (Json{{"bytes", 15 + link_size}, {"dirs", 1}, {"files", 4}}));
  EXPECT_EQ(p["name"], "d");
  // The ten keys of an entry record plus contains, which a plain file's answer lacks.
  EXPECT_EQ(p.size(), 11u);

  // A link given as the path is walked through.
  p = ok(fm("fm_props", {{"path", s(dir / "d" / "loop")}}));
  // Only the given path is resolved; the loop link met inside the folder is again counted as a
  // file, so the total stays at 4.
  EXPECT_EQ(p["contains"]["files"], 4);
  EXPECT_TRUE(p["link"]);

  fs::create_directory(dir / "empty");
  EXPECT_EQ(ok(fm("fm_props", {{"path", s(dir / "empty")}}))["contains"],
            (Json{{"bytes", 0}, {"dirs", 0}, {"files", 0}}));
  p = ok(fm("fm_props", {{"path", s(dir / "d" / "ten")}}));
  EXPECT_FALSE(p.contains("contains"));
  EXPECT_EQ(p["size"], 10);
  EXPECT_EQ(err(fm("fm_props", {{"path", s(dir / "none")}})), "not found");
  EXPECT_EQ(err(fm("fm_props", {{"path", std::string("a\0b", 3)}})), "not found");

  // The cap ends the walk.
  const Json capped = *props(s(dir / "d"), {.props_cap = 2});
  const auto& c = capped["contains"];
  // Which two of the five items are met first depends on the directory order, so only the sum is
  // checked.
  EXPECT_EQ(c["files"].get<uint64_t>() + c["dirs"].get<uint64_t>(), 2u);
}

}  // namespace
}  // namespace velto::fm
