/*
 * Exercises a lock that hands out guards to a value and refuses further ones once an exception has
 * unwound through a holder.
 */
#include "common/poison_lock.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace velto {
namespace {

TEST(PoisonLock, AnExceptionWhileHeldPoisonsForGood) {
  PoisonLock<int> state(1);
  {
    auto guard = state.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
  }
  EXPECT_FALSE(state.poisoned());
  try {
    auto guard = state.lock();
    **guard = 3;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.poisoned());
  EXPECT_FALSE(state.lock());
  EXPECT_FALSE(state.lock());
}

TEST(PoisonLock, AGuardMadeDuringUnwindingIsNotBlamedForIt) {
  PoisonLock<int> state;
  struct Cleanup {
    PoisonLock<int>* s;
    // The guard is made and released while an exception is already in flight, so an active
    // exception at release is not enough to poison.
    ~Cleanup() { auto g = s->lock(); }
  };
  try {
    Cleanup cleanup{&state};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state.poisoned());
}

TEST(PoisonLock, ASecondLockerWaitsInsteadOfFailing) {
  PoisonLock<int> state;
  // Held before the thread starts, so the thread reads 7 only if its lock() waits for the release.
  auto first = state.lock();
  std::thread other([&] {
    auto guard = state.lock();
    EXPECT_TRUE(guard);
    EXPECT_EQ(**guard, 7);
  });
  **first = 7;
  // Joining while still holding the guard would deadlock.
  first.reset();
  other.join();
}

}  // namespace
}  // namespace velto
