// ReadFileByDevicePath over device paths the fuzzer makes (boot options carry them): the
// firmware-volume file node check and the file-system walk, whose file-path names are copied
// bounded by their nodes. Every lookup finds one device whose volume and file system answer from
// the harness; names reach Open only as terminated strings inside their own buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <Uefi.h>
#include <Guid/FileInfo.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadFile2.h>
#include <Protocol/SimpleFileSystem.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

UINTN NodeLength(const UINT8 *Node) { return Node[2] | (Node[3] << 8); }

UINTN EFIAPI PathSize(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *Node = (const UINT8 *) Path;
  while (!(Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
    Node += NodeLength(Node);
  }
  return (UINTN) (Node + END_DEVICE_PATH_LENGTH - (const UINT8 *) Path);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI DuplicatePath(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  UINTN Size = PathSize(Path);
  VOID *Copy = std::malloc(Size);
  std::memcpy(Copy, Path, Size);
  return (EFI_DEVICE_PATH_PROTOCOL *) Copy;
}

EFI_DEVICE_PATH_UTILITIES_PROTOCOL gUtilities = {PathSize, DuplicatePath};

EFI_STATUS EFIAPI Allocate(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Free(VOID *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

// ---- The file system: names starting with 'd' are directories, 'x' is absent ----
EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64, UINT64);
EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *, UINTN *Size, VOID *Buffer) {
  std::memset(Buffer, 0x5A, *Size);
  return EFI_SUCCESS;
}
bool gDirectory;
EFI_STATUS EFIAPI FileGetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN *Size, VOID *Buffer) {
  if (*Size < sizeof(EFI_FILE_INFO)) {
    *Size = sizeof(EFI_FILE_INFO);
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Info = (EFI_FILE_INFO *) Buffer;
  std::memset(Info, 0, sizeof(*Info));
  Info->Size = sizeof(*Info);
  Info->FileSize = 16;
  Info->Attribute = gDirectory ? EFI_FILE_DIRECTORY : 0;
  return EFI_SUCCESS;
}
EFI_FILE_PROTOCOL gFile = {0x10000, FileOpen, FileClose, nullptr, FileRead, nullptr, nullptr, nullptr, FileGetInfo};
EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64, UINT64) {
  UINTN Length = 0;
  while (Name[Length] != 0) {  // an unterminated name runs off its buffer here, under the sanitizer
    Length++;
  }
  if (Length != 0 && Name[0] == u'x') {
    return EFI_NOT_FOUND;
  }
  gDirectory = Length != 0 && Name[0] == u'd';
  *New = &gFile;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **Root) {
  *Root = &gFile;
  return EFI_SUCCESS;
}
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL gFileSystem = {0x10000, OpenVolume};

// ---- The firmware volume: nothing in it ----
EFI_STATUS EFIAPI NoSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, CONST EFI_GUID *, EFI_SECTION_TYPE, UINTN, VOID **,
                            UINTN *, UINT32 *) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI NoFile(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, CONST EFI_GUID *, VOID **, UINTN *, EFI_FV_FILETYPE *,
                         EFI_FV_FILE_ATTRIBUTES *, UINT32 *) {
  return EFI_NOT_FOUND;
}
EFI_FIRMWARE_VOLUME2_PROTOCOL gVolume;

// One device: everything but the load-file protocols is on it, and it is the path's first node.
EFI_STATUS EFIAPI LocateDevicePath(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **Path, EFI_HANDLE *Device) {
  if (CompareGuid(Protocol, &gEfiLoadFileProtocolGuid) || CompareGuid(Protocol, &gEfiLoadFile2ProtocolGuid)) {
    return EFI_NOT_FOUND;
  }
  *Device = (EFI_HANDLE) &gFileSystem;
  *Path = NextDevicePathNode(*Path);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE, EFI_GUID *Protocol, VOID **Interface) {
  *Interface = CompareGuid(Protocol, &gEfiFirmwareVolume2ProtocolGuid) ? (VOID *) &gVolume : (VOID *) &gFileSystem;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *, VOID *, VOID **Interface) {
  *Interface = &gUtilities;
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES gFakeBs;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gVolume.ReadSection = NoSection;
  gVolume.ReadFile = NoFile;
  gFakeBs.AllocatePool = Allocate;
  gFakeBs.FreePool = Free;
  gFakeBs.LocateDevicePath = LocateDevicePath;
  gFakeBs.HandleProtocol = HandleProtocol;
  gFakeBs.LocateProtocol = LocateProtocol;
  gBS = &gFakeBs;
  UefiDevicePathLibConstructor(nullptr, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // A device node, the fuzzer's nodes with their lengths kept inside the input (at least a
  // header), and the end node.
  std::vector<UINT8> Path = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0};
  Path.resize(20, 0);
  size_t Offset = 0;
  while (Offset + 4 <= Size) {
    size_t Length = Data[Offset + 2] | (Data[Offset + 3] << 8);
    Length = Length < 4 ? 4 : Length;
    Length = Length > Size - Offset ? Size - Offset : Length;
    if (Data[Offset] == END_DEVICE_PATH_TYPE) {
      break;
    }
    size_t At = Path.size();
    Path.insert(Path.end(), Data + Offset, Data + Offset + Length);
    Path[At + 2] = (UINT8) Length;
    Path[At + 3] = (UINT8) (Length >> 8);
    Offset += Length;
  }
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  // An exact-size heap copy, so a read past the end is caught.
  auto *Copy = (EFI_DEVICE_PATH_PROTOCOL *) std::malloc(Path.size());
  std::memcpy(Copy, Path.data(), Path.size());
  UINTN FileSize = 0;
  UINT32 Authentication = 0;
  VOID *Buffer = ReadFileByDevicePath(Size > 0 && (Data[0] & 1), Copy, &FileSize, &Authentication);
  std::free(Buffer);
  std::free(Copy);
  return 0;
}
