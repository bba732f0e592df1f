// PEI services table, PPI and notify descriptors, firmware-file information records and the SEC
// hand-off (PI specification, volume 1, "PEI Services Table" and "PEI Foundation").
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiMultiPhase.h>
#include <Pi/PiMultiPhase.h>

// Defines the binary interface between the early-phase foundation and its modules. SEC enters the
// foundation with a description of temporary memory and a PPI list; the foundation then calls each
// module with a file handle and the address of a pointer to the services table. Through the
// table's slots modules publish and find interfaces, walk volumes and files, create hand-off
// blocks and allocate memory. Slot order, structure sizes and padding are part of the contract, so
// compile-time checks pin them down.
typedef VOID *EFI_PEI_FV_HANDLE;
typedef VOID *EFI_PEI_FILE_HANDLE;

// Declared ahead so that the function types below can name the table and the notify descriptor
// before their bodies appear. The CPU I/O and PCI configuration types stay incomplete in this
// header, which is enough for the pointers held in the table.
typedef struct _EFI_PEI_SERVICES EFI_PEI_SERVICES;
typedef struct _EFI_PEI_NOTIFY_DESCRIPTOR EFI_PEI_NOTIFY_DESCRIPTOR;
typedef struct _EFI_PEI_CPU_IO_PPI EFI_PEI_CPU_IO_PPI;
typedef struct _EFI_PEI_PCI_CFG2_PPI EFI_PEI_PCI_CFG2_PPI;

#define EFI_PEI_PPI_DESCRIPTOR_PIC 0x00000001
#define EFI_PEI_PPI_DESCRIPTOR_PPI 0x00000010
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK 0x00000020
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH 0x00000040
// The mask of both notify kinds, 0x20 | 0x40 = 0x60. A nonzero AND with Flags means that the
// descriptor is a notification, whichever kind it is.
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES 0x00000060
// Descriptor lists carry no count: the last real entry has this bit set alongside its kind, as in
// 0x80000010 for a final PPI. Leaving it out lets a list walk run past the array.
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST 0x80000000

typedef struct {
  UINTN Flags;
  EFI_GUID *Guid;
  // The address handed to whoever locates the GUID. The descriptor stores pointers, so the
  // interface and the GUID must remain valid while it is installed.
  VOID *Ppi;
} EFI_PEI_PPI_DESCRIPTOR;
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 24, "PPI descriptor layout");

// Called when a PPI with the descriptor's GUID is installed; the status is ignored.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_NOTIFY_ENTRY_POINT)(EFI_PEI_SERVICES **PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

// Same shape as a PPI descriptor, with the notification function in place of the interface.
struct _EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID *Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 24, "notify descriptor layout");

// Flags and Guid have the same offsets in both members, so a list can be scanned through either
// one. The third word is an interface address or a function, and Flags decides which.
typedef union {
  EFI_PEI_NOTIFY_DESCRIPTOR Notify;
  EFI_PEI_PPI_DESCRIPTOR Ppi;
} EFI_PEI_DESCRIPTOR;
static_assert(sizeof(EFI_PEI_DESCRIPTOR) == 24, "descriptor union layout");

// What the volume services report about a file and a volume.
typedef struct {
  EFI_GUID FileName;
  EFI_FV_FILETYPE FileType;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID *Buffer;
  // Ends at offset 36; four bytes of tail padding bring the structure to 40 because of the
  // pointer's alignment.
  UINT32 BufferSize;
} EFI_FV_FILE_INFO;
static_assert(sizeof(EFI_FV_FILE_INFO) == 40, "file information layout");
static_assert(OFFSET_OF(EFI_FV_FILE_INFO, FileType) == 16 && OFFSET_OF(EFI_FV_FILE_INFO, FileAttributes) == 20,
              "file information layout");
static_assert(OFFSET_OF(EFI_FV_FILE_INFO, Buffer) == 24 && OFFSET_OF(EFI_FV_FILE_INFO, BufferSize) == 32,
              "file information layout");

typedef struct {
  EFI_GUID FileName;
  EFI_FV_FILETYPE FileType;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID *Buffer;
  UINT32 BufferSize;
  // Occupies what is tail padding in EFI_FV_FILE_INFO, so both structures are 40 bytes and size
  // can't tell them apart. Only the service that is called decides whether this field is filled
  // in.
  UINT32 AuthenticationStatus;
} EFI_FV_FILE_INFO2;
static_assert(sizeof(EFI_FV_FILE_INFO2) == 40, "file information 2 layout");
static_assert(OFFSET_OF(EFI_FV_FILE_INFO2, AuthenticationStatus) == 36, "file information 2 layout");

typedef struct {
  EFI_FVB_ATTRIBUTES_2 FvAttributes;
  EFI_GUID FvFormat;
  EFI_GUID FvName;
  // The fields before it end at 4 + 16 + 16 = 36, so four bytes of padding put this pointer at
  // offset 40.
  VOID *FvStart;
  UINT64 FvSize;
} EFI_FV_INFO;
static_assert(sizeof(EFI_FV_INFO) == 56, "volume information layout");
static_assert(OFFSET_OF(EFI_FV_INFO, FvStart) == 40 && OFFSET_OF(EFI_FV_INFO, FvSize) == 48,
              "volume information layout");

