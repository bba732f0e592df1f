// UEFI system table, boot services and runtime services (UEFI specification 2.x, "EFI System
// Table", "Services - Boot Services", "Services - Runtime Services").
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiMultiPhase.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

// Fixes the binary interface between UEFI firmware and the images it runs: data records, function
// pointer types and the tables that carry them. An image's entry point receives its handle and the
// system table, and reaches the boot services, runtime services, consoles and configuration tables
// from there. Boot services work until ExitBootServices succeeds, which needs the MapKey of a
// current memory map; runtime services remain usable afterwards. Structures here use natural
// alignment unless marked QOR_PACKED, and the asserts hold them to 64-bit layouts. Table members
// are found by position, so their order is part of the interface.
typedef enum {
  AllocateAnyPages,
  AllocateMaxAddress,
  AllocateAddress,
  MaxAllocateType
} EFI_ALLOCATE_TYPE;

// In a memory map the cache bits say what a region supports, not how it is mapped at the moment;
// several can be set together.
#define EFI_MEMORY_UC 0x0000000000000001ULL
#define EFI_MEMORY_WC 0x0000000000000002ULL
#define EFI_MEMORY_WT 0x0000000000000004ULL
#define EFI_MEMORY_WB 0x0000000000000008ULL
#define EFI_MEMORY_UCE 0x0000000000000010ULL
#define EFI_MEMORY_WP 0x0000000000001000ULL
#define EFI_MEMORY_RP 0x0000000000002000ULL
// The protection bits are separate: XP bars execution and RO bars writes, while WP is grouped with
// the cache attributes despite its name.
#define EFI_MEMORY_XP 0x0000000000004000ULL
#define EFI_MEMORY_NV 0x0000000000008000ULL
#define EFI_MEMORY_MORE_RELIABLE 0x0000000000010000ULL
#define EFI_MEMORY_RO 0x0000000000020000ULL
#define EFI_MEMORY_SP 0x0000000000040000ULL
// Bit 63, hence the 64-bit constants. It marks regions that the operating system must keep mapped
// for runtime services.
#define EFI_MEMORY_RUNTIME 0x8000000000000000ULL

// Returned with the memory map and passed on to SetVirtualAddressMap with the descriptor size.
#define EFI_MEMORY_DESCRIPTOR_VERSION 1

typedef struct {
  // A fixed-width field and not the enum, since values outside EFI_MEMORY_TYPE can occur. Four
  // bytes of padding follow to align PhysicalStart: 4 + 4 + 4 * 8 = 40.
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  // Pages are 4 KiB whatever the processor's own page size, so 16 pages cover 0x10000 bytes.
  UINT64 NumberOfPages;
  UINT64 Attribute;
} EFI_MEMORY_DESCRIPTOR;
// This is the size of the known fields only. Firmware may report a larger DescriptorSize, so step
// with NEXT_MEMORY_DESCRIPTOR and not by array index.
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40, "memory descriptor layout");

// Walk a memory map whose descriptor size may exceed the record.
#define NEXT_MEMORY_DESCRIPTOR(MemoryDescriptor, Size) \
  ((EFI_MEMORY_DESCRIPTOR *)((UINT8 *)(MemoryDescriptor) + (Size)))

// Memory is read as well as written: an upper limit for AllocateMaxAddress and the exact address
// for AllocateAddress. With AllocateAnyPages its input is ignored.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                               EFI_PHYSICAL_ADDRESS *Memory);
// Needs the page count again, so the caller has to keep it with the address; FreePool needs only
// the pointer.
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
// MemoryMapSize goes in as the buffer size and comes back as the size used or needed. Allocating a
// bigger buffer can itself add descriptors, so leave some room and call again. MapKey names this
// state of the map.
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_MAP)(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                               UINTN *DescriptorSize, UINT32 *DescriptorVersion);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);

// Usable once, after ExitBootServices; the caller fills VirtualStart in the runtime descriptors
// beforehand.
typedef EFI_STATUS(EFIAPI *EFI_SET_VIRTUAL_ADDRESS_MAP)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                        UINT32 DescriptorVersion,
                                                        EFI_MEMORY_DESCRIPTOR *VirtualMap);
