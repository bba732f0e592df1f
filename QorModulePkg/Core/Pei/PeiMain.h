// The early-phase foundation (earlyloader): its private data record, the PPI database and the
// operations its parts share. Image code (freestanding); the same sources are the native library
// EarlyloaderLib that the tests link.
#pragma once

#include <PiPei.h>

#include <Library/PcdLib.h>
#include <Ppi/FirmwareVolume.h>
#include <Ppi/FirmwareVolumeInfo2.h>
#include <Ppi/CpuIo.h>
#include <Ppi/PciCfg2.h>

extern "C" {
extern const UINT32 _gPcd_FixedAtBuild_PcdEarlyloaderMaxPpiSupported;
extern const UINT32 _gPcd_FixedAtBuild_PcdEarlyloaderMaxFvSupported;
extern const UINT32 _gPcd_FixedAtBuild_PcdEarlyloaderMaxPeimPerFv;
extern const UINT32 _gPcd_FixedAtBuild_PcdEarlyloaderMaxPeiStackSize;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdShadowPeimOnBoot;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdShadowPeimOnS3Boot;
extern const BOOLEAN _gPcd_FixedAtBuild_PcdEarlyloaderSearchTeSectionFirst;
}

// Sizes of the foundation's arrays (the fixed settings' values; arrays are allocated by count).
#define PEI_MAX_PPI 64
#define PEI_MAX_FV 6
#define PEI_MAX_PEIM_PER_FV 32
#define PEI_SECTION_CACHE_ENTRIES 16

#define PEI_CORE_SIGNATURE SIGNATURE_32 ('P', 'e', 'i', 'C')

// The PPI database: 64 shared slots, PPIs from slot 0 upward, notify descriptors from slot 63
// downward (dispatch notifications above the callback ones).
typedef struct {
  INTN PpiCount;               // PPIs occupy slots 0 .. PpiCount - 1
  INTN NotifyNextFree;         // next free notify slot; notifications occupy NotifyNextFree + 1 .. 63
  INTN DispatchNotifyLimit;    // dispatch notifications occupy DispatchNotifyLimit + 1 .. 63
  INTN DispatchedPpiCount;     // PPIs below it were run against the dispatch notifications
  INTN DispatchedNotifyLimit;  // dispatch notifications above it were run against the PPIs
  EFI_PEI_PPI_DESCRIPTOR **PpiListPtrs;
} PEI_PPI_DATABASE;

// A piece of temporary RAM (or the pages handed out from it) and where its copy lies.
typedef struct {
  UINT64 Base;
  UINT64 Size;  // 0: empty
  UINT64 Offset;
  BOOLEAN OffsetPositive;  // the copy lies Offset bytes above Base, else below
} PEI_HOLE_RECORD;

// A firmware volume the foundation tracks; its module states and file handles are slices of
// blocks shared by all volume records.
typedef struct {
  EFI_FIRMWARE_VOLUME_HEADER *FvHeader;
  EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi;  // NULL: a volume whose format no volume PPI reads
  EFI_PEI_FV_HANDLE FvHandle;
  UINT8 *PeimState;
  EFI_PEI_FILE_HANDLE *FvFileHandles;
  BOOLEAN ScanFv;
  UINT32 AuthenticationStatus;
  UINT32 AprioriCount;  // leading entries of FvFileHandles from the apriori file
} PEI_FV_RECORD;
static_assert(OFFSET_OF(PEI_FV_RECORD, AprioriCount) == 48, "volume record layout, then the apriori count");

// A volume announced in a format the foundation cannot read yet.
typedef struct {
  EFI_GUID FvFormat;
  VOID *FvInfo;
  UINT32 FvInfoSize;
  UINT32 AuthenticationStatus;
  EFI_PEI_NOTIFY_DESCRIPTOR NotifyDescriptor;
} PEI_DEFERRED_FV_RECORD;
static_assert(sizeof(PEI_DEFERRED_FV_RECORD) == 56, "deferred volume record layout");

// The last decoded encapsulation sections: Count entries in use, NextIndex the one to overwrite.
typedef struct {
  EFI_COMMON_SECTION_HEADER *Section[PEI_SECTION_CACHE_ENTRIES];
  VOID *SectionData[PEI_SECTION_CACHE_ENTRIES];
  UINT64 SectionSize[PEI_SECTION_CACHE_ENTRIES];
  UINT32 AuthenticationStatus[PEI_SECTION_CACHE_ENTRIES];
  UINT64 Count;
  UINT64 NextIndex;
} PEI_SECTION_CACHE;

