// The services an early-phase module calls, for the native tests of the DXE loader and its
// section PPIs (modules that need no more take the real foundation's, FoundationServices.h):
// the foundation's own PPI database, HOB list and memory services (the Foundation fixture),
// permanent memory installed from a reserved host range, and test stand-ins for the slots beyond
// those: the boot mode (the hand-off HOB's), ReportStatusCode (recorded, then passed to the
// status-code PPI as the foundation does, or dropped with EFI_NOT_AVAILABLE_YET while there is
// none), RegisterForShadow (answered from a list the test sets) and the volume and file lookups
// over the volumes the test lists.
#pragma once

#include <sys/mman.h>

#include <cstring>
#include <vector>

#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/StatusCode.h>

#include "FoundationFixture.h"

struct RecordedStatusCode {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  EFI_GUID CallerId;  // zero when none was given
  bool HasCallerId;
  bool HasData;
};

class EarlyModule : public Foundation {
 protected:
  static constexpr uint64_t kDefaultPermanentBytes = 64ull << 20;

  void SetUp() override { StartServices(kHeapBytes, kDefaultPermanentBytes); }
  void TearDown() override { ReleasePermanentMemory(); }

  // A fresh record over a heap of HeapBytes, with PermanentBytes of permanent memory installed.
  void StartServices(size_t HeapBytes, uint64_t PermanentBytes) {
    ReleasePermanentMemory();
    Reset(HeapBytes);
    Current() = this;
    EFI_PEI_SERVICES &T = Private->ServicesTable;
    T.GetBootMode = GetBootModeSlot;
    T.SetBootMode = SetBootModeSlot;
    T.ReportStatusCode = ReportStatusCodeSlot;
    T.RegisterForShadow = RegisterForShadowSlot;
    T.FfsFindNextVolume = FindNextVolumeSlot;
    T.FfsFindNextFile = FindNextFileSlot;
    StatusCodes.clear();
    ShadowAnswers.clear();
    ShadowRequests.clear();
    Volumes.clear();
    PermanentBytes_ = PermanentBytes;
    void *Range = mmap(nullptr, PermanentBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(Range, MAP_FAILED);
    Permanent_ = static_cast<uint8_t *>(Range);
    ASSERT_EQ(T.InstallPeiMemory(Services(), reinterpret_cast<uint64_t>(Permanent_), PermanentBytes), EFI_SUCCESS);
  }

  void SetBootMode(EFI_BOOT_MODE Mode) { HandOff()->BootMode = Mode; }
  uint64_t PermanentBase() const { return reinterpret_cast<uint64_t>(Permanent_); }
  uint64_t PermanentBytes() const { return PermanentBytes_; }

  // The GUID HOBs named Guid, in list order.
  std::vector<EFI_HOB_GUID_TYPE *> GuidHobs(const EFI_GUID &Guid) {
    std::vector<EFI_HOB_GUID_TYPE *> Found;
    for (auto *Hob = static_cast<EFI_HOB_GUID_TYPE *>(FindFirstGuidHob(&Guid)); Hob != nullptr;
         Hob = static_cast<EFI_HOB_GUID_TYPE *>(FindNextGuidHob(&Guid, GET_NEXT_HOB(Hob)))) {
      Found.push_back(Hob);
    }
    return Found;
  }

  std::vector<RecordedStatusCode> StatusCodes;
  std::vector<EFI_STATUS> ShadowAnswers;  // front first; once empty, EFI_ALREADY_STARTED
  std::vector<EFI_PEI_FILE_HANDLE> ShadowRequests;
  std::vector<uint64_t> Volumes;          // volume headers in host memory, by instance

 private:
  static EarlyModule *&Current() {
    static EarlyModule *Instance = nullptr;
    return Instance;
  }
  void ReleasePermanentMemory() {
    if (Permanent_ != nullptr) {
      munmap(Permanent_, PermanentBytes_);
      Permanent_ = nullptr;
    }
  }

  static EFI_STATUS EFIAPI GetBootModeSlot(CONST EFI_PEI_SERVICES **, EFI_BOOT_MODE *BootMode) {
    if (BootMode == nullptr) return EFI_INVALID_PARAMETER;
    *BootMode = Current()->HandOff()->BootMode;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetBootModeSlot(CONST EFI_PEI_SERVICES **, EFI_BOOT_MODE BootMode) {
    Current()->HandOff()->BootMode = BootMode;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ReportStatusCodeSlot(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                                EFI_STATUS_CODE_VALUE Value, UINT32 Instance, CONST EFI_GUID *CallerId,
                                                CONST EFI_STATUS_CODE_DATA *Data) {
    RecordedStatusCode Code = {Type, Value, Instance, {}, CallerId != nullptr, Data != nullptr};
    if (CallerId != nullptr) Code.CallerId = *CallerId;
    Current()->StatusCodes.push_back(Code);
    EFI_PEI_STATUS_CODE_PPI *Ppi = nullptr;
    if (EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &gEfiPeiStatusCodePpiGuid, 0, nullptr,
                                            reinterpret_cast<VOID **>(&Ppi)))) {
      return EFI_NOT_AVAILABLE_YET;
    }
    return Ppi->ReportStatusCode(PeiServices, Type, Value, Instance, CallerId, Data);
  }
  static EFI_STATUS EFIAPI RegisterForShadowSlot(EFI_PEI_FILE_HANDLE FileHandle) {
    EarlyModule *Self = Current();
    Self->ShadowRequests.push_back(FileHandle);
    if (Self->ShadowAnswers.empty()) return EFI_ALREADY_STARTED;
    EFI_STATUS Answer = Self->ShadowAnswers.front();
    Self->ShadowAnswers.erase(Self->ShadowAnswers.begin());
    return Answer;
  }
  static EFI_STATUS EFIAPI FindNextVolumeSlot(CONST EFI_PEI_SERVICES **, UINTN Instance, EFI_PEI_FV_HANDLE *VolumeHandle) {
    if (VolumeHandle == nullptr) return EFI_INVALID_PARAMETER;
    if (Instance >= Current()->Volumes.size()) return EFI_NOT_FOUND;
    *VolumeHandle = reinterpret_cast<EFI_PEI_FV_HANDLE>(Current()->Volumes[Instance]);
    return EFI_SUCCESS;
  }
  // Files of a well-formed volume of erase polarity 1 (the FV builder's), after FileHandle
  // (from the start when *FileHandle is NULL); a type of 0xFF matches every file.
  static EFI_STATUS EFIAPI FindNextFileSlot(CONST EFI_PEI_SERVICES **, EFI_FV_FILETYPE SearchType,
                                            CONST EFI_PEI_FV_HANDLE VolumeHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
    if (VolumeHandle == nullptr || FileHandle == nullptr) return EFI_INVALID_PARAMETER;
    auto *Volume = static_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(VolumeHandle);
    const uint8_t *Base = reinterpret_cast<const uint8_t *>(Volume);
    const uint8_t *End = Base + Volume->FvLength;
    const uint8_t *At = Base + Volume->HeaderLength;
    if (Volume->ExtHeaderOffset != 0) {
      auto *Ext = reinterpret_cast<const EFI_FIRMWARE_VOLUME_EXT_HEADER *>(Base + Volume->ExtHeaderOffset);
      At = Base + Volume->ExtHeaderOffset + Ext->ExtHeaderSize;
    }
    bool Past = *FileHandle == nullptr;
    for (At = Base + ALIGN_VALUE(static_cast<uint64_t>(At - Base), 8); At + sizeof(EFI_FFS_FILE_HEADER) <= End;) {
      auto *File = reinterpret_cast<const EFI_FFS_FILE_HEADER *>(At);
      uint64_t Size = IS_FFS_FILE2(File) ? reinterpret_cast<const EFI_FFS_FILE_HEADER2 *>(File)->ExtendedSize
                                         : FFS_FILE_SIZE(File);
      if (File->Type == 0xFF || Size < sizeof(EFI_FFS_FILE_HEADER) || Size > static_cast<uint64_t>(End - At)) break;
      if (Past && (SearchType == EFI_FV_FILETYPE_ALL || File->Type == SearchType)) {
        *FileHandle = const_cast<EFI_FFS_FILE_HEADER *>(File);
        return EFI_SUCCESS;
      }
      if (File == *FileHandle) Past = true;
      At += ALIGN_VALUE(Size, 8);
    }
    return EFI_NOT_FOUND;
  }

  uint8_t *Permanent_ = nullptr;
  uint64_t PermanentBytes_ = 0;
};