// Rewrites the pointer in place, and is meant for use while the virtual address change is being
// notified.
typedef EFI_STATUS(EFIAPI *EFI_CONVERT_POINTER)(UINTN DebugDisposition, VOID **Address);

// The type combines bits, but EVT_NOTIFY_WAIT and EVT_NOTIFY_SIGNAL exclude each other: the first
// runs the callback when the event is waited on or checked, the second when it is signalled.
#define EVT_TIMER 0x80000000
#define EVT_RUNTIME 0x40000000
#define EVT_NOTIFY_WAIT 0x00000100
#define EVT_NOTIFY_SIGNAL 0x00000200
// Complete type values that already contain EVT_NOTIFY_SIGNAL (0x200); the address change value
// includes EVT_RUNTIME as well. Pass them as they are, without adding other bits.
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202

typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                             VOID *NotifyContext, EFI_EVENT *Event);
// Adds an event group: signalling one member signals every event created with the same GUID.
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                                CONST VOID *NotifyContext, CONST EFI_GUID *EventGroup,
                                                EFI_EVENT *Event);

typedef enum {
  TimerCancel,
  TimerPeriodic,
  TimerRelative
} EFI_TIMER_DELAY;

// TriggerTime counts 100 ns units, so one second is 10,000,000. A periodic timer with 0 fires on
// every timer tick.
typedef EFI_STATUS(EFIAPI *EFI_SET_TIMER)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
typedef EFI_STATUS(EFIAPI *EFI_SIGNAL_EVENT)(EFI_EVENT Event);
// Index receives the position of the event that ended the wait. The call is valid only at
// TPL_APPLICATION.
typedef EFI_STATUS(EFIAPI *EFI_WAIT_FOR_EVENT)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CHECK_EVENT)(EFI_EVENT Event);

// Higher numbers preempt lower ones; code at TPL_HIGH_LEVEL runs with interrupts off.
#define TPL_APPLICATION 4
#define TPL_CALLBACK 8
#define TPL_NOTIFY 16
#define TPL_HIGH_LEVEL 31

// Returns the previous level, which must be handed to RestoreTPL. Nested pairs have to be undone
// in reverse order, and the new level may not be below the current one.
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(EFI_TPL NewTpl);
typedef VOID(EFIAPI *EFI_RESTORE_TPL)(EFI_TPL OldTpl);

// DataSize is the buffer size on entry and the data size on return; when the buffer is too small
// it reports the size needed.
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes,
                                             UINTN *DataSize, VOID *Data);
// The name and GUID from one call are the input of the next, and an empty name starts the listing.
// VariableNameSize is in bytes, terminator included.
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(UINTN *VariableNameSize, CHAR16 *VariableName,
                                                       EFI_GUID *VendorGuid);
// A DataSize of 0 deletes the variable, unless EFI_VARIABLE_APPEND_WRITE is set. Attributes must
// match those of an existing variable.
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes,
                                             UINTN DataSize, VOID *Data);

typedef struct {
  // Counts per second: 1 for a clock that ticks once a second.
  UINT32 Resolution;
  // In millionths of a part per million, so a 50 ppm clock reports 50,000,000.
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
} EFI_TIME_CAPABILITIES;

typedef EFI_STATUS(EFIAPI *EFI_GET_TIME)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
typedef EFI_STATUS(EFIAPI *EFI_SET_TIME)(EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_GET_WAKEUP_TIME)(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_SET_WAKEUP_TIME)(BOOLEAN Enable, EFI_TIME *Time);