struct PEI_PRIVATE_DATA;
typedef VOID(EFIAPI *PEI_MAIN_ENTRY)(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList,
                                      PEI_PRIVATE_DATA *OldCoreData);
typedef EFI_STATUS(EFIAPI *PEI_IMAGE_READER)(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer);

// The services table as this release lays it out: 248 bytes, or 240 without FreePages.
#if QOR_RELEASE_OLDER
#define PEI_SERVICES_TABLE_SIZE QOR_PEI_SERVICES_SIZE_WITHOUT_FREE_PAGES
#else
#define PEI_SERVICES_TABLE_SIZE sizeof(EFI_PEI_SERVICES)
#endif

struct PEI_PRIVATE_DATA {
  UINT64 Signature;                   // "PeiC"
  CONST EFI_PEI_SERVICES *Services;   // its address is every module's services pointer
  PEI_PPI_DATABASE PpiData;
  UINT64 FvCount;
  PEI_FV_RECORD *Fv;
  PEI_DEFERRED_FV_RECORD *UnknownFvInfo;
  UINT64 UnknownFvInfoCount;
  EFI_PEI_FILE_HANDLE *CurrentFvFileHandles;
  UINT64 AprioriCount;
  UINT64 CurrentFvIndex;
  UINT64 CurrentPeimIndex;
  EFI_PEI_FILE_HANDLE CurrentFileHandle;
  BOOLEAN PeimPending;
  BOOLEAN PeimRanThisPass;
  BOOLEAN DispatcherReentered;
  EFI_HOB_HANDOFF_INFO_TABLE *HobList;
  BOOLEAN MemoryInstallPending;
  BOOLEAN PeiMemoryInstalled;
  EFI_PEI_CPU_IO_PPI **CpuIoSlot;
  VOID *SecurityPpi;
  union {
    EFI_PEI_SERVICES ServicesTable;   // only the first PEI_SERVICES_TABLE_SIZE bytes are the table
    UINT8 ServicesTableBytes[PEI_SERVICES_TABLE_SIZE];
  };
  EFI_PEI_PPI_DESCRIPTOR *LoadFileDescriptor;
  UINT64 PhysicalMemoryBegin;
  UINT64 PhysicalMemoryLength;
  UINT64 FreePhysicalMemoryTop;
  UINT64 HeapOffset;
  BOOLEAN HeapOffsetPositive;
  UINT64 StackOffset;
  BOOLEAN StackOffsetPositive;
#if !QOR_RELEASE_OLDER
  PEI_HOLE_RECORD MemoryPages;        // pages handed out from temporary RAM, and where they moved
#endif
  PEI_MAIN_ENTRY ShadowedEntry;
  PEI_SECTION_CACHE SectionCache;
  PEI_IMAGE_READER ImageReaderInMemory;
  EFI_PEI_FILE_HANDLE *FileHandles;
  EFI_GUID *FileGuid;
  PEI_HOLE_RECORD Holes[3];
};
static_assert(OFFSET_OF(PEI_PRIVATE_DATA, Services) == 8, "the services member follows the 64-bit signature");

// The private record from a services pointer (the address of its Services member); the current
// release checks the signature ("CR has Bad Signature").
PEI_PRIVATE_DATA *PeiPrivateFromServices(CONST EFI_PEI_SERVICES **PeiServices);

// ---- PPI database (PpiDatabase.cpp) ----
VOID SetUpPpiDatabase(PEI_PRIVATE_DATA *Private, PEI_PRIVATE_DATA *OldCoreData);
EFI_STATUS InstallPpiWorker(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList, BOOLEAN Single);
EFI_STATUS RegisterNotifyWorker(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList,
                                BOOLEAN Single);
VOID RunNotifications(PEI_PRIVATE_DATA *Private, INTN InstallFirst, INTN InstallEnd, INTN NotifyFirst, INTN NotifyStop);
VOID RunDispatchNotifications(PEI_PRIVATE_DATA *Private);
VOID InstallSecPpiList(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
VOID RebasePpiPointers(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_PRIVATE_DATA *Private);
EFI_STATUS EFIAPI PeiInstallPpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
EFI_STATUS EFIAPI PeiReInstallPpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                  CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi);
EFI_STATUS EFIAPI PeiLocatePpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid, UINTN Instance,
                               EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
EFI_STATUS EFIAPI PeiNotifyPpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);

