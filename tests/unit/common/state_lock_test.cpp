/*
 * Exercises a lock that owns its state and stops working for good once a holder fails. lock
 * returns a guard or an error with the code given at construction; try_lock returns a Refusal that
 * tells busy from failed; with runs a function on the state under the lock. An exception that
 * unwinds through a live guard, or a call to mark_failed, sets the failure, and no later call in
 * these tests clears it.
 */
#include "common/state_lock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace qv::common {
namespace {

TEST(StateLock, AHolderThatThrowsFailsTheLockForGood) {
  StateLock<int> lock("STORAGE_BUSY", 1);
  EXPECT_THROW(
      {
        auto guard = lock.lock();
        ASSERT_TRUE(guard);
        **guard = 2;
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  EXPECT_TRUE(lock.failed());
  // Tried twice to show that a refused attempt does not reset the failure.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto again = lock.lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "STORAGE_BUSY");
  }
  EXPECT_EQ(lock.try_lock().error(), StateLock<int>::Refusal::failed);
  EXPECT_EQ(lock.with([](int& v) { return v; }).error().code, "STORAGE_BUSY");
}

TEST(StateLock, AnOrdinaryReleaseKeepsItUsable) {
  StateLock<int> lock("HUB_STATE_UNAVAILABLE");
  {
    auto guard = lock.lock();
    ASSERT_TRUE(guard);
    **guard = 5;
  }
  // An exception thrown and caught inside the holder does not fail the lock.
  {
    auto guard = lock.lock();
    // The guard is declared outside the try block, so it is not destroyed by this exception but
    // released normally later.
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
    }
  }
  EXPECT_FALSE(lock.failed());
  EXPECT_EQ(lock.with([](int& v) { return v + 1; }).value(), 6);
}

TEST(StateLock, WithFailsTheLockWhenTheBodyThrows) {
  StateLock<> lock("DESKTOP_BRIDGE_ORDER_FAILED");
  EXPECT_THROW((void)lock.with([](NoState&) { throw std::logic_error("x"); }), std::logic_error);
  EXPECT_EQ(lock.lock().error().code, "DESKTOP_BRIDGE_ORDER_FAILED");
}

TEST(StateLock, MarkFailedAndTryLockBusy) {
  StateLock<> lock("WORK_WINDOW_BUSY");
  {
    auto guard = lock.lock();
    ASSERT_TRUE(guard);
    // Joined while the guard is still held, so the other thread is certain to find the lock taken.
    std::thread other([&] { EXPECT_EQ(lock.try_lock().error(), StateLock<>::Refusal::busy); });
    other.join();
    guard.value().mark_failed();
  }
  EXPECT_EQ(lock.try_lock().error(), StateLock<>::Refusal::failed);
}

TEST(StateLock, AThrowInAnotherThreadFailsItForAll) {
  StateLock<int> lock("DESKTOP_HOST_EXIT_STATE_UNAVAILABLE");
  std::thread holder([&] {
    try {
      auto guard = lock.lock();
      // An int, not a std::exception: the failure depends on the unwinding, not on the type
      // thrown.
      throw 1;
    } catch (int) {
    }
  });
  // The join makes sure the guard is gone before the lock is examined.
  holder.join();
  EXPECT_TRUE(lock.failed());
  EXPECT_EQ(lock.lock().error().code, "DESKTOP_HOST_EXIT_STATE_UNAVAILABLE");
}

}  // namespace
}  // namespace qv::common
