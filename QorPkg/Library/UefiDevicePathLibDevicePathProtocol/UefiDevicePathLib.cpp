// The whole-path operations, forwarded to the firmware's device-path utilities protocol (found
// by the constructor), handles and file paths, and the text conversions (protocols found on
// first use; a missing one gives NULL).
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>

// Forwards device-path work to firmware protocols through three cached interface pointers. The
// utilities pointer is filled by the constructor and then used without a check, so the constructor
// must succeed before any whole-path call. The two text pointers start out NULL and are looked up
// by the first conversion that needs them. Building a file path combines these pieces: it takes
// the handle's path, makes a file node in a temporary buffer and joins the two through the
// utilities protocol.
STATIC EFI_DEVICE_PATH_UTILITIES_PROTOCOL *mDevicePathLibDevicePathUtilities = NULL;
STATIC EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *mDevicePathLibDevicePathToText = NULL;
STATIC EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *mDevicePathLibDevicePathFromText = NULL;

// Reads gBS, so the boot services table library's constructor has to run first.
EFI_STATUS EFIAPI UefiDevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiDevicePathUtilitiesProtocolGuid, NULL,
                                          (VOID **) &mDevicePathLibDevicePathUtilities);
  ASSERT_EFI_ERROR (Status);
  ASSERT (mDevicePathLibDevicePathUtilities != NULL);
  return Status;
}

UINTN EFIAPI GetDevicePathSize(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  return mDevicePathLibDevicePathUtilities->GetDevicePathSize(DevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI DuplicateDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  return mDevicePathLibDevicePathUtilities->DuplicateDevicePath(DevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *FirstDevicePath,
                                                  CONST EFI_DEVICE_PATH_PROTOCOL *SecondDevicePath) {
  return mDevicePathLibDevicePathUtilities->AppendDevicePath(FirstDevicePath, SecondDevicePath);
}

// Copies just the one node at DevicePathNode and adds the end node itself, so nodes that follow it
// in memory are ignored. The result is a new pool buffer that the caller frees; both inputs stay
// with the caller.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePathNode(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                      CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathNode) {
  return mDevicePathLibDevicePathUtilities->AppendDeviceNode(DevicePath, DevicePathNode);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePathInstance(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                          CONST EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance) {
  return mDevicePathLibDevicePathUtilities->AppendDevicePathInstance(DevicePath, DevicePathInstance);
}

// Returns a pool copy of the current instance and moves *DevicePath to the next one, or sets it to
// NULL after the last. Callers should therefore pass a copy of their pointer if they still have to
// free the original path.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetNextDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL **DevicePath, UINTN *Size) {
  ASSERT (Size != NULL);
  return mDevicePathLibDevicePathUtilities->GetNextDevicePathInstance(DevicePath, Size);
}

// The result is the interface installed on the handle, not a copy, so the caller must not free or
// change it.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathFromHandle(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, (VOID **) &DevicePath);
  return EFI_ERROR (Status) ? NULL : DevicePath;
}

// The file-path node and an end node are built in one temporary buffer and appended to the
// device's path (a copy of the node alone without a device).
EFI_DEVICE_PATH_PROTOCOL *EFIAPI BuildFileDevicePath(EFI_HANDLE Device, CONST CHAR16 *FileName) {
  ASSERT (FileName != NULL);
  // Counts bytes including the terminator: 12 for "a.efi".
  UINTN NameSize = StrSize(FileName);
  if (NameSize > MAX_UINT16 - SIZE_OF_FILEPATH_DEVICE_PATH) {
    return NULL;  // the node's 16-bit length cannot hold the name
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
  // The handle is resolved before anything is allocated, so this early return has no buffer to
  // release. A handle without a path is a failure, unlike a NULL Device, which asks for the file
  // node alone.
  if (Device != NULL) {
    DevicePath = DevicePathFromHandle(Device);
    if (DevicePath == NULL) {
      return NULL;
    }
  }
  UINT8 *Node = (UINT8 *) AllocatePoolBuffer(NameSize + SIZE_OF_FILEPATH_DEVICE_PATH + END_DEVICE_PATH_LENGTH);
  if (Node == NULL) {
    return NULL;
  }
  FILEPATH_DEVICE_PATH *FilePath = (FILEPATH_DEVICE_PATH *) Node;
  FilePath->Header.Type = MEDIA_DEVICE_PATH;
  FilePath->Header.SubType = MEDIA_FILEPATH_DP;
  // The length covers header and name but not the end node: 4 + 12 = 16 for "a.efi", in a buffer
  // of 20 bytes.
  SetDevicePathNodeLength(Node, NameSize + SIZE_OF_FILEPATH_DEVICE_PATH);
  CopyMem(Node + SIZE_OF_FILEPATH_DEVICE_PATH, FileName, NameSize);
  SetDevicePathEndNode(Node + SIZE_OF_FILEPATH_DEVICE_PATH + NameSize);
  // The appended part must be a complete path, which is why the buffer carries an end node. The
  // result is separate memory, so the buffer can be freed right after; a NULL from a failed append
  // is passed on.
  EFI_DEVICE_PATH_PROTOCOL *Result = AppendDevicePath(DevicePath, (EFI_DEVICE_PATH_PROTOCOL *) Node);
  FreePoolBuffer(Node);
  return Result;
}

VOID *EFIAPI DevicePathLibLocateProtocol(EFI_GUID *ProtocolGuid) {
  VOID *Protocol = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(ProtocolGuid, NULL, &Protocol);
  return EFI_ERROR (Status) ? NULL : Protocol;
}

CHAR16 *EFIAPI DevicePathToText(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                BOOLEAN AllowShortcuts) {
  // Only a successful lookup is kept. After a failure the pointer is still NULL, so a later call
  // searches again and can find a protocol installed in the meantime.
  if (mDevicePathLibDevicePathToText == NULL) {
    mDevicePathLibDevicePathToText =
        (EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *) DevicePathLibLocateProtocol(&gEfiDevicePathToTextProtocolGuid);
    if (mDevicePathLibDevicePathToText == NULL) {
      return NULL;
    }
  }
  return mDevicePathLibDevicePathToText->ConvertDevicePathToText(DevicePath, DisplayOnly, AllowShortcuts);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI TextToDevicePath(CONST CHAR16 *TextDevicePath) {
  // Cached apart from the to-text protocol, so either conversion works when the other's protocol
  // is absent.
  if (mDevicePathLibDevicePathFromText == NULL) {
    mDevicePathLibDevicePathFromText =
        (EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *) DevicePathLibLocateProtocol(&gEfiDevicePathFromTextProtocolGuid);
    if (mDevicePathLibDevicePathFromText == NULL) {
      return NULL;
    }
  }
  return mDevicePathLibDevicePathFromText->ConvertTextToDevicePath(TextDevicePath);
}
