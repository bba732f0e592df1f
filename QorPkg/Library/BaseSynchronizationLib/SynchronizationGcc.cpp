// Locked operations (the compiler's atomic built-ins, which are the lock-prefixed instructions)
// and spin locks.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/SynchronizationLib.h>
#include <Library/TimerLib.h>

UINT32 EFIAPI AtomicIncrement32(volatile UINT32 *Value) {
  ASSERT (Value != NULL);
  return __atomic_add_fetch(Value, 1, __ATOMIC_SEQ_CST);
}

UINT32 EFIAPI AtomicDecrement32(volatile UINT32 *Value) {
  ASSERT (Value != NULL);
  return __atomic_sub_fetch(Value, 1, __ATOMIC_SEQ_CST);
}

UINT32 EFIAPI AtomicCompareExchange32(volatile UINT32 *Value, UINT32 CompareValue, UINT32 ExchangeValue) {
  ASSERT (Value != NULL);
  __atomic_compare_exchange_n(Value, &CompareValue, ExchangeValue, FALSE, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return CompareValue;  // the value found
}

UINT64 EFIAPI AtomicCompareExchange64(volatile UINT64 *Value, UINT64 CompareValue, UINT64 ExchangeValue) {
  ASSERT (Value != NULL);
  ASSERT (((UINTN)Value & (sizeof (*Value) - 1)) == 0);
  __atomic_compare_exchange_n(Value, &CompareValue, ExchangeValue, FALSE, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return CompareValue;
}

SPIN_LOCK *EFIAPI InitSpinLock(SPIN_LOCK *SpinLock) {
  ASSERT (SpinLock != NULL);
  __atomic_store_n(SpinLock, SPIN_LOCK_RELEASED, __ATOMIC_SEQ_CST);
  return SpinLock;
}

BOOLEAN EFIAPI TryAcquireSpinLock(SPIN_LOCK *SpinLock) {
  ASSERT (SpinLock != NULL);
  UINTN LockValue = *SpinLock;
  ASSERT (LockValue == SPIN_LOCK_ACQUIRED || LockValue == SPIN_LOCK_RELEASED);
  UINTN Expected = SPIN_LOCK_RELEASED;
  return (BOOLEAN)__atomic_compare_exchange_n(SpinLock, &Expected, SPIN_LOCK_ACQUIRED, FALSE, __ATOMIC_SEQ_CST,
                                              __ATOMIC_SEQ_CST);
}

SPIN_LOCK *EFIAPI ReleaseSpinLock(SPIN_LOCK *SpinLock) {
  ASSERT (SpinLock != NULL);
  UINTN LockValue = *SpinLock;
  ASSERT (LockValue == SPIN_LOCK_ACQUIRED || LockValue == SPIN_LOCK_RELEASED);
  __atomic_store_n(SpinLock, SPIN_LOCK_RELEASED, __ATOMIC_SEQ_CST);
  return SpinLock;
}

// Spins with a pause between tries. With a time-out configured, the ticks of the performance
// counter are added up between tries, whichever way the counter runs and across its wrap, and
// reaching the time-out is an assertion failure (the spinning goes on).
SPIN_LOCK *EFIAPI AcquireSpinLock(SPIN_LOCK *SpinLock) {
  ASSERT (SpinLock != NULL);
  if (TryAcquireSpinLock(SpinLock)) {
    return SpinLock;
  }
  UINT32 TimeoutMicroseconds = FixedPcdGet32(PcdSpinLockTimeout);
  if (TimeoutMicroseconds == 0) {
    while (!TryAcquireSpinLock(SpinLock)) {
      CpuPause();
    }
    return SpinLock;
  }
  UINT64 Start, End;
  UINT64 Frequency = GetPerformanceCounterRange(&Start, &End);
  UINT64 Timeout = DivU64x32(MultU64x64(Frequency, TimeoutMicroseconds), 1000000);
  BOOLEAN CountsUp = (BOOLEAN)(End > Start);
  INT64 Range = (INT64)(CountsUp ? End - Start : Start - End) + 1;
  UINT64 Previous = ReadPerformanceCounter();
  UINT64 Total = 0;
  while (!TryAcquireSpinLock(SpinLock)) {
    CpuPause();
    UINT64 Current = ReadPerformanceCounter();
    INT64 Delta = (INT64)(CountsUp ? Current - Previous : Previous - Current);
    if (Delta < 0) {
      Delta += Range;
    }
    Total += (UINT64)Delta;
    Previous = Current;
    ASSERT (Total < Timeout);
  }
  return SpinLock;
}
