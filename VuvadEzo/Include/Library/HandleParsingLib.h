// Names for the handle database, for the shell and its driver-model commands: a display name for
// every protocol GUID the shell knows (and the reverse), names other images register at run time,
// a small number for each handle that stays the same for the life of the image, the relations
// between drivers, controllers, parents and children read from the open-protocol information, and
// the name and language of a driver. Every buffer or string returned as "allocated" is a new pool
// buffer that the caller frees.
#pragma once

#include <Uefi.h>

#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>

// Text about one protocol instance on one handle (allocated), or NULL.
typedef CHAR16 *(EFIAPI *DUMP_PROTOCOL_INFO)(EFI_HANDLE TheHandle, BOOLEAN Verbose);

// One row of a name table: the display name in the library's string package, the GUID, and the
// protocol's dumper (NULL when it has none).
typedef struct {
  EFI_STRING_ID NameID;
  EFI_GUID *Guid;
  DUMP_PROTOCOL_INFO Dumper;
} PROTOCOL_NAME_ENTRY;

// The relation bits given to each handle by HandleRelationsClassify.
typedef enum {
  HandleTypeUnknown = 0x000,
  HandleTypeImage = 0x002,           // carries the loaded-image protocol
  HandleTypeDriverBinding = 0x004,   // carries the driver-binding protocol
  HandleTypeDeviceDriver = 0x008,    // opened a protocol of the controller by driver
  HandleTypeBusDriver = 0x010,       // opened it by child controller
  HandleTypeDriverConfig = 0x020,    // carries driver configuration (1 or 2)
  HandleTypeDriverDiag = 0x040,      // carries driver diagnostics (1 or 2)
  HandleTypeComponentName = 0x080,   // carries component name (1 or 2)
  HandleTypeDevice = 0x100,          // carries a device path; also set with the next three
  HandleTypeParent = 0x200,          // a parent of the given controller
  HandleTypeController = 0x400,      // a controller of the given driver, or the controller itself
  HandleTypeChild = 0x800,           // a child created by the given driver or controller
} HANDLE_TYPE;

// The package-list GUID of the library's string package.
#define HANDLE_PARSING_HII_GUID \
  {0xb8969637, 0x81de, 0x43af, {0xbc, 0x9a, 0x24, 0xd9, 0x89, 0x13, 0xf2, 0xf6}}
inline EFI_GUID gHandleParsingHiiGuid = HANDLE_PARSING_HII_GUID;

// The library's string package once added (NULL before).
extern EFI_HII_HANDLE mHandleParsingHiiHandle;

// ---- Constructor and destructor ----

EFI_STATUS EFIAPI HandleParsingLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI HandleParsingLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- Names (ProtocolNames.cpp) ----

// The display name (allocated) in the package's best language for Language, else "PlatformLang",
// else the package's first; NULL for an unknown GUID.
CHAR16 *EFIAPI ProtocolNameFromGuid(CONST EFI_GUID *Guid, CONST CHAR8 *Language);
// *Guid points into the tables (not a copy). EFI_INVALID_PARAMETER when Guid is NULL,
// EFI_NOT_FOUND when no display name matches (case-insensitively).
EFI_STATUS EFIAPI ProtocolGuidFromName(CONST CHAR16 *Name, CONST CHAR8 *Language, EFI_GUID **Guid);
// Gives a GUID without a row a name. EFI_INVALID_PARAMETER, EFI_ACCESS_DENIED when the GUID
// already has a row, EFI_OUT_OF_RESOURCES.
EFI_STATUS EFIAPI RegisterProtocolName(CONST EFI_GUID *Guid, CONST CHAR16 *TheName, CONST CHAR8 *Language);
// The row's dumper's text (allocated); NULL for a NULL argument, an unknown GUID or no dumper.
CHAR16 *EFIAPI ProtocolInfoDump(EFI_HANDLE TheHandle, CONST EFI_GUID *Guid, BOOLEAN Verbose);
// Copies every known GUID (extra rows, main rows, run-time rows). EFI_BUFFER_TOO_SMALL with
// *Count set to the number needed; EFI_INVALID_PARAMETER when Count is NULL.
EFI_STATUS EFIAPI AllKnownProtocolGuids(EFI_GUID *Guids, UINTN *Count);