// SourceBuffer may be null, in which case the image is read through DevicePath. Loading does not
// run the image; StartImage does.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                           UINTN SourceSize, EFI_HANDLE *ImageHandle);
// Returns when the image's entry point returns or the image calls Exit. ExitData, if set, is a
// pool buffer that the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *EFI_EXIT)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                                     CHAR16 *ExitData);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);
// Fails if MapKey is out of date. The caller then fetches the memory map again and retries, with
// nothing in between that allocates memory.
typedef EFI_STATUS(EFIAPI *EFI_EXIT_BOOT_SERVICES)(EFI_HANDLE ImageHandle, UINTN MapKey);
typedef EFI_STATUS(EFIAPI *EFI_STALL)(UINTN Microseconds);
// Timeout is in seconds, unlike the microseconds of Stall, and 0 disables the watchdog.
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                                   CHAR16 *WatchdogData);

// Has no status because a successful reset does not return.
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                       VOID *ResetData);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_MONOTONIC_COUNT)(UINT64 *Count);
// Gives the upper 32 bits of the monotonic count, the part that survives a reset.
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_HIGH_MONO_COUNT)(UINT32 *HighCount);
typedef EFI_STATUS(EFIAPI *EFI_CALCULATE_CRC32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);
// Source and destination may overlap.
typedef VOID(EFIAPI *EFI_COPY_MEM)(VOID *Destination, VOID *Source, UINTN Length);
// Size comes before Value, the reverse of the C library's memset; swapped arguments can still
// compile.
typedef VOID(EFIAPI *EFI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);

typedef enum {
  EFI_NATIVE_INTERFACE
} EFI_INTERFACE_TYPE;

// Handle is a pointer to a handle: if that handle is null a new one is created and written back,
// otherwise the protocol is added to the existing one.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
// Takes pairs of GUID pointer and interface pointer, ended by a null GUID pointer. If one
// installation fails, those already made by the call are undone.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE *Handle, ...);
typedef EFI_STATUS(EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                             VOID *OldInterface, VOID *NewInterface);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                             VOID *Interface);
// Takes the handle by value, unlike the install call, with the same null-ended list of pairs. A
// handle goes away when its last protocol is removed.
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE Handle, ...);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
// Registration is the key later given as SearchKey with ByRegisterNotify, or to LocateProtocol, to
// find the new handles.
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);

typedef enum {
  // The search type selects the argument in use: none for AllHandles, SearchKey for
  // ByRegisterNotify, Protocol for ByProtocol.
  AllHandles,
  ByRegisterNotify,
  ByProtocol
} EFI_LOCATE_SEARCH_TYPE;

// BufferSize is in bytes and the caller provides the buffer: three handles need 24 bytes.
// LocateHandleBuffer below returns a count and allocates the buffer instead.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                              VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
// Advances *DevicePath to the part left after the match, so pass a copy if the start of the path
// is still needed.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_DEVICE_PATH)(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                   EFI_HANDLE *Device);
// A null Table removes the entry with that GUID; a known GUID has its pointer replaced.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(EFI_GUID *Guid, VOID *Table);
// DriverImageHandle is a null-ended list of handles here, but a single handle in
// DisconnectController.
typedef EFI_STATUS(EFIAPI *EFI_CONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                                   BOOLEAN Recursive);
typedef EFI_STATUS(EFIAPI *EFI_DISCONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                                      EFI_HANDLE ChildHandle);

// The open modes are bits, but only BY_DRIVER and EXCLUSIVE are meant to be combined, as 0x30.
#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL 0x00000001
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL 0x00000002
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL 0x00000004
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x00000008
#define EFI_OPEN_PROTOCOL_BY_DRIVER 0x00000010
#define EFI_OPEN_PROTOCOL_EXCLUSIVE 0x00000020

typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL)(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface,
                                              EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                                              UINT32 Attributes);
// Agent and controller must be the pair given to OpenProtocol, since they identify the open being
// closed.
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_PROTOCOL)(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                               EFI_HANDLE ControllerHandle);

typedef struct {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  // Repeated opens with the same agent, controller and attributes share one entry and raise this
  // count.
  UINT32 OpenCount;
} EFI_OPEN_PROTOCOL_INFORMATION_ENTRY;
static_assert(sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 24, "open information layout");

