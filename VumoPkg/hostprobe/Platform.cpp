// hostprobe's entry and the steps of its start-up that are neither hypervisor nor memory work:
// CMOS, the boot mode, the processor count and the chipset's power-management and PCI Express
// set-up.
#include "Platform.h"

#include <HostBridge.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/IoLib.h>
#include <Library/PciCf8Lib.h>
#include <Library/PeiServicesLib.h>
#include <Library/ToviFwCfgLib.h>
#include <Ppi/MasterBootMode.h>

#include "PlatformPcd.h"

// PLATFORM_STATE must stay on each of these definitions. Zero at load is a meaningful start: it
// equals BOOT_WITH_FULL_CONFIGURATION here and "not asked yet" in mSevChecked.
PLATFORM_STATE UINT32 mPlatformBootMode;
PLATFORM_STATE BOOLEAN mS3Capable;
PLATFORM_STATE UINT16 mHostBridgeId;
PLATFORM_STATE UINT8 mPhysMemAddressWidth;
PLATFORM_STATE UINT32 mCpuCountLimit;
PLATFORM_STATE BOOLEAN mVyrPresent;
PLATFORM_STATE UINT32 mVyrCpuidBase;
// Set by PublishPeiMemory in the current release only, when the S3 area fits; InstallRamRegions
// then reserves the same range.
PLATFORM_STATE UINT32 mS3AreaBase;
PLATFORM_STATE UINT32 mS3AreaSize;
PLATFORM_STATE UINT64 mFeatureControlMsrValue;
PLATFORM_STATE BOOLEAN mSevChecked;
PLATFORM_STATE BOOLEAN mSevEnabled;

namespace {

// The interface pointer is NULL because this PPI carries no functions: its installation is the
// signal that the boot mode is set.
CONST EFI_PEI_PPI_DESCRIPTOR mMasterBootModeDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMasterBootModePpiGuid, NULL};

// 0:1F.0 register 0xF0: the root-complex register block's base, with its enable bit.
constexpr UINTN kRootComplexBaseRegister = PCI_CF8_LIB_ADDRESS(0, 0x1F, 0, 0xF0);
constexpr UINT32 kRootComplexBase = 0xFED1C000;

#if !QOR_RELEASE_OLDER
constexpr UINTN kPciExpressBarLow = PCI_CF8_LIB_ADDRESS(0, 0, 0, 0x60);
constexpr UINTN kPciExpressBarHigh = PCI_CF8_LIB_ADDRESS(0, 0, 0, 0x64);

// The PCI Express configuration window: 256 MiB at kPciExpressBarBase, enabled (bit 0).
VOID ProgramPciExpressBar(VOID) {
  // Clearing the low half first drops the enable bit, so the window is not decoded while its
  // address is half written; the last write sets base and enable together.
  PciCf8Write32(kPciExpressBarLow, 0);
  PciCf8Write32(kPciExpressBarHigh, 0);
  PciCf8Write32(kPciExpressBarLow, (UINT32) kPciExpressBarBase | BIT0);
}
#endif

}  // namespace

// A new state variable needs a line here too, or its value leaks from one test run into the next.
VOID ResetPlatformState(VOID) {
  mPlatformBootMode = BOOT_WITH_FULL_CONFIGURATION;
  mS3Capable = FALSE;
  mHostBridgeId = 0;
  mPhysMemAddressWidth = 0;
  mCpuCountLimit = 0;
  mVyrPresent = FALSE;
  mVyrCpuidBase = 0;
  mS3AreaBase = 0;
  mS3AreaSize = 0;
  mFeatureControlMsrValue = 0;
  mSevChecked = FALSE;
  mSevEnabled = FALSE;
}

UINT8 ReadCmos8(UINT8 Index) {
  // The index port selects the byte that the data port then returns, so the two accesses must stay
  // paired and in this order.
  IoWrite8(0x70, Index);
  return IoRead8(0x71);
}

UINT8 WriteCmos8(UINT8 Index, UINT8 Value) {
  IoWrite8(0x70, Index);
  IoWrite8(0x71, Value);
  return Value;
}

// The registers are read inside the messages, so nothing is touched when info lines are off.
VOID DumpCmos(VOID) {
  DEBUG((DEBUG_INFO, "CMOS:\n"));
  for (UINTN Index = 0; Index < 0x80; Index++) {
    if ((Index & 0xF) == 0) {
      DEBUG((DEBUG_INFO, "%02x:", Index));
    }
    DEBUG((DEBUG_INFO, " %02x", ReadCmos8((UINT8) Index)));
    if ((Index & 0xF) == 0xF) {
      DEBUG((DEBUG_INFO, "\n"));
    }
  }
}

VOID BootModeInitialization(VOID) {
  if (ReadCmos8(kCmosShutdownStatus) == kCmosS3Resume) {
    mPlatformBootMode = BOOT_ON_S3_RESUME;
  }
  // Cleared after it is read, so that a later ordinary reset is not taken for a resume.
  WriteCmos8(kCmosShutdownStatus, 0);
  EFI_STATUS Status = PeiServicesSetBootMode(mPlatformBootMode);
  ASSERT_EFI_ERROR(Status);
  Status = PeiServicesInstallPpi(&mMasterBootModeDescriptor);
  ASSERT_EFI_ERROR(Status);
  (VOID) Status;
}

