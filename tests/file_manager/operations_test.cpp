// Creating, renaming, moving, copying and trashing on real files: nothing is overwritten and
// nothing is lost, faults included.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "file_manager/operations.hpp"
#include "fm_fixture.hpp"
#include "platform/process.hpp"

namespace velto::fm {
namespace {

using namespace testing;

// GIO reads the data folder once: every Trash of this binary is a private one, on the same
// file system as the test folders, set before anything runs and removed at the end.
struct DataHome {
  fs::path path;
  DataHome() {
    std::string templ = (fs::temp_directory_path() / "velto-fm-data-XXXXXX").string();
    if (!mkdtemp(templ.data())) abort();
    setenv("XDG_DATA_HOME", templ.c_str(), 1);
    path = templ;
  }
  ~DataHome() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};
const DataHome kDataHome;
const fs::path& data_home() { return kDataHome.path; }

fs::path trash_files() { return data_home() / "Trash" / "files"; }
fs::path trash_info() { return data_home() / "Trash" / "info"; }

std::string read(const fs::path& p) { return test::read_file(p); }

// Resets the seams after each test.
class Ops : public ::testing::Test {
 protected:
  void TearDown() override { operation_hooks() = {}; }
  test::TempDir dir;
};

TEST(FreeName, CandidatesBesideATakenName) {
  test::TempDir dir;
  for (const char* name : {"notes.txt", "archive.tar.gz", ".profile", "foo.", "plain"})
    touch(dir / name);
  fs::create_directory(dir / "data");
  fs::create_symlink(dir / "nowhere", dir / "dl");
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"notes.txt", "notes (2).txt"}, {"archive.tar.gz", "archive.tar (2).gz"},
      {".profile", ".profile (2)"},   {"foo.", "foo (2)."},
      {"data", "data (2)"},           {"plain", "plain (2)"},
      {"free.txt", "free.txt"},       {"dl", "dl"},  // a dangling link reads as free
  };
  for (const auto& [name, expected] : rows)
    EXPECT_EQ(unique_target_path(s(dir / name)), s(dir / expected)) << name;
  touch(dir / "notes (2).txt");
  EXPECT_EQ(unique_target_path(s(dir / "notes.txt")), s(dir / "notes (3).txt"));
  EXPECT_EQ(unique_target_path(s(dir / "notes.txt"), 2), std::nullopt);
}

TEST_F(Ops, NewFileAndFolderTakeFreeNames) {
  EXPECT_EQ(ok(fm("fm_mkdir", {{"path", s(dir / "a/b/c")}})), (Json{{"path", s(dir / "a/b/c")}}));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  for (const char* expected : {"New folder", "New folder (2)", "New folder (3)"})
    EXPECT_EQ(ok(fm("fm_mkdir", {{"path", s(dir / "New folder")}}))["path"], s(dir / expected));
  EXPECT_EQ(ok(fm("fm_mkdir", {{"path", ""}})), (Json{{"path", ""}}));
  // A free path is answered as given, trailing separators and all; a taken one by its free
  // candidate.
  const std::vector<std::pair<std::string, std::string>> given_and_made = {{"new/", "new/"},
                                                                           {"p/q/r//", "p/q/r//"},
                                                                           {"new/", "new (2)"},
                                                                           {"new", "new (3)"},
                                                                           {"plain", "plain"}};
  for (const auto& [given, made] : given_and_made) {
    EXPECT_EQ(ok(fm("fm_mkdir", {{"path", s(dir / given)}})), (Json{{"path", s(dir / made)}}))
        << given;
    EXPECT_TRUE(fs::is_directory(dir / made)) << given;
  }

  touch(dir / "notes.txt", "keep");
  EXPECT_EQ(ok(fm("fm_new_file", {{"path", s(dir / "notes.txt")}}))["path"],
            s(dir / "notes (2).txt"));
  EXPECT_EQ(read(dir / "notes.txt"), "keep");
  EXPECT_EQ(fs::file_size(dir / "notes (2).txt"), 0u);
  EXPECT_EQ(ok(fm("fm_new_file", {{"path", s(dir / "a")}}))["path"], s(dir / "a (2)"));
  EXPECT_EQ(err(fm("fm_new_file", {{"path", s(dir / "none/x")}})),
            "No such file or directory (os error 2)");
  touch(dir / "file");
  EXPECT_EQ(err(fm("fm_mkdir", {{"path", s(dir / "file/sub")}})), "Not a directory (os error 20)");
}

