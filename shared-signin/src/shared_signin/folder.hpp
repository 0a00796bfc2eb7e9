#pragma once
// The sign-in folder shared by the maker's programs of one user: "device.lock" and
// "signed-out-at".

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace velto::signin {

// VELTO_SIGNIN_DIR when set and not empty, else "velto-signin-<hash of HOME>" in
// XDG_RUNTIME_DIR (when set and not empty) or in the temporary folder.
std::string signin_dir();
// The low 32 bits of FNV-1a over the bytes, as 8 lower-case hex digits.
std::string home_hash(std::string_view bytes);

// Held while it lives: ending it removes the lock file. Move-only.
class DeviceLock {
 public:
  explicit DeviceLock(std::string path) : path_(std::move(path)), held_(true) {}
  DeviceLock(DeviceLock&& other) noexcept : path_(std::move(other.path_)), held_(other.held_) {
    other.held_ = false;
  }
  DeviceLock& operator=(DeviceLock&&) = delete;
  DeviceLock(const DeviceLock&) = delete;
  ~DeviceLock() { release(); }
  void release();
  bool held() const { return held_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool held_;
};

struct LockBusy {};
struct LockFailure {
  std::string message;
};
using LockOutcome = std::variant<DeviceLock, LockBusy, LockFailure>;

// Creates the folder when missing (0700) and takes the lock, waiting in 40-ms steps up to
// `timeout`; a lock file more than 20 s old is taken over. The folder must be a directory we
// own that no one else may write to.
LockOutcome acquire_device_lock(const std::string& directory, std::chrono::milliseconds timeout);

// The last sign-out's time (ms since 1970); 0 for a missing or unreadable marker.
int64_t read_signed_out_at(const std::string& directory);
// The marker text's value: an optional sign and digits after trimming white space, else 0.
int64_t parse_signed_out_at(std::string_view text);
// Writes max(now, marker + 1); failures are ignored.
void advance_signed_out_at(const std::string& directory);

}  // namespace velto::signin
