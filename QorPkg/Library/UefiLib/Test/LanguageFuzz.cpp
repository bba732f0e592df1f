// Fuzzes the language-list readers with arbitrary supported lists and candidates, the way they
// arrive from variables and from callers of the component-name protocols: PickBestLanguage, and
// a name table built and searched with AddStringToTable and LookupStringInTable.
#include <Uefi.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

EFI_STATUS EFIAPI FuzzAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc(Size != 0 ? Size : 1);
  return *Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI FuzzFreePool(VOID *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES gFuzzBootServices;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  gFuzzBootServices.AllocatePool = FuzzAllocatePool;
  gFuzzBootServices.FreePool = FuzzFreePool;
  gBS = &gFuzzBootServices;
  const UINTN Iso639 = Data[0] & 1;
  // The supported list, then the candidate, separated by the first NUL.
  std::string Rest(reinterpret_cast<const char *>(Data + 1), Size - 1);
  size_t Split = Rest.find('\0');
  std::string Supported = Rest.substr(0, Split);
  std::string Language = Split == std::string::npos ? std::string() : std::string(Rest.c_str() + Split + 1);

  CHAR8 *Best = PickBestLanguage(Supported.c_str(), Iso639, Language.c_str(), "en", nullptr);
  if (Best != nullptr) {
    // Whatever is chosen is one of the supported codes.
    if (Supported.find(Best) == std::string::npos) {
      __builtin_trap();
    }
    FuzzFreePool(Best);
  }

  EFI_UNICODE_STRING_TABLE *Table = nullptr;
  CHAR16 Name[] = u"name";
  EFI_STATUS Added = AddStringToTable(Language.c_str(), Supported.c_str(), &Table, Name, (BOOLEAN)Iso639);
  CHAR16 *Found = nullptr;
  EFI_STATUS Looked = LookupStringInTable(Language.c_str(), Supported.c_str(), Table, &Found, (BOOLEAN)Iso639);
  // A string just added is found again (for a language that is one code, without separators).
  if (Added == EFI_SUCCESS && Language.find(';') == std::string::npos && (Looked != EFI_SUCCESS || Found == nullptr)) {
    __builtin_trap();
  }
  FreeStringTable(Table);
  return 0;
}
