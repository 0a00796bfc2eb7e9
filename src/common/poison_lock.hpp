#pragma once
// A mutex over a value that is poisoned for good when code holding it ends by an exception:
// later lockers get an error instead of a value left half changed.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace velto {

template <class T>
class PoisonLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonLock;
    explicit Guard(PoisonLock& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    PoisonLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  PoisonLock() = default;
  explicit PoisonLock(T value) : value_(std::move(value)) {}

  // Waits for the lock (never fails because another holder has it); nothing once poisoned.
  std::optional<Guard> lock() {
    Guard guard(*this);
    if (poisoned_) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }

  bool poisoned() const { return poisoned_.load(); }
  // For tests and for code that recovers the value on purpose.
  void poison() { poisoned_ = true; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace velto
