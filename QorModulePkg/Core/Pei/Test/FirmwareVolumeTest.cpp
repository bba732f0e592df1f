// Firmware volumes, files and sections on volumes built by the FV builder: a table of file
// walks (states, pad and apriori files, bounds), a table of section searches (instances inside
// encapsulations, the decode cache, GUID-defined sections, bounds, nesting), the volume checks
// of ProcessVolume, and the records: both information PPIs, the volume limit, deferred volumes,
// published volume images and nested volumes.
#include <Guid/Apriori.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Ppi/FirmwareVolumeInfo.h>
#include <Ppi/GuidedSectionExtraction.h>
#include <Testbed/Pei.h>

#include "VolumeFixture.h"

namespace {

// The state bits add up over a file's life and the highest one set decides: 0x07 is header
// construction, header valid and data valid (1 + 2 + 4); 0x0F adds marked for update, 0x1F deleted
// and 0x3F header invalid. 0x03 is a file whose header is complete but whose data is not.
constexpr uint8_t kValid = 0x07, kMarkedForUpdate = 0x0F, kDeleted = 0x1F, kUnderConstruction = 0x01,
                  kHeaderInvalid = 0x3F, kHeaderValid = 0x03;

// Only notes the faults in the description; they reach the volume when it is built. Without a Size
// the file keeps its real one.
fv::File WithState(fv::File F, uint8_t State, std::optional<uint32_t> Size = std::nullopt) {
  F.Fault.State = State;
  F.Fault.Size = Size;
  return F;
}

// The names (their numbers) a walk of SearchType returns, in order.
std::vector<uint32_t> Walk(uint8_t *Base, EFI_FV_FILETYPE SearchType, EFI_PEI_FILE_HANDLE *Apriori = nullptr) {
  std::vector<uint32_t> Names;
  // A null handle starts at the first file; each call then continues from the handle the previous
  // one returned.
  EFI_PEI_FILE_HANDLE File = nullptr;
  while (FindFileEx(Base, nullptr, SearchType, &File, Apriori) == EFI_SUCCESS) {
    auto *Header = static_cast<EFI_FFS_FILE_HEADER *>(File);
    // The apriori file's GUID is not one of the numbered test GUIDs, so it is shown as 999, a
    // number the tests give to no file.
    Names.push_back(CompareGuid(&Header->Name, &gPeiAprioriFileNameGuid) ? 999 : Header->Name.Data1 & 0xFFFF);
    // A walk that stops advancing would loop for ever; after 65 names it ends and the comparison
    // fails instead.
    if (Names.size() > 64) {
      break;
    }
  }
  return Names;
}

// Turns the file at Offset into a large (FFS3) one: attribute 0x01, ExtendedSize at 24 over the
// start of its data, checksums made good again (the file checksum then the fixed 0xAA).
void MakeLarge(uint8_t *Base, uint64_t Offset) {
  auto *File = reinterpret_cast<EFI_FFS_FILE_HEADER2 *>(Base + Offset);
  // Read before the three size bytes are cleared below. The total stays the same, so the file
  // after this one is still found at its old place.
  const uint32_t Size = FFS_FILE_SIZE(File);
  // With the checksum attribute off, the file checksum has to be the fixed value and the data is
  // not summed.
  File->Attributes = (File->Attributes | FFS_ATTRIB_LARGE_FILE) & ~FFS_ATTRIB_CHECKSUM;
  // The longer header takes the first 8 bytes of the old contents, so the file needs at least that
  // much data.
  File->ExtendedSize = Size;
  File->Size[0] = File->Size[1] = File->Size[2] = 0;
  const uint8_t State = File->State;
  // State and the file checksum do not count in the header checksum, so both are zero while the 32
  // bytes are summed. The negated sum makes the total zero: a sum of 0x35 stores 0xCB. The state
  // is put back last.
  File->State = 0;
  File->IntegrityCheck.Checksum16 = 0;
  File->IntegrityCheck.Checksum.Header = uint8_t(-CalculateSum8(reinterpret_cast<uint8_t *>(File), 32));
  File->IntegrityCheck.Checksum.File = FFS_FIXED_CHECKSUM;
  File->State = State;
}

class Volumes : public VolumeFoundation {};

TEST_F(Volumes, FileWalkTable) {
  struct Case {
    const char *Name;
    std::vector<fv::File> Files;
    // 0 asks for every type except pad files; PEI_DISPATCHABLE_FILE_TYPE stands for the group of
    // types the dispatcher handles.
    EFI_FV_FILETYPE SearchType;
    // Shows how far the walk stepped over a bad file. A deleted file claiming 48 bytes is
    // believed: 24 of its own and the 24 of file 2, so file 3 is next. Under construction or with
    // an invalid header the same 48 is ignored, only the 24-byte header is skipped, and file 2 is
    // found.
    std::vector<uint32_t> Expected;
  };
  // A file with no sections is its 24-byte header; a size of 48 claims the header that follows.
  const std::vector<Case> Cases = {
      {"pad files are never returned", {MakeFile(1, EFI_FV_FILETYPE_FFS_PAD), MakeFile(2, EFI_FV_FILETYPE_PEIM)}, 0, {2}},
      {"pad files, typed search", {MakeFile(1, EFI_FV_FILETYPE_FFS_PAD)}, EFI_FV_FILETYPE_FFS_PAD, {}},
      {"dispatchable types", {MakeFile(1, EFI_FV_FILETYPE_PEIM), MakeFile(2, EFI_FV_FILETYPE_DRIVER),
                              MakeFile(3, EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER), MakeFile(4, EFI_FV_FILETYPE_FREEFORM),
                              MakeFile(5, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE)},
       PEI_DISPATCHABLE_FILE_TYPE, {1, 3, 5}},
      {"marked for update is valid", {WithState(MakeFile(1, EFI_FV_FILETYPE_PEIM), kMarkedForUpdate)}, 0, {1}},
      {"deleted is skipped whole",
       {WithState(MakeFile(1, EFI_FV_FILETYPE_PEIM), kDeleted, 48), MakeFile(2, EFI_FV_FILETYPE_PEIM),
        MakeFile(3, EFI_FV_FILETYPE_PEIM)}, 0, {3}},
      {"under construction is skipped by its header",
       {WithState(MakeFile(1, EFI_FV_FILETYPE_PEIM), kUnderConstruction, 48), MakeFile(2, EFI_FV_FILETYPE_PEIM)}, 0, {2}},
      {"header invalid is skipped by its header",
       {WithState(MakeFile(1, EFI_FV_FILETYPE_PEIM), kHeaderInvalid, 48), MakeFile(2, EFI_FV_FILETYPE_PEIM)}, 0, {2}},
      {"header valid ends the walk", {WithState(MakeFile(1, EFI_FV_FILETYPE_PEIM), kHeaderValid),
                                      MakeFile(2, EFI_FV_FILETYPE_PEIM)}, 0, {}},
      {"a file smaller than its header ends the walk",
       {WithState(MakeFile(1, EFI_FV_FILETYPE_PEIM), kValid, 16), MakeFile(2, EFI_FV_FILETYPE_PEIM)}, 0, {}},
      {"a deleted file smaller than its header ends the walk",
       {WithState(MakeFile(1, EFI_FV_FILETYPE_PEIM), kDeleted, 0), MakeFile(2, EFI_FV_FILETYPE_PEIM)}, 0, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    fv::Volume V = MakeVolume(C.Files);
    V.Files.push_back(MakeFile(99, EFI_FV_FILETYPE_FREEFORM));  // sizes in faults must not reach the end
    uint8_t *Base = Build(V);
    std::vector<uint32_t> Got = Walk(Base, C.SearchType);
    // File 99 is freeform, so only an untyped walk that gets to the end returns it. It is removed
    // when present, and the expected lists need not mention it.
    if (!Got.empty() && Got.back() == 99) {
      Got.pop_back();
    }
    EXPECT_EQ(Got, C.Expected);
  }
}

TEST_F(Volumes, AprioriFileIsReturnedOnlyThroughItsPointer) {
  fv::Volume V = MakeVolume({MakeFile(1, EFI_FV_FILETYPE_PEIM), MakeFile(2, EFI_FV_FILETYPE_PEIM)});
  V.Apriori = std::vector<EFI_GUID>{TestGuid(2), TestGuid(1)};
  uint8_t *Base = Build(V);
  EFI_PEI_FILE_HANDLE Apriori = nullptr;
  // The typed search leaves the apriori file out of its results and hands it over through the
  // pointer; the names keep the volume's order, not the order 2, 1 of the apriori list.
  EXPECT_EQ(Walk(Base, PEI_DISPATCHABLE_FILE_TYPE, &Apriori), (std::vector<uint32_t>{1, 2}));
  ASSERT_NE(Apriori, nullptr);
  EXPECT_TRUE(CompareGuid(&static_cast<EFI_FFS_FILE_HEADER *>(Apriori)->Name, &gPeiAprioriFileNameGuid));
  // An untyped search without the pointer returns it like any other file, here first in the
  // volume.
  EXPECT_EQ(Walk(Base, 0), (std::vector<uint32_t>{999, 1, 2}));
}

TEST_F(Volumes, FilesPastTheVolumeOrWithBadChecksumsEndTheWalk) {
  fv::File Past = MakeFile(1, EFI_FV_FILETYPE_PEIM, {RawSection({1, 2, 3})});
  Past.Fault.PastEnd = true;
  // The file's claimed extent passes the end of the volume, so it is not returned although its
  // type and state would match.
  EXPECT_EQ(Walk(Build(MakeVolume({Past})), 0), std::vector<uint32_t>{});
  fv::File Bad = MakeFile(1, EFI_FV_FILETYPE_PEIM, {RawSection({1, 2, 3})});
  Bad.Fault.BadFileChecksum = true;
  uint8_t *Base = Build(MakeVolume({Bad, MakeFile(2, EFI_FV_FILETYPE_PEIM)}));
  // Set up after Build and before the walk, so that only the assertion raised by the walk is
  // counted.
  testbed::devices::AssertionCatcher Catcher;
  // File 2 is sound but is not reached: a bad file checksum ends the walk and does not just skip
  // the file.
  EXPECT_EQ(Walk(Base, 0), std::vector<uint32_t>{});
#if !QOR_RELEASE_OLDER
  EXPECT_EQ(Catcher.Count(), 1u);
#endif
}

TEST_F(Volumes, LargeFilesOnlyInFfs3Volumes) {
  std::vector<fv::MapVolume> Map;
  // 16 bytes of data leave room for the extended size, which overwrites the 4-byte section header
  // and the first 4 data bytes. The walk looks at files only, so the lost section header does not
  // matter.
  fv::File L = MakeFile(1, EFI_FV_FILETYPE_PEIM, {RawSection(fv::Bytes(16, 0xAB))});
  L.Checksum = false;
  fv::Volume V = MakeVolume({L, MakeFile(2, EFI_FV_FILETYPE_PEIM)});
  V.Ffs3 = true;
  uint8_t *Ffs3 = Build(V, &Map);
  // The map gives the file's offset in the built volume, which MakeLarge needs to find the header.
  MakeLarge(Ffs3, Map[0].Files[0].Offset);
  EXPECT_EQ(Walk(Ffs3, 0), (std::vector<uint32_t>{1, 2}));
  V.Ffs3 = false;
  uint8_t *Ffs2 = Build(V, &Map);
  MakeLarge(Ffs2, Map[0].Files[0].Offset);
  // The large file is skipped by its size and the walk goes on, so file 2 is still returned.
  EXPECT_EQ(Walk(Ffs2, 0), (std::vector<uint32_t>{2}));
#if !QOR_RELEASE_OLDER
  EXPECT_TRUE(Logged("Found a FFS3 formatted file: 5E570001-1234-5678-9ABC-000000000001 in a non-FFS3 formatted FV."))
      << DebugText();
#endif
  // The file information service takes only a file handle and finds the volume through the
  // foundation's records, so the volume must be recorded first.
  RecordBoot(Ffs2);
  EFI_FV_FILE_INFO Info;
  EXPECT_EQ(PeiFfsGetFileInfo(Ffs2 + Map[0].Files[0].Offset, &Info), EFI_INVALID_PARAMETER);
#if !QOR_RELEASE_OLDER
  EXPECT_TRUE(Logged("It is a FFS3 formatted file: 5E570001-1234-5678-9ABC-000000000001 in a non-FFS3 formatted FV."));
#endif
}

// A pass-through extraction PPI that counts its calls and reports a chosen status.
struct CountingExtraction {
  EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI Ppi;
  int Calls;
  UINT32 Status;
};
// Shared by Extract, which counts into it, and AnnounceExtraction, which resets it. The installed
// PPI points into it, so it must outlive any one test.
CountingExtraction mExtraction;

// The output is the section's own data, DataOffset bytes in, and nothing is allocated or copied. A
// child section found through it therefore lies in the volume itself.
EFI_STATUS EFIAPI Extract(CONST EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *This, CONST VOID *InputSection,
                          VOID **OutputBuffer, UINTN *OutputSize, UINT32 *AuthenticationStatus) {
  auto *Section = static_cast<CONST EFI_GUID_DEFINED_SECTION *>(InputSection);
  mExtraction.Calls++;
  *OutputBuffer = (UINT8 *)Section + Section->DataOffset;
  *OutputSize = SECTION_SIZE(Section) - Section->DataOffset;
  *AuthenticationStatus = mExtraction.Status;
  return EFI_SUCCESS;
}

// One GUID in three roles: it names the sections' definition, the extraction PPI and the GUID HOB.
const EFI_GUID mGuidedDefinition = {0x7B6C5D4E, 0x3F2A, 0x4B1C, {0x9D, 0x8E, 0x7F, 0x6A, 0x5B, 0x4C, 0x3D, 0x2E}};

class Sections : public VolumeFoundation {
 protected:
  // The data of instance Instance of SectionType in file 1 of a boot volume of these sections.
  EFI_STATUS Find(EFI_PEI_FILE_HANDLE File, EFI_SECTION_TYPE Type, UINTN Instance, std::string *Data,
                  UINT32 *Status = nullptr) {
    // Both outputs start from known values, so a caller's Status is 0 when the search fails
    // without setting it. On success two bytes are copied, so the test sections carry at least
    // two.
    VOID *Found = nullptr;
    UINT32 Authentication = 0;
    EFI_STATUS Result = PeiFfsFindSectionData3(Services(), Type, Instance, File, &Found, &Authentication);
    if (Result == EFI_SUCCESS && Data != nullptr) {
      *Data = std::string(static_cast<char *>(Found), 2);
    }
    if (Status != nullptr) {
      *Status = Authentication;
    }
    return Result;
  }
  // Records the volume before returning the handle, since the section search has to get from the
  // file to its volume. A test that wants the new volume to stand alone calls SetUp first.
  EFI_PEI_FILE_HANDLE Boot(std::vector<fv::Section> Sections) {
    uint8_t *Base = Build(MakeVolume({MakeFile(1, EFI_FV_FILETYPE_PEIM, std::move(Sections))}));
    RecordBoot(Base);
    return FileNamed(Base, 1);
  }
  void InstallDecompress() {
    // The database keeps using the descriptor after this function returns, hence static; the copy
    // lets the terminate flag be added.
    static EFI_PEI_PPI_DESCRIPTOR Decompress;
    Decompress = *testbed::pei::DecompressDescriptor();
    Decompress.Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
    ASSERT_EQ(PeiInstallPpi(Services(), &Decompress), EFI_SUCCESS);
  }
  void AnnounceExtraction(UINT32 Status) {
    // The call count starts at 0 on each announcement, so every round of a loop counts its own
    // decodes.
    mExtraction = {{Extract}, 0, Status};
    static EFI_PEI_PPI_DESCRIPTOR Descriptor;
    Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                  const_cast<EFI_GUID *>(&mGuidedDefinition), &mExtraction.Ppi};
    ASSERT_EQ(PeiInstallPpi(Services(), &Descriptor), EFI_SUCCESS);
    // Beside the PPI, the GUID is also put into a GUID HOB, both as its name and as its data.
    ASSERT_NE(AddGuidDataHob(&mGuidedDefinition, &mGuidedDefinition, sizeof(EFI_GUID)), nullptr);
  }
};

// The attributes decide how the section is read: with processing required it needs the extraction
// PPI, otherwise its children are read in place from the data offset.
fv::Section Guided(std::vector<fv::Section> Children, uint16_t Attributes) {
  fv::Section S = Encapsulation(fv::SectionKind::GuidDefined, std::move(Children));
  S.Definition = mGuidedDefinition;
  S.GuidedAttributes = Attributes;
  return S;
}

TEST_F(Sections, InstancesCountInsideEncapsulations) {
  EFI_PEI_FILE_HANDLE File =
      Boot({Encapsulation(fv::SectionKind::Compression, {RawSection({'a', '1'})}), RawSection({'b', '2'})});
  std::string Data;
  // Without the decompress PPI the compressed section is skipped.
  ASSERT_EQ(Find(File, EFI_SECTION_RAW, 0, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data, "b2");
  InstallDecompress();
  // The same search on the same file now gives another section: the compressed one can be opened,
  // its child counts as instance 0, and "b2" moves from 0 to 1. Counting goes into an
  // encapsulation before the section after it.
  ASSERT_EQ(Find(File, EFI_SECTION_RAW, 0, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data, "a1");
  ASSERT_EQ(Find(File, EFI_SECTION_RAW, 1, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data, "b2");
  // Two raw sections exist in all, so index 2 is past the last.
  EXPECT_EQ(Find(File, EFI_SECTION_RAW, 2, &Data), EFI_NOT_FOUND);
}

TEST_F(Sections, DecodedOnceUnlessNotTested) {
  // A decoded section is kept for later searches only if its status does not say "not tested".
  // Status 0 therefore needs one call for two searches, and the other needs two.
  for (UINT32 Status : {0u, UINT32(EFI_AUTH_STATUS_NOT_TESTED)}) {
    SCOPED_TRACE(Status);
    SetUp();
    EFI_PEI_FILE_HANDLE File = Boot({Guided({RawSection({'g', 'd'})}, EFI_GUIDED_SECTION_PROCESSING_REQUIRED)});
    AnnounceExtraction(Status);
    std::string Data;
    UINT32 Found = 0;
    ASSERT_EQ(Find(File, EFI_SECTION_RAW, 0, &Data, &Found), EFI_SUCCESS);
    EXPECT_EQ(Data, "gd");
    EXPECT_EQ(Found, Status);
    // An identical second search; only the call count tells whether the kept result was used.
    ASSERT_EQ(Find(File, EFI_SECTION_RAW, 0, &Data), EFI_SUCCESS);
    EXPECT_EQ(mExtraction.Calls, Status == 0 ? 1 : 2);
  }
}

TEST_F(Sections, GuidDefinedWithoutExtraction) {
  std::string Data;
  UINT32 Status = 0;
  // Processing required and no decoder: skipped.
  EXPECT_EQ(Find(Boot({Guided({RawSection({'r', 'q'})}, EFI_GUIDED_SECTION_PROCESSING_REQUIRED)}), EFI_SECTION_RAW, 0,
                 &Data),
            EFI_NOT_FOUND);
  // In place; with its authentication status valid, signed and not tested.
  SetUp();
  ASSERT_EQ(Find(Boot({Guided({RawSection({'i', 'p'})}, EFI_GUIDED_SECTION_AUTH_STATUS_VALID)}), EFI_SECTION_RAW, 0,
                 &Data, &Status),
            EFI_SUCCESS);
  EXPECT_EQ(Data, "ip");
  // No extraction PPI reports this status; it comes from the attribute alone.
  EXPECT_EQ(Status, UINT32(EFI_AUTH_STATUS_IMAGE_SIGNED | EFI_AUTH_STATUS_NOT_TESTED));
  // A data offset outside the section: skipped.
  SetUp();
  EFI_PEI_FILE_HANDLE File = Boot({Guided({RawSection({'o', 'o'})}, 0), RawSection({'n', 'x'})});
  // The first section begins right after the 24-byte file header. The type check below guards the
  // assumption before the header is changed.
  auto *Section = reinterpret_cast<EFI_GUID_DEFINED_SECTION *>(static_cast<uint8_t *>(File) + 24);
  ASSERT_EQ(Section->CommonHeader.Type, EFI_SECTION_GUID_DEFINED);
  // Four bytes past the section's end, so no child can lie at that offset. The search must drop
  // this section and still find "nx" in the next one, because the section's own length is intact.
  Section->DataOffset = uint16_t(SECTION_SIZE(Section) + 4);
  ASSERT_EQ(Find(File, EFI_SECTION_RAW, 0, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data, "nx");
}

TEST_F(Sections, BadLengthsEndTheWalkInsideTheFile) {
  struct Case {
    const char *Name;
    uint32_t Size;  // written over the first raw section's size
  };
  for (const Case &C : {Case{"length 0", 0}, Case{"shorter than its header", 2}, Case{"past its file", 0x800}}) {
    SCOPED_TRACE(C.Name);
    SetUp();
    EFI_PEI_FILE_HANDLE File = Boot({RawSection({'x', 'y', 'z', 'w'}), RawSection({'n', 'x'})});
    auto *Section = reinterpret_cast<EFI_COMMON_SECTION_HEADER *>(static_cast<uint8_t *>(File) + 24);
    // The 24-bit length is stored low byte first: 0x800 becomes 00 08 00. The three cases are a
    // step that does not advance, one below the 4-byte header and one beyond the file.
    Section->Size[0] = uint8_t(C.Size);
    Section->Size[1] = uint8_t(C.Size >> 8);
    Section->Size[2] = 0;
    std::string Data;
    // Neither section is a PE32, so the search cannot stop at the first section and has to use its
    // bad length. A raw search would match at once and miss the point.
    EXPECT_EQ(Find(File, EFI_SECTION_PE32, 0, &Data), EFI_NOT_FOUND);
  }
}

TEST_F(Sections, EncapsulationsNestEightDeep) {
  InstallDecompress();
  // The limit and one past it. The volumes differ only in the number of layers, so the failure at
  // 9 comes from the depth and not from a missing decoder.
  for (int Depth : {8, 9}) {
    SCOPED_TRACE(Depth);
    fv::Section Inner = RawSection({'d', 'p'});
    // Built from the inside out: after the loop the raw section lies under Depth compressed ones.
    for (int Level = 0; Level < Depth; Level++) {
      Inner = Encapsulation(fv::SectionKind::Compression, {Inner});
    }
    std::string Data;
    EXPECT_EQ(Find(Boot({Inner}), EFI_SECTION_RAW, 0, &Data), Depth == 8 ? EFI_SUCCESS : EFI_NOT_FOUND);
  }
}

class Records : public VolumeFoundation {
 protected:
  // Format and size are taken from the volume's own header, so the announcement agrees with the
  // volume unless a test changes a field afterwards. The two null names say that it has no parent
  // volume.
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI Info2(uint8_t *Base, UINT32 Status) {
    auto *Header = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Base);
    return {Header->FileSystemGuid, Base, UINT32(Header->FvLength), nullptr, nullptr, Status};
  }
  // Calls the notification function directly, without installing a PPI, so its status comes back
  // to the test. The descriptor's GUID tells it which structure Info is. INFO2 begins with the
  // fields of INFO and adds the status at the end, so the same object can be announced as either.
  EFI_STATUS Announce(void *Info, bool IsInfo2) {
    EFI_PEI_NOTIFY_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK,
                                            IsInfo2 ? &gEfiPeiFirmwareVolumeInfo2PpiGuid
                                                    : &gEfiPeiFirmwareVolumeInfoPpiGuid,
                                            FvInfoPpiNotify};
    return FvInfoPpiNotify(const_cast<EFI_PEI_SERVICES **>(Services()), &Descriptor, Info);
  }
  uint8_t *SmallVolume(uint32_t N) { return Build(MakeVolume({MakeFile(N, EFI_FV_FILETYPE_PEIM)}, 0x1000)); }
};

TEST_F(Records, ProcessVolumeChecksWhatTheWalkReliesOn) {
  // Takes the first record, so the volumes announced below are counted from 1.
  RecordBoot(SmallVolume(1));
  auto *Ppi = static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(VolumePpiDescriptor(FALSE)->Ppi);
  struct Case {
    const char *Name;
    // Applied to the finished volume. A header length of 64 holds the 56 fixed bytes and one
    // 8-byte block map entry, but not the zero entry that ends the map. An extension header at
    // 0xFF0 needs 20 bytes, which runs past 0x1000. A buffer of 0xFFF is one byte short.
    void (*Damage)(EFI_FIRMWARE_VOLUME_HEADER *);
    UINTN BufferSize;
  };
  const Case Cases[] = {
      {"sound", [](EFI_FIRMWARE_VOLUME_HEADER *) {}, 0x1000},
      {"no _FVH", [](EFI_FIRMWARE_VOLUME_HEADER *H) { H->Signature = 0; }, 0x1000},
      {"header longer than the volume", [](EFI_FIRMWARE_VOLUME_HEADER *H) { H->HeaderLength = 0x2000; }, 0x1000},
      {"block map without its end", [](EFI_FIRMWARE_VOLUME_HEADER *H) { H->HeaderLength = 64; }, 0x1000},
      {"extension header outside", [](EFI_FIRMWARE_VOLUME_HEADER *H) { H->ExtHeaderOffset = 0xFF0; }, 0x1000},
      {"longer than announced", [](EFI_FIRMWARE_VOLUME_HEADER *) {}, 0xFFF},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new volume for each case, so one case's damage does not carry over to the next.
    uint8_t *Base = SmallVolume(2);
    C.Damage(reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Base));
    testbed::devices::ClearDebugPortText();
    EFI_PEI_FV_HANDLE Handle = nullptr;
    const bool Sound = std::string(C.Name) == "sound";
    EXPECT_EQ(Ppi->ProcessVolume(Ppi, Base, C.BufferSize, &Handle), Sound ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED);
#if !QOR_RELEASE_OLDER
    EXPECT_EQ(Logged("Fail to verify FV which address is"), !Sound);
#endif
    // Announced, a damaged volume is not recorded.
    EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI Info = Info2(Base, 0);
    // The announced size follows the case too, so the last one fails here for the same reason as
    // in the direct call.
    Info.FvInfoSize = UINT32(C.BufferSize);
    EXPECT_EQ(Announce(&Info, true), Sound ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED);
  }
  // The boot volume and the one sound case; the five damaged ones left no record.
  EXPECT_EQ(Private->FvCount, 2u);
}

TEST_F(Records, AnnouncedTwiceRecordedOnceWithInfo2Status) {
  RecordBoot(SmallVolume(1));
  uint8_t *Base = SmallVolume(2);
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI Info = Info2(Base, 0x02);
  // Either order ends with INFO2's status.
  ASSERT_EQ(Announce(&Info, false), EFI_SUCCESS);
  EXPECT_EQ(Private->Fv[1].AuthenticationStatus, 0u);
  ASSERT_EQ(Announce(&Info, true), EFI_SUCCESS);
  // The second announcement finds the volume by its address and updates the status in place, so
  // the count stays at 2.
  EXPECT_EQ(Private->FvCount, 2u);
  EXPECT_EQ(Private->Fv[1].AuthenticationStatus, 0x02u);
#if !QOR_RELEASE_OLDER
  EXPECT_TRUE(Logged("Update AuthenticationStatus of the 1th FV to 0x2!"));
  EXPECT_TRUE(Logged("has already been processed!"));
#endif
  // Through the real PPIs and the services: the records and the search by name across them.
  EFI_PEI_FV_HANDLE Volume = nullptr;
  // Instances count the records from 0, so 1 is the announced volume and 2 is past the end, which
  // also sets the output to null.
  ASSERT_EQ(PeiFfsFindNextVolume(Services(), 1, &Volume), EFI_SUCCESS);
  EXPECT_EQ(Volume, Base);
  EXPECT_EQ(PeiFfsFindNextVolume(Services(), 2, &Volume), EFI_NOT_FOUND);
  EXPECT_EQ(Volume, nullptr);
  EFI_GUID Name = TestGuid(2);
  EFI_PEI_FILE_HANDLE File = nullptr;
  EFI_PEI_FV_HANDLE AnyVolume = nullptr;
  auto *Ppi = static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(VolumePpiDescriptor(FALSE)->Ppi);
  // A null volume handle asks for a search across all recorded volumes, and the one that holds the
  // file is returned through it.
  ASSERT_EQ(Ppi->FindFileByName(Ppi, &Name, &AnyVolume, &File), EFI_SUCCESS);
  EXPECT_EQ(AnyVolume, Base);
  // With a volume given, only that one is searched; the failure also clears the file handle.
  EXPECT_EQ(PeiFfsFindFileByName(&Name, Private->Fv[0].FvHandle, &File), EFI_NOT_FOUND);
  EXPECT_EQ(File, nullptr);
  EFI_FV_FILE_INFO2 FileInfo;
  ASSERT_EQ(PeiFfsFindFileByName(&Name, Base, &File), EFI_SUCCESS);
  ASSERT_EQ(PeiFfsGetFileInfo2(File, &FileInfo), EFI_SUCCESS);
  // A file has no status of its own here: it reports the one recorded for its volume.
  EXPECT_EQ(FileInfo.AuthenticationStatus, 0x02u);
  EXPECT_EQ(FileInfo.FileAttributes & EFI_FV_FILE_ATTRIB_MEMORY_MAPPED, UINT32(EFI_FV_FILE_ATTRIB_MEMORY_MAPPED));
}

TEST_F(Records, TheSeventhVolumeIsRefused) {
  RecordBoot(SmallVolume(1));
  // Five more after the boot volume fill the six records; the next one is refused and the count
  // does not move.
  for (uint32_t N = 2; N <= 6; N++) {
    EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI Info = Info2(SmallVolume(N), 0);
    ASSERT_EQ(Announce(&Info, true), EFI_SUCCESS);
  }
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI Info = Info2(SmallVolume(7), 0);
  EXPECT_EQ(Announce(&Info, true), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Private->FvCount, 6u);
#if !QOR_RELEASE_OLDER
  EXPECT_TRUE(Logged("The number of Fv Images (7) exceed the max supported FVs (6) in Pei"));
  EXPECT_TRUE(Logged("PcdEarlyloaderMaxFvSupported value need be reconfigurated in DSC"));
#endif
}

TEST_F(Records, DeferredUntilTheFormatsPpiAppears) {
  RecordBoot(SmallVolume(1));
  const EFI_GUID Format = {0xF0F0F0F0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  uint8_t *Base = SmallVolume(2);
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI Info = Info2(Base, 0x08);
  Info.FvFormat = Format;
  // An unknown format is no error: the announcement succeeds, but the volume goes to the waiting
  // list and not into the records.
  ASSERT_EQ(Announce(&Info, true), EFI_SUCCESS);
  EXPECT_EQ(Private->FvCount, 1u);
  EXPECT_EQ(Private->UnknownFvInfoCount, 1u);
#if !QOR_RELEASE_OLDER
  EXPECT_TRUE(Logged("because no corresponding EFI_FIRMWARE_VOLUME_PPI is found!"));
#endif
  // A reader for the format (the foundation's own functions under its GUID) records it.
  static EFI_PEI_PPI_DESCRIPTOR Reader;
  Reader = *VolumePpiDescriptor(FALSE);
  Reader.Guid = const_cast<EFI_GUID *>(&Format);
  // The install itself triggers the notification, so the volume has moved to the records by the
  // time the call returns. Its status 0x08 was kept while it waited.
  ASSERT_EQ(PeiInstallPpi(Services(), &Reader), EFI_SUCCESS);
  EXPECT_EQ(Private->FvCount, 2u);
  EXPECT_EQ(Private->Fv[1].FvHandle, Base);
  EXPECT_EQ(Private->Fv[1].AuthenticationStatus, 0x08u);
  EXPECT_EQ(Private->UnknownFvInfoCount, 0u);
  // At most five wait.
  const EFI_GUID Other = {0xE0E0E0E0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // Six volumes of another unknown format, 3 to 8. The sixth finds the list full and is not kept,
  // though its announcement still reports success.
  for (uint32_t N = 3; N <= 8; N++) {
    Info = Info2(SmallVolume(N), 0);
    Info.FvFormat = Other;
    ASSERT_EQ(Announce(&Info, true), EFI_SUCCESS);
  }
  EXPECT_EQ(Private->UnknownFvInfoCount, 5u);
}

TEST_F(Records, VolumeImagesArePublishedOnceAndMapToTheInnerRecord) {
  RecordBoot(SmallVolume(1));
  fv::Volume Inner = MakeVolume({MakeFile(20, EFI_FV_FILETYPE_PEIM, {RawSection({'i', 'n'})})}, 0x2000);
  Inner.Label = "Inner";
  fv::Section Image;
  Image.Kind = fv::SectionKind::VolumeImage;
  Image.Inner = {Inner};
  fv::Volume Outer = MakeVolume({MakeFile(10, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, {Image})}, 0x4000);
  // The outer volume gets a name because the HOB and the volume information below are both
  // compared with it.
  Outer.Name = TestGuid(77);
  uint8_t *Base = Build(Outer);
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI Info = Info2(Base, 0);
  // The boot record registered the notifications: installing the information PPI records both.
  static EFI_PEI_PPI_DESCRIPTOR Announcement;
  Announcement = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                  &gEfiPeiFirmwareVolumeInfo2PpiGuid, &Info};
  ASSERT_EQ(PeiInstallPpi(Services(), &Announcement), EFI_SUCCESS);
  // Boot volume, outer volume and the inner one found in file 10, all from one install.
  ASSERT_EQ(Private->FvCount, 3u);
  EXPECT_EQ(Private->Fv[1].FvHandle, Base);
  uint8_t *InnerBase = static_cast<uint8_t *>(Private->Fv[2].FvHandle);
  // The inner volume is used where it lies, within the outer one's 0x4000 bytes, and is not copied
  // elsewhere.
  EXPECT_GT(InnerBase, Base);
  EXPECT_LT(InnerBase, Base + 0x4000);
  // File 20 lies within the address range of both volumes. The lookup must give the inner record,
  // not the outer one that encloses it, while file 10 belongs to the outer.
  EXPECT_EQ(FileHandleToVolume(Private, FileNamed(InnerBase, 20)), &Private->Fv[2]);
  EXPECT_EQ(FileHandleToVolume(Private, FileNamed(Base, 10)), &Private->Fv[1]);
  auto *Hob = static_cast<EFI_HOB_FIRMWARE_VOLUME2 *>(FindFirstHobOfType(EFI_HOB_TYPE_FV2));
  ASSERT_NE(Hob, nullptr);
  EXPECT_EQ(Hob->BaseAddress, reinterpret_cast<uint64_t>(InnerBase));
  // The HOB joins the inner volume's address with the name of the volume that contains its file.
  EXPECT_TRUE(CompareGuid(&Hob->FvName, &Outer.Name.value()));
  // Published once: the HOB names the file.
  testbed::devices::ClearDebugPortText();
  // Processing the same file again succeeds without publishing: no second volume HOB follows the
  // first.
  EXPECT_EQ(ProcessFvFile(Private, &Private->Fv[1], FileNamed(Base, 10)), EFI_SUCCESS);
  EXPECT_EQ(FindNextHobOfType(EFI_HOB_TYPE_FV2, GET_NEXT_HOB(Hob)), nullptr);
#if !QOR_RELEASE_OLDER
  EXPECT_TRUE(Logged("has been dispatched!"));
#endif
  EFI_FV_INFO VolumeInfo;
  ASSERT_EQ(PeiFfsGetVolumeInfo(Base, &VolumeInfo), EFI_SUCCESS);
  EXPECT_TRUE(CompareGuid(&VolumeInfo.FvName, &Outer.Name.value()));
  EXPECT_EQ(VolumeInfo.FvSize, 0x4000u);
}

TEST_F(Records, NewerServicesNeedACurrentVolumePpi) {
  uint8_t *Base = SmallVolume(1);
  RecordBoot(Base);
  static PEI_FV_PPI_RECORD Old;
  // BASE_CR goes from the embedded PPI back to the whole record around it. Copying that record
  // lets the revision be lowered without changing the foundation's own PPI.
  Old = *BASE_CR(static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI *>(VolumePpiDescriptor(FALSE)->Ppi), PEI_FV_PPI_RECORD, Fv);
  Old.Fv.Revision = 0x00010000;
  // Only this volume's record points to the older PPI, and the services below reach the PPI
  // through the record.
  Private->Fv[0].FvPpi = &Old.Fv;
  VOID *Data = nullptr;
  UINT32 Status = 0;
  EFI_FV_FILE_INFO2 Info;
  EFI_PEI_FILE_HANDLE File = FileNamed(Base, 1);
  // The two newer services look at the revision and refuse before using entries an older PPI may
  // not have. PeiFfsGetFileInfo needs none of them and still succeeds on the same file.
  EXPECT_EQ(PeiFfsFindSectionData3(Services(), EFI_SECTION_RAW, 0, File, &Data, &Status), EFI_UNSUPPORTED);
  EXPECT_EQ(PeiFfsGetFileInfo2(File, &Info), EFI_UNSUPPORTED);
  EFI_FV_FILE_INFO Plain;
  EXPECT_EQ(PeiFfsGetFileInfo(File, &Plain), EFI_SUCCESS);
}

}  // namespace
