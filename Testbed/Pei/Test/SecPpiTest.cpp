// SEC's side natively: the hand-off record, temporary RAM and SEC's frame, each PPI of SEC's
// list as the PI specification has it answer, the native loader and the small stand-ins.
#include <gtest/gtest.h>

#include <cstring>

#include <IndustryStandard/PeImage.h>
#include <Library/BaseMemoryLib.h>
#include <Ppi/Decompress.h>
#include <Ppi/LoadFile.h>
#include <Ppi/ReadOnlyVariable2.h>
#include <Ppi/SecHobData.h>
#include <Ppi/SecPlatformInformation.h>
#include <Ppi/Security2.h>
#include <Ppi/TemporaryRamDone.h>
#include <Ppi/VectorHandoffInfo.h>
#include <Testbed/Devices.h>
#include <Testbed/Machine.h>
#include <Testbed/Pei.h>

#include <HobCheck.h>

#include "../PeiInternal.h"
#include "EarlyPhaseFixture.h"
#include "TestVolume.h"

namespace pei = testbed::pei;
namespace dev = testbed::devices;

namespace {

// What the entry saw, before it ended the run by returning.
struct Seen {
  EFI_SEC_PEI_HAND_OFF HandOff;
  // Only the pointer is kept, and the tests walk the list after the run, so SEC's descriptors and
  // PPIs have to outlive pei::Run.
  const EFI_PEI_PPI_DESCRIPTOR *List;
  uint32_t StackWord, IdtWord;
  uint64_t Rsp;
};
// The entry's signature has no room for a context, so the result goes through this global; each
// test calls pei::Run with Look before reading it.
Seen mSeen;

// Passed to pei::Run in place of a real foundation. It copies the record and samples memory while
// the run is still on, then returns, which ends the run.
VOID EFIAPI Look(CONST EFI_SEC_PEI_HAND_OFF *SecCoreData, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  mSeen.HandOff = *SecCoreData;
  mSeen.List = PpiList;
  // The stack grows down from its top, so its lowest word still holds the fill pattern unless the
  // stack was used to its full depth.
  mSeen.StackWord = *reinterpret_cast<const uint32_t *>(pei::kTemporaryStackBase);
  mSeen.IdtWord = *reinterpret_cast<const uint32_t *>(pei::kIdtBase);
  // The frame address shows which stack the entry really runs on, whatever the hand-off record
  // says.
  mSeen.Rsp = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
}

// The GUID is compared before the terminate flag is looked at, because the last descriptor is a
// PPI too and carries the flag beside its own GUID. The list must not be null and must have a
// flagged last descriptor, since nothing else stops the walk.
void *Find(const EFI_PEI_PPI_DESCRIPTOR *List, const EFI_GUID &Guid) {
  for (const EFI_PEI_PPI_DESCRIPTOR *At = List;; At++) {
    if (CompareGuid(At->Guid, &Guid)) {
      return At->Ppi;
    }
    if ((At->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return nullptr;
    }
  }
}

TEST_F(EarlyPhase, TheHandOffRecordAndTemporaryRam) {
  pei::Run(Options(), Look);
  // On x64 the 2-byte DataSize is padded to 8, and eight fields of 8 bytes follow: 8 + 64 = 72.
  EXPECT_EQ(mSeen.HandOff.DataSize, 72u);
  EXPECT_EQ(mSeen.HandOff.BootFirmwareVolumeBase, reinterpret_cast<VOID *>(0x820000));
  EXPECT_EQ(mSeen.HandOff.BootFirmwareVolumeSize, 0xE0000u);
  EXPECT_EQ(mSeen.HandOff.TemporaryRamBase, reinterpret_cast<VOID *>(0x810000));
  EXPECT_EQ(mSeen.HandOff.TemporaryRamSize, 0x8000u);
  // The foundation's part and the stack split temporary RAM without a gap: 0x810000 + 0x4000 =
  // 0x814000, and another 0x4000 reaches 0x818000, the end of the 0x8000 bytes.
  EXPECT_EQ(mSeen.HandOff.PeiTemporaryRamBase, reinterpret_cast<VOID *>(0x810000));
  EXPECT_EQ(mSeen.HandOff.PeiTemporaryRamSize, 0x4000u);
  EXPECT_EQ(mSeen.HandOff.StackBase, reinterpret_cast<VOID *>(0x814000));
  EXPECT_EQ(mSeen.HandOff.StackSize, 0x4000u);
  EXPECT_EQ(mSeen.StackWord, pei::kStackFill);
  EXPECT_EQ(mSeen.IdtWord, 0u);
  // The entry's frame has to lie inside the temporary stack, above its base and below the services
  // slot.
  EXPECT_GT(mSeen.Rsp, pei::kTemporaryStackBase);
  EXPECT_LT(mSeen.Rsp, pei::kServicesSlot);
  EXPECT_EQ(dev::Idtr().Base, pei::kIdtBase);
}

TEST_F(EarlyPhase, SecsPpisAnswerAsSpecified) {
  pei::Run(Options(), Look);
  // Every descriptor is a PPI; only the last ends the list.
  size_t Count = 0;
  // Count stops at the index of the last descriptor, not past it, so the length is Count + 1: the
  // older release's seven descriptors leave it at 6.
  for (const EFI_PEI_PPI_DESCRIPTOR *At = mSeen.List;; At++, Count++) {
    EXPECT_NE(At->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI, 0u);
    if ((At->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  // Temporary-RAM support and done, platform information, vector hand-off, (SEC HOB data,)
  // reset, reset2, variables (and the DXE IPL stand-in).
  EXPECT_EQ(Count + 1, Release() == "older" ? 7u : 9u);

  auto *Info = static_cast<EFI_SEC_PLATFORM_INFORMATION_PPI *>(Find(mSeen.List, gEfiSecPlatformInformationPpiGuid));
  ASSERT_NE(Info, nullptr);
  UINT64 Size = 0;
  EFI_SEC_PLATFORM_INFORMATION_RECORD Record = {};
  // A size of 0 draws the refusal that reports the 4 bytes needed; the next call passes that same
  // Size back and succeeds.
  EXPECT_EQ(Info->PlatformInformation(nullptr, &Size, &Record), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(Info->PlatformInformation(nullptr, &Size, &Record), EFI_SUCCESS);
  EXPECT_EQ(Record.x64HealthFlags.Uint32, 0u);

  auto *Vectors = static_cast<EFI_PEI_VECTOR_HANDOFF_INFO_PPI *>(Find(mSeen.List, gEfiVectorHandoffInfoPpiGuid));
  ASSERT_NE(Vectors, nullptr);
  size_t Entries = 0;
  // A terminating entry has to turn up within the first 256; a table holding nothing but the
  // terminator passes with Entries at 0.
  while (Vectors->Info[Entries].Attribute != EFI_VECTOR_HANDOFF_LAST_ENTRY && Entries < 256) {
    Entries++;
  }
  EXPECT_LT(Entries, 256u);

  auto *Done = static_cast<EFI_PEI_TEMPORARY_RAM_DONE_PPI *>(Find(mSeen.List, gEfiTemporaryRamDonePpiGuid));
  ASSERT_NE(Done, nullptr);
  EXPECT_EQ(Done->TemporaryRamDone(), EFI_SUCCESS);

  // Looked up before the release is known, since a null answer is the right one on the older
  // release.
  auto *SecHobs = static_cast<EFI_SEC_HOB_DATA_PPI *>(Find(mSeen.List, gEfiSecHobDataPpiGuid));
  if (Release() == "older") {
    EXPECT_EQ(SecHobs, nullptr);
  } else {
    ASSERT_NE(SecHobs, nullptr);
    EFI_HOB_GENERIC_HEADER *Hobs = nullptr;
    ASSERT_EQ(SecHobs->GetHobs(SecHobs, &Hobs), EFI_SUCCESS);
    EXPECT_EQ(Hobs->HobType, EFI_HOB_TYPE_GUID_EXTENSION);
    const EFI_GUID SecGuid = HOB_CHECK_TESTBED_SEC_GUID;
    EXPECT_TRUE(CompareGuid(&reinterpret_cast<EFI_HOB_GUID_TYPE *>(Hobs)->Name, &SecGuid));
    // HobLength leads to the next HOB, which shows that SEC's list is exactly one GUID HOB and
    // then the end.
    auto *Next = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<uint8_t *>(Hobs) + Hobs->HobLength);
    EXPECT_EQ(Next->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  }

  // Variables come from the machine's store.
  auto *Variables = static_cast<EFI_PEI_READ_ONLY_VARIABLE2_PPI *>(Find(mSeen.List, gEfiPeiReadOnlyVariable2PpiGuid));
  ASSERT_NE(Variables, nullptr);
  EFI_GUID Vendor = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  UINT32 Value = 0x600D;
  // Written through the runtime services and read back through the PPI, so a match shows both work
  // on the same store.
  ASSERT_EQ(testbed::RuntimeServices()->SetVariable(const_cast<CHAR16 *>(u"EarlyValue"), &Vendor,
                                                     EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                                     sizeof(Value), &Value),
            EFI_SUCCESS);
  UINT32 Read = 0, Attributes = 0;
  // One byte is too little for the 4-byte value, so the first read only reports the size, and the
  // second succeeds because ReadSize now holds 4.
  UINTN ReadSize = 1;
  EXPECT_EQ(Variables->GetVariable(Variables, u"EarlyValue", &Vendor, &Attributes, &ReadSize, &Read), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(ReadSize, sizeof(Value));
  EXPECT_EQ(Variables->GetVariable(Variables, u"EarlyValue", &Vendor, &Attributes, &ReadSize, &Read), EFI_SUCCESS);
  EXPECT_EQ(Read, Value);
  EXPECT_EQ(Variables->GetVariable(Variables, u"Missing", &Vendor, &Attributes, &ReadSize, &Read), EFI_NOT_FOUND);
  CHAR16 Name[64] = {};
  // The size counts bytes, not characters: 64 CHAR16 make 128. The empty Name asks for the first
  // variable, and the one set above makes sure there is one.
  UINTN NameSize = sizeof(Name);
  EFI_GUID Guid = {};
  EXPECT_EQ(Variables->NextVariableName(Variables, &NameSize, Name, &Guid), EFI_SUCCESS);
}

TEST_F(EarlyPhase, ThePlatformInformationReportsTheBist) {
  pei::RunOptions WithBist = Options();
  // The value has to come back unchanged as the health flags, which are 0 in the test above.
  WithBist.Bist.Uint32 = 0x5;
  pei::Run(WithBist, Look);
  auto *Info = static_cast<EFI_SEC_PLATFORM_INFORMATION_PPI *>(Find(mSeen.List, gEfiSecPlatformInformationPpiGuid));
  // More than the 4 bytes needed, so one call is enough.
  UINT64 Size = 16;
  EFI_SEC_PLATFORM_INFORMATION_RECORD Record = {};
  ASSERT_EQ(Info->PlatformInformation(nullptr, &Size, &Record), EFI_SUCCESS);
  EXPECT_EQ(Record.x64HealthFlags.Uint32, 0x5u);
}

// ---- Native modules ----
VOID EFIAPI NativeEntry() {}

TEST_F(EarlyPhase, TheNativeLoaderResolvesAMarkerAndDeclinesAPlainFile) {
  // The loader finds the module by this name, so it must be registered before LoadFile is called.
  // Only the address of NativeEntry matters here; the test does not call it.
  pei::RegisterNativeModule("hostprobe", reinterpret_cast<const void *>(NativeEntry));
  std::vector<uint8_t> Marker(sizeof(EFI_GUID));
  // A marker is the GUID, the module's name and a closing NUL: 16 + 9 + 1 = 26 bytes for
  // "hostprobe".
  std::memcpy(Marker.data(), &pei::kNativeModuleMarkerGuid, sizeof(EFI_GUID));
  for (char C : std::string("hostprobe")) {
    Marker.push_back(static_cast<uint8_t>(C));
  }
  Marker.push_back(0);
  std::vector<uint8_t> Unknown = Marker;
  // The GUID still matches but the name becomes "xostprobe", which is not registered. That is why
  // the last file gives EFI_NOT_FOUND and not EFI_UNSUPPORTED.
  Unknown[sizeof(EFI_GUID)] = 'x';
  std::vector<uint8_t> PeImage = testvolume::ReadBytes(QOR_IMAGES_CURRENT_DIR "/TestbedPeiCoreImage.efi");
  ASSERT_FALSE(PeImage.empty());
  qor::fvbuild::Volume Modules;
  Modules.Label = "modules";
  Modules.Size = 0x20000;
  // In order: a plain marker, a marker beside a PE32 section, a raw section without the marker
  // GUID, and a marker with an unknown name. Handles keeps this order, so its indexes 0 to 3
  // match.
  Modules.Files = {
      testvolume::MakeFile({1}, EFI_FV_FILETYPE_PEIM, {testvolume::Raw(Marker)}),
      testvolume::MakeFile({2}, EFI_FV_FILETYPE_PEIM, {testvolume::Raw(Marker), testvolume::Pe32(PeImage, "image")}),
      testvolume::MakeFile({3}, EFI_FV_FILETYPE_PEIM, {testvolume::Raw(std::vector<uint8_t>(32, 0))}),
      testvolume::MakeFile({4}, EFI_FV_FILETYPE_PEIM, {testvolume::Raw(Unknown)}),
  };
  std::vector<uint8_t> Bytes = testvolume::Build(Modules);
  ASSERT_FALSE(Bytes.empty());
  // Where the foundation would find the volume: 8-byte aligned memory.
  std::vector<uint64_t> Volume((Bytes.size() + 7) / 8);
  std::memcpy(Volume.data(), Bytes.data(), Bytes.size());
  // The files, as the foundation would hand them over: their headers in the volume (pad files
  // left out).
  std::vector<EFI_PEI_FILE_HANDLE> Handles;
  for (const EFI_FFS_FILE_HEADER *File : pei::internal::VolumeFiles(reinterpret_cast<uint64_t>(Volume.data()))) {
    if (File->Type != EFI_FV_FILETYPE_FFS_PAD) {
      Handles.push_back(const_cast<EFI_FFS_FILE_HEADER *>(File));
    }
  }
  ASSERT_EQ(Handles.size(), 4u);
  auto *Loader = static_cast<EFI_PEI_LOAD_FILE_PPI *>(pei::NativeLoadFileDescriptor()->Ppi);
  EFI_PHYSICAL_ADDRESS Image = 0, Entry = 0;
  UINT64 Size = 0;
  // Starts at 1 so that the 0 checked below must have been written by LoadFile.
  UINT32 Authentication = 1;
  ASSERT_EQ(Loader->LoadFile(Loader, Handles[0], &Image, &Size, &Entry, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(Entry, reinterpret_cast<uint64_t>(NativeEntry));
  EXPECT_EQ(Authentication, 0u);
  // The answer is an x64 image header with relocations.
  const auto *Dos = reinterpret_cast<const EFI_IMAGE_DOS_HEADER *>(Image);
  ASSERT_EQ(Dos->e_magic, EFI_IMAGE_DOS_SIGNATURE);
  const auto *Nt = reinterpret_cast<const EFI_IMAGE_NT_HEADERS64 *>(Image + Dos->e_lfanew);
  EXPECT_EQ(Nt->FileHeader.Machine, IMAGE_FILE_MACHINE_X64);
  EXPECT_EQ(Nt->FileHeader.Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED, 0);
  EXPECT_EQ(Size, 512u);
  // A file with a PE32 section is declined even though its marker names a registered module.
  EXPECT_EQ(Loader->LoadFile(Loader, Handles[1], &Image, &Size, &Entry, &Authentication), EFI_UNSUPPORTED);
  EXPECT_EQ(Loader->LoadFile(Loader, Handles[2], &Image, &Size, &Entry, &Authentication), EFI_UNSUPPORTED);
  EXPECT_EQ(Loader->LoadFile(Loader, Handles[3], &Image, &Size, &Entry, &Authentication), EFI_NOT_FOUND);
}

// ---- Security and decompression ----
TEST_F(EarlyPhase, SecurityAndDecompressStandIns) {
  // The verdicts go by file name, so headers with nothing but Name filled in are enough.
  EFI_FFS_FILE_HEADER Accepted = {}, Refused = {}, Deferred = {};
  Accepted.Name = {1};
  Refused.Name = {2};
  Deferred.Name = {3};
  pei::SetSecurityVerdict(Refused.Name, pei::SecurityVerdict::Refuse);
  pei::SetSecurityVerdict(Deferred.Name, pei::SecurityVerdict::Defer);
  auto *Security = static_cast<EFI_PEI_SECURITY2_PPI *>(pei::SecurityDescriptor()->Ppi);
  // Starts as TRUE so that the FALSE below must come from the call.
  BOOLEAN Defer = TRUE;
  EXPECT_EQ(Security->AuthenticationState(nullptr, Security, 0, nullptr, &Accepted, &Defer), EFI_SUCCESS);
  EXPECT_FALSE(Defer);
  EXPECT_EQ(Security->AuthenticationState(nullptr, Security, 0, nullptr, &Refused, &Defer), EFI_SECURITY_VIOLATION);
  // Deferral is not an error: the status is success, and only the Defer flag tells it from
  // acceptance.
  EXPECT_EQ(Security->AuthenticationState(nullptr, Security, 0, nullptr, &Deferred, &Defer), EFI_SUCCESS);
  EXPECT_TRUE(Defer);

  auto *Decompress = static_cast<EFI_PEI_DECOMPRESS_PPI *>(pei::DecompressDescriptor()->Ppi);
  // The section's size, 14 in three little-endian bytes, covers a 9-byte header and 5 bytes of
  // data. After the type come the uncompressed length, 5, in four bytes and the compression type
  // at offset 8.
  uint8_t Section[9 + 5] = {14, 0, 0, EFI_SECTION_COMPRESSION, 5, 0, 0, 0, EFI_NOT_COMPRESSED, 'h', 'e', 'l', 'l', 'o'};
  VOID *Out = nullptr;
  UINTN OutSize = 0;
  ASSERT_EQ(Decompress->Decompress(Decompress, reinterpret_cast<EFI_COMPRESSION_SECTION *>(Section), &Out, &OutSize),
            EFI_SUCCESS);
  EXPECT_EQ(OutSize, 5u);
  EXPECT_EQ(std::memcmp(Out, "hello", 5), 0);
  Section[8] = EFI_STANDARD_COMPRESSION;
  EXPECT_EQ(Decompress->Decompress(Decompress, reinterpret_cast<EFI_COMPRESSION_SECTION *>(Section), &Out, &OutSize),
            EFI_UNSUPPORTED);
  Section[8] = EFI_NOT_COMPRESSED;
  // The section still has 14 - 9 = 5 bytes of data, so a stored length of 6 cannot be met.
  Section[4] = 6;  // a length the section does not hold
  EXPECT_EQ(Decompress->Decompress(Decompress, reinterpret_cast<EFI_COMPRESSION_SECTION *>(Section), &Out, &OutSize),
            EFI_VOLUME_CORRUPTED);
}

}  // namespace
