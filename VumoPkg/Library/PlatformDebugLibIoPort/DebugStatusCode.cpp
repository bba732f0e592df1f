// Reading assertion and debug records that travel inside status codes (for the early phase's
// status-code handler). Offsets are from the start of the extended data, whose first 20 bytes
// are the EFI_STATUS_CODE_DATA header.
#include <Library/DebugLib.h>

namespace {

constexpr EFI_STATUS_CODE_TYPE kAssertTypeMask = 0xFF0000FF;
constexpr EFI_STATUS_CODE_TYPE kAssertType = EFI_ERROR_UNRECOVERED | EFI_ERROR_CODE;  // 0x90000002
constexpr EFI_STATUS_CODE_VALUE kIllegalSoftwareState = 7;                              // low 16 bits

constexpr UINTN kAssertLineOffset = 40;
constexpr UINTN kAssertFileNameOffset = 60;
constexpr UINTN kDebugLevelOffset = 20;
constexpr UINTN kDebugArgumentsOffset = 24;
constexpr UINTN kDebugFormatOffset = 120;
static_assert(kDebugFormatOffset - kDebugArgumentsOffset == 12 * sizeof(UINT64), "twelve argument slots");

BOOLEAN SameGuid(CONST EFI_GUID *Left, CONST EFI_GUID *Right) {
  CONST UINT8 *L = (CONST UINT8 *)Left;
  CONST UINT8 *R = (CONST UINT8 *)Right;
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (L[Index] != R[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

UINT32 Read32(CONST UINT8 *Bytes) {
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

}  // namespace

BOOLEAN EFIAPI StatusCodeGetAssertInfo(EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value,
                                       CONST EFI_STATUS_CODE_DATA *Data, CHAR8 **Filename, CHAR8 **Description,
                                       UINT32 *LineNumber) {
  ASSERT (Data != NULL);
  ASSERT (Filename != NULL);
  ASSERT (Description != NULL);
  ASSERT (LineNumber != NULL);
  if (Data == NULL || Filename == NULL || Description == NULL || LineNumber == NULL) {
    return FALSE;
  }
  if ((CodeType & kAssertTypeMask) != kAssertType || (Value & 0xFFFF) != kIllegalSoftwareState) {
    return FALSE;
  }
  CONST UINT8 *Bytes = (CONST UINT8 *)Data;
  *LineNumber = Read32(Bytes + kAssertLineOffset);
  CHAR8 *Name = (CHAR8 *)(Bytes + kAssertFileNameOffset);
  *Filename = Name;
  while (*Name != 0) {
    Name++;
  }
  *Description = Name + 1;
  return TRUE;
}

BOOLEAN EFIAPI StatusCodeGetDebugInfo(CONST EFI_STATUS_CODE_DATA *Data, UINT32 *ErrorLevel, BASE_LIST *Marker,
                                      CHAR8 **Format) {
  ASSERT (Data != NULL);
  ASSERT (ErrorLevel != NULL);
  ASSERT (Marker != NULL);
  ASSERT (Format != NULL);
  if (Data == NULL || ErrorLevel == NULL || Marker == NULL || Format == NULL) {
    return FALSE;
  }
  if (!SameGuid(&Data->Type, &gEfiStatusCodeDataTypeDebugGuid)) {
    return FALSE;
  }
  CONST UINT8 *Bytes = (CONST UINT8 *)Data;
  *ErrorLevel = Read32(Bytes + kDebugLevelOffset);
  *Marker = (BASE_LIST)(Bytes + kDebugArgumentsOffset);
  *Format = (CHAR8 *)(Bytes + kDebugFormatOffset);
  return TRUE;
}

#ifdef QOR_HOST
// Native links name this symbol undefined (see CMakeLists.txt), so that this object is always
// taken from the archive.
extern "C" void PlatformDebugLibIoPortStatusCodeLinked(void) {}
#endif
