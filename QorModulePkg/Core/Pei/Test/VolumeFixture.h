// The foundation's record as the first pass leaves it, with the arrays the volume and dispatch
// code use (6 volume records with their module-state and file-handle slices, the deferred
// records, the dispatch order and the scratch arrays) and the volume slots of the services
// table; volumes built by the FV builder into aligned storage of the fixture.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <Guid/FirmwareFileSystem2.h>
#include <Guid/FirmwareFileSystem3.h>
#include <Testbed/Devices.h>

#include <Volume.h>

#include "FoundationFixture.h"

namespace fv = qor::fvbuild;

inline EFI_GUID TestGuid(uint32_t N) { return {0x5E570000u + N, 0x1234, 0x5678, {0x9A, 0xBC, 0, 0, 0, 0, 0, uint8_t(N)}}; }

inline fv::Section RawSection(fv::Bytes Data) {
  fv::Section S;
  S.Kind = fv::SectionKind::Raw;
  S.Data = std::move(Data);
  return S;
}

inline fv::Section Encapsulation(fv::SectionKind Kind, std::vector<fv::Section> Children) {
  fv::Section S;
  S.Kind = Kind;
  S.Children = std::move(Children);
  return S;
}

inline fv::File MakeFile(uint32_t N, uint8_t Type, std::vector<fv::Section> Sections = {}) {
  fv::File F;
  F.Name = TestGuid(N);
  F.Type = Type;
  F.Label = "file" + std::to_string(N);
  F.Sections = std::move(Sections);
  return F;
}

inline fv::Volume MakeVolume(std::vector<fv::File> Files, uint64_t Size = 0x10000) {
  fv::Volume V;
  V.Label = "Test";
  V.Size = Size;
  V.Files = std::move(Files);
  return V;
}

class VolumeFoundation : public Foundation {
 protected:
  void SetUp() override {
    Foundation::SetUp();
    EFI_PEI_SERVICES &T = Private->ServicesTable;
    T.FfsFindNextVolume = PeiFfsFindNextVolume;
    T.FfsFindNextFile = PeiFfsFindNextFile;
    T.FfsFindSectionData = PeiFfsFindSectionData;
    T.FfsFindFileByName = PeiFfsFindFileByName;
    T.FfsGetFileInfo = PeiFfsGetFileInfo;
    T.FfsGetVolumeInfo = PeiFfsGetVolumeInfo;
    T.FindSectionData3 = PeiFfsFindSectionData3;
    T.FfsGetFileInfo2 = PeiFfsGetFileInfo2;
    Records_.assign(PEI_MAX_FV, PEI_FV_RECORD{});
    States_.assign(PEI_MAX_FV * PEI_MAX_PEIM_PER_FV, 0);
    Handles_.assign(PEI_MAX_FV * PEI_MAX_PEIM_PER_FV, nullptr);
    Deferred_.assign(PEI_MAX_FV, PEI_DEFERRED_FV_RECORD{});
    Current_.assign(PEI_MAX_PEIM_PER_FV, nullptr);
    Scratch_.assign(PEI_MAX_PEIM_PER_FV + 1, nullptr);
    Guids_.assign(PEI_MAX_PEIM_PER_FV, EFI_GUID{});
    Private->Fv = Records_.data();
    for (size_t Index = 0; Index < PEI_MAX_FV; Index++) {
      Records_[Index].PeimState = &States_[Index * PEI_MAX_PEIM_PER_FV];
      Records_[Index].FvFileHandles = &Handles_[Index * PEI_MAX_PEIM_PER_FV];
    }
    Private->UnknownFvInfo = Deferred_.data();
    Private->CurrentFvFileHandles = Current_.data();
    Private->FileHandles = Scratch_.data();
    Private->FileGuid = Guids_.data();
    testbed::devices::ClearDebugPortText();
  }

  // Builds Volume into storage aligned to 64 KiB; the volume's bytes, kept by the fixture.
  uint8_t *Build(const fv::Volume &Volume, std::vector<fv::MapVolume> *Map = nullptr) {
    fv::BuildOutput Out;
    std::string Error;
    EXPECT_TRUE(fv::BuildVolume(Volume, Out, Error)) << Error;
    if (Map != nullptr) {
      *Map = Out.Map;
    }
    return Keep(Out.Image);
  }

  uint8_t *Keep(const fv::Bytes &Bytes) {
    const size_t Size = (Bytes.size() + 0xFFFF) & ~size_t(0xFFFF);
    Storage_.emplace_back(static_cast<uint8_t *>(std::aligned_alloc(0x10000, Size ? Size : 0x10000)));
    std::memcpy(Storage_.back().get(), Bytes.data(), Bytes.size());
    return Storage_.back().get();
  }

  // Installs the volume PPIs and records the volume at Base as the boot volume.
  void RecordBoot(uint8_t *Base) {
    SecCoreData.BootFirmwareVolumeBase = Base;
    SecCoreData.BootFirmwareVolumeSize = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Base)->FvLength;
    RecordBootVolume(Private, &SecCoreData);
  }

  // The file of the volume at Base named N (the walk's own answer).
  EFI_PEI_FILE_HANDLE FileNamed(uint8_t *Base, uint32_t N) {
    EFI_GUID Name = TestGuid(N);
    EFI_PEI_FILE_HANDLE File = nullptr;
    EXPECT_EQ(FindFileEx(Base, &Name, 0, &File, nullptr), EFI_SUCCESS) << N;
    return File;
  }

  std::string DebugText() { return testbed::devices::DebugPortText(); }
  bool Logged(const std::string &Text) { return DebugText().find(Text) != std::string::npos; }

 private:
  struct Free {
    void operator()(uint8_t *P) const { std::free(P); }
  };
  std::vector<PEI_FV_RECORD> Records_;
  std::vector<uint8_t> States_;
  std::vector<EFI_PEI_FILE_HANDLE> Handles_, Current_, Scratch_;
  std::vector<PEI_DEFERRED_FV_RECORD> Deferred_;
  std::vector<EFI_GUID> Guids_;
  std::vector<std::unique_ptr<uint8_t, Free>> Storage_;
};
