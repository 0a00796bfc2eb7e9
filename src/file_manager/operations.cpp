/*
 * Creates, renames, moves, copies and trashes entries. New and transferred entries first get a
 * free name and are then made by calls that fail on a taken one, because the name can be taken
 * between the look and the use. Moves and copies handle their sources one after another and stop
 * at the first error, leaving earlier ones done. A move tries a rename, then falls back to copying
 * the tree and trashing the source. The hooks are process-wide state that can alter the naming and
 * the rename.
 */
#include "file_manager/operations.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <utility>

#include "common/text.hpp"
#include "file_manager/entries.hpp"
#include "file_manager/paths.hpp"
#include "platform/files.hpp"
#include "platform/io_error.hpp"
#include "platform/trash.hpp"

namespace velto::fm {

namespace {

using platform::io_error_text;
using platform::last_io_error_text;

constexpr const char* kSpecialText = "cannot copy a special file: ";

std::string no_free_name(const std::string& path) { return "no free name for " + utf8_lossy(path); }

// The entry at a path, as far as a later look can tell it from one made in its place.
struct EntryId {
  dev_t dev;
  ino_t ino;
  // An inode number can be reused once a folder is removed, so device and inode alone could match
  // a newcomer; the change time tells them apart.
  struct timespec ctime;
};

std::optional<EntryId> entry_id(const std::string& path) {
  struct stat st;
  // lstat, so a link put at this path is not taken for a folder.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return EntryId{st.st_dev, st.st_ino, st.st_ctim};
}

bool same_entry(const EntryId& a, const EntryId& b) {
  return a.dev == b.dev && a.ino == b.ino && a.ctime.tv_sec == b.ctime.tv_sec &&
         a.ctime.tv_nsec == b.ctime.tv_nsec;
}

// Renames a folder onto a folder made for it: making the folder fails on a taken name, and
// rename() then replaces only that empty folder of ours. It is removed again on failure.
int rename_folder_onto_placeholder(const std::string& from, const std::string& to) {
  // The mode matters only briefly: on success the moved folder takes this place and keeps its own
  // mode.
  if (mkdir(to.c_str(), 0700) != 0) return errno;
  const auto made = entry_id(to);
  // Gone or no longer a folder: the name is someone else's now.
  if (!made) return EEXIST;
  // rename() refuses a folder that is no longer empty, so anything put into the placeholder
  // meanwhile survives.
  if (rename(from.c_str(), to.c_str()) == 0) return 0;
  // Saved at once, since lstat and rmdir below may change errno.
  const int e = errno;
  if (const auto now = entry_id(to); now && same_entry(*now, *made)) rmdir(to.c_str());
  return e;
}

// Renames without ever replacing an entry; 0 or an errno. Where the file system refuses the
// no-replace flag, a folder is renamed onto a placeholder folder of its own.
int rename_without_replacing(const std::string& from, const std::string& to) {
  const int e = platform::rename_without_replacing(from, to);
  // Only these two can mean that the flag is unsupported; success, EEXIST and the rest are final.
  if (e != EINVAL && e != ENOSYS) return e;
  struct stat st;
  // A file cannot be renamed onto a folder, so the placeholder serves folders only and other
  // entries keep the first error. For a move, that error leads to the copying fallback.
  if (lstat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return e;
  return rename_folder_onto_placeholder(from, to);
}

// The rename a move tries first.
int move_rename(const std::string& from, const std::string& to) {
  // A set hook replaces the rename entirely; returning EXDEV, for instance, drives a move into its
  // copying fallback.
  if (auto& hook = operation_hooks().rename) return hook(from, to);
  return rename_without_replacing(from, to);
}

// A free name, announced to the test seam before it is used.
std::optional<std::string> free_name(const std::string& path) {
  auto target = unique_target_path(path, operation_hooks().last_candidate);
  if (target && operation_hooks().after_free_name) operation_hooks().after_free_name(*target);
  return target;
}

// Creates every missing folder above `path`'s last component; existing folders are fine.
Status make_parents(const std::string& path) {
  // For "/a//b/c" this makes "/a" and "/a//b": starting at 1 skips the root, a doubled slash adds
  // nothing, and "c" is left to the caller.
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/' || path[i - 1] == '/') continue;
    const std::string prefix = path.substr(0, i);
    if (mkdir(prefix.c_str(), 0777) == 0) continue;
    if (errno != EEXIST) return error(last_io_error_text());
    // EEXIST is also reported for a file. A link to a folder is accepted, since paths lead through
    // it.
    if (auto m = followed_meta(prefix); !m || !m->is_dir()) return error(io_error_text(ENOTDIR));
  }
  return ok_status();
}

std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// The real path of the path's nearest existing ancestor (or itself).
std::optional<std::string> real_existing(std::string path) {
  // Climbs until something exists: if only /a is there, "/a/b/c" gives the real path of /a. An
  // empty parent of a relative path stands for the current folder, hence the "." here.
  for (;;) {
    if (auto real = real_path(path.empty() ? "." : path)) return real;
    const auto parent = parent_path(path);
    if (!parent || *parent == path) return std::nullopt;
    path = *parent;
  }
}

// Whether copying the folder `source` into `dest` would copy it into itself through links or
// another spelling.
bool dest_inside_source(const std::string& source, const std::string& dest) {
  const auto followed = followed_meta(source);
  if (!followed || !followed->is_dir()) return false;
  const auto src = real_path(source);
  const auto dst = real_existing(dest);
  // Compares resolved paths, so with /l linking to /src the destination /l/x counts as inside
  // /src. If either path cannot be resolved the answer is false, and copy_tree's checks remain.
  return src && dst && path_starts_with(*dst, *src);
}

// Device and inode identify a folder whichever path or link led to it; std::set needs the
// ordering.
struct Id {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const Id&) const = default;
};

// Shared by all levels of one copy to stop endless descent. The chain catches links back to an
// ancestor, the created set catches the copy meeting its own output, and the real paths catch
// links to folders above either end.
struct CopyGuard {
  std::vector<Id> chain;               // source folders being copied, outermost first
  std::set<Id> created;                // folders made by this copy
  std::string top_source, top_target;  // real paths
};

Status copy_file(const std::string& source, const std::string& target, const struct stat& st0) {
  if (!S_ISREG(st0.st_mode)) return error(kSpecialText + utf8_lossy(source));
  // The entry may have changed since st0 was taken: O_NONBLOCK keeps the open from hanging on a
  // FIFO, and the fstat below judges what was really opened.
  const int in = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) return error(last_io_error_text());
  struct stat st;
  if (fstat(in, &st) != 0) {
    const int e = errno;
    close(in);
    return error(io_error_text(e));
  }
  if (!S_ISREG(st.st_mode)) {
    close(in);
    return error(kSpecialText + utf8_lossy(source));
  }
  // A failure up to here must leave the target alone, as it may belong to someone else; only after
  // this open succeeds do errors lead to the unlink. Mode 0600 keeps the contents private until
  // the final mode is set.
  const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int e = errno;
    close(in);
    return error(io_error_text(e));
  }
  int failure = 0;
  bool plain = false;
  std::string buf;
  for (;;) {
    ssize_t n;
    if (!plain) {
      // Null offsets make the kernel advance both descriptors' own positions, so if this call
      // gives up partway the plain loop continues at the same byte.
      n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        plain = true;
        continue;
      }
    } else {
      if (buf.empty()) buf.resize(1 << 17);
      n = read(in, buf.data(), buf.size());
      if (n > 0) {
        // write may take less than asked: of 131072 bytes, a first write of 100000 leaves 31072
        // for the next round.
        for (ssize_t done = 0; done < n;) {
          const ssize_t w = write(out, buf.data() + done, static_cast<size_t>(n - done));
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands for it; a failure of 0 would pass
            // for success.
            failure = w < 0 ? errno : EIO;
            break;
          }
          done += w;
        }
        if (failure) break;
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    if (n == 0) break;
  }
  // The mask drops the set-user-ID and set-group-ID bits, so 04755 becomes 0755. Unlike the mode
  // given to open, this one is not cut by the umask.
  if (!failure && fchmod(out, st.st_mode & 01777) != 0) failure = errno;
  if (!failure) {
    // Set after the data, because writing would renew the modification time.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out, times) != 0) failure = errno;
  }
  // close can still report a delayed write error, which then fails the copy unless an earlier
  // failure is already held.
  if (close(out) != 0 && !failure) failure = errno;
  close(in);
  if (failure) {
    // Nothing half-written is left to pass for a good copy.
    unlink(target.c_str());
    return error(io_error_text(failure));
  }
  return ok_status();
}

