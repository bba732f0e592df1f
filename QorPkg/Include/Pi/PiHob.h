// Hand-off blocks (PI specification, volume 3, "HOB Code Definitions"). The early phase builds a
// list of typed records, each starting with EFI_HOB_GENERIC_HEADER and a multiple of 8 bytes
// long; the first is the phase hand-off table and the list ends with type 0xFFFF.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiMultiPhase.h>
#include <Pi/PiBootMode.h>

// Lays out the records that carry boot information from the early phase to later ones, and the
// helpers that walk them. A reader starts at the hand-off table, checks the type in the generic
// header, views the record through the matching structure, then adds HobLength to reach the next
// record until the end marker. Several structures share one type number, and a GUID inside the
// record then tells them apart. The records cross between separately built modules, so their sizes
// and key offsets are fixed by compile-time checks.
#define EFI_HOB_TYPE_HANDOFF 0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION 0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_FV 0x0005
#define EFI_HOB_TYPE_CPU 0x0006
#define EFI_HOB_TYPE_MEMORY_POOL 0x0007
#define EFI_HOB_TYPE_FV2 0x0009
#define EFI_HOB_TYPE_LOAD_PEIM_UNUSED 0x000A
#define EFI_HOB_TYPE_UEFI_CAPSULE 0x000B
#define EFI_HOB_TYPE_FV3 0x000C
// Marks a record whose contents no longer count. Its HobLength must stay valid, since a walk still
// uses it to step over the record.
#define EFI_HOB_TYPE_UNUSED 0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

typedef struct {
  UINT16 HobType;
  // Counts the header, the body and the padding up to a multiple of 8. A GUID record with 10 data
  // bytes needs 24 + 10 = 34, so it is stored as 40. The field is 16 bits wide, which caps one
  // record at 0xFFF8 bytes.
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "HOB header layout");

#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009

// Type 1: the first HOB. Describes the memory region that holds the HOB list (bottom up) and
// the pages handed out (top down).
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  // The space between EfiFreeMemoryBottom and EfiFreeMemoryTop is unclaimed. New records raise the
  // bottom and page allocations lower the top, so either kind of request must fit the difference
  // or the two would overlap.
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  // A full address even though the list is nearby, so it has to be updated whenever the list is
  // moved to other memory.
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
} EFI_HOB_HANDOFF_INFO_TABLE;
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "hand-off HOB layout");
static_assert(OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12, "hand-off HOB layout");
static_assert(OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48, "hand-off HOB layout");

// Type 2: memory allocation. Name is zero, or a GUID that says what the memory holds.
typedef struct {
  EFI_GUID Name;
  EFI_PHYSICAL_ADDRESS MemoryBaseAddress;
  UINT64 MemoryLength;
  EFI_MEMORY_TYPE MemoryType;
  // Brings the descriptor from 36 to 40 bytes explicitly, so the bytes are named fields and not
  // hidden padding.
  UINT8 Reserved[4];
} EFI_HOB_MEMORY_ALLOCATION_HEADER;
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_HEADER) == 40, "allocation descriptor layout");

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
} EFI_HOB_MEMORY_ALLOCATION;
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION) == 48, "allocation HOB layout");
static_assert(OFFSET_OF(EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor.MemoryType) == 40, "allocation HOB layout");

// Byte for byte the same as EFI_HOB_MEMORY_ALLOCATION and with the same HobType; only
// AllocDescriptor.Name, set to the stack GUID below, marks the record as the stack.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
} EFI_HOB_MEMORY_ALLOCATION_STACK;
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_STACK) == 48, "stack HOB layout");

// Another view of the type 2 layout, told apart by the BSP store GUID in AllocDescriptor.Name.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
} EFI_HOB_MEMORY_ALLOCATION_BSP_STORE;
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_BSP_STORE) == 48, "BSP store HOB layout");

