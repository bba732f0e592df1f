// Configuration strings: headers built and compared, blocks turned into responses, and the form
// browser's current data of a buffer variable read and written through configuration strings.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>

#include "HiiLibInternal.h"

// Builds and compares configuration headers and moves a buffer variable's data between its binary
// form and the form browser's text. Reading asks the browser for its results, puts a placeholder
// header in front and has the routing protocol turn the whole into a block; writing takes the
// opposite path and strips that header again. The browser protocol is located on first use and
// kept in this pointer for later calls. Strings newly built or retrieved here come from pool and
// belong to the caller. The last two functions install and remove a page's protocols together with
// its package list.
STATIC EFI_FORM_BROWSER2_PROTOCOL *mHiiLibFormBrowser2 = NULL;

// Works in place and touches only the letters A to F between a '=' and the next '&', so key names
// keep their case: "OFFSET=00AB&WIDTH=0F" becomes "OFFSET=00ab&WIDTH=0f".
EFI_STRING EFIAPI HiiLowercaseConfigString(EFI_STRING ConfigString) {
  ASSERT (ConfigString != NULL);
  BOOLEAN InValue = FALSE;
  for (CHAR16 *Char = ConfigString; *Char != 0; Char++) {
    if (*Char == u'=') {
      InValue = TRUE;
    } else if (*Char == u'&') {
      InValue = FALSE;
    } else if (InValue && *Char >= u'A' && *Char <= u'F') {
      *Char = (CHAR16) (*Char - u'A' + u'a');
    }
  }
  return ConfigString;
}

// Appends the low Digits hexadecimal digits of Value, most significant first.
STATIC CHAR16 *AppendHexDigits(CHAR16 *Out, UINTN Value, UINTN Digits) {
  // The shift falls by 4 with each digit: for 0x1A2 and four digits it is 12, 8, 4 and 0, which
  // gives "01a2". Higher digits are dropped, and no terminator is written.
  for (UINTN Index = Digits; Index > 0; Index--) {
    *Out++ = u"0123456789abcdef"[(Value >> ((Index - 1) * 4)) & 0xF];
  }
  return Out;
}

// The text's NUL is not copied; the returned end is where the next piece goes, and the caller
// terminates the finished string.
STATIC CHAR16 *AppendText(CHAR16 *Out, CONST CHAR16 *Text) {
  while (*Text != 0) {
    *Out++ = *Text++;
  }
  return Out;
}

// A null Guid or Name leaves that value empty, and a null handle leaves the path empty. A handle
// without a device path gives NULL, as does a failed allocation.
EFI_STRING EFIAPI HiiBuildConfigHdr(CONST EFI_GUID *Guid, CONST CHAR16 *Name, EFI_HANDLE DriverHandle) {
  CONST UINT8 *DevicePath = NULL;
  UINTN DevicePathSize = 0;
  if (DriverHandle != NULL) {
    DevicePath = (CONST UINT8 *) DevicePathFromHandle(DriverHandle);
    if (DevicePath == NULL) {
      return NULL;
    }
    DevicePathSize = GetDevicePathSize((CONST EFI_DEVICE_PATH_PROTOCOL *) DevicePath);
  }
  UINTN NameLength = (Name != NULL) ? StrLen(Name) : 0;
  // "GUID=" 32 digits "&NAME=" "&PATH=" and the NUL: 50 characters besides the name and path.
  UINTN MaxLength = NameLength * 4 + DevicePathSize * 2 + 50;
  // The size is exact when a GUID is given: the name "Ab" without a path needs 2 * 4 + 50 = 58
  // characters, terminator included. Any text added to the header must be added to the 50 as well.
  EFI_STRING String = (EFI_STRING) AllocateZeroedPool(MaxLength * sizeof (CHAR16));
  if (String == NULL) {
    return NULL;
  }
  CHAR16 *Out = AppendText(String, u"GUID=");
  if (Guid != NULL) {
    for (UINTN Index = 0; Index < sizeof (EFI_GUID); Index++) {
      // The GUID is written byte by byte in memory order, not field by field, so on a
      // little-endian machine its first field appears with the lowest byte first.
      Out = AppendHexDigits(Out, ((CONST UINT8 *) Guid)[Index], 2);
    }
  }
  Out = AppendText(Out, u"&NAME=");
  for (UINTN Index = 0; Index < NameLength; Index++) {
    // Each character is written as one 16-bit value, high digits first: "Ab" becomes "00410062".
    Out = AppendHexDigits(Out, Name[Index], 4);
  }
  Out = AppendText(Out, u"&PATH=");
  for (UINTN Index = 0; Index < DevicePathSize; Index++) {
    Out = AppendHexDigits(Out, DevicePath[Index], 2);
  }
  *Out = 0;
  return HiiLowercaseConfigString(String);
}

