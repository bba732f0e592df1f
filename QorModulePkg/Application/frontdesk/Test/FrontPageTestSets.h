// The front page tests' form sets: copies of a front-page class form set, each on a handle of its
// own, and a class form set whose check box needs a reset.
#pragma once

#include <Uefi.h>

// Registers Count copies of the class form set, number First onward (at most 20): "Class Set N"
// with GUID 3C5A1E00-2B7D-4F18-9E63-0A4B5C6D7E<N>; with Unnamed one more (GUID ...7E40) whose
// title has no "en-US" string. Each on a new handle with a vendor device path of its GUID.
VOID EFIAPI FrontPageTestRegisterClassSets(UINTN First, UINTN Count, BOOLEAN Unnamed);
// The class form set "Reset Settings" (a reset-required check box in the variable
// "FrontPageTestReset").
VOID EFIAPI FrontPageTestRegisterResetSet(VOID);
// Removes every form set registered above (their package lists, device paths and handles).
VOID EFIAPI FrontPageTestUnregisterSets(VOID);
