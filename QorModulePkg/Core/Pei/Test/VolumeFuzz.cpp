// The volume walk over a fuzzed volume in a buffer of exactly its length (a read past it is
// caught): ProcessVolume, then, as a notification records it, every file by FfsFindNextFile
// (all types and the dispatchable ones), GetFileInfo2, GetVolumeInfo and the first instances of
// several section types through FindSectionByType2, across nested sections with the decompress
// stand-in; volume images inside are published and walked the same way.
#include <Guid/FirmwareFileSystem2.h>
#include <Guid/FirmwareFileSystem3.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/FirmwareVolumeInfo.h>
#include <Testbed/Devices.h>
#include <Testbed/Pei.h>

#include "FuzzRecord.h"

EFI_STATUS EFIAPI PeiAllocatePages(CONST EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                   EFI_PHYSICAL_ADDRESS *Memory);
EFI_STATUS EFIAPI PeiAllocatePool(CONST EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);

namespace {

constexpr size_t kHeaderBytes = 72;  // the header with one block-map entry and its end

struct Arrays {
  std::vector<PEI_FV_RECORD> Records = std::vector<PEI_FV_RECORD>(PEI_MAX_FV);
  std::vector<uint8_t> States = std::vector<uint8_t>(PEI_MAX_FV * PEI_MAX_PEIM_PER_FV);
  std::vector<EFI_PEI_FILE_HANDLE> Handles = std::vector<EFI_PEI_FILE_HANDLE>(PEI_MAX_FV * PEI_MAX_PEIM_PER_FV);
  std::vector<PEI_DEFERRED_FV_RECORD> Deferred = std::vector<PEI_DEFERRED_FV_RECORD>(PEI_MAX_FV);
};

void WalkVolume(CONST EFI_PEI_SERVICES **Services, EFI_PEI_FV_HANDLE Volume) {
  EFI_FV_INFO VolumeInfo;
  PeiFfsGetVolumeInfo(Volume, &VolumeInfo);
  for (EFI_FV_FILETYPE Type : {EFI_FV_FILETYPE(0), EFI_FV_FILETYPE(PEI_DISPATCHABLE_FILE_TYPE)}) {
    EFI_PEI_FILE_HANDLE File = nullptr;
    for (int Count = 0; Count < 256 && PeiFfsFindNextFile(Services, Type, Volume, &File) == EFI_SUCCESS; Count++) {
      EFI_FV_FILE_INFO2 Info;
      PeiFfsGetFileInfo2(File, &Info);
      for (EFI_SECTION_TYPE Section : {EFI_SECTION_RAW, EFI_SECTION_PE32, EFI_SECTION_PEI_DEPEX}) {
        for (UINTN Instance = 0; Instance < 3; Instance++) {
          VOID *Data = nullptr;
          UINT32 Status = 0;
          PeiFfsFindSectionData3(Services, Section, Instance, File, &Data, &Status);
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static testbed::devices::AssertionCatcher Catcher;  // checksum failures assert and go on
  if (Size < 2) {
    return 0;
  }
  FuzzRecord Record(0x10000);
  Arrays Storage;
  PEI_PRIVATE_DATA *Private = Record.Private;
  EFI_PEI_SERVICES &T = Private->ServicesTable;
  T.AllocatePages = PeiAllocatePages;
  T.AllocatePool = PeiAllocatePool;
  T.FfsFindNextVolume = PeiFfsFindNextVolume;
  T.FfsFindNextFile = PeiFfsFindNextFile;
  T.FfsFindSectionData = PeiFfsFindSectionData;
  T.FfsGetFileInfo = PeiFfsGetFileInfo;
  T.FfsGetVolumeInfo = PeiFfsGetVolumeInfo;
  T.FindSectionData3 = PeiFfsFindSectionData3;
  T.FfsGetFileInfo2 = PeiFfsGetFileInfo2;
  Private->Fv = Storage.Records.data();
  for (size_t Index = 0; Index < PEI_MAX_FV; Index++) {
    Storage.Records[Index].PeimState = &Storage.States[Index * PEI_MAX_PEIM_PER_FV];
    Storage.Records[Index].FvFileHandles = &Storage.Handles[Index * PEI_MAX_PEIM_PER_FV];
  }
  Private->UnknownFvInfo = Storage.Deferred.data();
  static std::vector<uint64_t> Idt(34 * 2 + 1);
  testbed::devices::SetIdtr({34 * 16 - 1, reinterpret_cast<uint64_t>(&Idt[1])});
  SetPeiServicesPointer(Record.Services());
  PeiInstallPpi(Record.Services(), VolumePpiDescriptor(FALSE));
  PeiInstallPpi(Record.Services(), VolumePpiDescriptor(TRUE));
  static EFI_PEI_PPI_DESCRIPTOR Decompress;
  Decompress = *testbed::pei::DecompressDescriptor();
  Decompress.Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  PeiInstallPpi(Record.Services(), &Decompress);

  // The first byte: the format, the erase polarity and whether the fuzzed bytes bring their own
  // header (else a sound one is written before them).
  const uint8_t Flags = Data[0];
  std::vector<uint8_t> Bytes;
  if ((Flags & 4) == 0) {
    Bytes.assign(kHeaderBytes, 0);
    auto *Header = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Bytes.data());
    Header->FileSystemGuid = (Flags & 1) ? gEfiFirmwareFileSystem3Guid : gEfiFirmwareFileSystem2Guid;
    Header->Signature = EFI_FVH_SIGNATURE;
    Header->Attributes = (Flags & 2) ? EFI_FVB2_ERASE_POLARITY | EFI_FVB2_MEMORY_MAPPED : EFI_FVB2_MEMORY_MAPPED;
    Header->HeaderLength = kHeaderBytes;
    Header->Revision = EFI_FVH_REVISION;
    Header->BlockMap[0] = {1, 0};
  }
  Bytes.insert(Bytes.end(), Data + 1, Data + Size);
  if (Bytes.size() < kHeaderBytes) {
    return 0;
  }
  if ((Flags & 4) == 0) {
    reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Bytes.data())->FvLength = Bytes.size();
    reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Bytes.data())->BlockMap[0].Length = uint32_t(Bytes.size());
  }
  uint8_t *Volume = static_cast<uint8_t *>(std::malloc(Bytes.size()));
  std::memcpy(Volume, Bytes.data(), Bytes.size());

  auto *Header = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Volume);
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI Info = {Header->FileSystemGuid, Volume, uint32_t(Bytes.size()), nullptr, nullptr, 0};
  EFI_PEI_NOTIFY_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &gEfiPeiFirmwareVolumeInfo2PpiGuid,
                                          FvInfoPpiNotify};
  FvInfoPpiNotify(const_cast<EFI_PEI_SERVICES **>(Record.Services()), &Descriptor, &Info);
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    if (Private->Fv[Index].FvPpi != nullptr) {
      if (Private->Fv[Index].FvHeader->FvLength > Bytes.size()) {
        std::abort();
      }
      WalkVolume(Record.Services(), Private->Fv[Index].FvHandle);
    }
  }
  std::free(Volume);
  testbed::devices::ClearDebugPortText();
  return 0;
}
