// Storage of open form sets (FormStorage.cpp). Host code.
#pragma once

#include <string>

#include "FormBrowserInternal.h"

namespace testbed::browser {

// "GUID=...&NAME=...&PATH=..." of a store of the set (PATH: its driver handle's device path).
std::u16string ConfigHeader(const OpenFormSet &Set, const VarStore &Store);
// "&OFFSET=0&WIDTH=<size>": the whole record.
std::u16string WholeRecord(UINT16 Size);

// Fills the edit buffers from the stores (zeros where a store cannot be read).
void LoadStorage(OpenFormSet &Set);
// Back to the stored values.
void DiscardStorage(OpenFormSet &Set);
// Writes the changed stores; ResetNeeded is set when a changed question asks for a reset. The
// first failing write's status (the stores before it are written).
EFI_STATUS SubmitStorage(OpenFormSet &Set, bool &ResetNeeded);
// The defaults of a default store for every question of the set.
void LoadDefaults(OpenFormSet &Set, UINT16 DefaultId);

// BrowserCallback over the innermost session's current form set.
EFI_STATUS BrowserData(Session &S, UINTN *ResultsDataSize, EFI_STRING ResultsData, BOOLEAN RetrieveData,
                       const EFI_GUID *VariableGuid, const CHAR16 *VariableName);

}  // namespace testbed::browser
