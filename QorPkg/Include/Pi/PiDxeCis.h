// DXE services table and the global coherency domain (GCD) records (PI specification, volume 2,
// "DXE Services Table").
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiSpec.h>
#include <Pi/PiMultiPhase.h>

// Declares the binary interface of the DXE services table: the enumerations and descriptor records
// its services exchange, a function-pointer type for each service, and the table that holds those
// pointers. A caller finds the table under its GUID, then calls through its slots. Memory and I/O
// space follow the same course: a range is added with a type, allocated to an image and device
// handle, later freed and removed, and can be read back as descriptors. Enumerator values, field
// offsets and slot order are shared with separately built images, so the assertions pin the sizes
// and offsets most easily upset.
typedef enum {
  EfiGcdMemoryTypeNonExistent,
  EfiGcdMemoryTypeReserved,
  EfiGcdMemoryTypeSystemMemory,
  EfiGcdMemoryTypeMemoryMappedIo,
  EfiGcdMemoryTypePersistent,
  EfiGcdMemoryTypeMoreReliable,
  EfiGcdMemoryTypeMaximum
} EFI_GCD_MEMORY_TYPE;
// The memory descriptor embeds this enumeration, so a different width would change what the
// services read and write.
static_assert(sizeof(EFI_GCD_MEMORY_TYPE) == 4, "enumerations are 32-bit");

// Numbered separately from the memory types: 2 means I/O here but system memory there, so the two
// enumerations must not be mixed. The Maximum entry is the bound for range checks, not a type.
typedef enum {
  EfiGcdIoTypeNonExistent,
  EfiGcdIoTypeReserved,
  EfiGcdIoTypeIo,
  EfiGcdIoTypeMaximum
} EFI_GCD_IO_TYPE;

// Decides how the allocation services read *BaseAddress on entry. The two "Any" searches ignore
// it, the two "MaxAddress" searches take it as the upper limit, and EfiGcdAllocateAddress demands
// exactly that address.
typedef enum {
  EfiGcdAllocateAnySearchBottomUp,
  EfiGcdAllocateMaxAddressSearchBottomUp,
  EfiGcdAllocateAddress,
  EfiGcdAllocateAnySearchTopDown,
  EfiGcdAllocateMaxAddressSearchTopDown,
  EfiGcdMaxAllocateType
} EFI_GCD_ALLOCATE_TYPE;

// Describes one range of the memory map, BaseAddress to BaseAddress + Length - 1, whose bytes
// share the same type, attributes and owner.
typedef struct {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  // Capabilities are the attributes the range can support, while Attributes are those in force; a
  // requested attribute has to lie within the capabilities.
  UINT64 Capabilities;
  UINT64 Attributes;
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  // The owner of an allocated range; both handles are NULL while nobody has allocated it.
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
} EFI_GCD_MEMORY_SPACE_DESCRIPTOR;
static_assert(sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 56, "GCD memory descriptor layout");
// The 4-byte type sits at offset 32 and is followed by 4 bytes of padding, which brings the first
// handle to 40.
static_assert(OFFSET_OF(EFI_GCD_MEMORY_SPACE_DESCRIPTOR, ImageHandle) == 40, "GCD memory descriptor layout");

// The I/O counterpart has no capabilities or attributes, so it is 16 bytes shorter: 8 + 8 + 4 + 4
// of padding + 2 * 8 = 40.
typedef struct {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GCD_IO_TYPE GcdIoType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
} EFI_GCD_IO_SPACE_DESCRIPTOR;
static_assert(sizeof(EFI_GCD_IO_SPACE_DESCRIPTOR) == 40, "GCD I/O descriptor layout");

typedef EFI_STATUS(EFIAPI *EFI_ADD_MEMORY_SPACE)(EFI_GCD_MEMORY_TYPE GcdMemoryType, EFI_PHYSICAL_ADDRESS BaseAddress,
                                                 UINT64 Length, UINT64 Capabilities);
// Alignment counts the low address bits that must be zero, so 12 asks for a 4 KiB boundary.
// *BaseAddress is both input and output: it may carry the wanted address or limit, and receives
// the address chosen.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_MEMORY_SPACE)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                                      EFI_GCD_MEMORY_TYPE GcdMemoryType, UINTN Alignment,
                                                      UINT64 Length, EFI_PHYSICAL_ADDRESS *BaseAddress,
                                                      EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
typedef EFI_STATUS(EFIAPI *EFI_FREE_MEMORY_SPACE)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_REMOVE_MEMORY_SPACE)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_SPACE_DESCRIPTOR)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                            EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor);
typedef EFI_STATUS(EFIAPI *EFI_SET_MEMORY_SPACE_ATTRIBUTES)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                                            UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_SET_MEMORY_SPACE_CAPABILITIES)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                                              UINT64 Capabilities);
// The service allocates the array and returns it through the second pointer; the caller frees it
// from pool when done.
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_SPACE_MAP)(UINTN *NumberOfDescriptors,
                                                     EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap);
