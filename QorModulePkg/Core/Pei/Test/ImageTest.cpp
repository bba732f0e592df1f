// Module images through the foundation's load-file PPI, on the real SkeletonPeim image in
// volumes placed in executable memory of the test (so that the reader's copy runs there too): TE before PE32, in place before permanent memory and on S3, into allocated pages on a
// normal boot (a TE image (stripped size - 40) into its pages), a relocation-free image kept in
// place, no pages for an image linked for its place (warning 4) or for another (refused), the
// reader's copy outside the image, and the dispatcher's entry (x64 only, relocations for shadow).
#include <sys/mman.h>

#include <fstream>
#include <iterator>

#include <IndustryStandard/PeImage.h>
#include <Library/PeCoffLib.h>
#include <Ppi/LoadFile.h>
#include <Testbed/Pei.h>

#include "VolumeFixture.h"

namespace {

constexpr uint64_t kVolumeSize = 0x20000;
constexpr uint64_t kPermanentSize = 0x400000;

// Executable memory for the volume (its images run in place) and for permanent memory after
// the switch, mapped once.
uint8_t *ExecutableMemory() {
  static void *Memory = mmap(nullptr, kVolumeSize + kPermanentSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(Memory, MAP_FAILED);
  return static_cast<uint8_t *>(Memory);
}
const uint64_t kVolumeAt = reinterpret_cast<uint64_t>(ExecutableMemory());
const uint64_t kPermanentAt = kVolumeAt + kVolumeSize;

fv::Bytes ReadImage(const char *Name) {
  std::ifstream In(std::string(QOR_IMAGES_CURRENT_DIR) + "/" + Name, std::ios::binary);
  EXPECT_TRUE(In.good()) << Name;
  return fv::Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

fv::Section ImageSection(fv::SectionKind Kind) {
  fv::Section S;
  S.Kind = Kind;
  S.Data = ReadImage("SkeletonPeim.efi");
  S.Source = "SkeletonPeim";
  return S;
}

class Images : public VolumeFoundation {
 protected:
  void SetUp() override {
    VolumeFoundation::SetUp();
    Private->ServicesTable.FindSectionData3 = PeiFfsFindSectionData3;
    SetUpImageServices(Private, nullptr);
  }

  // Builds the volume to run its images at kVolumeAt, places it there and records it.
  uint8_t *Place(std::vector<fv::File> Files, bool Linked = true) {
    fv::Volume V = MakeVolume(std::move(Files), kVolumeSize);
    if (Linked) {
      V.Base = kVolumeAt;
    }
    fv::BuildOutput Out;
    std::string Error;
    EXPECT_TRUE(fv::BuildVolume(V, Out, Error)) << Error;
    auto *At = reinterpret_cast<uint8_t *>(kVolumeAt);
    std::memcpy(At, Out.Image.data(), Out.Image.size());
    RecordBoot(At);
    return At;
  }

  // Permanent memory as the switch leaves it: the HOB list at its start, pages from its top.
  void InstallPermanent(uint64_t Size = kPermanentSize, EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION) {
    EFI_SEC_PEI_HAND_OFF Permanent = SecCoreData;
    Permanent.PeiTemporaryRamBase = reinterpret_cast<VOID *>(kPermanentAt);
    Permanent.PeiTemporaryRamSize = Size;
    SetUpMemoryServices(Private, &Permanent, nullptr);
    Private->HobList->BootMode = BootMode;
    Private->PeiMemoryInstalled = TRUE;
  }

  struct Loaded {
    EFI_STATUS Status;
    EFI_PHYSICAL_ADDRESS Address, Entry;
    UINT64 Size;
  };
  Loaded Load(EFI_PEI_FILE_HANDLE File) {
    Loaded L = {};
    UINT32 Authentication = 0;
    L.Status = LoadImageFromFile(Services(), File, &L.Address, &L.Size, &L.Entry, &Authentication);
    return L;
  }
  static bool InPermanent(uint64_t Address) { return Address >= kPermanentAt && Address < kPermanentAt + kPermanentSize; }
  static bool InVolume(uint64_t Address) { return Address >= kVolumeAt && Address < kVolumeAt + kVolumeSize; }
};

fv::File ImageFile(uint32_t N, std::vector<fv::SectionKind> Kinds) {
  std::vector<fv::Section> Sections;
  for (fv::SectionKind Kind : Kinds) {
    Sections.push_back(ImageSection(Kind));
  }
  fv::File F = MakeFile(N, EFI_FV_FILETYPE_PEIM, std::move(Sections));
  F.Checksum = false;  // tests patch the images
  return F;
}

TEST_F(Images, TeBeforePe32InPlaceUntilPermanentMemory) {
  uint8_t *Base = Place({ImageFile(1, {fv::SectionKind::Pe32, fv::SectionKind::Te})});
  EFI_PEI_FILE_HANDLE File = FileNamed(Base, 1);
  Loaded Before = Load(File);
  ASSERT_EQ(Before.Status, EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<EFI_TE_IMAGE_HEADER *>(Before.Address)->Signature, EFI_TE_IMAGE_HEADER_SIGNATURE);
  EXPECT_TRUE(InVolume(Before.Address) && InVolume(Before.Entry));
#if !QOR_RELEASE_OLDER
  EXPECT_TRUE(Logged("Loading PEIM at 0x")) << DebugText();
#endif
  // A normal boot after the switch: into pages, the TE header (stripped size - 40) above them,
  // read by the reader's copy in memory.
  InstallPermanent();
  Loaded After = Load(File);
  ASSERT_EQ(After.Status, EFI_SUCCESS);
  const uint16_t Stripped = reinterpret_cast<EFI_TE_IMAGE_HEADER *>(Before.Address)->StrippedSize;
  EXPECT_TRUE(InPermanent(After.Address) && InPermanent(After.Entry));
  EXPECT_EQ((After.Address - (Stripped - 40)) % EFI_PAGE_SIZE, 0u);
  EXPECT_EQ(After.Entry - After.Address, Before.Entry - Before.Address);
  // The same headers (all but the image base, which the relocation sets).
  EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(After.Address), reinterpret_cast<void *>(Before.Address), 16), 0);
  const uint64_t Reader = reinterpret_cast<uint64_t>(Private->ImageReaderInMemory);
  EXPECT_TRUE(InPermanent(Reader));
  // On S3 resume the image runs where it lies.
  SetUp();
  File = FileNamed(Place({ImageFile(1, {fv::SectionKind::Pe32, fv::SectionKind::Te})}), 1);
  InstallPermanent(kPermanentSize, BOOT_ON_S3_RESUME);
  Loaded S3 = Load(File);
  ASSERT_EQ(S3.Status, EFI_SUCCESS);
  EXPECT_TRUE(InVolume(S3.Entry));
  EXPECT_EQ(Private->ImageReaderInMemory, nullptr);
}

TEST_F(Images, TheReadersCopyRunsOutsideTheImage) {
  const uint64_t Length = uint64_t(ImageReadBytewiseEnd - reinterpret_cast<const uint8_t *>(ImageReadBytewise));
  EXPECT_GT(Length, 0u);
  EXPECT_LT(Length, uint64_t(PEI_IMAGE_READER_COPY_SIZE));
  uint8_t *Base = Place({ImageFile(1, {fv::SectionKind::Pe32})});
  InstallPermanent();
  ASSERT_EQ(Load(FileNamed(Base, 1)).Status, EFI_SUCCESS);
  PEI_IMAGE_READER Copy = Private->ImageReaderInMemory;
  ASSERT_NE(Copy, nullptr);
  EXPECT_NE(reinterpret_cast<void *>(Copy), reinterpret_cast<void *>(ImageReadBytewise));
  const char Source[] = "0123456789abcdef";
  char Target[8] = {};
  UINTN Size = 6;
  EXPECT_EQ(Copy(const_cast<char *>(Source), 3, &Size, Target), EFI_SUCCESS);
  EXPECT_STREQ(Target, "345678");
  // Onto itself: nothing is written.
  Size = 4;
  EXPECT_EQ(Copy(const_cast<char *>(Source), 2, &Size, const_cast<char *>(Source) + 2), EFI_SUCCESS);
  Size = 0;
  EXPECT_EQ(Copy(const_cast<char *>(Source), 0, &Size, Target), EFI_SUCCESS);
  // Overlapping with the target one byte above: a byte-by-byte upward copy repeats the first byte.
  char Overlap[] = "abcdefgh";
  Size = 5;
  EXPECT_EQ(Copy(Overlap, 0, &Size, Overlap + 1), EFI_SUCCESS);
  EXPECT_STREQ(Overlap, "aaaaaagh");
}

TEST_F(Images, RelocationFreeImagesStayInPlace) {
  uint8_t *Base = Place({ImageFile(1, {fv::SectionKind::Pe32})});
  EFI_PEI_FILE_HANDLE File = FileNamed(Base, 1);
  VOID *Pe32 = nullptr;
  ASSERT_EQ(PeiFfsFindSectionData(Services(), EFI_SECTION_PE32, File, &Pe32), EFI_SUCCESS);
  auto *Dos = static_cast<EFI_IMAGE_DOS_HEADER *>(Pe32);
  auto *Nt = reinterpret_cast<EFI_IMAGE_NT_HEADERS64 *>(static_cast<uint8_t *>(Pe32) + Dos->e_lfanew);
  Nt->FileHeader.Characteristics |= EFI_IMAGE_FILE_RELOCS_STRIPPED;
  EXPECT_TRUE(RelocationsStripped(Pe32));
  InstallPermanent();
  Loaded L = Load(File);
  ASSERT_EQ(L.Status, EFI_SUCCESS);
  EXPECT_EQ(L.Address, reinterpret_cast<uint64_t>(Pe32));
#if !QOR_RELEASE_OLDER
  EXPECT_TRUE(Logged("without reloc section can't be loaded into memory")) << DebugText();
#endif
  // Asked to shadow it, the dispatcher's entry refuses.
  testbed::devices::AssertionCatcher Catcher;
  EFI_PHYSICAL_ADDRESS Entry = 0;
  UINT32 Authentication = 0;
  EXPECT_EQ(LoadModuleImage(Services(), File, 2, &Entry, &Authentication), EFI_UNSUPPORTED);
#if !QOR_RELEASE_OLDER
  ASSERT_EQ(Catcher.Count(), 1u);
  EXPECT_NE(Catcher.Texts()[0].find("!IsStrip"), std::string::npos);
#endif
}

TEST_F(Images, WithoutPagesOnlyAnImageLinkedForItsPlaceLoads) {
  for (bool Linked : {true, false}) {
    SCOPED_TRACE(Linked);
    SetUp();
    EFI_PEI_FILE_HANDLE File = FileNamed(Place({ImageFile(1, {fv::SectionKind::Pe32})}, Linked), 1);
    InstallPermanent(0x1000);  // the hand-off HOB and no free page
    testbed::devices::AssertionCatcher Catcher;
    VOID *Pe32 = nullptr;
    ASSERT_EQ(PeiFfsFindSectionData(Services(), EFI_SECTION_PE32, File, &Pe32), EFI_SUCCESS);
    EFI_PHYSICAL_ADDRESS Address = 0, Entry = 0;
    UINT64 Size = 0;
    EXPECT_EQ(LoadAndRelocateImage(Private, File, Pe32, &Address, &Size, &Entry),
              Linked ? EFI_WARN_BUFFER_TOO_SMALL : EFI_OUT_OF_RESOURCES);
    if (Linked) {
      EXPECT_EQ(Address, reinterpret_cast<uint64_t>(Pe32));
      EXPECT_EQ(Load(File).Status, EFI_SUCCESS);  // the load-file PPI runs it in place
    }
  }
}

TEST_F(Images, TheDispatcherTakesOnlyX64Images) {
  uint8_t *Base = Place({ImageFile(1, {fv::SectionKind::Pe32}), ImageFile(2, {fv::SectionKind::Te})});
  EFI_PHYSICAL_ADDRESS Entry = 0;
  UINT32 Authentication = 0;
  // The testbed's native loader answers first and declines real images.
  static EFI_PEI_PPI_DESCRIPTOR Native;
  Native = *testbed::pei::NativeLoadFileDescriptor();
  Native.Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  ASSERT_EQ(PeiInstallPpi(Services(), &Native), EFI_SUCCESS);
  EXPECT_EQ(LoadModuleImage(Services(), FileNamed(Base, 1), 0, &Entry, &Authentication), EFI_SUCCESS);
  EXPECT_TRUE(InVolume(Entry));
  for (uint16_t Machine : {uint16_t(IMAGE_FILE_MACHINE_I386), uint16_t(IMAGE_FILE_MACHINE_EBC)}) {
    SCOPED_TRACE(Machine);
    VOID *Pe32 = nullptr;
    ASSERT_EQ(PeiFfsFindSectionData(Services(), EFI_SECTION_PE32, FileNamed(Base, 1), &Pe32), EFI_SUCCESS);
    auto *Dos = static_cast<EFI_IMAGE_DOS_HEADER *>(Pe32);
    reinterpret_cast<EFI_IMAGE_NT_HEADERS64 *>(static_cast<uint8_t *>(Pe32) + Dos->e_lfanew)->FileHeader.Machine =
        Machine;
    // The load-file PPI accepts it; the dispatcher does not run it.
    EXPECT_EQ(Load(FileNamed(Base, 1)).Status, EFI_SUCCESS);
    EXPECT_EQ(LoadModuleImage(Services(), FileNamed(Base, 1), 0, &Entry, &Authentication), EFI_UNSUPPORTED);
  }
  // A TE image whose stripped size is below its header is refused.
  VOID *Te = nullptr;
  ASSERT_EQ(PeiFfsFindSectionData(Services(), EFI_SECTION_TE, FileNamed(Base, 2), &Te), EFI_SUCCESS);
  static_cast<EFI_TE_IMAGE_HEADER *>(Te)->StrippedSize = 39;
  testbed::devices::AssertionCatcher Catcher;
  EXPECT_TRUE(EFI_ERROR(Load(FileNamed(Base, 2)).Status));
  EXPECT_TRUE(EFI_ERROR(LoadModuleImage(Services(), FileNamed(Base, 2), 0, &Entry, &Authentication)));
}

TEST_F(Images, NoLoadFilePpiNoImage) {
  uint8_t *Base = Place({ImageFile(1, {fv::SectionKind::Pe32})});
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  VOID *Interface = nullptr;
  ASSERT_EQ(PeiLocatePpi(Services(), &gEfiPeiLoadFilePpiGuid, 0, &Descriptor, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Descriptor, Private->LoadFileDescriptor);
  // A file with no image section: the section search's answer.
  fv::File Empty = MakeFile(3, EFI_FV_FILETYPE_PEIM, {RawSection({1, 2})});
  SetUp();
  EFI_PHYSICAL_ADDRESS Entry = 0;
  UINT32 Authentication = 0;
  Base = Place({Empty});
  EXPECT_EQ(Load(FileNamed(Base, 3)).Status, EFI_NOT_FOUND);
  EXPECT_EQ(LoadModuleImage(Services(), FileNamed(Base, 3), 0, &Entry, &Authentication), EFI_NOT_FOUND);
}

}  // namespace
