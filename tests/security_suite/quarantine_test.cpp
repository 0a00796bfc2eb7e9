// The quarantine over real files: records, the private copies, the write-back and its failures.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/fd.hpp"
#include "security_suite/path_at.hpp"
#include "security_suite/quarantine.hpp"
#include "support/deep_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/without_file_override.hpp"

namespace velto::security {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// bits and keeps the permission, set-id and sticky bits. A path that cannot be examined gives 0,
// which no check here expects, so a missing file fails the comparison.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Each test gets its own temporary tree, an empty record and the path of a quarantine folder. The
// calls take the record as an argument, so a test can look straight into state.quarantine after
// each step. qdir is only a string here: neither it nor its parents exist until a call makes them
// or a test does. dir has to stay declared before qdir, whose initializer uses it.
struct Quarantine : ::testing::Test {
  TempDir dir;
  SecurityRecord state;
  std::string qdir = (dir / "home/moved-aside/security-quarantine").string();
};

// The key is the last real component of the path: trailing slashes and a trailing "." are passed
// over, so "a/b/." gives "b". Where nothing usable is left, as for "/", "" or a path ending in
// "..", the key is "file". Three dots are an ordinary name and stay as they are.
TEST(QuarantineKey, LastComponentOrFile) {
  const struct {
    const char* path;
    const char* key;
  } cases[] = {{"/a/b/c.txt", "c.txt"}, {"c.txt", "c.txt"}, {"a/b/", "b"},     {"a/b/.", "b"},
               {"./x", "x"},            {".", "file"},      {"/", "file"},    {"", "file"},
               {"x/..", "file"},        {"..", "file"},     {"a//b", "b"},    {"...", "..."}};
  for (const auto& c : cases) EXPECT_EQ(quarantine_key(c.path), c.key) << c.path;
}

TEST_F(Quarantine, TakesAFileInLeavesItAndKeepsAPrivateCopy) {
  // The length is given because the literal has a zero byte at index 2, where the constructor
  // without a length would stop. The 11 bytes are M, Z, the zero, 0xff and the seven of " binary";
  // the size in the answer and the copy must both reflect all of them.
  const std::string content("MZ\0\xff binary", 11);
  const auto file = dir.write("downloads/tool.exe", content);
  auto answer = quarantine_file(state, file.string(), qdir);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, (Json{{"original", file.string()}, {"quarantined", "tool.exe"}, {"size", 11}}));
  EXPECT_EQ(read_file(file), content);  // left in place, unchanged
  EXPECT_EQ(read_file(fs::path(qdir) / "tool.exe"), content);
  EXPECT_EQ(mode_of(fs::path(qdir) / "tool.exe"), 0600u);
  EXPECT_EQ(mode_of(qdir), 0700u);
  // The parent folder was missing too, so it must be created as privately as the quarantine folder
  // itself.
  EXPECT_EQ(mode_of(fs::path(qdir).parent_path()), 0700u);
  EXPECT_EQ(quarantine_list(state),
            (Json{{"items", {{{"name", "tool.exe"}, {"original", file.string()}, {"size", 11}}}}}));
  // No temporary file is left beside the copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(qdir), fs::directory_iterator()), 1);
}

// Both paths give the key "x.txt", so the second call replaces the record and the copy of the
// first. The record has to point to the second original as well, or a restore would write the
// second file's bytes over the first.
TEST_F(Quarantine, TheSameNameFromTwoFoldersKeepsTheSecond) {
  const auto first = dir.write("one/x.txt", "first");
  const auto second = dir.write("two/x.txt", "second!");
  ASSERT_TRUE(quarantine_file(state, first.string(), qdir).ok());
  ASSERT_TRUE(quarantine_file(state, second.string(), qdir).ok());
  ASSERT_EQ(state.quarantine.size(), 1u);
  EXPECT_EQ(state.quarantine.at("x.txt").original, second.string());
  EXPECT_EQ(read_file(fs::path(qdir) / "x.txt"), "second!");
}