// Copies one entry, following links, and calls itself for a folder's children. Only the outermost
// call has top set; it makes missing parents and fills in the guard's real paths. The first error
// ends the whole copy.
Status copy_tree(const std::string& source, const std::string& target, CopyGuard& guard, bool top) {
  struct stat st;
  if (stat(source.c_str(), &st) != 0) {
    // A dangling link or a missing entry: the copy's own error.
    return error(last_io_error_text());
  }
  // A file given at the top returns here, before make_parents, so the folder of its target must
  // already exist.
  if (!S_ISDIR(st.st_mode)) return copy_file(source, target, st);

  const Id id{st.st_dev, st.st_ino};
  const auto into_itself = error(std::string("cannot copy a folder into itself"));
  for (const Id& outer : guard.chain)
    if (outer == id) return into_itself;
  // When the target lies inside the source, readdir can return the folder just made; copying it
  // would never end.
  if (guard.created.count(id)) return into_itself;
  if (!top) {
    struct stat own;
    if (lstat(source.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
      // A link inside the tree to a folder that holds the copy's source or target.
      const auto real = real_path(source);
      // With /a/up linking to "/", copying /a to /b is refused here: "/" holds both, yet is not in
      // the chain. A link that cannot be resolved is refused too.
      if (!real || path_starts_with(guard.top_source, *real) ||
          path_starts_with(guard.top_target, *real))
        return into_itself;
    }
  }

  if (top)
    if (auto made = make_parents(target); !made) return made;
  if (mkdir(target.c_str(), 0777) != 0) return error(last_io_error_text());
  struct stat made;
  if (stat(target.c_str(), &made) == 0) guard.created.insert({made.st_dev, made.st_ino});
  // The target can be resolved only now that it exists, and both paths must be set before the
  // first child, whose link check reads them.
  if (top) {
    guard.top_source = real_path(source).value_or(source);
    guard.top_target = real_path(target).value_or(target);
  }

  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(source.c_str()), closedir);
  if (!dir) return error(last_io_error_text());
  guard.chain.push_back(id);
  while (const dirent* item = readdir(dir.get())) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    auto done = copy_tree(join_path(source, name), join_path(target, name), guard, false);
    if (!done) return done;
  }
  // Leaves only true ancestors in the chain, so two links side by side to the same folder are both
  // copied.
  guard.chain.pop_back();
  return ok_status();
}

