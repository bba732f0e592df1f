// Device-path nodes read and written as raw bytes: type, sub-type and the unaligned 16-bit
// length, the end node, and the validity walk. Calls nothing but BaseLib and the debug library,
// so the walk can be run on any bytes.
#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>

UINT8 EFIAPI DevicePathType(CONST VOID *Node) {
  ASSERT (Node != NULL);
  return ((CONST EFI_DEVICE_PATH_PROTOCOL *) Node)->Type;
}

UINT8 EFIAPI DevicePathSubType(CONST VOID *Node) {
  ASSERT (Node != NULL);
  return ((CONST EFI_DEVICE_PATH_PROTOCOL *) Node)->SubType;
}

UINTN EFIAPI DevicePathNodeLength(CONST VOID *Node) {
  ASSERT (Node != NULL);
  return ReadUnaligned16((CONST UINT16 *) &((CONST EFI_DEVICE_PATH_PROTOCOL *) Node)->Length[0]);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI NextDevicePathNode(CONST VOID *Node) {
  ASSERT (Node != NULL);
  return (EFI_DEVICE_PATH_PROTOCOL *) ((CONST UINT8 *) Node + DevicePathNodeLength(Node));
}

BOOLEAN EFIAPI IsDevicePathEndType(CONST VOID *Node) {
  ASSERT (Node != NULL);
  return (BOOLEAN) (DevicePathType(Node) == END_DEVICE_PATH_TYPE);
}

BOOLEAN EFIAPI IsDevicePathEnd(CONST VOID *Node) {
  ASSERT (Node != NULL);
  return (BOOLEAN) (IsDevicePathEndType(Node) && DevicePathSubType(Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE);
}

UINT16 EFIAPI SetDevicePathNodeLength(VOID *Node, UINTN Length) {
  ASSERT (Node != NULL);
  ASSERT ((Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < SIZE_64KB));
  return WriteUnaligned16((UINT16 *) &((EFI_DEVICE_PATH_PROTOCOL *) Node)->Length[0], (UINT16) Length);
}

VOID EFIAPI SetDevicePathEndNode(VOID *Node) {
  ASSERT (Node != NULL);
  EFI_DEVICE_PATH_PROTOCOL *End = (EFI_DEVICE_PATH_PROTOCOL *) Node;
  End->Type = END_DEVICE_PATH_TYPE;
  End->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End->Length[0] = (UINT8) END_DEVICE_PATH_LENGTH;
  End->Length[1] = 0;
}

// Reads a node header only where the bytes before it and the header itself lie within MaxSize,
// so that a bounded walk never leaves the caller's buffer.
BOOLEAN EFIAPI IsDevicePathValid(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize) {
  ASSERT (DevicePath != NULL);
  if (MaxSize == 0) {
    MaxSize = MAX_UINTN;
  } else if (MaxSize < END_DEVICE_PATH_LENGTH) {
    return FALSE;
  }
  UINTN Size = 0;
  CONST EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  while (!IsDevicePathEnd(Node)) {
    UINTN NodeLength = DevicePathNodeLength(Node);
    if (NodeLength < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
      return FALSE;
    }
    if (NodeLength > MAX_UINTN - Size) {
      return FALSE;
    }
    Size += NodeLength;
    // Room for the end node behind this one.
    if (Size > MaxSize - END_DEVICE_PATH_LENGTH) {
      return FALSE;
    }
    Node = NextDevicePathNode(Node);
  }
  return (BOOLEAN) (DevicePathNodeLength(Node) == END_DEVICE_PATH_LENGTH);
}
