// Test image "widget": a bus driver (binding version 0x20) for the network controller that
// makes two ports as children, with names longer than 35 characters in "engfra" (component name)
// and "en;fr" (component name 2), diagnostics of both versions (the standard run passes, the
// extended one fails with a text and an error type, manufacturing is unsupported), driver
// configuration of both versions, HII config access with a package list and firmware management
// on the first port, and an Unload that takes it all away again.
#include <Uefi.h>

#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverConfiguration2.h>
#include <Protocol/DriverDiagnostics.h>
#include <Protocol/DriverDiagnostics2.h>
#include <Protocol/FirmwareManagement.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/PciIo.h>

#include "TestImageSupport.h"

namespace {

// This sizes the port arrays. A larger count also needs more entries in mPortNames, since missing
// initializers would leave empty names.
constexpr UINTN kPorts = 2;

EFI_SYSTEM_TABLE *mSt;
EFI_BOOT_SERVICES *mBs;
EFI_HANDLE mImage;
// The one controller the driver manages, or null while it is stopped. WidgetStart refuses another
// while this is set.
EFI_HANDLE mController;
// A null slot means that the port does not exist. WidgetStart fills a slot only after the port's
// protocols are installed, and StopPort clears it last.
EFI_HANDLE mPorts[kPorts];
// Pool memory from PortPath, owned by the driver. The installed device path protocol points
// straight at it, so it may be freed only after that protocol is uninstalled.
EFI_DEVICE_PATH_PROTOCOL *mPortPaths[kPorts];
// Null while no package list is registered; StopPort relies on this when a start fails before
// registration.
EFI_HII_HANDLE mHiiHandle;

// The error type the failing extended diagnostics point at.
EFI_GUID mWidgetErrorType = {0x4F1C2B8E, 0x6A3D, 0x4E27, {0x9B, 0x05, 0x7C, 0xE1, 0x38, 0xA4, 0x52, 0xD6}};

// The first port's package list: a GUID package and the end.
struct WidgetPackageList {
  EFI_HII_PACKAGE_LIST_HEADER Header;
  // A 4-byte package header, a 16-byte GUID and 8 bytes of data make 28, the length the
  // initializer below states. With the 20-byte list header and the 4-byte end package the whole
  // list is 52 bytes, without padding.
  UINT8 GuidPackage[4 + 16 + 8];
  UINT8 End[4];
};
WidgetPackageList mPackageList = {
    {{0x8D3E5A27, 0x1F64, 0x4B9C, {0xA0, 0x7E, 0x35, 0xC2, 0x91, 0x4D, 0x6B, 0x18}}, sizeof(WidgetPackageList)},
    {28, 0, 0, EFI_HII_PACKAGE_TYPE_GUID, 0x27, 0x5A, 0x3E, 0x8D, 0x64, 0x1F, 0x9C, 0x4B, 0xA0, 0x7E, 0x35, 0xC2, 0x91,
     0x4D, 0x6B, 0x18, 'w', 'i', 'd', 'g', 'e', 't', '0', '1'},
    {4, 0, 0, EFI_HII_PACKAGE_END},
};

// The order matters: DriverName takes index 0 as English and any later one as French. The list for
// the second protocol version must keep the same order.
CHAR8 mIsoLanguages[] = "engfra";
CHAR8 mRfcLanguages[] = "en;fr";
// Diagnostics accept English only, so "fra" gets a driver name but EFI_UNSUPPORTED from Diagnose.
CHAR8 mDiagnosticsIso[] = "eng";
CHAR8 mDiagnosticsRfc[] = "en";

CHAR16 mEnglishName[] = u"Testbed Widget Bus Driver for the Network Controller";
CHAR16 mFrenchName[] = u"Pilote de bus Widget du banc d'essai pour le controleur reseau";
CHAR16 mControllerName[] = u"Widget Network Controller";
// Each name has room for 15 characters and a terminator; "Widget Port 0" takes 13 and one.
CHAR16 mPortNames[kPorts][16] = {u"Widget Port 0", u"Widget Port 1"};
CHAR16 mExtendedFailure[] = u"Widget extended diagnostics: loopback failed";

// Upper-case letters are folded by adding 32 ('E', 69, becomes 'e', 101), so "ENG" equals "eng".
// It does not stop at a terminator: both texts must have at least Length readable characters.
BOOLEAN SameAscii(CONST CHAR8 *A, CONST CHAR8 *B, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    CHAR8 X = (A[Index] >= 'A' && A[Index] <= 'Z') ? CHAR8(A[Index] + 32) : A[Index];
    CHAR8 Y = (B[Index] >= 'A' && B[Index] <= 'Z') ? CHAR8(B[Index] + 32) : B[Index];
    if (X != Y) {
      return FALSE;
    }
  }
  return TRUE;
}