// Picks each target just before its use. Two sources named a.txt therefore become "a.txt" and "a
// (2).txt", as the first already exists when the second is named. An empty list gives a count of
// 0.
template <class Work>
Result<Json> for_each_source(const std::vector<std::string>& sources, const std::string& dest,
                             const char* into_itself, Work work) {
  if (has_nul(dest)) return error(std::string(kNulPathText));
  uint64_t done = 0;
  for (const auto& source : sources) {
    if (has_nul(source)) return error(std::string(kNulPathText));
    const auto last = last_component(source);
    if (!last) return error("bad source");
    // A textual check before anything is created; it also refuses a destination equal to the
    // source. Links are left to dest_inside_source.
    if (path_starts_with(dest, source)) return error(into_itself);
    const std::string wanted = join_path(dest, *last);
    const auto target = free_name(wanted);
    if (!target) return error(no_free_name(wanted));
    if (auto status = work(source, *target); !status) return error(status.error());
    ++done;
  }
  return Json{{"done", done}};
}

}  // namespace

// One instance for the process, made on first use; a change stays in force for later operations
// until it is set back.
OperationHooks& operation_hooks() {
  static OperationHooks hooks;
  return hooks;
}

std::optional<std::string> unique_target_path(const std::string& path, int last_candidate) {
  // A dangling link counts as free here, since its target cannot be examined; the exclusive
  // creation that follows then fails on it.
  if (!followed_meta(path)) return path;
  const auto last = last_component(path);
  std::string stem, suffix;
  if (last) {
    stem = utf8_lossy(name_stem(*last));
    // "a.tar.gz" splits into "a.tar" and ".gz", so its first candidate is "a.tar (2).gz";
    // ".bashrc" has no extension and becomes ".bashrc (2)".
    if (const auto ext = name_extension(*last)) suffix = "." + utf8_lossy(*ext);
  }
  for (int i = 2; i <= last_candidate; ++i) {
    const std::string name = stem + " (" + std::to_string(i) + ")" + suffix;
    std::string candidate = with_file_name(path, name);
    if (!followed_meta(candidate)) return candidate;
  }
  return std::nullopt;
}