TEST_F(Ops, NothingIsWrittenThroughADanglingLinkOrOverAnEntryThatAppeared) {
  fs::create_symlink(dir / "victim", dir / "dl");
  EXPECT_EQ(err(fm("fm_new_file", {{"path", s(dir / "dl")}})), "File exists (os error 17)");
  EXPECT_FALSE(fs::exists(dir / "victim"));

  // Another program takes the free name between the choice and the write.
  operation_hooks().after_free_name = [](const std::string& path) { touch(path, "theirs"); };
  EXPECT_EQ(err(fm("fm_new_file", {{"path", s(dir / "n.txt")}})), "File exists (os error 17)");
  EXPECT_EQ(read(dir / "n.txt"), "theirs");
  EXPECT_EQ(err(fm("fm_mkdir", {{"path", s(dir / "m")}})), "File exists (os error 17)");
  EXPECT_EQ(read(dir / "m"), "theirs");

  touch(dir / "src" / "f", "mine");
  EXPECT_EQ(err(fm("fm_copy", {{"sources", {s(dir / "src/f")}}, {"dest", s(dir / "out")}})),
            "File exists (os error 17)");
  EXPECT_EQ(read(dir / "out/f"), "theirs");
  EXPECT_EQ(err(fm("fm_move", {{"sources", {s(dir / "src")}}, {"dest", s(dir / "out")}})),
            "File exists (os error 17)");
  EXPECT_EQ(read(dir / "out/src"), "theirs");
  EXPECT_EQ(read(dir / "src/f"), "mine");
  operation_hooks().after_free_name = nullptr;

  // Every candidate taken: refused, the entry untouched.
  operation_hooks().last_candidate = 3;
  touch(dir / "t.txt", "one");
  touch(dir / "t (2).txt");
  touch(dir / "t (3).txt");
  EXPECT_EQ(err(fm("fm_new_file", {{"path", s(dir / "t.txt")}})),
            "no free name for " + s(dir / "t.txt"));
  EXPECT_EQ(read(dir / "t.txt"), "one");
}

TEST_F(Ops, Rename) {
  touch(dir / "a.txt", "a");
  touch(dir / "b.txt", "b");
  fs::create_symlink(dir / "nowhere", dir / "dl");
  const auto rename = [&](const std::string& name) {
    return fm("fm_rename", {{"path", s(dir / "a.txt")}, {"name", name}});
  };
  for (const std::string bad : {"", "x/y", "a\\b", "c:d", "*", "?", "\"", "<", ">", "|"})
    EXPECT_EQ(err(rename(bad)), "invalid name") << bad;
  EXPECT_EQ(err(rename("b.txt")), "a file with this name already exists");
  EXPECT_EQ(read(dir / "b.txt"), "b");
  // The followed test sees no entry behind a dangling link; the rename itself refuses.
  EXPECT_EQ(err(rename("dl")), "a file with this name already exists");
  EXPECT_TRUE(fs::is_symlink(dir / "dl"));
  EXPECT_EQ(ok(rename("ok\tname")), (Json{{"path", s(dir / "ok\tname")}}));
  EXPECT_EQ(read(dir / "ok\tname"), "a");
  EXPECT_EQ(err(fm("fm_rename", {{"path", s(dir / "none")}, {"name", "x"}})),
            "No such file or directory (os error 2)");
}

TEST_F(Ops, MoveWithinAndIntoItself) {
  touch(dir / "f.txt", "f");
  EXPECT_EQ(ok(fm("fm_move", {{"sources", {s(dir / "f.txt")}}, {"dest", s(dir.path())}})),
            (Json{{"done", 1}}));
  EXPECT_EQ(read(dir / "f (2).txt"), "f");
  EXPECT_FALSE(fs::exists(dir / "f.txt"));

  touch(dir / "src" / "sub" / "x", "x");
  const auto move = [&](const std::string& source, const std::string& dest) {
    return fm("fm_move", {{"sources", {source}}, {"dest", dest}});
  };
  EXPECT_EQ(err(move(s(dir / "src"), s(dir / "src/sub"))), "cannot move a folder into itself");
  EXPECT_EQ(err(move(s(dir / "f (2).txt"), s(dir / "f (2).txt"))),
            "cannot move a folder into itself");
  EXPECT_EQ(err(move("/", s(dir.path()))), "bad source");
  EXPECT_EQ(err(move(s(dir / "src") + "/..", s(dir.path()))), "bad source");
  EXPECT_EQ(ok(fm("fm_move", {{"sources", Json::array()}, {"dest", "/nowhere"}})),
            (Json{{"done", 0}}));

  // Another spelling through a link: the rename fails, and the copy is refused before
  // anything is copied or trashed.
  fs::create_directory_symlink(dir / "src", dir / "alias");
  EXPECT_EQ(err(move(s(dir / "src"), s(dir / "alias/sub"))), "cannot move a folder into itself");
  EXPECT_EQ(read(dir / "src/sub/x"), "x");
  EXPECT_FALSE(fs::exists(dir / "src/sub/src"));
  EXPECT_EQ(err(fm("fm_copy", {{"sources", {s(dir / "src")}}, {"dest", s(dir / "alias/sub")}})),
            "cannot copy a folder into itself");
  EXPECT_FALSE(fs::exists(dir / "src/sub/src"));
}