// The services. Each takes the address of the pointer to the table first, except where the PI
// specification dropped it (the file-name, information and shadow services, ResetSystem2).
typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REINSTALL_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                                  CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                  CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi);
// Several PPIs may share a GUID; Instance selects among them, counting from 0. The caller can get
// both the descriptor, needed as OldPpi for a reinstall, and the interface itself.
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid,
                                               UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                                               VOID **Ppi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_NOTIFY_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                               CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_BOOT_MODE)(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_SET_BOOT_MODE)(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(CONST EFI_PEI_SERVICES **PeiServices, VOID **HobList);
// Length is the size of the whole record including its generic header, and has the same 16-bit
// width as HobLength. For GUID data, pass 24 plus the data size.
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(CONST EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                                               VOID **Hob);
// Instance is an index from 0, so volumes are listed by raising it until the call reports an
// error.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_NEXT_VOLUME2)(CONST EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                                          EFI_PEI_FV_HANDLE *VolumeHandle);
// FileHandle is both input and output: NULL on entry starts at the volume's first file, and
// passing back the returned handle continues after it. CONST here applies to the handle itself, as
// the typedef hides the pointer.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_NEXT_FILE2)(CONST EFI_PEI_SERVICES **PeiServices,
                                                        EFI_FV_FILETYPE SearchType,
                                                        CONST EFI_PEI_FV_HANDLE FvHandle,
                                                        EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA2)(CONST EFI_PEI_SERVICES **PeiServices,
                                                           EFI_SECTION_TYPE SectionType,
                                                           EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
// Adds an instance number to the earlier section search, so later sections of the same type can be
// reached, and also returns the authentication status.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA3)(CONST EFI_PEI_SERVICES **PeiServices,
                                                           EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                                           EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                                           UINT32 *AuthenticationStatus);
// Announces permanent memory to the foundation. Temporary memory is given up after the move, so a
// module must not rely on raw addresses into it afterwards.
typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PEI_MEMORY)(CONST EFI_PEI_SERVICES **PeiServices,
                                                       EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
// Pages counts 4 KB units, not bytes: 10000 bytes need 3 pages. The address comes back through
// Memory as a physical address.
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_PAGES)(CONST EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType,
                                                   UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FREE_PAGES)(CONST EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS Memory,
                                               UINTN Pages);
// The table has no slot that frees pool, so treat such a buffer as lasting for the whole phase.
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_POOL)(CONST EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);
// This and the fill service below also take no table argument and return no status.
typedef VOID(EFIAPI *EFI_PEI_COPY_MEM)(VOID *Destination, VOID *Source, UINTN Length);
// Size comes before Value, the reverse of the C library's memset; swapped arguments would still
// compile.
typedef VOID(EFIAPI *EFI_PEI_SET_MEM)(VOID *Buffer, UINTN Size, UINT8 Value);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REPORT_STATUS_CODE)(CONST EFI_PEI_SERVICES **PeiServices,
                                                       EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                                       UINT32 Instance, CONST EFI_GUID *CallerId,
                                                       CONST EFI_STATUS_CODE_DATA *Data);
typedef EFI_STATUS(EFIAPI *EFI_PEI_RESET_SYSTEM)(CONST EFI_PEI_SERVICES **PeiServices);
typedef VOID(EFIAPI *EFI_PEI_RESET2_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                            VOID *ResetData);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_BY_NAME)(CONST EFI_GUID *FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                                     EFI_PEI_FILE_HANDLE *FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_GET_FILE_INFO)(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_GET_FILE_INFO2)(EFI_PEI_FILE_HANDLE FileHandle,
                                                       EFI_FV_FILE_INFO2 *FileInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_GET_VOLUME_INFO)(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo);
// Asks for the calling module to be loaded into permanent memory and entered again, so its entry
// point must cope with running twice.
typedef EFI_STATUS(EFIAPI *EFI_PEI_REGISTER_FOR_SHADOW)(EFI_PEI_FILE_HANDLE FileHandle);

#define PEI_SERVICES_SIGNATURE 0x5652455320494550ULL
#define PEI_SPECIFICATION_MAJOR_REVISION 1
#define PEI_SPECIFICATION_MINOR_REVISION 40
// Major revision in the upper 16 bits, minor in the lower: (1 << 16) | 40 = 0x00010028.
#define PEI_SERVICES_REVISION ((PEI_SPECIFICATION_MAJOR_REVISION << 16) | (PEI_SPECIFICATION_MINOR_REVISION))
static_assert(PEI_SERVICES_SIGNATURE == SIGNATURE_64 ('P', 'E', 'I', ' ', 'S', 'E', 'R', 'V'), "\"PEI SERV\"");
static_assert(PEI_SERVICES_REVISION == 0x00010028, "services table revision");