VOID MaxCpuCountInitialization(VOID) {
  FwCfgSelectItem(kFwCfgItemProcessorCount);
  UINT16 Count = FwCfgRead16();
  // Zero means no count was given: the build's limit is used and both settings stay as they are.
  if (Count == 0) {
    mCpuCountLimit = LibPcdGet32(PcdToken(PcdMaxLogicalProcessors));
    return;
  }
  mCpuCountLimit = Count;
  PLATFORM_PCD_SET(32, PcdMaxLogicalProcessors, Count);
  PLATFORM_PCD_SET(32, PcdApInitTimeoutMicroseconds, MAX_UINT32);
  DEBUG((DEBUG_INFO, "%a: TOVI reports %d processor(s)\n", "MaxCpuCountInitialization", Count));
}

// Needs mPhysMemAddressWidth for the CPU HOB and mHostBridgeId for the chipset part, so it runs
// after both are known. For an unknown bridge it stops after the HOB, leaving the chipset
// registers alone.
VOID MiscInitialization(VOID) {
  // A20 through system control port A.
  IoOr8(0x92, BIT1);
  AddCpuHob(mPhysMemAddressWidth, 16);

  CONST HOST_BRIDGE_PM_FUNCTION *Pm = FindHostBridgePmFunction(mHostBridgeId);
  if (Pm == NULL) {
#if !QOR_RELEASE_OLDER
    DEBUG((DEBUG_ERROR, "%a: Unknown Host Bridge Device ID: 0x%04x\n", "MiscInitialization", mHostBridgeId));
    ASSERT(FALSE);
#endif
    return;
  }
#if QOR_RELEASE_OLDER
  // The older release programs the same base on both bridges.
  CONST UINT32 PmBaseAndMask = 0xFFFF003F, PmBaseOrValue = 0xB000;
#else
  CONST UINT32 PmBaseAndMask = Pm->PmBaseAndMask, PmBaseOrValue = Pm->PmBaseOrValue;
#endif
  PLATFORM_PCD_SET(16, PcdHostBridgeDevId, mHostBridgeId);

  // The function's command register: offset 4 of the function holding the base register.
  CONST UINTN CommandRegister = (Pm->PmBaseRegister & ~(UINTN) 0xFFF) | 0x04;
  // An enable bit that is already set means the base is in use, so it is left alone. Otherwise the
  // base is written before I/O decoding and the block are switched on. With the older release's
  // mask and value, a register holding 0x00000001 becomes 0x0000B001.
  if ((PciCf8Read8(Pm->EnableRegister) & Pm->EnableBit) == 0) {
    PciCf8AndThenOr32(Pm->PmBaseRegister, PmBaseAndMask, PmBaseOrValue);
    PciCf8Or8(CommandRegister, BIT0);
    PciCf8Or8(Pm->EnableRegister, Pm->EnableBit);
  }

  if (mHostBridgeId == HOST_BRIDGE_DEVICE_ID_29C0) {
    PciCf8Write32(kRootComplexBaseRegister, kRootComplexBase | BIT0);
#if !QOR_RELEASE_OLDER
    ProgramPciExpressBar();
#endif
  }
}

namespace {

VOID ReadHostBridgeId(VOID) {
  mHostBridgeId = PciCf8Read16(HOST_BRIDGE_DEVICE_ID_REGISTER);
}

}  // namespace

// The order of the steps carries the dependencies, since they pass results through the module's
// state rather than through arguments. Most failures surface as assertions or messages inside the
// steps; the entry itself returns EFI_SUCCESS.
EFI_STATUS EFIAPI PlatformEarlyInit(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  (VOID) PeiServices;
  DEBUG((DEBUG_INFO, "Platform PEIM Loaded\n"));
  // Comes before BootModeInitialization, which clears the shutdown status byte, so the dump still
  // shows its original value.
  DumpCmos();
  FindVyrCpuidLeaf();
#if QOR_RELEASE_OLDER
  mS3Capable = FwCfgS3Enabled();
  BootModeInitialization();
  ComputePhysicalAddressWidth();
  PublishPeiMemory();
  InstallRamRegions();
  if (mVyrPresent) {
    InitVyrPlatform();
  }
  ReadHostBridgeId();
  if (mPlatformBootMode != BOOT_ON_S3_RESUME) {
    ReserveVariableStoreArea();
    PublishFirmwareVolumes();
    BuildAddressSpaceHobs();
    ApplyNoExecuteSettings();
  }
  MiscInitialization();
#else
  // Must precede PublishPeiMemory, which carves out the S3 area only when mS3Capable is set and
  // may clear it again.
  if (FwCfgS3Enabled()) {
    DEBUG((DEBUG_INFO, "S3 support was detected on TOVI\n"));
    mS3Capable = TRUE;
    PLATFORM_PCD_SET(Bool, PcdAcpiS3Enable, TRUE);
  }
  // S3Verification only matters in an SMRAM build, which neither release is.
  BootModeInitialization();
  ComputePhysicalAddressWidth();
  // PublishPeiMemory multiplies the AP stack size by this count, so the count has to be known
  // before it.
  MaxCpuCountInitialization();
  ReadHostBridgeId();
  PublishPeiMemory();
  InstallRamRegions();
  if (mVyrPresent) {
    DEBUG((DEBUG_INFO, "Vyr was detected\n"));
    InitVyrPlatform();
  }
  // A resume skips these HOB and settings steps, while the chipset and processor set-up after them
  // runs on both paths.
  if (mPlatformBootMode != BOOT_ON_S3_RESUME) {
    ReserveVariableStoreArea();
    PublishFirmwareVolumes();
    BuildAddressSpaceHobs();
    ApplyNoExecuteSettings();
  }
  SetEncryptionMask();
  MiscInitialization();
  InstallFeatureControlCallback();
#endif
  return EFI_SUCCESS;
}