// The text after the first StartSearchString of String, and its length up to the following
// StopSearchString; FALSE when either is missing.
STATIC BOOLEAN FindSubString(CONST CHAR16 *String, CONST CHAR16 *StartSearchString, CONST CHAR16 *StopSearchString,
                             CONST CHAR16 **Part, UINTN *Length) {
  CONST CHAR16 *Start = StrStr(String, StartSearchString);
  if (Start == NULL) {
    return FALSE;
  }
  Start += StrLen(StartSearchString);
  // The search for the stop text begins after the start text, so an earlier occurrence does not
  // matter. The part found points into String and is not terminated at its length.
  CONST CHAR16 *Stop = StrStr(Start, StopSearchString);
  if (Stop == NULL) {
    return FALSE;
  }
  *Part = Start;
  *Length = (UINTN) (Stop - Start);
  return TRUE;
}

// Both parts are cut at their own stop text, so that a longer first part never passes for a
// shorter second one.
BOOLEAN EFIAPI HiiCompareSubString(CONST CHAR16 *FirstString, CONST CHAR16 *SecondString,
                                   CONST CHAR16 *StartSearchString, CONST CHAR16 *StopSearchString) {
  ASSERT (FirstString != NULL && SecondString != NULL);
  ASSERT (StartSearchString != NULL && StopSearchString != NULL);
  CONST CHAR16 *First = NULL;
  CONST CHAR16 *Second = NULL;
  UINTN FirstLength = 0;
  UINTN SecondLength = 0;
  if (!FindSubString(FirstString, StartSearchString, StopSearchString, &First, &FirstLength) ||
      !FindSubString(SecondString, StartSearchString, StopSearchString, &Second, &SecondLength)) {
    return FALSE;
  }
  // The lengths are compared first, so the memory comparison never runs past the shorter part and
  // "12" does not match "1234".
  return (BOOLEAN) (FirstLength == SecondLength && CompareMem(First, Second, FirstLength * sizeof (CHAR16)) == 0);
}