// Holds two GUIDs with different roles: the Name in the allocation header says that this is a
// module record, and ModuleName says which module. Compare Name first, because a plain type 2
// record is 48 bytes and ends where ModuleName begins.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER MemoryAllocationHeader;
  EFI_GUID ModuleName;
  EFI_PHYSICAL_ADDRESS EntryPoint;
} EFI_HOB_MEMORY_ALLOCATION_MODULE;
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_MODULE) == 72, "module HOB layout");
static_assert(OFFSET_OF(EFI_HOB_MEMORY_ALLOCATION_MODULE, ModuleName) == 48, "module HOB layout");
static_assert(OFFSET_OF(EFI_HOB_MEMORY_ALLOCATION_MODULE, EntryPoint) == 64, "module HOB layout");

// Names of memory-allocation HOBs.
#define EFI_HOB_MEMORY_ALLOC_STACK_GUID \
  { 0x4ed4bf27, 0x4092, 0x42e9, { 0x80, 0x7d, 0x52, 0x7b, 0x1d, 0x00, 0xc9, 0xbd } }
#define EFI_HOB_MEMORY_ALLOC_BSP_STORE_GUID \
  { 0x564b33cd, 0xc92a, 0x4593, { 0x90, 0xbf, 0x24, 0x73, 0xe4, 0x3c, 0x63, 0x22 } }
#define EFI_HOB_MEMORY_ALLOC_MODULE_GUID \
  { 0xf8e21975, 0x0899, 0x4f58, { 0xa4, 0xbe, 0x55, 0x25, 0xa9, 0xc6, 0xd7, 0x7a } }

// As inline variables these can be defined in a header that many source files include; the linker
// keeps one object for each, where plain definitions would clash.
inline EFI_GUID gEfiHobMemoryAllocStackGuid = EFI_HOB_MEMORY_ALLOC_STACK_GUID;
inline EFI_GUID gEfiHobMemoryAllocBspStoreGuid = EFI_HOB_MEMORY_ALLOC_BSP_STORE_GUID;
inline EFI_GUID gEfiHobMemoryAllocModuleGuid = EFI_HOB_MEMORY_ALLOC_MODULE_GUID;

// Type 3: resource descriptor.
typedef UINT32 EFI_RESOURCE_TYPE;
// Resource types are consecutive numbers, not bits, so compare them for equality.
#define EFI_RESOURCE_SYSTEM_MEMORY 0x00000000
#define EFI_RESOURCE_MEMORY_MAPPED_IO 0x00000001
#define EFI_RESOURCE_IO 0x00000002
#define EFI_RESOURCE_FIRMWARE_DEVICE 0x00000003
#define EFI_RESOURCE_MEMORY_MAPPED_IO_PORT 0x00000004
#define EFI_RESOURCE_MEMORY_RESERVED 0x00000005
#define EFI_RESOURCE_IO_RESERVED 0x00000006
// One past the last type listed here, usable as an exclusive upper bound and not as a type of its
// own.
#define EFI_RESOURCE_MAX_MEMORY_TYPE 0x00000007