UINTN AsciiLength(CONST CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

// The index of Language in Supported (three-letter codes one after another, or codes separated
// by ';'), or -1.
INTN LanguageIndex(CONST CHAR8 *Supported, CONST CHAR8 *Language, BOOLEAN Iso639) {
  if (Language == nullptr) {
    return -1;
  }
  // A language must match a whole code; nothing falls back to a prefix. "en-US" has 5 characters
  // and so matches neither "en" nor "fr".
  UINTN Length = AsciiLength(Language);
  INTN Index = 0;
  // Index counts codes, not characters. For "fra" in "engfra" the first pass rejects "eng" and
  // moves on 3 characters, and the second returns 1. In "en;fr" the step is 2 characters plus the
  // separator.
  for (CONST CHAR8 *Code = Supported; *Code != 0; Index++) {
    // The fixed step assumes that an ISO 639 list is a multiple of three characters long;
    // otherwise Code would jump over the terminator.
    UINTN CodeLength = 3;
    if (!Iso639) {
      CodeLength = 0;
      while (Code[CodeLength] != 0 && Code[CodeLength] != ';') {
        CodeLength++;
      }
    }
    // The lengths are compared first, which also keeps SameAscii within both texts.
    if (CodeLength == Length && SameAscii(Code, Language, Length)) {
      return Index;
    }
    Code += CodeLength;
    if (*Code == ';') {
      Code++;
    }
  }
  return -1;
}

// Returns -1 for a handle that is not a current port. The null test is needed because empty slots
// are null too, and a null Child would otherwise match one.
INTN PortIndex(EFI_HANDLE Child) {
  for (UINTN Index = 0; Index < kPorts; Index++) {
    if (Child != nullptr && mPorts[Index] == Child) {
      return INTN(Index);
    }
  }
  return -1;
}

// A null Child stands for the controller itself. The test of mController keeps a null Controller
// from matching while the driver is stopped.
BOOLEAN Manages(EFI_HANDLE Controller, EFI_HANDLE Child) {
  return mController != nullptr && Controller == mController && (Child == nullptr || PortIndex(Child) >= 0);
}

// ---- Component names ----

EFI_STATUS DriverName(CONST CHAR8 *Supported, BOOLEAN Iso639, CHAR8 *Language, CHAR16 **Name) {
  if (Language == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  INTN Index = LanguageIndex(Supported, Language, Iso639);
  // Index 0 gives the English name and index 1 the French one. The result points at a static
  // array, so the caller must not free it.
  if (Index < 0) {
    return EFI_UNSUPPORTED;
  }
  *Name = Index == 0 ? mEnglishName : mFrenchName;
  return EFI_SUCCESS;
}

// The language is only checked here, not used to choose: controller and port names are the same
// text in both languages.
EFI_STATUS ControllerName(CONST CHAR8 *Supported, BOOLEAN Iso639, EFI_HANDLE Controller, EFI_HANDLE Child,
                          CHAR8 *Language, CHAR16 **Name) {
  if (Controller == nullptr || Language == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Manages has to pass before the name is looked up, since it guarantees that PortIndex of a
  // non-null Child is not -1 when it indexes mPortNames.
  if (LanguageIndex(Supported, Language, Iso639) < 0 || !Manages(Controller, Child)) {
    return EFI_UNSUPPORTED;
  }
  *Name = Child == nullptr ? mControllerName : mPortNames[PortIndex(Child)];
  return EFI_SUCCESS;
}

// The two protocol versions differ in their language format: version 1 takes three-letter codes,
// version 2 codes separated by semicolons. Each entry point adds its list and format flag and
// leaves the work to the shared function.
EFI_STATUS EFIAPI GetDriverName1(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name) {
  return DriverName(mIsoLanguages, TRUE, Language, Name);
}
EFI_STATUS EFIAPI GetDriverName2(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *Language, CHAR16 **Name) {
  return DriverName(mRfcLanguages, FALSE, Language, Name);
}
EFI_STATUS EFIAPI GetControllerName1(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                     CHAR8 *Language, CHAR16 **Name) {
  return ControllerName(mIsoLanguages, TRUE, Controller, Child, Language, Name);
}
EFI_STATUS EFIAPI GetControllerName2(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                     CHAR8 *Language, CHAR16 **Name) {
  return ControllerName(mRfcLanguages, FALSE, Controller, Child, Language, Name);
}

EFI_COMPONENT_NAME_PROTOCOL mComponentName = {GetDriverName1, GetControllerName1, mIsoLanguages};
EFI_COMPONENT_NAME2_PROTOCOL mComponentName2 = {GetDriverName2, GetControllerName2, mRfcLanguages};

// ---- Diagnostics ----

EFI_STATUS Diagnose(CONST CHAR8 *Supported, BOOLEAN Iso639, EFI_HANDLE Controller, EFI_HANDLE Child, UINT32 Type,
                    CHAR8 *Language, EFI_GUID **ErrorType, UINTN *BufferSize, CHAR16 **Buffer) {
  if (Controller == nullptr || Language == nullptr || ErrorType == nullptr || BufferSize == nullptr ||
      Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The outputs are still untouched when this check fails. Past it they are cleared, so a passing
  // run or an unsupported type reports no error type and no text.
  if (LanguageIndex(Supported, Language, Iso639) < 0 || !Manages(Controller, Child)) {
    return EFI_UNSUPPORTED;
  }
  *ErrorType = nullptr;
  *BufferSize = 0;
  *Buffer = nullptr;
  switch (Type) {
    case EfiDriverDiagnosticTypeStandard:
      return EFI_SUCCESS;
    case EfiDriverDiagnosticTypeExtended: {
      // The text is handed out as a pool copy because the protocol makes the caller free the
      // buffer with FreePool, which must not happen to the static array.
      VOID *Text = nullptr;
      if (EFI_ERROR(mBs->AllocatePool(EfiBootServicesData, sizeof(mExtendedFailure), &Text))) {
        return EFI_OUT_OF_RESOURCES;
      }
      // The size is in bytes and includes the terminator.
      mBs->CopyMem(Text, mExtendedFailure, sizeof(mExtendedFailure));
      *ErrorType = &mWidgetErrorType;
      *BufferSize = sizeof(mExtendedFailure);
      *Buffer = static_cast<CHAR16 *>(Text);
      // This is the reported test result, not a failure to run: the error type, size and text are
      // all set along with the error status. The caller should read them before giving up on the
      // status.
      return EFI_DEVICE_ERROR;
    }
    default:
      return EFI_UNSUPPORTED;
  }
}

EFI_STATUS EFIAPI RunDiagnostics1(EFI_DRIVER_DIAGNOSTICS_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                  EFI_DRIVER_DIAGNOSTIC_TYPE Type, CHAR8 *Language, EFI_GUID **ErrorType,
                                  UINTN *BufferSize, CHAR16 **Buffer) {
  return Diagnose(mDiagnosticsIso, TRUE, Controller, Child, Type, Language, ErrorType, BufferSize, Buffer);
}
EFI_STATUS EFIAPI RunDiagnostics2(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                  EFI_DRIVER_DIAGNOSTIC_TYPE Type, CHAR8 *Language, EFI_GUID **ErrorType,
                                  UINTN *BufferSize, CHAR16 **Buffer) {
  return Diagnose(mDiagnosticsRfc, FALSE, Controller, Child, Type, Language, ErrorType, BufferSize, Buffer);
}

EFI_DRIVER_DIAGNOSTICS_PROTOCOL mDiagnostics = {RunDiagnostics1, mDiagnosticsIso};
EFI_DRIVER_DIAGNOSTICS2_PROTOCOL mDiagnostics2 = {RunDiagnostics2, mDiagnosticsRfc};

// ---- Driver configuration ----

EFI_STATUS SetOptions(CONST CHAR8 *Supported, BOOLEAN Iso639, EFI_HANDLE Controller, EFI_HANDLE Child,
                      CHAR8 *Language, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *Action) {
  if (Action == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A null Controller is accepted and means the options of the driver itself; Child is then not
  // looked at. A null Language is not tested separately: LanguageIndex returns -1 for it, which
  // ends here as EFI_UNSUPPORTED.
  if (LanguageIndex(Supported, Language, Iso639) < 0 ||
      (Controller != nullptr && !Manages(Controller, Child))) {
    return EFI_UNSUPPORTED;
  }
  // The console line is the only effect; no option is stored, so OptionsValid gives the same
  // answers before and after.
  mSt->ConOut->OutputString(mSt->ConOut, const_cast<CHAR16 *>(u"Widget: options set.\r\n"));
  *Action = EfiDriverConfigurationActionNone;
  return EFI_SUCCESS;
}

EFI_STATUS OptionsValid(EFI_HANDLE Controller, EFI_HANDLE Child) {
  if (!Manages(Controller, Child)) {
    return EFI_UNSUPPORTED;
  }
  // The answer depends only on the port. The controller itself (PortIndex of null is -1) and port
  // 0 are valid, and port 1 reports EFI_DEVICE_ERROR.
  return PortIndex(Child) == 1 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// Default types 0-3 (standard, manufacturing, safe, and one of the platform's) ask for the
// actions 0-3; the custom types from 0x4000 are not known.
EFI_STATUS ForceDefaults(EFI_HANDLE Controller, EFI_HANDLE Child, UINT32 DefaultType,
                         EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *Action) {
  if (Action == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The upper limit also keeps the cast below within the enumeration, whose values run from 0 to
  // 3: type 2, for example, comes back as action 2, restart the controller.
  if (!Manages(Controller, Child) || DefaultType > 3) {
    return EFI_UNSUPPORTED;
  }
  *Action = static_cast<EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED>(DefaultType);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetOptions1(EFI_DRIVER_CONFIGURATION_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                              CHAR8 *Language, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *Action) {
  return SetOptions(mIsoLanguages, TRUE, Controller, Child, Language, Action);
}
EFI_STATUS EFIAPI SetOptions2(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                              CHAR8 *Language, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *Action) {
  return SetOptions(mRfcLanguages, FALSE, Controller, Child, Language, Action);
}
// Neither this call nor ForceDefaults takes a language, so both protocol versions pass their
// arguments straight through.
EFI_STATUS EFIAPI OptionsValid1(EFI_DRIVER_CONFIGURATION_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child) {
  return OptionsValid(Controller, Child);
}
EFI_STATUS EFIAPI OptionsValid2(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child) {
  return OptionsValid(Controller, Child);
}
EFI_STATUS EFIAPI ForceDefaults1(EFI_DRIVER_CONFIGURATION_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                 UINT32 DefaultType, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *Action) {
  return ForceDefaults(Controller, Child, DefaultType, Action);
}
EFI_STATUS EFIAPI ForceDefaults2(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                 UINT32 DefaultType, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *Action) {
  return ForceDefaults(Controller, Child, DefaultType, Action);
}

EFI_DRIVER_CONFIGURATION_PROTOCOL mConfiguration = {SetOptions1, OptionsValid1, ForceDefaults1, mIsoLanguages};
EFI_DRIVER_CONFIGURATION2_PROTOCOL mConfiguration2 = {SetOptions2, OptionsValid2, ForceDefaults2, mRfcLanguages};

// ---- HII config access and firmware management of the first port ----

EFI_STATUS EFIAPI ExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  // No configuration is ever found. Progress is set to the start of the request to say that none
  // of it was processed, and Results is left unwritten.
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI RouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                              EFI_STRING *Progress) {
  // As with ExtractConfig, Progress points at the start of the string, so the caller sees that
  // nothing was applied.
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI Callback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  return EFI_UNSUPPORTED;
}
// A single static instance, which WidgetStart installs on port 0 only. StopPort must name this
// same address to uninstall it.
EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {ExtractConfig, RouteConfig, Callback};

CHAR16 mImageIdName[] = u"Widget Firmware";
CHAR16 mVersionName[] = u"1.2.3";
CHAR16 mPackageVersionName[] = u"Widget Package 7";
EFI_GUID mImageType = {0x0B6D93F1, 0x7C2A, 0x4E85, {0x8F, 0x14, 0x29, 0x5E, 0xA3, 0x60, 0xC7, 0x4B}};

// Callers normally call twice: first with a size of 0 to learn the size they need, then with a
// buffer of that size.
EFI_STATUS EFIAPI GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *ImageInfoSize,
                               EFI_FIRMWARE_IMAGE_DESCRIPTOR *ImageInfo, UINT32 *DescriptorVersion,
                               UINT8 *DescriptorCount, UINTN *DescriptorSize, UINT32 *PackageVersion,
                               CHAR16 **PackageVersionName) {
  if (ImageInfoSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // This comes before the other pointer checks so that a size query works with ImageInfo and the
  // rest null. A large enough size with a null ImageInfo is EFI_INVALID_PARAMETER.
  if (*ImageInfoSize < sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR)) {
    *ImageInfoSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (ImageInfo == nullptr || DescriptorVersion == nullptr || DescriptorCount == nullptr ||
      DescriptorSize == nullptr || PackageVersion == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Descriptor fields not assigned below must read as zero, whatever the caller's buffer held.
  mBs->SetMem(ImageInfo, sizeof(*ImageInfo), 0);
  ImageInfo->ImageIndex = 1;
  ImageInfo->ImageTypeId = mImageType;
  ImageInfo->ImageId = 0x5744;
  // The name strings inside the descriptor point at static arrays, unlike the package version name
  // further down.
  ImageInfo->ImageIdName = mImageIdName;
  // One byte per part: 1, 2 and 3 match the text "1.2.3" in mVersionName, so change both together.
  ImageInfo->Version = 0x00010203;
  ImageInfo->VersionName = mVersionName;
  ImageInfo->Size = 0x10000;
  ImageInfo->AttributesSupported = 0x0F;
  // Bits 0 and 3 are set; both are among the four supported bits 0x0F.
  ImageInfo->AttributesSetting = 0x09;
  ImageInfo->LowestSupportedImageVersion = 0x00010000;
  *ImageInfoSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  *DescriptorVersion = 3;
  *DescriptorCount = 1;
  *DescriptorSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  *PackageVersion = 7;
  // This output is optional, and null just skips it. The name is a pool copy because the protocol
  // leaves it to the caller to free.
  if (PackageVersionName != nullptr) {
    VOID *Copy = nullptr;
    if (EFI_ERROR(mBs->AllocatePool(EfiBootServicesData, sizeof(mPackageVersionName), &Copy))) {
      return EFI_OUT_OF_RESOURCES;
    }
    mBs->CopyMem(Copy, mPackageVersionName, sizeof(mPackageVersionName));
    *PackageVersionName = static_cast<CHAR16 *>(Copy);
  }
  return EFI_SUCCESS;
}
// This operation and the four after it are refused without touching their outputs. They still need
// functions, because callers go through the protocol's pointers directly.
EFI_STATUS EFIAPI GetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex, VOID *Image, UINTN *ImageSize) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex, CONST VOID *Image,
                           UINTN ImageSize, CONST VOID *VendorCode,
                           EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress, CHAR16 **AbortReason) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CheckImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex, CONST VOID *Image,
                             UINTN ImageSize, UINT32 *ImageUpdatable) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetPackageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT32 *PackageVersion,
                                 CHAR16 **PackageVersionName, UINT32 *PackageVersionNameMaxLen,
                                 UINT64 *AttributesSupported, UINT64 *AttributesSetting) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetPackageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, CONST VOID *Image, UINTN ImageSize,
                                 CONST VOID *VendorCode, UINT32 PackageVersion, CONST CHAR16 *PackageVersionName) {
  return EFI_UNSUPPORTED;
}
EFI_FIRMWARE_MANAGEMENT_PROTOCOL mFirmwareManagement = {GetImageInfo, GetImage, SetImage,
                                                       CheckImage, GetPackageInfo, SetPackageInfo};

// ---- Driver binding ----

UINTN PathSize(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = 0;
  for (;;) {
    CONST auto *Node = reinterpret_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<CONST UINT8 *>(Path) + Size);
    // The length is stored as two bytes, low byte first, and need not be aligned, so it is put
    // together by hand.
    UINTN Length = Node->Length[0] | (Node->Length[1] << 8);
    // A node cannot be shorter than its own 4-byte header, and a length of 0 would keep the loop
    // on the same node forever.
    if (Length < 4) {
      return 0;
    }
    Size += Length;
    // Only the end of the entire path stops the walk. A node that merely ends one instance of a
    // multi-instance path is counted and passed.
    if (Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Size;
    }
  }
}

// Parent + Ctrl(Number).
EFI_DEVICE_PATH_PROTOCOL *PortPath(CONST EFI_DEVICE_PATH_PROTOCOL *Parent, UINT32 Number) {
  UINTN ParentSize = PathSize(Parent);
  VOID *Path = nullptr;
  // One controller node is all the extra room needed, because the parent's 4-byte end node is left
  // out and written anew. A 22-byte parent gives 30 bytes: 18 copied, 8 for the node at offset 18,
  // and 4 for the end at offset 26.
  if (ParentSize == 0 ||
      EFI_ERROR(mBs->AllocatePool(EfiBootServicesData, ParentSize + sizeof(CONTROLLER_DEVICE_PATH), &Path))) {
    return nullptr;
  }
  auto *Bytes = static_cast<UINT8 *>(Path);
  mBs->CopyMem(Bytes, const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Parent), ParentSize - 4);
  CONTROLLER_DEVICE_PATH Node = {{HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, {sizeof(CONTROLLER_DEVICE_PATH), 0}}, Number};
  mBs->CopyMem(Bytes + ParentSize - 4, &Node, sizeof(Node));
  EFI_DEVICE_PATH_PROTOCOL End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  mBs->CopyMem(Bytes + ParentSize - 4 + sizeof(Node), &End, sizeof(End));
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
}

EFI_STATUS EFIAPI WidgetSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
  // Opening by driver fails if another driver already holds the controller this way, and that
  // status is passed on as the answer.
  EFI_STATUS Status = mBs->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, reinterpret_cast<VOID **>(&PciIo), mImage,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 Class[3] = {0, 0, 0};
  // Three bytes from offset 9 of PCI configuration space are the programming interface, subclass
  // and base class, in that order. Class[2] of 0x02 is thus a network controller and Class[1] of
  // 0x00 an Ethernet one; the interface byte is ignored.
  Status = PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 9, 3, Class);
  // Closed whatever the read returned, since a support check must leave the controller as it found
  // it; WidgetStart opens it again for itself.
  mBs->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, mImage, Controller);
  return !EFI_ERROR(Status) && Class[2] == 0x02 && Class[1] == 0x00 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS StopPort(EFI_HANDLE Controller, UINTN Index) {
  // An empty slot counts as stopped. WidgetStart depends on this when it rolls back ports it never
  // made.
  if (mPorts[Index] == nullptr) {
    return EFI_SUCCESS;
  }
  // The child's opening of the parent's PCI I/O goes first; it is what records the port as a child
  // of the controller.
  mBs->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, mImage, mPorts[Index]);
  EFI_STATUS Status;
  if (Index == 0) {
    // The interfaces must be the same ones WidgetStart installed on port 0, or the call fails. A
    // protocol added there has to be added here too.
    Status = mBs->UninstallMultipleProtocolInterfaces(mPorts[0], &gEfiHiiConfigAccessProtocolGuid, &mConfigAccess,
                                                      &gEfiFirmwareManagementProtocolGuid, &mFirmwareManagement,
                                                      &gEfiDevicePathProtocolGuid, mPortPaths[0], nullptr);
  } else {
    Status = mBs->UninstallMultipleProtocolInterfaces(mPorts[Index], &gEfiDevicePathProtocolGuid, mPortPaths[Index],
                                                      nullptr);
  }
  if (EFI_ERROR(Status)) {
    // The port lives on if its protocols could not be removed, so its link to the controller is
    // put back. The slot, the path and the package list are still untouched, and a later stop can
    // try again.
    VOID *Ignored = nullptr;
    mBs->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &Ignored, mImage, mPorts[Index],
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Status;
  }
  // The package list was registered for port 0 and goes with it. The handle is forgotten even when
  // the database can no longer be found.
  if (Index == 0 && mHiiHandle != nullptr) {
    EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
    if (!EFI_ERROR(mBs->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Database)))) {
      Database->RemovePackageList(Database, mHiiHandle);
    }
    mHiiHandle = nullptr;
  }
  // Only now is nothing installed that still points at the path.
  mBs->FreePool(mPortPaths[Index]);
  mPortPaths[Index] = nullptr;
  mPorts[Index] = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WidgetStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                             EFI_HANDLE *Children) {
  if (Controller != mController) {
    return EFI_DEVICE_ERROR;
  }
  // The firmware stops a bus driver in two steps: first with the list of children, then with a
  // count of 0 to release the controller itself. Clearing mController lets WidgetStart run again.
  if (Count == 0) {
    mBs->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, mImage, Controller);
    mController = nullptr;
    return EFI_SUCCESS;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count; Index++) {
    INTN Port = PortIndex(Children[Index]);
    // A handle that is not one of the ports is an error but does not end the loop, so the
    // remaining children are still stopped. With several failures the last status is returned.
    EFI_STATUS Status = Port < 0 ? EFI_DEVICE_ERROR : StopPort(Controller, UINTN(Port));
    if (EFI_ERROR(Status)) {
      Result = Status;
    }
  }
  return Result;
}