// The rename across file systems, as the seam makes every rename fail so.
void renames_cross_devices() {
  operation_hooks().rename = [](const std::string&, const std::string&) { return EXDEV; };
}

size_t trash_count() {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(trash_files(), ec); !ec && it != fs::directory_iterator();
       ++it)
    ++n;
  return n;
}

TEST_F(Ops, MoveThatCannotRenameCopiesThenTrashes) {
  renames_cross_devices();
  touch(dir / "src" / "a", "alpha");
  touch(dir / "src" / "sub" / "b", "beta");
  chmod((dir / "src" / "a").c_str(), 0640);
  const struct timespec times[2] = {{1000, 0}, {2000, 0}};
  utimensat(AT_FDCWD, (dir / "src" / "a").c_str(), times, 0);
  const size_t before = trash_count();

  EXPECT_EQ(ok(fm("fm_move", {{"sources", {s(dir / "src")}}, {"dest", s(dir / "new/dest")}})),
            (Json{{"done", 1}}));
  EXPECT_EQ(read(dir / "new/dest/src/a"), "alpha");
  EXPECT_EQ(read(dir / "new/dest/src/sub/b"), "beta");
  EXPECT_EQ(fs::status(dir / "new/dest/src/a").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  struct stat st;
  ASSERT_EQ(stat((dir / "new/dest/src/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 2000);
  EXPECT_FALSE(fs::exists(dir / "src"));
  EXPECT_EQ(trash_count(), before + 1);

  // The source's record in the Trash names where it was.
  bool named = false;
  for (const auto& info : fs::directory_iterator(trash_info()))
    named = named || read(info.path()).find("Path=" + s(dir / "src") + "\n") != std::string::npos;
  EXPECT_TRUE(named);

  // A file into a folder that does not exist: the copy's error, the source stays.
  touch(dir / "lone", "l");
  EXPECT_EQ(err(fm("fm_move", {{"sources", {s(dir / "lone")}}, {"dest", s(dir / "absent")}})),
            "No such file or directory (os error 2)");
  EXPECT_EQ(read(dir / "lone"), "l");
}

TEST_F(Ops, AFailedCopyLeavesTheSourceWholeAndOutOfTheTrash) {
  renames_cross_devices();
  touch(dir / "src" / "good", "g");
  // Unreadable even for root: a FIFO, which a copy never opens to wait for a writer.
  ASSERT_EQ(mkfifo((dir / "src" / "pipe").c_str(), 0644), 0);
  fs::create_directory(dir / "dest");
  const size_t before = trash_count();
  EXPECT_EQ(err(fm("fm_move", {{"sources", {s(dir / "src")}}, {"dest", s(dir / "dest")}})),
            "cannot copy a special file: " + s(dir / "src/pipe"));
  EXPECT_EQ(read(dir / "src/good"), "g");
  EXPECT_TRUE(fs::is_fifo(dir / "src/pipe"));
  EXPECT_EQ(trash_count(), before);
}

TEST_F(Ops, CopyStopsAtTheFirstFailure) {
  touch(dir / "one", "1");
  touch(dir / "three", "3");
  fs::create_directory(dir / "dest");
  EXPECT_EQ(err(fm("fm_copy", {{"sources", {s(dir / "one"), s(dir / "two"), s(dir / "three")}},
                               {"dest", s(dir / "dest")}})),
            "No such file or directory (os error 2)");
  EXPECT_EQ(read(dir / "dest/one"), "1");
  EXPECT_FALSE(fs::exists(dir / "dest/three"));

  // Links inside a tree: a file link copies its content, a dangling one fails the copy.
  touch(dir / "tree" / "real", "content");
  fs::create_symlink(dir / "tree" / "real", dir / "tree" / "link");
  EXPECT_EQ(ok(fm("fm_copy", {{"sources", {s(dir / "tree")}}, {"dest", s(dir / "dest")}})),
            (Json{{"done", 1}}));
  EXPECT_FALSE(fs::is_symlink(dir / "dest/tree/link"));
  EXPECT_EQ(read(dir / "dest/tree/link"), "content");
  EXPECT_EQ(read(dir / "tree/real"), "content");
  fs::create_symlink(dir / "nowhere", dir / "tree" / "dangling");
  EXPECT_EQ(err(fm("fm_copy", {{"sources", {s(dir / "tree")}}, {"dest", s(dir / "dest")}})),
            "No such file or directory (os error 2)");

  EXPECT_EQ(ok(fm("fm_copy", {{"sources", {s(dir / "one")}}, {"dest", s(dir / "dest")}})),
            (Json{{"done", 1}}));
  EXPECT_EQ(read(dir / "dest/one (2)"), "1");
  EXPECT_EQ(err(fm("fm_copy", {{"sources", {s(dir / "dest")}}, {"dest", s(dir / "dest/x")}})),
            "cannot copy a folder into itself");
}

TEST_F(Ops, CopyEndsOnLinkLoops) {
  touch(dir / "loop" / "a" / "f", "f");
  fs::create_directory_symlink(dir / "loop", dir / "loop" / "a" / "up");
  fs::create_directory_symlink("/", dir / "loop" / "root");
  fs::create_directory(dir / "dest");
  EXPECT_EQ(err(fm("fm_copy", {{"sources", {s(dir / "loop")}}, {"dest", s(dir / "dest")}})),
            "cannot copy a folder into itself");
  // What was copied before stays, and it is small.
  uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir / "dest"))
    if (e.is_regular_file()) total += e.file_size();
  EXPECT_LE(total, 1u);
}

TEST_F(Ops, TrashChecksEveryPathFirst) {
  touch(dir / "file", "f");
  fs::create_directory(dir / "folder");
  touch(dir / "target", "t");
  fs::create_symlink(dir / "target", dir / "link");
  const size_t before = trash_count();
  EXPECT_EQ(ok(fm("fm_trash", {{"paths", {s(dir / "file"), s(dir / "folder"), s(dir / "link")}}})),
            (Json{{"done", 3}}));
  EXPECT_EQ(trash_count(), before + 3);
  EXPECT_EQ(read(dir / "target"), "t");  // the link went, not its target
  EXPECT_FALSE(fs::exists(dir / "file"));

  touch(dir / "keep", "k");
  const auto trash = [&](std::vector<std::string> paths) {
    return fm("fm_trash", {{"paths", paths}});
  };
  EXPECT_EQ(err(trash({"/"})), "trash: cannot trash a root, '.' or '..' path: /");
  EXPECT_EQ(err(trash({s(dir / "keep"), s(dir / "gone/x")})),
            "trash: cannot resolve folder " + s(dir / "gone") +
                ": No such file or directory (os error 2)");
  EXPECT_EQ(
      err(trash({s(dir / "keep"), s(dir / "missing")})),
      "trash: cannot trash " + s(dir / "missing") + ": No such file or directory (os error 2)");
  fs::create_directory(dir / "sub");
  EXPECT_EQ(err(trash({s(dir / "sub") + "/.."})),
            "trash: cannot trash a root, '.' or '..' path: " + s(dir / "sub") + "/..");
  EXPECT_EQ(err(trash({""})), "trash: empty path");
  EXPECT_EQ(read(dir / "keep"), "k");
  EXPECT_TRUE(fs::exists(dir / "sub"));
  EXPECT_EQ(trash_count(), before + 3);
  EXPECT_EQ(ok(trash({})), (Json{{"done", 0}}));

  // A relative path is taken from the current folder.
  const auto cwd = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(ok(trash({"keep"})), (Json{{"done", 1}}));
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(dir / "keep"));
}

// In a child of its own mount namespace: a small tmpfs at `mount_point`, then the move. The
// child reports the answer and every file left on the tmpfs with its size.
struct SpaceRun {
  bool skipped = false;
  std::string why;
  std::string answer;
  std::map<std::string, uintmax_t> left;  // relative path -> size
};

SpaceRun move_onto_small_tmpfs(const fs::path& source, const fs::path& mount_point) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {true, "no pipe"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    const auto say = [&](const std::string& text) {
      (void)!write(pipe_fds[1], text.data(), text.size());
    };
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0) {
      say(std::string("skip: ") + strerror(errno));
      _exit(0);
    }
    auto moved = move_entries({source.string()}, mount_point.string());
    Json report{{"answer", moved ? moved->dump() : moved.error()}, {"left", Json::object()}};
    for (const auto& e : fs::recursive_directory_iterator(mount_point))
      report["left"][fs::relative(e.path(), mount_point).string()] =
          e.is_regular_file() ? e.file_size() : 0;
    say(report.dump());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (text.rfind("skip: ", 0) == 0) return {true, text.substr(6)};
  SpaceRun run;
  const Json report = Json::parse(text);
  run.answer = report["answer"];
  for (const auto& [k, v] : report["left"].items()) run.left[k] = v;
  return run;
}

