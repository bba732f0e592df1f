// hostprobe, the platform's early-phase module: its shared state, its build-time layout and the
// steps its start-up calls in order (Platform.cpp). Every source file but HostprobeImage.cpp is
// PlatformPeiLib, which the image and the native tests link.
#pragma once

#include <PiPei.h>

#include <Library/MtrrLib.h>
#include <Ppi/MpServices.h>

// The module's state is written while the module still runs in place from the early volume (SEC's
// writable copy). It lives in .data: a run-in-place image has no room for zero-filled sections.
#define PLATFORM_STATE __attribute__((section(".data")))

// ---- The fixed low-memory layout (build-time settings) ----
constexpr UINT64 kSecPageTablesBase = 0x800000, kSecPageTablesSize = 0x6000;
constexpr UINT64 kLockBoxBase = 0x806000, kLockBoxSize = 0x1000;
constexpr UINT64 kGuidedSectionTableBase = 0x807000, kGuidedSectionTableSize = 0x1000;
constexpr UINT64 kTemporaryRamBase = 0x810000, kTemporaryRamSize = 0x8000;
constexpr UINT64 kEarlyVolumeBase = 0x820000, kEarlyVolumeSize = 0xE0000;
constexpr UINT64 kDxeVolumeBase = 0x900000;
#if QOR_RELEASE_OLDER
constexpr UINT64 kDxeVolumeSize = 0x900000;
// The older release's S3 resume runs in a fixed area right above temporary RAM.
constexpr UINT64 kOlderS3AreaBase = 0x818000, kOlderS3AreaSize = 0x8000;
// Its variable store: two 64 KiB spare areas, aligned to 64 KiB.
constexpr UINTN kVariableStorePages = 32;
#else
constexpr UINT64 kDxeVolumeSize = 0xA00000;
// The fault-tolerant-write spare area; the emulated variable store is twice its size.
constexpr UINT64 kFtwSpareSize = 0x42000;
#endif
constexpr UINT64 kPermanentMemoryBase = kDxeVolumeBase + kDxeVolumeSize;
constexpr UINT64 kS3AreaExtra = 0x80000;  // beyond one AP stack per processor

// The legacy video and option-ROM hole below 1 MiB.
constexpr UINT64 kLegacyHoleBase = 0xA0000, kLegacyHoleSize = 0x60000;
constexpr UINT64 kBase2GiB = 0x80000000;
constexpr UINT64 kSize64MiB = 0x4000000;

constexpr UINT8 kCmosShutdownStatus = 0x0F;
constexpr UINT8 kCmosS3Resume = 0xFE;
constexpr UINT16 kFwCfgItemProcessorCount = 5;
constexpr UINT32 kMsrFeatureControl = 0x3A;
constexpr UINT32 kMsrSevStatus = 0xC0010131;
constexpr UINT64 kPciExpressBarBase = 0x80000000, kPciExpressBarSize = 0x10000000;

// Resource attributes of the HOBs this module builds.
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kTestedRamAttributes = 0x3C07;
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kUntestedRamAttributes = 0x3C03;
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kMmioAttributes = 0x407;
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kIoAttributes = 0x3;

// ---- Module state (zero at load) ----
extern UINT32 mPlatformBootMode;
extern BOOLEAN mS3Capable;
extern UINT16 mHostBridgeId;
extern UINT8 mPhysMemAddressWidth;
extern UINT32 mCpuCountLimit;
extern BOOLEAN mVyrPresent;
extern UINT32 mVyrCpuidBase;
extern UINT32 mS3AreaBase, mS3AreaSize;
extern UINT64 mFeatureControlMsrValue;
extern BOOLEAN mSevChecked, mSevEnabled;

// Native tests run the module more than once per process: back to the state at load.
VOID ResetPlatformState(VOID);

// ---- Start-up and the small steps (Platform.cpp, FeatureControl.cpp, MemEncryptSev.cpp) ----
EFI_STATUS EFIAPI PlatformEarlyInit(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);
UINT8 ReadCmos8(UINT8 Index);
UINT8 WriteCmos8(UINT8 Index, UINT8 Value);
VOID DumpCmos(VOID);
VOID BootModeInitialization(VOID);
VOID MaxCpuCountInitialization(VOID);
VOID MiscInitialization(VOID);
VOID SetEncryptionMask(VOID);
VOID InstallFeatureControlCallback(VOID);
EFI_STATUS EFIAPI OnMpServicesAvailable(EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                        VOID *Ppi);
VOID EFIAPI ProgramFeatureControlMsr(VOID *Argument);

// ---- The Vyr hypervisor (Vyr.cpp) ----
#pragma pack(1)
struct VYR_E820_ENTRY {
  UINT64 BaseAddr;
  UINT64 Length;
  UINT32 Type;
};
// The data of the HYPERVISOR_INFO GUID HOB.
struct HYPERVISOR_INFO {
  UINT64 HypercallPages;
  UINT64 Reserved;
  UINT16 VersionMajor;
  UINT16 VersionMinor;
  UINT8 Zero[4];
};
#pragma pack()
static_assert(sizeof(VYR_E820_ENTRY) == 20, "E820 entry layout");
static_assert(sizeof(HYPERVISOR_INFO) == 24, "hypervisor information layout");

// d3b46f3b-d441-1244-9a12-0012273fc14d
inline EFI_GUID gHypervisorInfoGuid = {0xd3b46f3b, 0xd441, 0x1244, {0x9a, 0x12, 0x00, 0x12, 0x27, 0x3f, 0xc1, 0x4d}};
constexpr UINT64 kVyrInfoTableAddress = 0x1000;
// The most entries of the hypervisor's map that are read.
constexpr UINT32 kVyrMaxE820Entries = 128;

BOOLEAN FindVyrCpuidLeaf(VOID);
EFI_STATUS ReadVyrInfoTable(EFI_PHYSICAL_ADDRESS *E820Address, UINT32 *E820Entries);
EFI_STATUS ConnectToVyr(UINT32 CpuidBase);
VOID PublishVyrRamRegions(VOID);
EFI_STATUS InitVyrPlatform(VOID);

// ---- Memory and address space (MemDetect.cpp, AddressSpace.cpp, EmulatorFiles.cpp) ----
UINT32 SizeBelow4GiBFromCmos(VOID);
UINT64 SizeAbove4GiBFromCmos(VOID);
EFI_STATUS ScanOrAdd64BitE820Ram(UINT64 *MaxAddress);
VOID ComputePhysicalAddressWidth(VOID);
VOID PublishPeiMemory(VOID);
VOID InstallRamRegions(VOID);
VOID ToviInitializeRam(VOID);
VOID ReserveVariableStoreArea(VOID);
VOID PublishFirmwareVolumes(VOID);
VOID BuildAddressSpaceHobs(VOID);
VOID ApplyNoExecuteSettings(VOID);

// A boolean text file of the emulator: "0", "N", "n" FALSE, "1", "Y", "y" TRUE, each alone or
// followed by "\n" or "\r\n". EFI_BAD_BUFFER_SIZE above 3 bytes, EFI_PROTOCOL_ERROR for anything
// else that is there; an absent file answers the look-up's status.
EFI_STATUS ParseEmulatorBoolFile(CONST CHAR8 *FileName, BOOLEAN *Value);
// The same over bytes already read (the parser's own part).
EFI_STATUS ParseBoolText(CONST UINT8 *Bytes, UINTN Size, BOOLEAN *Value);
// Decimal text: leading blanks and tabs, then digits up to the first other character; 0 without
// digits, MAX_UINT64 for a number too large for 64 bits.
UINT64 ParseDecimalText(CONST CHAR8 *Text);
