// Extended SCSI pass-thru protocol (UEFI specification, "Extended SCSI Pass Thru Protocol").
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Protocol/DevicePath.h>

// Declares how SCSI commands are sent to devices behind a host adapter. A caller enumerates
// devices with GetNextTargetLun or GetNextTarget, fills in a request packet and passes it to
// PassThru with the target and LUN. The packet carries input and output alike: lengths and status
// fields are rewritten with the outcome. BuildDevicePath and GetTargetLun convert between a target
// and LUN pair and a device path node. The asserts fix the layouts shared with separately built
// drivers.
#define EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID \
  { 0x143b7632, 0xb81b, 0x4cb7, { 0xab, 0xd3, 0xb6, 0x25, 0xa5, 0xb9, 0xbf, 0xfe } }

typedef struct _EFI_EXT_SCSI_PASS_THRU_PROTOCOL EFI_EXT_SCSI_PASS_THRU_PROTOCOL;

// Targets are TARGET_MAX_BYTES-byte identifiers; all 0xFF bytes start an enumeration.
#define TARGET_MAX_BYTES 0x10

// PHYSICAL and LOGICAL tell whether the channel exposes physical or logical devices. NONBLOCKIO
// means PassThru honours an Event; blocking requests work without it.
#define EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_PHYSICAL 0x0001
#define EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_LOGICAL 0x0002
#define EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_NONBLOCKIO 0x0004

typedef struct {
  UINT32 AdapterId;
  UINT32 Attributes;
  // Required alignment of the data and sense buffers, as a power of two; 0 or 1 means no
  // requirement.
  UINT32 IoAlign;
} EFI_EXT_SCSI_PASS_THRU_MODE;
static_assert(sizeof(EFI_EXT_SCSI_PASS_THRU_MODE) == 12, "pass-thru mode layout");

// Read means from device to host, so it uses InDataBuffer and InTransferLength; write uses the Out
// pair, and bidirectional uses both.
#define EFI_EXT_SCSI_DATA_DIRECTION_READ 0
#define EFI_EXT_SCSI_DATA_DIRECTION_WRITE 1
#define EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL 2

// Reports how the adapter fared in delivering the command, apart from the device's own verdict in
// TargetStatus. Look at both, since the adapter can succeed while the device refuses.
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK 0x00
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_TIMEOUT_COMMAND 0x09
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_TIMEOUT 0x0b
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_MESSAGE_REJECT 0x0d
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_BUS_RESET 0x0e
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_PARITY_ERROR 0x0f
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_REQUEST_SENSE_FAILED 0x10
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_SELECTION_TIMEOUT 0x11
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_DATA_OVERRUN_UNDERRUN 0x12
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_BUS_FREE 0x13
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_PHASE_ERROR 0x14
#define EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OTHER 0x7f

#define EFI_EXT_SCSI_STATUS_TARGET_GOOD 0x00
// Check condition means the device has sense data explaining the failure; see SenseData in the
// packet.
#define EFI_EXT_SCSI_STATUS_TARGET_CHECK_CONDITION 0x02
#define EFI_EXT_SCSI_STATUS_TARGET_CONDITION_MET 0x04
#define EFI_EXT_SCSI_STATUS_TARGET_BUSY 0x08
#define EFI_EXT_SCSI_STATUS_TARGET_INTERMEDIATE 0x10
#define EFI_EXT_SCSI_STATUS_TARGET_INTERMEDIATE_CONDITION_MET 0x14
#define EFI_EXT_SCSI_STATUS_TARGET_RESERVATION_CONFLICT 0x18
#define EFI_EXT_SCSI_STATUS_TARGET_TASK_SET_FULL 0x28
#define EFI_EXT_SCSI_STATUS_TARGET_ACA_ACTIVE 0x30
#define EFI_EXT_SCSI_STATUS_TARGET_TASK_ABORTED 0x40