// Progress pointing at the start of the request says that none of it was handled. Request itself
// may be null here, whereas the routing counterpart refuses a null configuration.
EFI_STATUS EFIAPI HiiExtractConfigWithoutStorage(CONST EFI_STRING Request, EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == NULL || Results == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI HiiRouteConfigWithoutStorage(CONST EFI_STRING Configuration, EFI_STRING *Progress) {
  if (Configuration == NULL || Progress == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  return EFI_NOT_FOUND;
}

// A null Guid or Name means that this part is not compared, and the path is never looked at. The
// comparison is case-sensitive against lowercase digits, so the header must have its hexadecimal
// values in lowercase. For a name to match, the header must also contain "&PATH=", which ends the
// name.
BOOLEAN EFIAPI HiiConfigHdrMatches(CONST CHAR16 *ConfigHdr, CONST EFI_GUID *Guid, CONST CHAR16 *Name) {
  ASSERT (ConfigHdr != NULL);
  EFI_STRING Expected = HiiBuildConfigHdr(Guid, Name, NULL);
  if (Expected == NULL) {
    return FALSE;
  }
  BOOLEAN Result = TRUE;
  if (Guid != NULL) {
    Result = HiiCompareSubString(ConfigHdr, Expected, u"GUID=", u"&NAME=");
  }
  if (Result && Name != NULL) {
    Result = HiiCompareSubString(ConfigHdr, Expected, u"&NAME=", u"&PATH=");
  }
  FreePoolBuffer(Expected);
  return Result;
}

// Any failure of the conversion gives NULL, and how far it got is dropped. A string that is
// returned must be freed by the caller.
EFI_STRING EFIAPI HiiBlockToConfig(CONST CHAR16 *ConfigRequest, CONST UINT8 *Block, UINTN BlockSize) {
  ASSERT (ConfigRequest != NULL);
  ASSERT (Block != NULL);
  EFI_STRING Config = NULL;
  EFI_STRING Progress = NULL;
  EFI_STATUS Status =
      gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, (EFI_STRING) ConfigRequest, Block, BlockSize, &Config, &Progress);
  return EFI_ERROR (Status) ? NULL : Config;
}

// With SetResultsData null the browser's data is fetched into a new string that the caller frees.
// Otherwise the data is handed to the browser and the same pointer comes back as a sign of
// success, so it must not be freed as a second string.
EFI_STRING EFIAPI HiiBrowserCallback(CONST EFI_GUID *VariableGuid, CONST CHAR16 *VariableName,
                                     EFI_STRING SetResultsData) {
  if (mHiiLibFormBrowser2 == NULL) {
    if (EFI_ERROR (gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **) &mHiiLibFormBrowser2))) {
      mHiiLibFormBrowser2 = NULL;
      return NULL;
    }
  }
  BOOLEAN Retrieve = (BOOLEAN) (SetResultsData == NULL);
  // The first retrieval offers a size of 0 to learn the size needed; the probe only supplies a
  // valid address for it.
  CHAR16 Probe = 0;
  UINTN ResultsSize = Retrieve ? 0 : StrSize(SetResultsData);
  EFI_STATUS Status = mHiiLibFormBrowser2->BrowserCallback(mHiiLibFormBrowser2, &ResultsSize,
                                                           Retrieve ? &Probe : SetResultsData, Retrieve,
                                                           VariableGuid, VariableName);
  if (!Retrieve) {
    return EFI_ERROR (Status) ? NULL : SetResultsData;
  }
  if (Status == EFI_SUCCESS) {
    // An empty string keeps "no data" apart from NULL, which means failure.
    return (EFI_STRING) AllocateZeroedPool(sizeof (CHAR16));  // the browser holds no data
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  // One more character, so that the results are terminated whatever the browser wrote.
  EFI_STRING Results = (EFI_STRING) AllocateZeroedPool(ResultsSize + sizeof (CHAR16));
  if (Results == NULL) {
    return NULL;
  }
  Status = mHiiLibFormBrowser2->BrowserCallback(mHiiLibFormBrowser2, &ResultsSize, Results, TRUE, VariableGuid,
                                                VariableName);
  if (EFI_ERROR (Status)) {
    FreePoolBuffer(Results);
    return NULL;
  }
  return Results;
}

BOOLEAN EFIAPI HiiReadBrowserData(CONST EFI_GUID *VariableGuid, CONST CHAR16 *VariableName, UINTN BlockSize,
                                  UINT8 *Block) {
  EFI_STRING Results = HiiBrowserCallback(VariableGuid, VariableName, NULL);
  if (Results == NULL) {
    return FALSE;
  }
  // The routing protocol converts a whole response: the placeholder header goes in front.
  UINTN Size = StrSize(HII_LIB_CONFIG_HDR_TEMPLATE) + sizeof (CHAR16) + StrSize(Results);
  EFI_STRING Response = (EFI_STRING) AllocateZeroedPool(Size);
  BOOLEAN Converted = FALSE;
  if (Response != NULL) {
    StrCopyS(Response, Size / sizeof (CHAR16), HII_LIB_CONFIG_HDR_TEMPLATE);
    StrAppendS(Response, Size / sizeof (CHAR16), u"&");
    StrAppendS(Response, Size / sizeof (CHAR16), Results);
    EFI_STRING Progress = NULL;
    // BlockSize is this function's own copy, so whatever the conversion stores there does not
    // reach the caller.
    EFI_STATUS Status = gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Response, Block, &BlockSize, &Progress);
    Converted = (BOOLEAN) !EFI_ERROR (Status);
    FreePoolBuffer(Response);
  }
  FreePoolBuffer(Results);
  return Converted;
}