TEST_F(Ops, MoveOntoAFullFileSystemLosesNothing) {
  touch(dir / "src" / "small", std::string(1000, 's'));
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 1);
  touch(dir / "src" / "big", big);
  fs::create_directory(dir / "mnt");
  const size_t before = trash_count();

  const SpaceRun run = move_onto_small_tmpfs(dir / "src", dir / "mnt");
  if (run.skipped)
    GTEST_SKIP() << "cannot mount a small tmpfs in a mount namespace here (needs root): "
                 << run.why;
  EXPECT_EQ(run.answer, "No space left on device (os error 28)");
  // The source is whole and still in place.
  EXPECT_EQ(read(dir / "src/big"), big);
  EXPECT_EQ(read(dir / "src/small"), std::string(1000, 's'));
  EXPECT_EQ(trash_count(), before);
  // The folder made stays; no truncated file passes for a copy.
  EXPECT_TRUE(run.left.count("src"));
  EXPECT_FALSE(run.left.count("src/big"));
  for (const auto& [path, size] : run.left)
    if (path == "src/small") {
      EXPECT_EQ(size, 1000u);
    }
}

// A bindfs view of `source` at `mount_point`: a FUSE file system that refuses the no-replace
// rename flag, as NFS and many FUSE file systems do.
class FuseView {
 public:
  FuseView(const fs::path& source, const fs::path& mount_point) : mount_point_(mount_point) {
    fs::create_directories(mount_point);
    auto run = platform::run_program("bindfs", {"--no-allow-other", s(source), s(mount_point)});
    if (!run) {
      why_ = run.error();
    } else if (!run->success()) {
      why_ = run->err;
    } else {
      mounted_ = true;
    }
  }
  ~FuseView() {
    if (mounted_) (void)platform::run_program("fusermount3", {"-u", s(mount_point_)});
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path mount_point_;
  bool mounted_ = false;
  std::string why_;
};

ino_t inode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST_F(Ops, RenamesOnAFileSystemWithoutTheNoReplaceFlag) {
  const fs::path real = dir / "real", view = dir / "view";
  touch(real / "a.txt", "a");
  touch(real / "taken.txt", "taken");
  touch(real / "sub" / "x", "x");
  fs::create_directory(real / "into");
  FuseView fuse(real, view);
  if (!fuse.mounted()) GTEST_SKIP() << "no FUSE mount here (bindfs): " << fuse.why();

  const ino_t a = inode(real / "a.txt"), sub = inode(real / "sub");
  const auto rename = [&](const char* path, const char* name) {
    return fm("fm_rename", {{"path", s(view / path)}, {"name", name}});
  };
  EXPECT_EQ(ok(rename("a.txt", "b.txt")), (Json{{"path", s(view / "b.txt")}}));
  EXPECT_EQ(ok(rename("sub", "folder")), (Json{{"path", s(view / "folder")}}));
  EXPECT_EQ(err(rename("b.txt", "taken.txt")), "a file with this name already exists");
  EXPECT_EQ(read(real / "taken.txt"), "taken");
  EXPECT_FALSE(fs::exists(real / "a.txt"));
  EXPECT_EQ(inode(real / "b.txt"), a);
  EXPECT_EQ(inode(real / "folder"), sub);
  EXPECT_EQ(read(real / "folder/x"), "x");

  // The move renames too: the same entries arrive, nothing is copied or trashed.
  EXPECT_EQ(ok(fm("fm_move", {{"sources", {s(view / "b.txt"), s(view / "folder")}},
                              {"dest", s(view / "into")}})),
            (Json{{"done", 2}}));
  EXPECT_EQ(inode(real / "into/b.txt"), a);
  EXPECT_EQ(inode(real / "into/folder"), sub);
  for (const auto& e : fs::directory_iterator(real))
    EXPECT_EQ(e.path().filename().string().rfind(".Trash", 0), std::string::npos) << e.path();

  // Another program takes the free name first: its entry stays as it was.
  operation_hooks().after_free_name = [](const std::string& path) { touch(path, "theirs"); };
  EXPECT_EQ(err(fm("fm_move", {{"sources", {s(view / "into/b.txt")}}, {"dest", s(view)}})),
            "File exists (os error 17)");
  EXPECT_EQ(read(real / "b.txt"), "theirs");
  EXPECT_EQ(read(real / "into/b.txt"), "a");
  operation_hooks().after_free_name = [](const std::string& path) {
    fs::create_directory(path);
    touch(fs::path(path) / "mine", "m");
  };
  EXPECT_EQ(err(fm("fm_move", {{"sources", {s(view / "into/folder")}}, {"dest", s(view)}})),
            "File exists (os error 17)");
  EXPECT_EQ(fs::directory_iterator(real / "folder")->path().filename(), "mine");
  EXPECT_EQ(read(real / "into/folder/x"), "x");
  operation_hooks().after_free_name = nullptr;

  // Into itself through a link: the rename fails, and it leaves nothing inside the folder.
  fs::create_directory_symlink("into/folder", real / "alias");
  EXPECT_EQ(
      err(fm("fm_move", {{"sources", {s(view / "into/folder")}}, {"dest", s(view / "alias")}})),
      "cannot move a folder into itself");
  EXPECT_EQ(fs::directory_iterator(real / "into/folder")->path().filename(), "x");
  EXPECT_EQ(std::distance(fs::directory_iterator(real / "into/folder"), {}), 1);
}

// Another program makes an empty folder at `raced` while `command` runs, and removes it once
// the command has answered. It sets out after `pace` lookups of a missing name, so a run of
// rounds with growing paces meets every step of the command. `stolen`: its folder was gone or
// replaced when it came to remove it.
struct RaceRound {
  test::Answer answer;
  bool made = false;
  bool stolen = false;
};

template <class Command>
RaceRound race_folder(const fs::path& raced, const fs::path& missing, int pace, Command command) {
  RaceRound round;
  std::atomic<bool> answered = false;
  std::thread racer([&] {
    struct stat st;
    for (int i = 0; i < pace; ++i) (void)lstat(missing.c_str(), &st);
    while (!answered && !round.made) round.made = mkdir(raced.c_str(), 0755) == 0;
    if (!round.made) return;
    answered.wait(false);
    round.stolen = rmdir(raced.c_str()) != 0;
  });
  round.answer = command();
  answered = true;
  answered.notify_all();
  racer.join();
  return round;
}

TEST_F(Ops, AFolderRenamedWithoutTheNoReplaceFlagLeavesAFolderMadeMeanwhile) {
  const fs::path real = dir / "real", view = dir / "view";
  touch(real / "src" / "x", "x");
  fs::create_directory(real / "into");
  FuseView fuse(real, view);
  if (!fuse.mounted()) GTEST_SKIP() << "no FUSE mount here (bindfs): " << fuse.why();
  operation_hooks().last_candidate = 1;  // a move takes the raced name or none

  const fs::path source = view / "src";
  struct Case {
    const char* command;
    Json args;
    fs::path raced;
  };
  const std::vector<Case> cases = {
      {"fm_rename", {{"path", s(source)}, {"name", "dst"}}, view / "dst"},
      {"fm_move", {{"sources", {s(source)}}, {"dest", s(view / "into")}}, view / "into" / "src"},
  };
  for (const auto& c : cases) {
    int moved = 0, made = 0, stolen = 0;
    for (int i = 0; i < 300 && !stolen; ++i) {
      const auto round =
          race_folder(c.raced, view / "missing", i % 16, [&] { return fm(c.command, c.args); });
      made += round.made;
      stolen += round.stolen;
      if (!round.answer.ok) continue;  // the racer's folder was there first
      ++moved;
      ASSERT_EQ(::rename(c.raced.c_str(), source.c_str()), 0) << c.command;
    }
    EXPECT_EQ(stolen, 0) << c.command << " after " << moved << " moves";
    EXPECT_GT(moved, 0) << c.command;
    EXPECT_GT(made, 0) << c.command;
    EXPECT_EQ(read(real / "src/x"), "x") << c.command;
  }
}

}  // namespace
}  // namespace velto::fm