// ---- Protocol dumpers (Dump*.cpp) ----

// Each turns the protocol instance on TheHandle into text (allocated) for the handle dump: short
// when Verbose is FALSE, the full form otherwise; NULL when there is nothing to say or a step
// failed. The texts hold the shell's colour codes ("%H", "%N") for the caller's colour print.
CHAR16 *EFIAPI DumpLoadedImage(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpDevicePath(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpSupportedEfiSpecVersion(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpSimpleTextOut(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpGraphicsOutput(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpPCIRootBridgeIO(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpAdapterInfo(EFI_HANDLE TheHandle, BOOLEAN Verbose);
#if !QOR_RELEASE_OLDER
CHAR16 *EFIAPI DumpImageDevicePath(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpEDIDDiscovered(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpEDIDActive(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *EFIAPI DumpFirmwareManagement(EFI_HANDLE TheHandle, BOOLEAN Verbose);
#endif

// Texts the dumpers use (allocated). The memory type's name for 0 to 13 and 15, else NULL; the
// pixel format's name for 0 to 4, else NULL.
CHAR16 *EFIAPI MemoryTypeName(UINTN Type);
CHAR16 *EFIAPI PixelFormatName(UINTN Format);
// The name in the user-interface section of the image's file when it was loaded from a firmware
// volume; NULL otherwise.
CHAR16 *EFIAPI ImageNameFromFirmwareVolume(CONST EFI_LOADED_IMAGE_PROTOCOL *LoadedImage);
// The device path as display text with shortcuts; when not Verbose and longer than Length
// characters, ".." and its last Length - 2 characters.
CHAR16 *EFIAPI DevicePathTextTail(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN Verbose, UINTN Length);

// ---- Handle numbers (HandleIndex.cpp) ----

// The handle's number (from 1), 0 for NULL or a handle that does not exist. Numbers are never
// given twice.
UINTN EFIAPI HandleToIndex(EFI_HANDLE TheHandle);
// The handle of the number; NULL when it was never given or its handle has gone.
EFI_HANDLE EFIAPI IndexToHandle(UINTN TheIndex);

// ---- Relations (HandleRelations.cpp, HandleChildren.cpp) ----

EFI_STATUS EFIAPI HandleRelationsClassify(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle,
                                          UINTN *HandleCount, EFI_HANDLE **HandleBuffer, UINTN **HandleType);
// The handles whose bits include all of Mask; the buffer (when asked for) ends with NULL.
EFI_STATUS EFIAPI HandleRelationsMatch(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINTN Mask,
                                       UINTN *MatchingHandleCount, EFI_HANDLE **MatchingHandleBuffer);
EFI_STATUS EFIAPI DriverChildHandles(EFI_HANDLE DriverHandle, UINTN *MatchingHandleCount,
                                     EFI_HANDLE **MatchingHandleBuffer);
EFI_STATUS EFIAPI ControllerChildHandles(EFI_HANDLE ControllerHandle, UINTN *MatchingHandleCount,
                                         EFI_HANDLE **MatchingHandleBuffer);

// ---- Handle lists (HandleLists.cpp) ----

// NULL-ended array of the handles carrying Guid (all handles for NULL); NULL on failure or none.
EFI_HANDLE *EFIAPI HandlesByProtocol(CONST EFI_GUID *Guid);
// NULL-ended union, without repeats, of the handles of every GUID of the NULL-ended list.
EFI_HANDLE *EFIAPI HandlesByProtocolList(CONST EFI_GUID **Guids);

// ---- Drivers (DriverNames.cpp) ----

// The driver's name from component name 2, else component name; owned by the driver; NULL when
// neither gives one.
CONST CHAR16 *EFIAPI DriverNameFromHandle(EFI_HANDLE TheHandle, CONST CHAR8 *Language);
// The best of SupportedLanguages (allocated) for InputLanguage, then "Lang" / "PlatformLang",
// then the first supported language.
CHAR8 *EFIAPI DriverBestLanguage(CONST CHAR8 *SupportedLanguages, CONST CHAR8 *InputLanguage,
                                 BOOLEAN Iso639Language);