TEST_F(Quarantine, WhatCannotBeReadIsRefusedAndChangesNothing) {
  fs::create_directory(dir / "folder");
  // Opening a fifo for reading normally waits for a writer, so a refusal that came only after a
  // blocking open would hang the test. /dev/zero in the list below is the opposite case: it opens
  // at once and never ends.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const auto& p : {dir / "folder", dir / "fifo", dir / "missing", fs::path("/dev/zero")}) {
    auto answer = quarantine_file(state, p.string(), qdir);
    ASSERT_FALSE(answer.ok()) << p;
    EXPECT_EQ(answer.error(), "cannot read file");
  }
  EXPECT_TRUE(state.quarantine.empty());
  // The source is read before anything is made on disk, so a refused file does not even leave an
  // empty quarantine folder.
  EXPECT_FALSE(fs::exists(qdir));

  // An empty file is a valid one: no bytes read must not be taken for a failed read.
  const auto empty = dir.write("empty", "");
  auto answer = quarantine_file(state, empty.string(), qdir);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["size"], 0);
}

TEST_F(Quarantine, ACopyThatCannotBeMadeStillStoresTheRecord) {
  // A regular file as the parent makes it impossible to create the folder "q" below it. The call
  // still succeeds, because a restore works from the bytes held in the record and not from the
  // copy on disk.
  const auto blocker = dir.write("blocker", "a file where a folder should be");
  const auto file = dir.write("f.bin", "data");
  auto answer = quarantine_file(state, file.string(), (blocker / "q").string());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(state.quarantine.at("f.bin").saved_bytes, "data");
}

TEST_F(Quarantine, APlantedLinkInTheFolderIsReplacedNotWrittenThrough) {
  const auto outside = dir.write("outside", "keep me");
  // The folder is made ahead of the call so that a link can already wait under the name the copy
  // will get: the key of "src/evil" is "evil".
  fs::create_directories(qdir);
  fs::permissions(qdir, fs::perms::owner_all);
  fs::create_symlink(outside, fs::path(qdir) / "evil");
  const auto file = dir.write("src/evil", "payload");
  ASSERT_TRUE(quarantine_file(state, file.string(), qdir).ok());
  // Opening "evil" for writing would have followed the link and overwritten this file. The name
  // must now belong to a new regular file.
  EXPECT_EQ(read_file(outside), "keep me");
  EXPECT_FALSE(fs::is_symlink(fs::path(qdir) / "evil"));
  EXPECT_EQ(read_file(fs::path(qdir) / "evil"), "payload");

  // A folder that is itself a link is not used.
  const auto elsewhere = dir / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, dir / "linked-q");
  ASSERT_TRUE(quarantine_file(state, file.string(), (dir / "linked-q").string()).ok());
  // The call above succeeded since the record is stored either way; only the copy is left out, so
  // nothing may appear behind the link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(Quarantine, RestoreWritesTheSavedBytesBackAndDropsTheRecord) {
  const auto file = dir.write("doc.txt", "original");
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(quarantine_file(state, file.string(), qdir).ok());
  // The new content is longer than the 8 saved bytes, so a write-back that did not cut the file
  // would leave a tail and the read below would differ.
  dir.write("doc.txt", "changed since, and longer");
  auto answer = quarantine_restore(state, "doc.txt");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, (Json{{"restored", "doc.txt"}, {"to", file.string()}}));
  EXPECT_EQ(read_file(file), "original");
  EXPECT_EQ(mode_of(file), 0640u);  // the replaced file's mode is kept
  EXPECT_TRUE(state.quarantine.empty());
  EXPECT_TRUE(fs::exists(fs::path(qdir) / "doc.txt"));  // the copy stays

  // The first restore dropped the record, so the key is unknown now, even though the copy still
  // lies in the folder.
  EXPECT_EQ(quarantine_restore(state, "doc.txt").error(), "not quarantined");
  // A deleted original is created again.
  ASSERT_TRUE(quarantine_file(state, file.string(), qdir).ok());
  fs::remove(file);
  ASSERT_TRUE(quarantine_restore(state, "doc.txt").ok());
  EXPECT_EQ(read_file(file), "original");
}

TEST_F(Quarantine, KeysMatchExactly) {
  const auto file = dir.write("Report.pdf", "x");
  ASSERT_TRUE(quarantine_file(state, file.string(), qdir).ok());
  // Keys are compared byte by byte. Names that differ only in case are different files on Linux,
  // so a looser match could restore or delete the wrong record.
  EXPECT_EQ(quarantine_restore(state, "report.pdf").error(), "not quarantined");
  EXPECT_EQ(quarantine_delete(state, "REPORT.PDF").error(), "not quarantined");
  EXPECT_EQ(state.quarantine.size(), 1u);
}