typedef UINT32 EFI_RESOURCE_ATTRIBUTE_TYPE;
// Attributes are independent bits and are combined: memory that is present, initialized and tested
// carries 0x1 + 0x2 + 0x4 = 0x7.
#define EFI_RESOURCE_ATTRIBUTE_PRESENT 0x00000001
#define EFI_RESOURCE_ATTRIBUTE_INITIALIZED 0x00000002
#define EFI_RESOURCE_ATTRIBUTE_TESTED 0x00000004
#define EFI_RESOURCE_ATTRIBUTE_SINGLE_BIT_ECC 0x00000008
#define EFI_RESOURCE_ATTRIBUTE_MULTIPLE_BIT_ECC 0x00000010
#define EFI_RESOURCE_ATTRIBUTE_ECC_RESERVED_1 0x00000020
#define EFI_RESOURCE_ATTRIBUTE_ECC_RESERVED_2 0x00000040
#define EFI_RESOURCE_ATTRIBUTE_READ_PROTECTED 0x00000080
#define EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTED 0x00000100
#define EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTED 0x00000200
#define EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE 0x00000400
#define EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE 0x00000800
#define EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE 0x00001000
#define EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE 0x00002000
#define EFI_RESOURCE_ATTRIBUTE_16_BIT_IO 0x00004000
#define EFI_RESOURCE_ATTRIBUTE_32_BIT_IO 0x00008000
#define EFI_RESOURCE_ATTRIBUTE_64_BIT_IO 0x00010000
#define EFI_RESOURCE_ATTRIBUTE_UNCACHED_EXPORTED 0x00020000
#define EFI_RESOURCE_ATTRIBUTE_READ_ONLY_PROTECTED 0x00040000
#define EFI_RESOURCE_ATTRIBUTE_READ_ONLY_PROTECTABLE 0x00080000
// The PROTECTABLE bits say that a protection can be applied, while the PROTECTED bits above say
// that it is applied. Setting one does not imply the other.
#define EFI_RESOURCE_ATTRIBUTE_READ_PROTECTABLE 0x00100000
#define EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTABLE 0x00200000
#define EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTABLE 0x00400000
#define EFI_RESOURCE_ATTRIBUTE_PERSISTENT 0x00800000
#define EFI_RESOURCE_ATTRIBUTE_PERSISTABLE 0x01000000
#define EFI_RESOURCE_ATTRIBUTE_MORE_RELIABLE 0x02000000

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  EFI_RESOURCE_TYPE ResourceType;
  EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  // A length and not an end address: a start of 0x100000 with a length of 0x700000 covers up to,
  // but not including, 0x800000.
  UINT64 ResourceLength;
} EFI_HOB_RESOURCE_DESCRIPTOR;
static_assert(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48, "resource descriptor HOB layout");
static_assert(OFFSET_OF(EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart) == 32, "resource descriptor HOB layout");

// Type 4: GUID extension; the data follows the name.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
} EFI_HOB_GUID_TYPE;
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID extension HOB layout");

// Types 5, 9 and 12: firmware volumes.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
} EFI_HOB_FIRMWARE_VOLUME;
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME) == 24, "firmware volume HOB layout");

// Keeps BaseAddress and Length at the same offsets as the first volume record and adds names for a
// volume that came out of a file: FvName is the volume's, FileName that of the file which held it.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GUID FvName;
  EFI_GUID FileName;
} EFI_HOB_FIRMWARE_VOLUME2;
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME2) == 56, "firmware volume 2 HOB layout");
static_assert(OFFSET_OF(EFI_HOB_FIRMWARE_VOLUME2, FileName) == 40, "firmware volume 2 HOB layout");

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT32 AuthenticationStatus;
  // One byte at offset 28, followed by three bytes of padding so that FvName starts at 32. In the
  // version 2 record FvName is at 24, so the two layouts can't stand in for each other past
  // Length.
  BOOLEAN ExtractedFv;
  EFI_GUID FvName;
  EFI_GUID FileName;
} EFI_HOB_FIRMWARE_VOLUME3;
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME3) == 64, "firmware volume 3 HOB layout");
static_assert(OFFSET_OF(EFI_HOB_FIRMWARE_VOLUME3, FvName) == 32, "firmware volume 3 HOB layout");

// Type 6: processor address widths.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  // A count of address bits, not bytes: 36 means 1 << 36 bytes, or 64 GB. Do that shift in 64
  // bits.
  UINT8 SizeOfMemorySpace;
  UINT8 SizeOfIoSpace;
  UINT8 Reserved[6];
} EFI_HOB_CPU;
static_assert(sizeof(EFI_HOB_CPU) == 16, "CPU HOB layout");