// ---- Memory services (MemoryServices.cpp) and the HOB list with SEC's HOBs (HobList.cpp) ----
EFI_STATUS BuildHandOffHob(EFI_BOOT_MODE BootMode, EFI_PHYSICAL_ADDRESS Base, UINT64 Length);
EFI_STATUS EFIAPI PeiGetHobList(CONST EFI_PEI_SERVICES **PeiServices, VOID **HobList);
EFI_STATUS EFIAPI PeiCreateHob(CONST EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length, VOID **Hob);
EFI_STATUS PeiInstallSecHobData(CONST EFI_PEI_SERVICES **PeiServices, EFI_HOB_GENERIC_HEADER *SecHobList);
EFI_STATUS EFIAPI PeiInstallPeiMemory(CONST EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS MemoryBegin,
                                      UINT64 MemoryLength);
EFI_STATUS EFIAPI PeiAllocatePages(CONST EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                   EFI_PHYSICAL_ADDRESS *Memory);
EFI_STATUS EFIAPI PeiFreePages(CONST EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
EFI_STATUS EFIAPI PeiAllocatePool(CONST EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);
VOID SetUpMemoryServices(PEI_PRIVATE_DATA *Private, CONST EFI_SEC_PEI_HAND_OFF *SecCoreData,
                         PEI_PRIVATE_DATA *OldCoreData);
VOID MoveTemporaryPages(PEI_PRIVATE_DATA *Private, BOOLEAN TemporaryRamMigrated);
VOID RebaseAllocationHobs(PEI_PRIVATE_DATA *Private);


// ---- Firmware volumes, files and sections (FirmwareVolume.cpp, VolumeRecords.cpp) ----
// Encapsulation sections nest at most this deep; a deeper one is skipped.
#define PEI_MAX_SECTION_NESTING 8
// The foundation's own search type: the dispatchable files (modules, combined modules, volume images).
#define PEI_DISPATCHABLE_FILE_TYPE 0xFF

// The volume PPI of one file-system format, with the record the shared functions find 16 bytes
// before it.
#define PEI_FV_PPI_RECORD_SIGNATURE SIGNATURE_32 ('P', 'F', 'W', 'V')
struct PEI_FV_PPI_RECORD {
  UINT64 Signature;  // "PFWV"
  BOOLEAN IsFfs3;
  EFI_PEI_FIRMWARE_VOLUME_PPI Fv;
};
static_assert(OFFSET_OF(PEI_FV_PPI_RECORD, Fv) == 16, "the volume PPI lies 16 bytes into its record");

// The descriptor of the running image's volume PPI for FFS2 or FFS3.
CONST EFI_PEI_PPI_DESCRIPTOR *VolumePpiDescriptor(BOOLEAN Ffs3);
// TRUE for one of the foundation's own volume PPIs; TRUE for a PPI with the last two functions.
BOOLEAN IsOwnVolumePpi(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi);
BOOLEAN IsCurrentVolumePpi(CONST EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi);
// What the own volume PPI's GetFileInfo, GetFileInfo2 and FindSectionByType2 do, for a caller
// that has the private record at hand: the PPI's entries, which get no services table, find it
// through the services pointer, which is then read once a call instead of again inside.
EFI_STATUS OwnVolumeFileInfo(PEI_PRIVATE_DATA *Private, CONST EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi,
                             EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
EFI_STATUS OwnVolumeFileInfo2(PEI_PRIVATE_DATA *Private, CONST EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi,
                              EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo);
EFI_STATUS OwnVolumeFindSection(PEI_PRIVATE_DATA *Private, CONST EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi,
                                EFI_SECTION_TYPE SearchType, UINTN SearchInstance, EFI_PEI_FILE_HANDLE FileHandle,
                                VOID **SectionData, UINT32 *AuthenticationStatus);
// The state of a file: the highest bit set of its state byte, inverted under erase polarity 1.
EFI_FFS_FILE_STATE GetFileState(BOOLEAN ErasePolarity, CONST EFI_FFS_FILE_HEADER *File);
// The file walk: from the start (no previous file, or a name given) or after the previous file
// in *FileHandle, bounded by the volume. A file smaller than its header or running past the
// volume ends the walk with EFI_NOT_FOUND.
EFI_STATUS FindFileEx(EFI_PEI_FV_HANDLE FvHandle, CONST EFI_GUID *FileName, EFI_FV_FILETYPE SearchType,
                      EFI_PEI_FILE_HANDLE *FileHandle, EFI_PEI_FILE_HANDLE *AprioriFile);
// The section walk over SectionSize bytes at Section: instance *Remaining (counted down across
// every level) of SectionType; on success the data, its size and the authentication status
// (in: this level's, out: with what the decoding found).
EFI_STATUS ProcessSection(CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType, UINTN *Remaining,
                          CONST VOID *Section, UINT64 SectionSize, VOID **Output, UINT64 *OutputSize,
                          UINT32 *AuthenticationStatus, BOOLEAN IsFfs3, UINTN Depth);
// A section of a file through its volume's PPI, with its data size (the foundation's own walk;
// for a foreign volume PPI the size comes from the 4-byte header before the data).
EFI_STATUS FindFileSection(PEI_PRIVATE_DATA *Private, PEI_FV_RECORD *Record, EFI_SECTION_TYPE SectionType,
                           EFI_PEI_FILE_HANDLE FileHandle, VOID **Data, UINT64 *DataSize,
                           UINT32 *AuthenticationStatus);

PEI_FV_RECORD *VolumeHandleToRecord(PEI_PRIVATE_DATA *Private, EFI_PEI_FV_HANDLE VolumeHandle);
PEI_FV_RECORD *FileHandleToVolume(PEI_PRIVATE_DATA *Private, EFI_PEI_FILE_HANDLE FileHandle);
PEI_FV_RECORD *VolumeRecordByIndex(PEI_PRIVATE_DATA *Private, UINTN Index);
VOID RecordBootVolume(PEI_PRIVATE_DATA *Private, CONST EFI_SEC_PEI_HAND_OFF *SecCoreData);
VOID ReinstallVolumePpis(PEI_PRIVATE_DATA *Private);
EFI_STATUS ProcessFvFile(PEI_PRIVATE_DATA *Private, PEI_FV_RECORD *ParentRecord, EFI_PEI_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI FvInfoPpiNotify(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                  VOID *Ppi);

// Services-table slots.
EFI_STATUS EFIAPI PeiFfsFindNextVolume(CONST EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                       EFI_PEI_FV_HANDLE *VolumeHandle);
EFI_STATUS EFIAPI PeiFfsFindNextFile(CONST EFI_PEI_SERVICES **PeiServices, EFI_FV_FILETYPE SearchType,
                                     EFI_PEI_FV_HANDLE VolumeHandle, EFI_PEI_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI PeiFfsFindSectionData(CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                        EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData);
EFI_STATUS EFIAPI PeiFfsFindSectionData3(CONST EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                         UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                         UINT32 *AuthenticationStatus);
EFI_STATUS EFIAPI PeiFfsFindFileByName(CONST EFI_GUID *FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                       EFI_PEI_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI PeiFfsGetFileInfo(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
EFI_STATUS EFIAPI PeiFfsGetFileInfo2(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo);
EFI_STATUS EFIAPI PeiFfsGetVolumeInfo(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo);

// ---- Dependency expressions (Dependency.cpp) ----
// Evaluates the expression of ExpressionSize bytes; the walk never passes its end (an expression
// that runs out before END is FALSE, with the invalid-opcode line).
BOOLEAN EvaluateDepex(CONST EFI_PEI_SERVICES **PeiServices, CONST VOID *Expression, UINT64 ExpressionSize);

// ---- The security check (Security.cpp) ----
VOID SetUpSecurity(CONST EFI_PEI_SERVICES **PeiServices, PEI_PRIVATE_DATA *OldCoreData);
EFI_STATUS VerifyModule(PEI_PRIVATE_DATA *Private, EFI_PEI_FV_HANDLE VolumeHandle, EFI_PEI_FILE_HANDLE FileHandle,
                        UINT32 AuthenticationStatus);
EFI_STATUS VerifyVolume(EFI_PEI_FV_HANDLE VolumeHandle);

// ---- The entry and its three passes (PeiMain.cpp) ----
// The image entry SEC calls; it enters the main routine for the first pass.
VOID EFIAPI PeiFoundationImageEntry(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
// The main routine: the first pass (OldCoreData NULL), the rebase pass (OldCoreData the record the
// move to permanent memory left, its ShadowedEntry NULL) or the shadowed pass (ShadowedEntry set).
// Never returns.
VOID EFIAPI PeiFoundationMain(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList,
                              PEI_PRIVATE_DATA *OldCoreData);
// The main routine of the foundation's copy in permanent memory; the running one when the copy
// cannot be found or loaded.
PEI_MAIN_ENTRY ShadowFoundation(PEI_PRIVATE_DATA *Private);
// Where the image's entry point lies (the generated entry in an image, PeiFoundationImageEntry
// natively): the main routine of a loaded copy lies as far from that copy's entry point.
UINTN PeiFoundationEntryPointAddress(VOID);
// The generated (or, natively, the test's) constructors of the linked libraries.
EFI_STATUS EFIAPI ProcessLibraryConstructorList(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

// ---- The services table (ServicesTable.cpp) ----
// The template every pass copies into its ServicesTable: PEI_SERVICES_TABLE_SIZE bytes.
extern CONST EFI_PEI_SERVICES gPeiServicesTemplate;
VOID CopyServicesTemplate(PEI_PRIVATE_DATA *Private);

// ---- The services of the foundation's own (BootMode.cpp, StatusCode.cpp, Reset.cpp) ----
EFI_STATUS EFIAPI PeiGetBootMode(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode);
EFI_STATUS EFIAPI PeiSetBootMode(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode);
EFI_STATUS EFIAPI PeiReportStatusCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                      CONST EFI_STATUS_CODE_DATA *Data);
EFI_STATUS EFIAPI PeiResetSystem(CONST EFI_PEI_SERVICES **PeiServices);
VOID EFIAPI PeiResetSystem2(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData);
// Status codes the foundation reports.
#define PEI_CORE_PROGRESS_ENTRY 0x03020000            // type EFI_PROGRESS_CODE: the first pass starts
#define PEI_CORE_ERROR_RESET_NOT_AVAILABLE 0x03021000  // type EFI_ERROR_CODE | EFI_ERROR_MINOR
#define PEI_CORE_ERROR_DXE_IPL_NOT_FOUND 0x03021001    // type EFI_ERROR_CODE | EFI_ERROR_MAJOR

// ---- The CPU I/O and PCI configuration PPIs the table carries until a platform module's own
// replace them (DefaultCpuIo.cpp) ----
extern CONST EFI_PEI_CPU_IO_PPI gPeiDefaultCpuIoPpi;
extern CONST EFI_PEI_PCI_CFG2_PPI gPeiDefaultPciCfgPpi;

// ---- The dispatcher with RegisterForShadow (slot 23), and image loading: the operations the
// main routine calls (Dispatcher.cpp, Image.cpp). ----
EFI_STATUS EFIAPI PeiRegisterForShadow(EFI_PEI_FILE_HANDLE FileHandle);
// First pass: the boot volume is recorded and the volume PPIs installed; later passes: re-installed.
VOID SetUpDispatcher(PEI_PRIVATE_DATA *Private, PEI_PRIVATE_DATA *OldCoreData, CONST EFI_SEC_PEI_HAND_OFF *SecCoreData);
// Returns when nothing more can be dispatched; may move to permanent memory and re-enter
// PeiFoundationMain instead of returning.
VOID DispatchModules(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_PRIVATE_DATA *Private);

// ---- Module images (Image.cpp, ImageReader.cpp) ----
extern "C" {
// The byte-wise reader (an assembly leaf) and the end of its code.
EFI_STATUS EFIAPI ImageReadBytewise(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer);
extern CONST UINT8 ImageReadBytewiseEnd[];
}
// Bytes of the reader copied into memory for shadowing.
#define PEI_IMAGE_READER_COPY_SIZE 1024
EFI_STATUS EFIAPI ImageReadWithCopyMem(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize, VOID *Buffer);
VOID SetUpImageServices(PEI_PRIVATE_DATA *Private, PEI_PRIVATE_DATA *OldCoreData);
// Loads the file's image through the load-file PPIs (instance 0 first); only x64 images come
// back, and with PeimState 2 only images with relocations.
EFI_STATUS LoadModuleImage(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle, UINT8 PeimState,
                           EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState);
EFI_STATUS LoadImageFromFile(CONST EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle,
                             EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint,
                             UINT32 *AuthenticationState);
// Loads the image at Pe32Data of FileHandle in place or into pages; EFI_WARN_BUFFER_TOO_SMALL when
// no pages were left for an image linked to run where it lies, which then runs there.
EFI_STATUS LoadAndRelocateImage(PEI_PRIVATE_DATA *Private, EFI_PEI_FILE_HANDLE FileHandle, VOID *Pe32Data,
                                EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize, EFI_PHYSICAL_ADDRESS *EntryPoint);
BOOLEAN RelocationsStripped(CONST VOID *Pe32Data);

// ---- The dispatcher's order of files and the move to permanent memory (Dispatcher.cpp,
// PermanentMemory.cpp) ----
// The volume's dispatchable files into CurrentFvFileHandles (apriori files first), once per
// volume; later visits reuse the saved order with its own apriori count.
VOID OrderVolumeFiles(PEI_PRIVATE_DATA *Private, PEI_FV_RECORD *Record);
// Returns at once unless InstallPeiMemory was called; else moves to permanent memory and enters
// the rebase pass, never returning.
VOID SwitchToPermanentMemory(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_PRIVATE_DATA *Private);