typedef struct {
  // In 100 ns units, so 5 seconds is 50000000. Zero waits without limit.
  UINT64 Timeout;
  VOID *InDataBuffer;
  VOID *OutDataBuffer;
  VOID *SenseData;
  VOID *Cdb;
  // Both lengths are in bytes and are updated to the amount actually transferred, so set them
  // again before reusing a packet.
  UINT32 InTransferLength;
  UINT32 OutTransferLength;
  UINT8 CdbLength;
  UINT8 DataDirection;
  UINT8 HostAdapterStatus;
  UINT8 TargetStatus;
  // In: the size of the SenseData buffer. Out: the bytes written there. It needs resetting before
  // a retry.
  UINT8 SenseDataLength;
} EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET;
// Five 8-byte fields and two UINT32 lengths: 40 + 8 = 48. The five single bytes end at 53, and
// padding brings the size to 56.
static_assert(OFFSET_OF(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET, CdbLength) == 48, "request packet layout");
static_assert(sizeof(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET) == 56, "request packet layout");

// A null Event makes the call block until the command ends. With an Event on an adapter that
// supports non-blocking I/O, the call may return early, and the packet and its buffers must stay
// valid until the event is signalled.
typedef EFI_STATUS(EFIAPI *EFI_EXT_SCSI_PASS_THRU_PASSTHRU)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This, UINT8 *Target,
                                                            UINT64 Lun,
                                                            EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET *Packet,
                                                            EFI_EVENT Event);
// Target points to a pointer to the caller's identifier array. Feed each result back in to get the
// next pair; EFI_NOT_FOUND ends the walk.
typedef EFI_STATUS(EFIAPI *EFI_EXT_SCSI_PASS_THRU_GET_NEXT_TARGET_LUN)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This,
                                                                       UINT8 **Target, UINT64 *Lun);
// Produces a single allocated node, not a full path; the caller appends it to the adapter's path
// and frees it.
typedef EFI_STATUS(EFIAPI *EFI_EXT_SCSI_PASS_THRU_BUILD_DEVICE_PATH)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This,
                                                                     UINT8 *Target, UINT64 Lun,
                                                                     EFI_DEVICE_PATH_PROTOCOL **DevicePath);
typedef EFI_STATUS(EFIAPI *EFI_EXT_SCSI_PASS_THRU_GET_TARGET_LUN)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This,
                                                                  EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                                  UINT8 **Target, UINT64 *Lun);
// Resets the whole channel and so disturbs each device on it, while ResetTargetLun affects one
// logical unit.
typedef EFI_STATUS(EFIAPI *EFI_EXT_SCSI_PASS_THRU_RESET_CHANNEL)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_EXT_SCSI_PASS_THRU_RESET_TARGET_LUN)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This,
                                                                    UINT8 *Target, UINT64 Lun);
typedef EFI_STATUS(EFIAPI *EFI_EXT_SCSI_PASS_THRU_GET_NEXT_TARGET)(EFI_EXT_SCSI_PASS_THRU_PROTOCOL *This,
                                                                   UINT8 **Target);

struct _EFI_EXT_SCSI_PASS_THRU_PROTOCOL {
  EFI_EXT_SCSI_PASS_THRU_MODE *Mode;
  EFI_EXT_SCSI_PASS_THRU_PASSTHRU PassThru;
  EFI_EXT_SCSI_PASS_THRU_GET_NEXT_TARGET_LUN GetNextTargetLun;
  EFI_EXT_SCSI_PASS_THRU_BUILD_DEVICE_PATH BuildDevicePath;
  EFI_EXT_SCSI_PASS_THRU_GET_TARGET_LUN GetTargetLun;
  EFI_EXT_SCSI_PASS_THRU_RESET_CHANNEL ResetChannel;
  EFI_EXT_SCSI_PASS_THRU_RESET_TARGET_LUN ResetTargetLun;
  EFI_EXT_SCSI_PASS_THRU_GET_NEXT_TARGET GetNextTarget;
};
// The Mode pointer and seven functions: 8 * 8 = 64.
static_assert(sizeof(EFI_EXT_SCSI_PASS_THRU_PROTOCOL) == 64, "extended SCSI pass-thru layout");

inline EFI_GUID gEfiExtScsiPassThruProtocolGuid = EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID;