Status copy_recursive(const std::string& source, const std::string& target) {
  CopyGuard guard;
  return copy_tree(source, target, guard, true);
}

Result<Json> new_file(const std::string& path) {
  if (has_nul(path)) return error(std::string(kNulPathText));
  const auto target = free_name(path);
  if (!target) return error(no_free_name(path));
  // Exclusive: neither an entry that appeared meanwhile nor a dangling link's target is
  // written.
  const int fd = open(target->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return error(last_io_error_text());
  close(fd);
  return Json{{"path", utf8_lossy(*target)}};
}

Result<Json> make_dir(const std::string& path) {
  if (has_nul(path)) return error(std::string(kNulPathText));
  if (path.empty()) return Json{{"path", ""}};
  const auto target = free_name(path);
  if (!target) return error(no_free_name(path));
  // "new/" names the folder "new": the parents end before it.
  std::string folder = *target;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (auto parents = make_parents(folder); !parents) return error(parents.error());
  if (mkdir(folder.c_str(), 0777) != 0) return error(last_io_error_text());
  // Answers with the path as chosen, so a trailing slash trimmed for the calls above is still in
  // it.
  return Json{{"path", utf8_lossy(*target)}};
}

Result<Json> rename_entry(const std::string& path, const std::string& name) {
  // The name must be a single component; a slash would carry the entry into another folder.
  if (name.empty() || name.find('/') != std::string::npos) return error("invalid name");
  if (name.find_first_of("\\:*?\"<>|") != std::string::npos) return error("invalid name");
  if (has_nul(path) || has_nul(name)) return error(std::string(kNulPathText));
  const std::string target = with_file_name(path, name);
  constexpr const char* kTaken = "a file with this name already exists";
  // An early answer only. An entry that appears after this look is caught by the rename, whose
  // EEXIST gives the same text. Renaming an entry to its present name is refused here as well.
  if (followed_meta(target)) return error(kTaken);
  if (const int e = rename_without_replacing(path, target); e != 0)
    return error(e == EEXIST ? std::string(kTaken) : io_error_text(e));
  return Json{{"path", utf8_lossy(target)}};
}

Result<Json> move_entries(const std::vector<std::string>& sources, const std::string& dest) {
  return for_each_source(sources, dest, "cannot move a folder into itself",
                         [&](const std::string& source, const std::string& target) -> Status {
                           if (move_rename(source, target) == 0) return ok_status();
                           // Needed only once the rename failed, because rename() itself refuses
                           // to put a folder inside itself, while copying has to be stopped
                           // beforehand.
                           if (dest_inside_source(source, dest))
                             return error("cannot move a folder into itself");
                           if (auto copied = copy_recursive(source, target); !copied) return copied;
                           // Reached only after a complete copy. If trashing fails, the move
                           // reports that error and the copy stays.
                           return platform::trash_paths({source});
                         });
}

Result<Json> copy_entries(const std::vector<std::string>& sources, const std::string& dest) {
  return for_each_source(sources, dest, "cannot copy a folder into itself",
                         [&](const std::string& source, const std::string& target) -> Status {
                           // Refuses before the target folder is made; the guard in copy_tree
                           // would act only with part of the tree already copied.
                           if (dest_inside_source(source, dest))
                             return error("cannot copy a folder into itself");
                           return copy_recursive(source, target);
                         });
}

Result<Json> trash_entries(const std::vector<std::string>& paths) {
  if (auto done = platform::trash_paths(paths); !done) return error(done.error());
  return Json{{"done", static_cast<uint64_t>(paths.size())}};
}

}  // namespace velto::fm