// The entry array is allocated by the call and freed by the caller with FreePool, as are the
// buffers of the next two services.
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL_INFORMATION)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                                          UINTN *EntryCount);
typedef EFI_STATUS(EFIAPI *EFI_PROTOCOLS_PER_HANDLE)(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                                     UINTN *ProtocolBufferCount);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                                     VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
// Returns the first match only; use LocateHandleBuffer when several instances can exist.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);

// Major version in the upper 16 bits, minor in the lower, with the minor holding two decimal
// digits: 2.70 is 0x00020046, and 31 stands for 2.3.1. The values can be compared as plain
// integers.
#define EFI_2_70_SYSTEM_TABLE_REVISION ((2 << 16) | (70))
#define EFI_2_60_SYSTEM_TABLE_REVISION ((2 << 16) | (60))
#define EFI_2_50_SYSTEM_TABLE_REVISION ((2 << 16) | (50))
#define EFI_2_40_SYSTEM_TABLE_REVISION ((2 << 16) | (40))
#define EFI_2_31_SYSTEM_TABLE_REVISION ((2 << 16) | (31))
#define EFI_2_30_SYSTEM_TABLE_REVISION ((2 << 16) | (30))
#define EFI_2_20_SYSTEM_TABLE_REVISION ((2 << 16) | (20))
#define EFI_2_10_SYSTEM_TABLE_REVISION ((2 << 16) | (10))
#define EFI_2_00_SYSTEM_TABLE_REVISION ((2 << 16) | (00))
#define EFI_SYSTEM_TABLE_REVISION EFI_2_70_SYSTEM_TABLE_REVISION
#define EFI_SPECIFICATION_VERSION EFI_SYSTEM_TABLE_REVISION

#define EFI_RUNTIME_SERVICES_SIGNATURE SIGNATURE_64 ('R', 'U', 'N', 'T', 'S', 'E', 'R', 'V')
#define EFI_RUNTIME_SERVICES_REVISION EFI_SPECIFICATION_VERSION

typedef struct {
  UINT64 CapsuleGuidPlaceholder;
} EFI_CAPSULE_HEADER_OPAQUE;

// Capsules handed to UpdateCapsule or found in capsule HOBs.
typedef struct {
  EFI_GUID CapsuleGuid;
  // Offset of the payload from the start of the capsule; it can exceed the 28 bytes of this struct
  // when the GUID defines an extended header.
  UINT32 HeaderSize;
  UINT32 Flags;
  // Includes the header: with HeaderSize 32 and 4128 here, the payload is 4096 bytes.
  UINT32 CapsuleImageSize;
} EFI_CAPSULE_HEADER;
static_assert(sizeof(EFI_CAPSULE_HEADER) == 28, "capsule header layout");

#define CAPSULE_FLAGS_PERSIST_ACROSS_RESET 0x00010000
// Valid only together with CAPSULE_FLAGS_PERSIST_ACROSS_RESET, as is CAPSULE_FLAGS_INITIATE_RESET.
#define CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE 0x00020000
#define CAPSULE_FLAGS_INITIATE_RESET 0x00040000

typedef struct {
  // Also selects the union member. Nonzero is the size of DataBlock; zero makes the entry a link
  // to a further descriptor list, and a zero link ends the list.
  UINT64 Length;
  union {
    EFI_PHYSICAL_ADDRESS DataBlock;
    EFI_PHYSICAL_ADDRESS ContinuationPointer;
  } Union;
} EFI_CAPSULE_BLOCK_DESCRIPTOR;
static_assert(sizeof(EFI_CAPSULE_BLOCK_DESCRIPTOR) == 16, "capsule block descriptor layout");

// Configuration table of the capsules of one GUID that asked to be published.
typedef struct {
  UINT32 CapsuleArrayNumber;
  // Aligned to offset 8 by padding after the count. The table takes 8 + 8 * n bytes, so 32 for
  // three capsules, although sizeof includes just one pointer.
  VOID *CapsulePtr[1];
} EFI_CAPSULE_TABLE;
static_assert(OFFSET_OF(EFI_CAPSULE_TABLE, CapsulePtr) == 8, "capsule table layout");

