/*
 * Checks that a read lock held by the main thread lets a second reader in and keeps a writer out
 * until it is released.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "raz/REV_IROvuv.h"

TEST(SdkRWLockTest, ReadersShareAndAWriterExcludes) {
  REV_IROvuv lock;
  ASSERT_EQ(lock.ReadLock(), 0);
  std::atomic<bool> reader{false};
  std::thread r([&] {
    lock.ReadLock();
    reader = true;
    lock.ReadUnLock();
  });
  r.join();
  EXPECT_TRUE(reader.load());

  std::atomic<bool> writer{false};
  std::thread w([&] {
    lock.WriteLock();
    writer = true;
    lock.WriteUnLock();
  });
  // A writer that was let through would normally have set its flag by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(writer.load());
  lock.ReadUnLock();
  w.join();
  EXPECT_TRUE(writer.load());
}