TEST_F(Quarantine, AFailedRestoreKeepsTheRecordAndTheFileThere) {
  const auto file = dir.write("gone/a.txt", "saved");
  ASSERT_TRUE(quarantine_file(state, file.string(), qdir).ok());
  // The whole parent folder goes, not just the file. A restore creates a missing file again but
  // not the folders that led to it.
  fs::remove_all(dir / "gone");
  EXPECT_EQ(quarantine_restore(state, "a.txt").error(), "cannot restore");
  ASSERT_EQ(state.quarantine.size(), 1u);
  // The record holds the saved bytes the restore needs, so dropping it on failure would end every
  // chance of a later try.
  EXPECT_EQ(state.quarantine.at("a.txt").saved_bytes, "saved");

  // Its folder replaced by a file: still refused, still kept.
  dir.write("gone", "not a folder");
  EXPECT_EQ(quarantine_restore(state, "a.txt").error(), "cannot restore");
  EXPECT_EQ(state.quarantine.size(), 1u);

  // A folder now at the path is never replaced.
  fs::remove(dir / "gone");
  // This makes a folder named a.txt inside "gone", at the very path the restore wants to write. It
  // is removed again further down, which leaves "gone" in place for the final, successful try.
  fs::create_directories(file);
  EXPECT_EQ(quarantine_restore(state, "a.txt").error(), "cannot restore");
  EXPECT_TRUE(fs::is_directory(file));

  // Once the place is back, the kept record restores.
  fs::remove(file);
  ASSERT_TRUE(quarantine_restore(state, "a.txt").ok());
  EXPECT_EQ(read_file(file), "saved");
}

TEST_F(Quarantine, ARestoreOntoAReadOnlyTargetFailsAndKeepsTheRecord) {
  const auto file = dir.write("ro.txt", "saved");
  ASSERT_TRUE(quarantine_file(state, file.string(), qdir).ok());
  dir.write("ro.txt", "newer");
  ::chmod(file.c_str(), 0444);
  // A process with the capability to override file modes could write to a 0444 file, so the check
  // runs without it. The folder is still writable and a rename over the file would work; the
  // refusal shows that the target's own mode counts.
  test::without_file_override([&] {
    EXPECT_EQ(quarantine_restore(state, "ro.txt").error(), "cannot restore");
    EXPECT_EQ(read_file(file), "newer");
    EXPECT_EQ(state.quarantine.size(), 1u);
  });
}

