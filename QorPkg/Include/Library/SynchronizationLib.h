// Atomic operations and spin locks: the only code of the system meant for several processors at
// once. A spin lock is a machine word: 1 released, 2 acquired; any other value is an assertion
// failure when the lock is used.
#pragma once

#include <Base.h>

typedef volatile UINTN SPIN_LOCK;

#define SPIN_LOCK_RELEASED ((UINTN)1)
#define SPIN_LOCK_ACQUIRED ((UINTN)2)

// Locked increment and decrement; return the value after the operation.
UINT32 EFIAPI AtomicIncrement32(volatile UINT32 *Value);
UINT32 EFIAPI AtomicDecrement32(volatile UINT32 *Value);
// Locked compare-and-exchange; return the value found.
UINT32 EFIAPI AtomicCompareExchange32(volatile UINT32 *Value, UINT32 CompareValue, UINT32 ExchangeValue);
UINT64 EFIAPI AtomicCompareExchange64(volatile UINT64 *Value, UINT64 CompareValue, UINT64 ExchangeValue);

SPIN_LOCK *EFIAPI InitSpinLock(SPIN_LOCK *SpinLock);
// Tries until acquired. With a non-zero PcdSpinLockTimeout (microseconds), reaching the time-out
// on the performance counter is the assertion failure "Total < Timeout".
SPIN_LOCK *EFIAPI AcquireSpinLock(SPIN_LOCK *SpinLock);
BOOLEAN EFIAPI TryAcquireSpinLock(SPIN_LOCK *SpinLock);
SPIN_LOCK *EFIAPI ReleaseSpinLock(SPIN_LOCK *SpinLock);