EFI_STATUS EFIAPI WidgetStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                              EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  // All state is global, so one controller at a time is the limit. Remaining is not consulted: a
  // start makes both ports.
  if (mController != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  // The widget takes its controller for itself (openinfo shows the opening as "DriverEx").
  VOID *PciIo = nullptr;
  // With the exclusive attribute the firmware first tries to disconnect a driver that already
  // holds PCI I/O on this controller.
  EFI_STATUS Status =
      mBs->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &PciIo, mImage, Controller,
                        EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mController = Controller;
  EFI_DEVICE_PATH_PROTOCOL *Parent = nullptr;
  // An opening of this kind only fetches the interface and needs no close. A failure skips the
  // loop and falls through to the cleanup at the end.
  Status = mBs->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Parent), mImage,
                             Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index < kPorts; Index++) {
    mPortPaths[Index] = PortPath(Parent, UINT32(Index));
    if (mPortPaths[Index] == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    // A null handle makes the install call create a new one, which becomes the port.
    EFI_HANDLE Port = nullptr;
    Status = Index == 0 ? mBs->InstallMultipleProtocolInterfaces(&Port, &gEfiDevicePathProtocolGuid, mPortPaths[0],
                                                                 &gEfiHiiConfigAccessProtocolGuid, &mConfigAccess,
                                                                 &gEfiFirmwareManagementProtocolGuid,
                                                                 &mFirmwareManagement, nullptr)
                        : mBs->InstallMultipleProtocolInterfaces(&Port, &gEfiDevicePathProtocolGuid,
                                                                 mPortPaths[Index], nullptr);
    if (EFI_ERROR(Status)) {
      // The path is freed here because mPorts[Index] is still null: StopPort would take the port
      // as absent in the rollback and never free it.
      mBs->FreePool(mPortPaths[Index]);
      mPortPaths[Index] = nullptr;
      break;
    }
    mPorts[Index] = Port;
    VOID *Ignored = nullptr;
    // This opening records the parent and child relation in the handle database, from which
    // DisconnectController learns which children to stop.
    mBs->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, &Ignored, mImage, Port,
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  // The HII database is required: without it, or if the list is refused, the start fails and both
  // finished ports are taken down again.
  if (!EFI_ERROR(Status)) {
    EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
    Status = mBs->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Database));
    if (!EFI_ERROR(Status)) {
      // The list is tied to port 0, the handle that carries the config access protocol, so it can
      // be added only once that port exists.
      Status = Database->NewPackageList(Database, &mPackageList.Header, mPorts[0], &mHiiHandle);
    }
  }
  if (EFI_ERROR(Status)) {
    // Ports go in reverse order of creation. Index runs from 2 to 1 and is used less one, because
    // an unsigned counter could not go below 0 to end the loop.
    for (UINTN Index = kPorts; Index > 0; Index--) {
      StopPort(Controller, Index - 1);
    }
    // The controller is released after its ports, as in a normal stop, and can then be started
    // again.
    mBs->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, mImage, Controller);
    mController = nullptr;
  }
  return Status;
}

