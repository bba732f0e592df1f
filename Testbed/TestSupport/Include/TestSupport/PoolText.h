// Pool results as host values: a string or handle array the code under test allocated, its
// contents copied and the buffer freed through the boot services. Host test code.
#pragma once

#include <Uefi.h>

#include <Library/MemoryAllocationLib.h>

#include <string>
#include <vector>

namespace testbed::test {

inline std::u16string Text(const CHAR16 *String) { return String != nullptr ? std::u16string(String) : u"<null>"; }

// Takes a pool string: its text, the buffer freed.
inline std::u16string TakeText(CHAR16 *String) {
  std::u16string Out = Text(String);
  if (String != nullptr) FreePoolBuffer(String);
  return Out;
}

inline std::string TakeAscii(CHAR8 *String) {
  std::string Out = String != nullptr ? std::string(String) : "<null>";
  if (String != nullptr) FreePoolBuffer(String);
  return Out;
}

// A NULL-ended handle array as a vector; the array freed.
inline std::vector<EFI_HANDLE> TakeHandles(EFI_HANDLE *Handles) {
  std::vector<EFI_HANDLE> Out;
  for (EFI_HANDLE *At = Handles; At != nullptr && *At != nullptr; At++) Out.push_back(*At);
  if (Handles != nullptr) FreePoolBuffer(Handles);
  return Out;
}

}  // namespace testbed::test
