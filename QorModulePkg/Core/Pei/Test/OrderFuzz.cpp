// OrderVolumeFiles over a volume of up to 40 dispatchable files and a fuzzed apriori section:
// the order holds each of the first 32 files exactly once, the apriori files first in the
// order their first mention gives, the rest in volume order, and the count of apriori files
// comes from the section's own size.
#include <Guid/Apriori.h>
#include <Testbed/Devices.h>

#include <Volume.h>

#include "VolumeRecord.h"

namespace fv = qor::fvbuild;

namespace {

EFI_GUID NameOf(uint32_t N) { return {0x0F0F0000u + N, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, uint8_t(N)}}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static testbed::devices::AssertionCatcher Catcher;  // a 33rd file asserts and goes on
  if (Size < 1) {
    return 0;
  }
  const uint32_t Files = Data[0] % 41;
  // The apriori section: each fuzzed byte names a file (its index), or below 0x10 a GUID of none,
  // or 0xFF a stray byte (the section then is no whole number of GUIDs).
  fv::Bytes List;
  for (size_t At = 1; At < Size && At < 512; At++) {
    if (Data[At] == 0xFF) {
      List.push_back(0xFF);
      continue;
    }
    EFI_GUID Name = NameOf(Data[At] < 0x10 ? 0x1000 + Data[At] : Data[At] % 48);
    List.insert(List.end(), reinterpret_cast<uint8_t *>(&Name), reinterpret_cast<uint8_t *>(&Name) + 16);
  }
  fv::Volume Volume;
  Volume.Label = "Fuzz";
  Volume.Size = 0x10000;
  fv::File Apriori;
  Apriori.Name = gPeiAprioriFileNameGuid;
  Apriori.Type = EFI_FV_FILETYPE_FREEFORM;
  fv::Section Raw;
  Raw.Kind = fv::SectionKind::Raw;
  Raw.Data = List;
  Apriori.Sections.push_back(Raw);
  Volume.Files.push_back(Apriori);
  for (uint32_t N = 0; N < Files; N++) {
    fv::File F;
    F.Name = NameOf(N);
    F.Type = EFI_FV_FILETYPE_PEIM;
    Volume.Files.push_back(F);
  }
  fv::BuildOutput Out;
  std::string Error;
  if (!fv::BuildVolume(Volume, Out, Error)) {
    return 0;
  }

  VolumeRecord Record(0x4000);
  PEI_PRIVATE_DATA *Private = Record.Private;
  std::vector<PEI_FV_RECORD> &Records = Record.Records;
  std::vector<EFI_PEI_FILE_HANDLE> &Current = Record.Current;
  Records[0].FvHeader = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Out.Image.data());
  Records[0].FvHandle = Out.Image.data();
  Records[0].FvPpi = static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(VolumePpiDescriptor(FALSE)->Ppi);
  Private->FvCount = 1;

  OrderVolumeFiles(Private, &Records[0]);

  // The model: first mentions of existing files among the first 32, then the rest in order.
  const uint32_t Taken = Files < PEI_MAX_PEIM_PER_FV ? Files : PEI_MAX_PEIM_PER_FV;
  std::vector<uint32_t> Expected;
  std::vector<bool> Listed(Taken, false);
  for (size_t At = 0; At + 16 <= List.size(); At += 16) {
    EFI_GUID Name;
    std::memcpy(&Name, &List[At], 16);
    uint32_t N = Name.Data1 - 0x0F0F0000u;
    const EFI_GUID Want = NameOf(N);
    if (N < Taken && std::memcmp(&Name, &Want, 16) == 0 && !Listed[N]) {
      Listed[N] = true;
      Expected.push_back(N);
    }
  }
  if (Private->AprioriCount != Expected.size()) {
    std::abort();
  }
  for (uint32_t N = 0; N < Taken; N++) {
    if (!Listed[N]) {
      Expected.push_back(N);
    }
  }
  for (uint32_t Index = 0; Index < PEI_MAX_PEIM_PER_FV; Index++) {
    auto *File = static_cast<EFI_FFS_FILE_HEADER *>(Current[Index]);
    if (Index < Expected.size() ? File == nullptr || File->Name.Data1 != 0x0F0F0000u + Expected[Index] : File != nullptr) {
      std::abort();
    }
  }
  if (Records[0].AprioriCount != Private->AprioriCount || !Records[0].ScanFv) {
    std::abort();
  }
  testbed::devices::ClearDebugPortText();
  return 0;
}