// Type 7: pool; the allocated bytes follow the header.
typedef struct {
  // The usable size isn't stored separately; it is HobLength - 8 and includes any rounding. The
  // 16-bit length keeps each pool allocation below 64 KB.
  EFI_HOB_GENERIC_HEADER Header;
} EFI_HOB_MEMORY_POOL;
static_assert(sizeof(EFI_HOB_MEMORY_POOL) == 8, "pool HOB layout");

// Type 11: a capsule in memory.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
} EFI_HOB_UEFI_CAPSULE;
static_assert(sizeof(EFI_HOB_UEFI_CAPSULE) == 24, "capsule HOB layout");

// One address seen as every record type. Assigning Raw moves all the views at once, which suits a
// list walk. Read Header->HobType before using a typed member, as nothing else shows which one
// fits.
typedef union {
  EFI_HOB_GENERIC_HEADER *Header;
  EFI_HOB_HANDOFF_INFO_TABLE *HandoffInformationTable;
  EFI_HOB_MEMORY_ALLOCATION *MemoryAllocation;
  EFI_HOB_MEMORY_ALLOCATION_BSP_STORE *MemoryAllocationBspStore;
  EFI_HOB_MEMORY_ALLOCATION_STACK *MemoryAllocationStack;
  EFI_HOB_MEMORY_ALLOCATION_MODULE *MemoryAllocationModule;
  EFI_HOB_RESOURCE_DESCRIPTOR *ResourceDescriptor;
  EFI_HOB_GUID_TYPE *Guid;
  EFI_HOB_FIRMWARE_VOLUME *FirmwareVolume;
  EFI_HOB_FIRMWARE_VOLUME2 *FirmwareVolume2;
  EFI_HOB_FIRMWARE_VOLUME3 *FirmwareVolume3;
  EFI_HOB_CPU *Cpu;
  EFI_HOB_MEMORY_POOL *Pool;
  EFI_HOB_UEFI_CAPSULE *Capsule;
  UINT8 *Raw;
} EFI_PEI_HOB_POINTERS;
static_assert(sizeof(EFI_PEI_HOB_POINTERS) == 8, "HOB pointer union");

// The GET_HOB_* helpers take a pointer to a HOB of any type, or an EFI_PEI_HOB_POINTERS.
inline UINT8 *QorHobBytes(const VOID *Hob) { return (UINT8 *)Hob; }
// A union can't be cast to a pointer, so this overload lets the macros below accept one; overload
// resolution picks it by argument type.
inline UINT8 *QorHobBytes(EFI_PEI_HOB_POINTERS Hob) { return Hob.Raw; }

#define GET_HOB_TYPE(HobStart) (((EFI_HOB_GENERIC_HEADER *)QorHobBytes (HobStart))->HobType)
#define GET_HOB_LENGTH(HobStart) (((EFI_HOB_GENERIC_HEADER *)QorHobBytes (HobStart))->HobLength)
// Names its argument twice, so an expression with side effects such as Hob++ would run twice. From
// 0x1000, a 56-byte hand-off table leads to 0x1038. Test END_OF_HOB_LIST before each step, since
// nothing valid need follow the end marker, and a HobLength of zero would keep the walk in place.
#define GET_NEXT_HOB(HobStart) (QorHobBytes (HobStart) + GET_HOB_LENGTH (HobStart))
#define END_OF_HOB_LIST(HobStart) (GET_HOB_TYPE (HobStart) == (UINT16)EFI_HOB_TYPE_END_OF_HOB_LIST)
#define GET_GUID_HOB_DATA(HobStart) ((VOID *)(QorHobBytes (HobStart) + sizeof (EFI_HOB_GUID_TYPE)))
// Returns the stored size with its padding: 10 bytes of data in a 40-byte record give 40 - 24 =
// 16, so a payload that needs its exact length must carry it. HobLength has to be at least 24; a
// value of 8 would wrap to 65520.
#define GET_GUID_HOB_DATA_SIZE(HobStart) ((UINT16)(GET_HOB_LENGTH (HobStart) - sizeof (EFI_HOB_GUID_TYPE)))