// The scatter-gather list is a physical address because it may be read after a reset, when no
// virtual mapping exists.
typedef EFI_STATUS(EFIAPI *EFI_UPDATE_CAPSULE)(VOID **CapsuleHeaderArray, UINTN CapsuleCount,
                                               EFI_PHYSICAL_ADDRESS ScatterGatherList);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_CAPSULE_CAPABILITIES)(VOID **CapsuleHeaderArray, UINTN CapsuleCount,
                                                           UINT64 *MaximumCapsuleSize, EFI_RESET_TYPE *ResetType);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_VARIABLE_INFO)(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                                    UINT64 *RemainingVariableStorageSize,
                                                    UINT64 *MaximumVariableSize);

typedef struct {
  // Its HeaderSize and CRC32 cover the whole table, so replacing a function pointer means
  // computing the CRC again with its field set to 0.
  EFI_TABLE_HEADER Hdr;
  EFI_GET_TIME GetTime;
  EFI_SET_TIME SetTime;
  EFI_GET_WAKEUP_TIME GetWakeupTime;
  EFI_SET_WAKEUP_TIME SetWakeupTime;
  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  EFI_CONVERT_POINTER ConvertPointer;
  EFI_GET_VARIABLE GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  EFI_UPDATE_CAPSULE UpdateCapsule;
  EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
} EFI_RUNTIME_SERVICES;
// 24 header bytes and 14 pointers of 8 bytes make 136.
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 24 + 14 * 8, "runtime services layout");

#define EFI_BOOT_SERVICES_SIGNATURE SIGNATURE_64 ('B', 'O', 'O', 'T', 'S', 'E', 'R', 'V')
#define EFI_BOOT_SERVICES_REVISION EFI_SPECIFICATION_VERSION

typedef struct {
  EFI_TABLE_HEADER Hdr;
  // Task priority services
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
  // Memory services
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  EFI_GET_MEMORY_MAP GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  // Event and timer services
  EFI_CREATE_EVENT CreateEvent;
  EFI_SET_TIMER SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_CHECK_EVENT CheckEvent;
  // Protocol handler services
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // Keeps its slot so that later members stay at their positions; removing it would shift them all
  // by 8 bytes.
  VOID *Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  EFI_LOCATE_DEVICE_PATH LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
  // Image services
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  EFI_EXIT Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  EFI_EXIT_BOOT_SERVICES ExitBootServices;
  // Miscellaneous services
  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;
  // Driver support services
  EFI_CONNECT_CONTROLLER ConnectController;
  EFI_DISCONNECT_CONTROLLER DisconnectController;
  // Open and close protocol services
  EFI_OPEN_PROTOCOL OpenProtocol;
  EFI_CLOSE_PROTOCOL CloseProtocol;
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;
  // Library services
  EFI_PROTOCOLS_PER_HANDLE ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;
  // 32-bit CRC services
  EFI_CALCULATE_CRC32 CalculateCrc32;
  // Miscellaneous services
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  // Last of the 44 slots.
  EFI_CREATE_EVENT_EX CreateEventEx;
} EFI_BOOT_SERVICES;
static_assert(sizeof(EFI_BOOT_SERVICES) == 24 + 44 * 8, "boot services layout");
// 22 slots come before LoadImage, placing it at 200, and 32 before OpenProtocol, placing it at
// 280. These checks catch a slot added or lost in an earlier group, but not two pointers swapped
// inside a group.
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, LoadImage) == 24 + 22 * 8, "boot services slot order");
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, OpenProtocol) == 24 + 32 * 8, "boot services slot order");

typedef struct {
  // Entries are looked up by comparing this GUID; it says how the memory at VendorTable is to be
  // read.
  EFI_GUID VendorGuid;
  VOID *VendorTable;
} EFI_CONFIGURATION_TABLE;
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24, "configuration table layout");

#define EFI_SYSTEM_TABLE_SIGNATURE SIGNATURE_64 ('I', 'B', 'I', ' ', 'S', 'Y', 'S', 'T')

typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // The firmware vendor's own number, not the UEFI version, which is in Hdr.Revision. Four bytes
  // of padding follow, so ConsoleInHandle is at 40.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  // Not to be used after ExitBootServices, and the same goes for the console handles and protocols
  // above.
  EFI_BOOT_SERVICES *BootServices;
  // Length of the array at ConfigurationTable, which has no end marker. Both can change when a
  // table is installed, so do not keep copies.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120, "system table layout");
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, BootServices) == 96, "system table layout");

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Load option layout (UEFI specification, "Boot Manager"): a packed variable-length record.
typedef struct QOR_PACKED {
  UINT32 Attributes;
  // In bytes, and needed to find OptionalData. The path list starts after the NUL-terminated
  // description: for "Boot" at 6 + 5 * 2 = 16, with the optional data at 16 + FilePathListLength.
  // The latter's size is whatever is left of the variable.
  UINT16 FilePathListLength;
  // CHAR16 Description[]; EFI_DEVICE_PATH_PROTOCOL FilePathList[]; UINT8 OptionalData[];
} EFI_LOAD_OPTION;
static_assert(sizeof(EFI_LOAD_OPTION) == 6, "load option header");

#define LOAD_OPTION_ACTIVE 0x00000001
#define LOAD_OPTION_FORCE_RECONNECT 0x00000002
#define LOAD_OPTION_HIDDEN 0x00000008
// Mask of a number field. The boot category is 0, so test it with (Attributes & 0x1F00) == 0 and
// not with a bit test.
#define LOAD_OPTION_CATEGORY 0x00001F00
#define LOAD_OPTION_CATEGORY_BOOT 0x00000000
#define LOAD_OPTION_CATEGORY_APP 0x00000100

#define EFI_BOOT_OPTION_SUPPORT_KEY 0x00000001
#define EFI_BOOT_OPTION_SUPPORT_APP 0x00000002
#define EFI_BOOT_OPTION_SUPPORT_SYSPREP 0x00000010
// Two-bit field with the largest number of keys supported per key option, read as (value & 0x300)
// >> 8, so 0 to 3.
#define EFI_BOOT_OPTION_SUPPORT_COUNT 0x00000300

typedef union {
  // 8 + 6 + 16 + 2 bits fill the word from the low end. Control held with one key gives bit 9 and
  // a count of 1 in bits 30-31, so PackedValue is 0x40000200 with Revision 0.
  struct {
    UINT32 Revision : 8;
    UINT32 ShiftPressed : 1;
    UINT32 ControlPressed : 1;
    UINT32 AltPressed : 1;
    UINT32 LogoPressed : 1;
    UINT32 MenuPressed : 1;
    UINT32 SysReqPressed : 1;
    UINT32 Reserved : 16;
    // Number of EFI_INPUT_KEY records after the key option, at most 3; with 0 only the modifier
    // keys count.
    UINT32 InputKeyCount : 2;
  } Options;
  UINT32 PackedValue;
} EFI_BOOT_KEY_DATA;
static_assert(sizeof(EFI_BOOT_KEY_DATA) == 4, "boot key data layout");

typedef struct QOR_PACKED {
  EFI_BOOT_KEY_DATA KeyData;
  // CRC-32 of the whole boot option variable that BootOption names; a mismatch shows that the
  // option has changed since the key was assigned.
  UINT32 BootOptionCrc;
  // Number in the Boot#### variable name. Packing keeps the struct at 10 bytes, so the keys start
  // right here after it; natural alignment would give 12.
  UINT16 BootOption;
  // EFI_INPUT_KEY Keys[];
} EFI_KEY_OPTION;
static_assert(sizeof(EFI_KEY_OPTION) == 10, "key option header");

// The same bit serves two variables: firmware announces the ability in OsIndicationsSupported, and
// the operating system asks for it in OsIndications.
#define EFI_OS_INDICATIONS_BOOT_TO_FW_UI 0x0000000000000001ULL