// RequestElement is appended directly to the header and so must begin with its own '&'. Null
// stands for the whole buffer.
BOOLEAN EFIAPI HiiWriteBrowserData(CONST EFI_GUID *VariableGuid, CONST CHAR16 *VariableName, UINTN BufferSize,
                                   CONST UINT8 *Buffer, CONST CHAR16 *RequestElement) {
  ASSERT (Buffer != NULL);
  CHAR16 WholeBuffer[40];
  if (RequestElement == NULL) {
    // The text is 16 characters plus 16 digits plus the terminator, 33 of the 40 available. A
    // buffer of 0x20 bytes gives "&OFFSET=0&WIDTH=0000000000000020".
    PrintToUnicodeBuffer(WholeBuffer, sizeof (WholeBuffer), u"&OFFSET=0&WIDTH=%016LX", (UINT64) BufferSize);
    RequestElement = WholeBuffer;
  }
  UINTN Size = StrSize(HII_LIB_CONFIG_HDR_TEMPLATE) + StrSize(RequestElement);
  EFI_STRING Request = (EFI_STRING) AllocateZeroedPool(Size);
  if (Request == NULL) {
    return FALSE;
  }
  StrCopyS(Request, Size / sizeof (CHAR16), HII_LIB_CONFIG_HDR_TEMPLATE);
  StrAppendS(Request, Size / sizeof (CHAR16), RequestElement);
  EFI_STRING Response = HiiBlockToConfig(Request, Buffer, BufferSize);
  FreePoolBuffer(Request);
  if (Response == NULL) {
    return FALSE;
  }
  // The browser takes the response without the placeholder header and its '&'; a response that
  // does not start with them is refused rather than cut at a guess.
  UINTN HeaderLength = StrLen(HII_LIB_CONFIG_HDR_TEMPLATE);
  BOOLEAN Sent = FALSE;
  // The order of the two tests matters: once the header has matched, index HeaderLength is at
  // worst the terminator, so reading it stays within the string.
  if (StrnCompare(Response, HII_LIB_CONFIG_HDR_TEMPLATE, HeaderLength) == 0 && Response[HeaderLength] == u'&') {
    // The browser gets a pointer into Response, and the callback returns that same pointer. It is
    // therefore only compared with NULL, and Response is freed afterwards as a whole.
    Sent = (BOOLEAN) (HiiBrowserCallback(VariableGuid, VariableName, Response + HeaderLength + 1) != NULL);
  }
  FreePoolBuffer(Response);
  return Sent;
}

// Path and Access are installed by address, so both must stay in place until the page is
// unregistered. If *Owner is null, the installation creates the handle, which is why the package
// list is added only afterwards.
EFI_HII_HANDLE EFIAPI HiiRegisterPage(CONST EFI_GUID *PackageListGuid, CONST EFI_GUID *PathGuid,
                                      HII_VENDOR_DEVICE_PATH *Path, EFI_HII_CONFIG_ACCESS_PROTOCOL *Access,
                                      EFI_HANDLE *Owner, CONST UINT8 *Forms, CONST UINT8 *Strings) {
  HiiFillVendorDevicePath(Path, PathGuid);
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(Owner, &gEfiDevicePathProtocolGuid, Path,
                                                             &gEfiHiiConfigAccessProtocolGuid, Access, NULL);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return NULL;
  }
  // The closing NULL ends the variable arguments. A null Forms would end them early, and Strings
  // would be ignored.
  EFI_HII_HANDLE HiiHandle = HiiAddPackageList(PackageListGuid, *Owner, Forms, Strings, NULL);
  ASSERT(HiiHandle != NULL);
  return HiiHandle;
}

// Each half is undone only if its handle is set and the handle is then cleared, so a page that was
// only partly registered can be passed in, and a second call does nothing.
VOID EFIAPI HiiUnregisterPage(HII_VENDOR_DEVICE_PATH *Path, EFI_HII_CONFIG_ACCESS_PROTOCOL *Access, EFI_HANDLE *Owner,
                              EFI_HII_HANDLE *HiiHandle) {
  if (*Owner != NULL) {
    EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(*Owner, &gEfiDevicePathProtocolGuid, Path,
                                                                 &gEfiHiiConfigAccessProtocolGuid, Access, NULL);
    ASSERT_EFI_ERROR(Status);
    *Owner = NULL;
  }
  if (*HiiHandle != NULL) {
    HiiRemovePackageList(*HiiHandle);
    *HiiHandle = NULL;
  }
}
