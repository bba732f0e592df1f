// iSCSI initiator name protocol (UEFI specification): reads and sets the initiator's iSCSI
// qualified name, a NUL-terminated ASCII string.
#pragma once

#include <Uefi/UefiBaseType.h>

// Offers a get and set pair for one name that identifies this machine to iSCSI targets.
#define EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID \
  { 0x59324945, 0xec44, 0x4c0d, { 0xb1, 0xcd, 0x9d, 0xb1, 0x39, 0xdf, 0x07, 0x0c } }

typedef struct _EFI_ISCSI_INITIATOR_NAME_PROTOCOL EFI_ISCSI_INITIATOR_NAME_PROTOCOL;

// BufferSize holds the capacity of Buffer on entry and the name's size on return, so reset it
// before another call.
typedef EFI_STATUS(EFIAPI *EFI_ISCSI_INITIATOR_NAME_GET)(EFI_ISCSI_INITIATOR_NAME_PROTOCOL *This,
                                                         UINTN *BufferSize, VOID *Buffer);
// The size goes in by pointer here too, so pass a variable the call may overwrite. It counts the
// terminating NUL.
typedef EFI_STATUS(EFIAPI *EFI_ISCSI_INITIATOR_NAME_SET)(EFI_ISCSI_INITIATOR_NAME_PROTOCOL *This,
                                                         UINTN *BufferSize, VOID *Buffer);

struct _EFI_ISCSI_INITIATOR_NAME_PROTOCOL {
  EFI_ISCSI_INITIATOR_NAME_GET Get;
  EFI_ISCSI_INITIATOR_NAME_SET Set;
};
static_assert(sizeof(EFI_ISCSI_INITIATOR_NAME_PROTOCOL) == 16, "iSCSI initiator name layout");

inline EFI_GUID gEfiIScsiInitiatorNameProtocolGuid = EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID;