// The two null handles are filled in by WidgetEntry before the binding is installed.
EFI_DRIVER_BINDING_PROTOCOL mBinding = {WidgetSupported, WidgetStart, WidgetStop, 0x20, nullptr, nullptr};

}  // namespace

EFI_STATUS EFIAPI WidgetEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // These globals must be set before the install below, because the firmware may call the binding
  // as soon as it is published, and WidgetSupported already uses mBs and mImage.
  mSt = SystemTable;
  mBs = SystemTable->BootServices;
  mImage = ImageHandle;
  mBinding.ImageHandle = ImageHandle;
  mBinding.DriverBindingHandle = ImageHandle;
  // The handle passed in is not null, so the protocols go onto the image's own handle instead of a
  // new one. WidgetUnload must remove the same list of pairs.
  return mBs->InstallMultipleProtocolInterfaces(
      &ImageHandle, &gEfiDriverBindingProtocolGuid, &mBinding, &gEfiComponentNameProtocolGuid, &mComponentName,
      &gEfiComponentName2ProtocolGuid, &mComponentName2, &gEfiDriverDiagnosticsProtocolGuid, &mDiagnostics,
      &gEfiDriverDiagnostics2ProtocolGuid, &mDiagnostics2, &gEfiDriverConfigurationProtocolGuid, &mConfiguration,
      &gEfiDriverConfiguration2ProtocolGuid, &mConfiguration2, nullptr);
}

EFI_STATUS EFIAPI WidgetUnload(EFI_HANDLE ImageHandle) {
  // The ports and the controller have to be let go while the driver's code is still loaded. If the
  // disconnect fails, its status is returned and the driver's protocols stay installed, so the
  // driver remains usable.
  if (mController != nullptr) {
    EFI_STATUS Status = mBs->DisconnectController(mController, ImageHandle, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return mBs->UninstallMultipleProtocolInterfaces(
      ImageHandle, &gEfiDriverBindingProtocolGuid, &mBinding, &gEfiComponentNameProtocolGuid, &mComponentName,
      &gEfiComponentName2ProtocolGuid, &mComponentName2, &gEfiDriverDiagnosticsProtocolGuid, &mDiagnostics,
      &gEfiDriverDiagnostics2ProtocolGuid, &mDiagnostics2, &gEfiDriverConfigurationProtocolGuid, &mConfiguration,
      &gEfiDriverConfiguration2ProtocolGuid, &mConfiguration2, nullptr);
}