typedef EFI_STATUS(EFIAPI *EFI_ADD_IO_SPACE)(EFI_GCD_IO_TYPE GcdIoType, EFI_PHYSICAL_ADDRESS BaseAddress,
                                             UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_IO_SPACE)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_IO_TYPE GcdIoType,
                                                  UINTN Alignment, UINT64 Length,
                                                  EFI_PHYSICAL_ADDRESS *BaseAddress, EFI_HANDLE ImageHandle,
                                                  EFI_HANDLE DeviceHandle);
typedef EFI_STATUS(EFIAPI *EFI_FREE_IO_SPACE)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_REMOVE_IO_SPACE)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
typedef EFI_STATUS(EFIAPI *EFI_GET_IO_SPACE_DESCRIPTOR)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                        EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor);
typedef EFI_STATUS(EFIAPI *EFI_GET_IO_SPACE_MAP)(UINTN *NumberOfDescriptors,
                                                 EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap);
typedef EFI_STATUS(EFIAPI *EFI_DISPATCH)(VOID);
// FileName is the GUID in the file's header, not a text name. Scheduling releases a driver marked
// schedule-on-request, but it runs at a later Dispatch call.
typedef EFI_STATUS(EFIAPI *EFI_SCHEDULE)(EFI_HANDLE FirmwareVolumeHandle, CONST EFI_GUID *FileName);
typedef EFI_STATUS(EFIAPI *EFI_TRUST)(EFI_HANDLE FirmwareVolumeHandle, CONST EFI_GUID *FileName);
// Turns a volume image in memory into a firmware volume handle, the kind of handle Schedule and
// Trust take.
typedef EFI_STATUS(EFIAPI *EFI_PROCESS_FIRMWARE_VOLUME)(CONST VOID *FirmwareVolumeHeader, UINTN Size,
                                                        EFI_HANDLE *FirmwareVolumeHandle);

#define DXE_SERVICES_SIGNATURE 0x565245535f455844ULL
#define DXE_SPECIFICATION_MAJOR_REVISION 1
#define DXE_SPECIFICATION_MINOR_REVISION 70
// Major revision in the upper 16 bits, minor in the lower: (1 << 16) | 70 = 0x10046.
#define DXE_SERVICES_REVISION ((DXE_SPECIFICATION_MAJOR_REVISION << 16) | (DXE_SPECIFICATION_MINOR_REVISION))
// Spells out the number as characters, the first in the lowest byte: 0x44 is 'D', 0x58 is 'X'.
static_assert(DXE_SERVICES_SIGNATURE == SIGNATURE_64 ('D', 'X', 'E', '_', 'S', 'E', 'R', 'V'), "\"DXE_SERV\"");

// Callers built elsewhere reach a service by its offset, so slots must not be reordered or
// removed, and an addition belongs at the end, as with SetMemorySpaceCapabilities.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  // Global coherency domain services
  EFI_ADD_MEMORY_SPACE AddMemorySpace;
  EFI_ALLOCATE_MEMORY_SPACE AllocateMemorySpace;
  EFI_FREE_MEMORY_SPACE FreeMemorySpace;
  EFI_REMOVE_MEMORY_SPACE RemoveMemorySpace;
  EFI_GET_MEMORY_SPACE_DESCRIPTOR GetMemorySpaceDescriptor;
  EFI_SET_MEMORY_SPACE_ATTRIBUTES SetMemorySpaceAttributes;
  EFI_GET_MEMORY_SPACE_MAP GetMemorySpaceMap;
  EFI_ADD_IO_SPACE AddIoSpace;
  EFI_ALLOCATE_IO_SPACE AllocateIoSpace;
  EFI_FREE_IO_SPACE FreeIoSpace;
  EFI_REMOVE_IO_SPACE RemoveIoSpace;
  EFI_GET_IO_SPACE_DESCRIPTOR GetIoSpaceDescriptor;
  EFI_GET_IO_SPACE_MAP GetIoSpaceMap;
  // Dispatcher services
  EFI_DISPATCH Dispatch;
  EFI_SCHEDULE Schedule;
  EFI_TRUST Trust;
  // Service to process a single firmware volume found in a capsule
  EFI_PROCESS_FIRMWARE_VOLUME ProcessFirmwareVolume;
  // Extension of the memory-space services
  EFI_SET_MEMORY_SPACE_CAPABILITIES SetMemorySpaceCapabilities;
} DXE_SERVICES;
// A 24-byte table header and 18 eight-byte pointers, 168 bytes.
static_assert(sizeof(DXE_SERVICES) == 24 + 18 * 8, "DXE services layout");
// Seven memory and six I/O services come first, which puts Dispatch at 128. A slot lost in one
// group and gained after Dispatch would keep the total size but fail here.
static_assert(OFFSET_OF(DXE_SERVICES, Dispatch) == 24 + 13 * 8, "DXE services slot order");

typedef DXE_SERVICES EFI_DXE_SERVICES;

// Configuration-table entry under which the DXE foundation publishes the table.
#define DXE_SERVICES_TABLE_GUID \
  { 0x05ad34ba, 0x6f02, 0x4214, { 0x95, 0x2e, 0x4d, 0xa0, 0x39, 0x8e, 0x2b, 0xb9 } }
// Inline gives all translation units one shared object. It is not const, so its address fits
// parameters of type EFI_GUID *, such as that of FindConfigurationTable.
inline EFI_GUID gEfiDxeServicesTableGuid = DXE_SERVICES_TABLE_GUID;