// The slots in PI order. FreePages is the last slot; a table without it (HeaderSize 240)
// ends after ResetSystem2.
struct _EFI_PEI_SERVICES {
  // The 24-byte common header. Its HeaderSize tells a caller how many of the slots below the table
  // really has.
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  EFI_PEI_GET_BOOT_MODE GetBootMode;
  EFI_PEI_SET_BOOT_MODE SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  EFI_PEI_FFS_FIND_NEXT_VOLUME2 FfsFindNextVolume;
  EFI_PEI_FFS_FIND_NEXT_FILE2 FfsFindNextFile;
  EFI_PEI_FFS_FIND_SECTION_DATA2 FfsFindSectionData;
  EFI_PEI_INSTALL_PEI_MEMORY InstallPeiMemory;
  EFI_PEI_ALLOCATE_PAGES AllocatePages;
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  EFI_PEI_COPY_MEM CopyMem;
  EFI_PEI_SET_MEM SetMem;
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
  EFI_PEI_RESET_SYSTEM ResetSystem;
  // This slot and PciCfg hold pointers to interface structures, not functions, so a call goes
  // through one more level. Each still takes 8 bytes and keeps the later slots in place.
  EFI_PEI_CPU_IO_PPI *CpuIo;
  EFI_PEI_PCI_CFG2_PPI *PciCfg;
  EFI_PEI_FFS_FIND_BY_NAME FfsFindFileByName;
  EFI_PEI_FFS_GET_FILE_INFO FfsGetFileInfo;
  EFI_PEI_FFS_GET_VOLUME_INFO FfsGetVolumeInfo;
  EFI_PEI_REGISTER_FOR_SHADOW RegisterForShadow;
  EFI_PEI_FFS_FIND_SECTION_DATA3 FindSectionData3;
  EFI_PEI_FFS_GET_FILE_INFO2 FfsGetFileInfo2;
  EFI_PEI_RESET2_SYSTEM ResetSystem2;
  // Sits at offset 240, so it may be read only when Hdr.HeaderSize is at least 248. In a shorter
  // table these bytes belong to something else.
  EFI_PEI_FREE_PAGES FreePages;
};
// Checks a slot's offset against its index: ResetSystem2 at 26 must be at 24 + 26 * 8 = 232.
// Inserting, removing or reordering a slot ahead of a checked one breaks the build instead of
// sending calls to the wrong function.
#define QOR_PEI_SLOT(Field, Index) \
  static_assert(OFFSET_OF(EFI_PEI_SERVICES, Field) == sizeof(EFI_TABLE_HEADER) + (Index) * 8, "PEI slot " #Field)
QOR_PEI_SLOT(InstallPpi, 0);
QOR_PEI_SLOT(GetBootMode, 4);
QOR_PEI_SLOT(CreateHob, 7);
QOR_PEI_SLOT(InstallPeiMemory, 11);
QOR_PEI_SLOT(CopyMem, 14);
QOR_PEI_SLOT(ReportStatusCode, 16);
QOR_PEI_SLOT(CpuIo, 18);
QOR_PEI_SLOT(PciCfg, 19);
QOR_PEI_SLOT(FfsFindFileByName, 20);
QOR_PEI_SLOT(RegisterForShadow, 23);
QOR_PEI_SLOT(FindSectionData3, 24);
QOR_PEI_SLOT(ResetSystem2, 26);
QOR_PEI_SLOT(FreePages, 27);
#undef QOR_PEI_SLOT
// 24 + 28 * 8 = 248, so this also catches a slot added after FreePages.
static_assert(sizeof(EFI_PEI_SERVICES) == 248, "PEI services table with FreePages");
// Header size of a table that ends with ResetSystem2.
#define QOR_PEI_SERVICES_SIZE_WITHOUT_FREE_PAGES (OFFSET_OF (EFI_PEI_SERVICES, FreePages))
static_assert(QOR_PEI_SERVICES_SIZE_WITHOUT_FREE_PAGES == 240, "PEI services table without FreePages");

// Entry point of an early-phase module.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle,
                                                  CONST EFI_PEI_SERVICES **PeiServices);

// What SEC hands the early-phase foundation.
typedef struct {
  // The size of this structure in bytes. Six bytes of padding follow it, giving 8 + 8 * 8 = 72 in
  // total.
  UINT16 DataSize;
  VOID *BootFirmwareVolumeBase;
  UINTN BootFirmwareVolumeSize;
  VOID *TemporaryRamBase;
  UINTN TemporaryRamSize;
  // The part of temporary memory that the foundation may use for its own data, given apart from
  // the whole range because SEC may keep some of it.
  VOID *PeiTemporaryRamBase;
  UINTN PeiTemporaryRamSize;
  // The lowest address of the stack; on processors whose stack grows downward, the initial top is
  // StackBase + StackSize.
  VOID *StackBase;
  UINTN StackSize;
} EFI_SEC_PEI_HAND_OFF;
static_assert(sizeof(EFI_SEC_PEI_HAND_OFF) == 72, "SEC hand-off layout");

// Entry point of the early-phase foundation.
typedef VOID(EFIAPI *EFI_PEI_CORE_ENTRY_POINT)(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                               CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