// Unlike mode_of this follows links. It returns 0 when the file cannot be examined.
ino_t inode_of(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A rename needs a writable folder and gives the path a new inode. Here the first file's folder
// refuses new entries, and the second file has another name that would keep the old content. In
// both cases the bytes must go into the existing file.
TEST_F(Quarantine, ARestoreWritesTheFileItselfWhereARenameWouldLoseIt) {
  const auto locked = dir.write("locked/a.txt", "saved a");  // a writable file, its folder not
  const auto linked = dir.write("b.txt", "saved b");         // a file with a second name
  fs::create_hard_link(linked, dir / "other-name.txt");
  ASSERT_TRUE(quarantine_file(state, locked.string(), qdir).ok());
  ASSERT_TRUE(quarantine_file(state, linked.string(), qdir).ok());
  dir.write("locked/a.txt", "changed");  // in place: the links stay
  dir.write("b.txt", "changed");
  const ino_t inode = inode_of(linked);
  // Without write permission on the folder no temporary file can be created there and nothing
  // renamed, while a.txt itself stays writable.
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  test::without_file_override([&] {
    auto a = quarantine_restore(state, "a.txt");
    EXPECT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(read_file(locked), "saved a");
    auto b = quarantine_restore(state, "b.txt");
    EXPECT_TRUE(b.ok()) << b.error();
    // Read through the second name: it shows the saved bytes only if both names still share one
    // inode, which the next check confirms.
    EXPECT_EQ(read_file(dir / "other-name.txt"), "saved b");
    EXPECT_EQ(inode_of(linked), inode);
    EXPECT_TRUE(state.quarantine.empty());
  });
  // Gives write permission back so that the entries of this folder can be removed again.
  fs::permissions(dir / "locked", fs::perms::owner_all);
}

// 80 levels of a 60-byte name and a slash come to 4880 bytes, more than the 4096 of PATH_MAX on
// Linux. A system call given the whole path fails with ENAMETOOLONG, so both reading and restoring
// have to reach the file in shorter steps.
TEST_F(Quarantine, PathsLongerThanTheSystemTakesAreReadAndRestored) {
  fs::create_directory(dir / "tree");
  test::DeepTree deep(dir / "tree", 80, std::string(60, 'n'));
  const std::string file = deep.write("deep.txt", "saved");
  ASSERT_GT(file.size(), size_t(PATH_MAX));
  auto taken = quarantine_file(state, file, qdir);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ((*taken)["size"], 5);
  deep.write("deep.txt", "changed");
  const auto inode = deep.inode("deep.txt");
  auto restored = quarantine_restore(state, "deep.txt");
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(deep.read("deep.txt"), "saved");
  EXPECT_NE(deep.inode("deep.txt"), inode);  // a single link in a writable folder: replaced whole
}

// The key comes from the link's name, not the target's. Renaming a new file onto link.txt would
// turn the link into a regular file and leave real.txt changed, so the restore has to resolve the
// link first.
TEST_F(Quarantine, ARestoreThroughALinkWritesItsTarget) {
  const auto target = dir.write("real.txt", "saved");
  fs::create_symlink(target, dir / "link.txt");
  ASSERT_TRUE(quarantine_file(state, (dir / "link.txt").string(), qdir).ok());
  dir.write("real.txt", "changed");
  ASSERT_TRUE(quarantine_restore(state, "link.txt").ok());
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(read_file(target), "saved");
}

// A user id that is not ours, for links another user plants.
uid_t other_uid() { return ::geteuid() == 4242 ? 4243 : 4242; }

// Runs `body` in a forked child as user and group `uid`: 0 when it held, 77 when the child cannot
// become that user (no CAP_SETUID, or a user namespace that maps our user only).
int as_user(uid_t uid, const std::function<bool()>& body) {
  // Output still in the buffers at the fork would exist in both processes and could be printed
  // twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child == 0) {
    (void)::setgroups(0, nullptr);
    // The group ids change first, because once the user id is given up the process may no longer
    // change its groups.
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(77);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  // A signal can interrupt the wait before the child has ended; then it is simply repeated.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A link in a folder that others may write is followed only where the kernel's protected_symlinks
// rule would follow it, whatever the machine's setting of that rule.
TEST(QuarantineSharedFolder, ARestoreFollowsAnotherUsersLinkOnlyWhereTheStickyRuleAllows) {
  // The rule has two steps. In a folder that is both sticky and writable by others, a link is
  // followed only if it belongs to the one following it or to the folder's owner. In other folders
  // the owner of the link does not matter.
  const uid_t other = other_uid();
  // Without a second user (not root, or a user namespace that maps ours only) the cases of our own
  // links run here and the rule's table below covers the other owners.
  const bool have_other = as_user(other, [] { return true; }) == 0;
  const struct {
    const char* what;
    mode_t mode;          // of the shared folder S
    bool folder_other;    // S belongs to the other user
    bool link_other;      // the other user planted the link
    bool through_folder;  // the link is S/sub on the way to S/sub/inner.txt, not S/doc.txt
    bool followed;
  } cases[] = {
      {"another user's link in a sticky folder", 01777, false, true, false, false},
      {"another user's link to a folder in a sticky folder", 01777, false, true, true, false},
      {"our own link", 01777, false, false, false, true},
      {"our own link to a folder", 01777, false, false, true, true},
      {"the folder owner's link", 01777, true, true, false, true},
      {"the folder owner's link to a folder", 01777, true, true, true, true},
      {"another user's link in a folder without the sticky bit", 0777, false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.folder_other || c.link_other) && !have_other) continue;
    TempDir t;
    SecurityRecord state;
    const fs::path shared = t / "S";
    const std::string relative = c.through_folder ? "S/sub/inner.txt" : "S/doc.txt";
    const auto original = t.write(relative, "saved");
    if (c.folder_other) {
      ASSERT_EQ(::chown(shared.c_str(), other, other), 0);
    }
    // chmod is not cut by the umask, so the write bits for others are really set. The modes given
    // when files and folders are created would be.
    ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
    // The file is taken while its path is still genuine. Only afterwards is an entry on that path
    // swapped for a link, so the restore is the first call to meet it.
    ASSERT_TRUE(quarantine_file(state, original.string(), (t / "q").string()).ok());
    const std::string key = quarantine_key(relative);

    const char* name = c.through_folder ? "sub" : "doc.txt";
    fs::remove_all(shared / name);
    const auto victim = t.write("victim.txt", "keep me");
    fs::create_directory(t / "elsewhere");
    // Where a followed link must lead: to the existing victim file, or to an inner.txt that the
    // restore would have to create in the other folder.
    const fs::path reached = c.through_folder ? t / "elsewhere/inner.txt" : victim;
    // Opened before the switch of user. The other user may not be allowed to walk down to the
    // temporary folder, but with this descriptor symlinkat needs permissions on S alone.
    const platform::UniqueFd folder(::open(shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const char* target = c.through_folder ? "../elsewhere" : "../victim.txt";
    const auto plant = [&] { return ::symlinkat(target, folder.get(), name) == 0; };
    // Our own link is planted in this process, and its result is turned into the exit code
    // convention of as_user, where 0 means it held.
    ASSERT_EQ(c.link_other ? as_user(other, plant) : (plant() ? 0 : 1), 0);

    auto answer = quarantine_restore(state, key);
    if (c.followed) {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(read_file(reached), "saved");
      EXPECT_TRUE(state.quarantine.empty());
    } else {
      EXPECT_EQ(answer.ok() ? "restored" : answer.error(), "cannot restore");
      EXPECT_EQ(state.quarantine.size(), 1u);  // kept for a later try
      EXPECT_EQ(read_file(victim), "keep me");
      EXPECT_FALSE(fs::exists(t / "elsewhere/inner.txt"));
    }
    EXPECT_TRUE(fs::is_symlink(shared / name));
  }
}

// Checks the rule alone, on made-up stat values, so it needs neither a second user nor root. 01773
// lets others write without listing and still counts as shared; 01775 and 01770 have the sticky
// bit but no write for others, so even the stranger's link is followed.
TEST(QuarantineSharedFolder, TheLinkRuleLooksAtTheStickyBitAndTheWriteOfOthers) {
  const uid_t self = 5, owner = 6, stranger = 7;
  const struct {
    mode_t folder_mode;
    uid_t link_owner;
    bool followed;
  } cases[] = {
      {01777, stranger, false}, {01777, self, true},    {01777, owner, true},
      {01773, stranger, false}, {0777, stranger, true}, {01775, stranger, true},
      {01770, stranger, true},
  };
  for (const auto& c : cases) {
    struct stat folder {};
    struct stat link {};
    folder.st_mode = S_IFDIR | c.folder_mode;
    folder.st_uid = owner;
    link.st_mode = S_IFLNK | 0777;
    link.st_uid = c.link_owner;
    EXPECT_EQ(may_follow_link(folder, link, self), c.followed)
        << std::oct << c.folder_mode << std::dec << " link of " << c.link_owner;
  }
}

TEST_F(Quarantine, ALinkThatLeadsBackToItselfFailsTheRestore) {
  const auto file = dir.write("loop.txt", "saved");
  ASSERT_TRUE(quarantine_file(state, file.string(), qdir).ok());
  fs::remove(file);
  // The link names itself, so resolving it never reaches a file. The restore must give up after a
  // bounded number of steps and keep the record.
  fs::create_symlink("loop.txt", file);
  EXPECT_EQ(quarantine_restore(state, "loop.txt").error(), "cannot restore");
  EXPECT_EQ(state.quarantine.size(), 1u);
}

TEST_F(Quarantine, DeleteDropsOnlyTheRecord) {
  const auto file = dir.write("x.bin", "bytes");
  ASSERT_TRUE(quarantine_file(state, file.string(), qdir).ok());
  EXPECT_EQ(*quarantine_delete(state, "x.bin"), (Json{{"deleted", "x.bin"}}));
  // With the last record gone the list is still an empty array and not null, so a reader can walk
  // it without a special case.
  EXPECT_EQ(quarantine_list(state), (Json{{"items", Json::array()}}));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(fs::path(qdir) / "x.bin"));
  EXPECT_EQ(quarantine_restore(state, "x.bin").error(), "not quarantined");
  EXPECT_EQ(quarantine_delete(state, "x.bin").error(), "not quarantined");
}

TEST(ReadRegularFile, RefusesMoreThanTheLimit) {
  TempDir dir;
  const auto file = dir.write("big", std::string(5000, 'x'));
  // The limit is inclusive: 5000 bytes are refused at 4999 and accepted whole at 5000. An
  // oversized file gives an error and never a shortened content.
  EXPECT_FALSE(read_regular_file(file.string(), 4999).ok());
  auto whole = read_regular_file(file.string(), 5000);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->size(), 5000u);
  // Files whose size the system does not know are read to their end.
  auto proc = read_regular_file("/proc/self/status", kQuarantineMaxBytes);
  ASSERT_TRUE(proc.ok());
  // Files under /proc report a size of 0, so a reader that trusted the reported size would return
  // nothing here.
  EXPECT_NE(proc->find("Name:"), std::string::npos);
}

}  // namespace
}  // namespace velto::security
