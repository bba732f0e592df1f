// The client of the Tovi emulator's configuration interface: item selection, reads of the
// selected item's bytes (through the data port or, in the current release, by DMA) and the
// lookup of named files in the file directory. The client only reads.
//
// Ports: 0x510 selector (16-bit item number), 0x511 data (one byte per read), 0x514/0x518 the
// DMA request's address, high and low 32 bits, each written big-endian.
#pragma once

#include <Base.h>
#include <PiPei.h>
#include <Uefi.h>

#define FW_CFG_IO_SELECTOR 0x510
#define FW_CFG_IO_DATA 0x511
#define FW_CFG_IO_DMA_ADDRESS_HIGH 0x514
#define FW_CFG_IO_DMA_ADDRESS_LOW 0x518

// Items the client itself reads.
#define FW_CFG_ITEM_SIGNATURE 0x0000
#define FW_CFG_ITEM_INTERFACE_VERSION 0x0001
#define FW_CFG_ITEM_FILE_DIR 0x0019

// "TOVI" read as a little-endian 32-bit value: what the testbed's model answers, and the default
// of the fixed setting PcdToviFwCfgSignature, which the detection compares with.
#define FW_CFG_SIGNATURE 0x49564F54u
// Interface revision bit that announces DMA.
#define FW_CFG_F_DMA 0x00000002u

// Control bits of a DMA request; the emulator clears Control when done and sets ERROR on failure.
#define FW_CFG_DMA_CTL_ERROR 0x00000001u
#define FW_CFG_DMA_CTL_READ 0x00000002u
#define FW_CFG_DMA_CTL_SKIP 0x00000004u
#define FW_CFG_DMA_CTL_SELECT 0x00000008u
#define FW_CFG_DMA_CTL_WRITE 0x00000010u

// An item number (16 bits on the wire, zero-extended here).
typedef UINT32 FIRMWARE_CONFIG_ITEM;

#define FW_CFG_FILE_NAME_SIZE 56

#pragma pack(1)
// One entry of the file directory (item 0x19), after a big-endian UINT32 entry count.
typedef struct {
  UINT32 Size;    // big-endian
  UINT16 Select;  // big-endian: the item that holds the file
  UINT16 Reserved;
  CHAR8 Name[FW_CFG_FILE_NAME_SIZE];  // NUL-terminated within the field (when shorter)
} FW_CFG_FILE_ENTRY;

// The DMA request the emulator reads at the address written to the DMA ports; all big-endian.
typedef struct {
  UINT32 Control;
  UINT32 Length;
  UINT64 Address;
} FW_CFG_DMA_ACCESS;
#pragma pack()

static_assert(sizeof(FW_CFG_FILE_ENTRY) == 64 && OFFSET_OF(FW_CFG_FILE_ENTRY, Select) == 4 &&
                  OFFSET_OF(FW_CFG_FILE_ENTRY, Name) == 8,
              "file directory entry layout");
static_assert(sizeof(FW_CFG_DMA_ACCESS) == 16 && OFFSET_OF(FW_CFG_DMA_ACCESS, Length) == 4 &&
                  OFFSET_OF(FW_CFG_DMA_ACCESS, Address) == 8,
              "DMA request layout");

// The library constructor: detects the interface and whether DMA may be used; always succeeds.
// One form for early-phase images and one for DXE images (the older boot-device selection).
EFI_STATUS EFIAPI FwCfgInit(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);
EFI_STATUS EFIAPI FwCfgInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

BOOLEAN EFIAPI FwCfgIsAvailable(VOID);
BOOLEAN EFIAPI FwCfgDmaSupported(VOID);

VOID EFIAPI FwCfgSelectItem(FIRMWARE_CONFIG_ITEM Item);

// The next Size bytes of the selected item. EFI_SUCCESS; EFI_UNSUPPORTED (buffer zero-filled)
// when the interface is absent; EFI_DEVICE_ERROR (buffer zero-filled) when a DMA transfer
// reported an error.
EFI_STATUS EFIAPI FwCfgReadBytes(UINTN Size, VOID *Buffer);
// The transfer itself: DMA when usable and Size fits 32 bits, else the data port.
EFI_STATUS EFIAPI FwCfgReadBytesInternal(UINTN Size, VOID *Buffer);

// The next 2, 4 or 8 bytes of the selected item, little-endian (0 when they cannot be read).
UINT16 EFIAPI FwCfgRead16(VOID);
UINT32 EFIAPI FwCfgRead32(VOID);
UINT64 EFIAPI FwCfgRead64(VOID);

// The item and size of the named file: EFI_SUCCESS; EFI_NOT_FOUND; EFI_UNSUPPORTED when the
// interface is absent; EFI_DEVICE_ERROR when the directory could not be read. Leaves the
// directory item selected.
EFI_STATUS EFIAPI FwCfgFindFile(CONST CHAR8 *Name, FIRMWARE_CONFIG_ITEM *Item, UINTN *Size);

// Whether the emulator offers S3: "etc/system-states" exists, is 6 bytes long and bit 7 of its
// byte 3 is set.
BOOLEAN EFIAPI FwCfgS3Enabled(VOID);

#if !QOR_RELEASE_OLDER
// One DMA transfer of Size bytes (Control: read, skip or write), polled to completion.
// EFI_SUCCESS, or EFI_DEVICE_ERROR when the emulator set the error bit.
EFI_STATUS EFIAPI FwCfgDmaTransfer(UINT32 Size, VOID *Buffer, UINT32 Control);
#endif
