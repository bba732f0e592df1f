// Locked operations and spin locks, including the time-out on the PM timer across its wrap.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <Uefi.h>

#include <Library/SynchronizationLib.h>
#include <Testbed/Devices.h>
#include <Testbed/PciHostBridge.h>
#include <Testbed/PmTimer.h>

namespace dev = testbed::devices;

EFI_STATUS EFIAPI DxePciLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI AcpiTimerLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

class Synchronization : public ::testing::Test {
 protected:
  void SetUp() override {
    dev::ResetDevices();
    dev::SetPciHostBridge(0x1237);
    ASSERT_EQ(DxePciLibConstructor(nullptr, nullptr), EFI_SUCCESS);
    ASSERT_EQ(AcpiTimerLibConstructor(nullptr, nullptr), EFI_SUCCESS);
  }
};

TEST_F(Synchronization, LockStates) {
  SPIN_LOCK Lock = 0;
  EXPECT_EQ(InitSpinLock(&Lock), &Lock);
  EXPECT_EQ(Lock, SPIN_LOCK_RELEASED);
  EXPECT_TRUE(TryAcquireSpinLock(&Lock));
  EXPECT_EQ(Lock, SPIN_LOCK_ACQUIRED);
  EXPECT_FALSE(TryAcquireSpinLock(&Lock));  // held: stays 2
  EXPECT_EQ(Lock, SPIN_LOCK_ACQUIRED);
  EXPECT_EQ(ReleaseSpinLock(&Lock), &Lock);
  EXPECT_EQ(Lock, SPIN_LOCK_RELEASED);
  EXPECT_EQ(AcquireSpinLock(&Lock), &Lock);
  EXPECT_EQ(Lock, SPIN_LOCK_ACQUIRED);
}

#if !QOR_RELEASE_OLDER
TEST_F(Synchronization, ALockWordOtherThanOneOrTwoIsAnAssertionFailure) {
  dev::AssertionCatcher Catcher;
  SPIN_LOCK Lock = 7;
  EXPECT_FALSE(TryAcquireSpinLock(&Lock));
  ReleaseSpinLock(&Lock);
  EXPECT_EQ(Catcher.Count(), 2u);
}
#endif

TEST_F(Synchronization, LockedOperationsUnderSeveralThreads) {
  volatile UINT32 Counter = 0;
  volatile UINT64 Wide = 0;
  SPIN_LOCK Lock;
  InitSpinLock(&Lock);
  UINT64 Protected = 0;
  std::vector<std::thread> Threads;
  for (int Index = 0; Index < 4; Index++) {
    Threads.emplace_back([&] {
      for (int Round = 0; Round < 20000; Round++) {
        AtomicIncrement32(&Counter);
        UINT64 Seen;
        do {
          Seen = Wide;
        } while (AtomicCompareExchange64(&Wide, Seen, Seen + 3) != Seen);
        while (!TryAcquireSpinLock(&Lock)) {
        }
        Protected++;
        ReleaseSpinLock(&Lock);
      }
    });
  }
  for (std::thread &Thread : Threads) {
    Thread.join();
  }
  EXPECT_EQ(Counter, 80000u);
  EXPECT_EQ(Wide, 240000u);
  EXPECT_EQ(Protected, 80000u);
  EXPECT_EQ(AtomicDecrement32(&Counter), 79999u);
  volatile UINT32 Word = 5;
  EXPECT_EQ(AtomicCompareExchange32(&Word, 4, 9), 5u);  // no match: unchanged
  EXPECT_EQ(AtomicCompareExchange32(&Word, 5, 9), 5u);
  EXPECT_EQ(Word, 9u);
}

// A lock that is never released: with the counter stepping 1,000,000 ticks per read, the 10 s
// time-out (35,795,450 ticks) passes after some 36 reads and two wraps of the 24-bit counter.
// The dead loop that follows the assertion releases the lock, so the acquisition completes.
TEST_F(Synchronization, AcquireTimesOutOnThePerformanceCounter) {
  SPIN_LOCK Lock;
  InitSpinLock(&Lock);
  ASSERT_TRUE(TryAcquireSpinLock(&Lock));
  dev::SetPmTimerStep(1000000);
  dev::SetPmTimerCount(0xFFFF00);
  uint64_t ReadsBefore = dev::PmTimerReads();
  unsigned Stops = 0;
  dev::StopHandler Previous = dev::SetDeadLoopHandler([&] {
    Stops++;
    Lock = SPIN_LOCK_RELEASED;
  });
  if (QOR_RELEASE_OLDER) {
    // No assertions: the lock is released by another processor after a while.
    std::thread Releaser([&] {
      while (dev::PmTimerReads() - ReadsBefore < 100) {
        std::this_thread::yield();
      }
      Lock = SPIN_LOCK_RELEASED;
    });
    AcquireSpinLock(&Lock);
    Releaser.join();
  } else {
    EXPECT_EQ(AcquireSpinLock(&Lock), &Lock);
  }
  dev::SetDeadLoopHandler(Previous);
  EXPECT_EQ(Lock, SPIN_LOCK_ACQUIRED);
  if (!QOR_RELEASE_OLDER) {
    EXPECT_EQ(Stops, 1u);
    EXPECT_NE(dev::DebugPortText().find("Total < Timeout"), std::string::npos) << dev::DebugPortText();
    uint64_t Reads = dev::PmTimerReads() - ReadsBefore;
    EXPECT_GE(Reads, 36u);
    EXPECT_LE(Reads, 38u);
  }
}

}  // namespace
