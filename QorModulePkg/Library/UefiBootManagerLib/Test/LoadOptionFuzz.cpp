// Load-option variables are outside input (any program with variable access writes them): the
// validity check, the description and path-list walks, the option-name parser and the image
// check must never read past what they are given, and what the check accepts must hold
// together. The input is copied into a buffer of exactly its size so that the sanitizer sees
// every byte read beyond it.
#include "InternalBm.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Variable(Data, Data + Size);
  if (BmIsValidLoadOptionData(Variable.data(), Variable.size())) {
    // Accepted: the description, the path list and the optional data all fit.
    uint16_t ListLength = uint16_t(Variable[4] | Variable[5] << 8);
    UINTN DescriptionSize = BmBoundedStrSize(reinterpret_cast<const CHAR16 *>(Variable.data() + 6), Size - 6);
    if (DescriptionSize == 0 || 6 + DescriptionSize + ListLength > Size) {
      __builtin_trap();
    }
    UINTN Used = BmIsValidFilePathList(
        reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Variable.data() + 6 + DescriptionSize), ListLength);
    if (Used == 0 || Used > ListLength) {
      __builtin_trap();
    }
  }
  std::vector<uint8_t> List(Data, Data + Size);
  if (BmIsValidFilePathList(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(List.data()), List.size()) > Size) {
    __builtin_trap();
  }
  // The same bytes as a variable name (terminated) and as an image.
  std::vector<CHAR16> Name(Size / 2 + 1, 0);
  std::memcpy(Name.data(), Data, (Size / 2) * 2);
  LOAD_OPTION_TYPE Type;
  UINT16 Number;
  if (BmParseLoadOptionName(Name.data(), &Type, &Number) && (UINT32)Type >= LoadOptionTypeMax) {
    __builtin_trap();
  }
  std::vector<uint8_t> File(Data, Data + Size);
  for (UINT32 Kind = 0; Kind <= LoadOptionTypeMax; Kind++) {
    BmIsValidPeImageForOption((LOAD_OPTION_TYPE)Kind, File.data(), File.size());
  }
  return 0;
}
