// The loader on small built images: header checks, section placement, relocations (PE and TE),
// the CodeView name and the HII resource, and the refusals that protect the destination.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include <Library/PeCoffLib.h>

#include "ImageBuilder.h"

using namespace pecoff_test;

namespace {

// A page-aligned destination buffer.
struct Destination {
  // std::aligned_alloc wants a size that is a multiple of its alignment, so the request is rounded
  // up to whole pages: 0x5010 becomes 0x6000. Size keeps the unrounded number.
  explicit Destination(size_t Size) : Size(Size), Bytes(static_cast<uint8_t *>(std::aligned_alloc(0x1000, (Size + 0xFFF) & ~size_t(0xFFF)))) {
    // The non-zero fill makes bytes the loader did not write stand out; a later check for zeros
    // then proves that the loader cleared them.
    std::memset(Bytes, 0xCC, Size);
  }
  ~Destination() { std::free(Bytes); }
  size_t Size;
  uint8_t *Bytes;
  PHYSICAL_ADDRESS Address() const { return reinterpret_cast<PHYSICAL_ADDRESS>(Bytes); }
};

// Ties a file in memory to a fresh loader context. Context.ReadHandle points at this object's own
// Source, and Source points at the vector's bytes, so the vector must outlive the Loader, and a
// copy of a Loader would still read through the first one's Source.
struct Loader {
  explicit Loader(const std::vector<uint8_t> &File) : Source{File.data(), File.size()} {
    // Clearing comes first, since it would wipe the two read fields set below. The tests rely on
    // the zeros too: RunBase and FixupData count as not given until a test sets them.
    std::memset(&Context, 0, sizeof(Context));
    Context.ReadFile = PeCoffReadFromBuffer;
    Context.ReadHandle = &Source;
  }
  PE_COFF_BUFFER Source;
  PE_COFF_IMAGE_CONTEXT Context;
};

// Byte Index is Seed + 7 * Index modulo 256, so seed 1 gives 1, 8, 15 and so on. As 7 is odd, the
// pattern repeats only after 256 bytes, and a copy that lands a few bytes off does not compare
// equal.
std::vector<uint8_t> Filled(size_t Size, uint8_t Seed) {
  std::vector<uint8_t> Data(Size);
  for (size_t Index = 0; Index < Size; Index++) {
    Data[Index] = static_cast<uint8_t>(Seed + Index * 7);
  }
  return Data;
}

// Code, then data holding three 64-bit pointers the image needs relocated.
ImageLayout RelocatableLayout() {
  ImageLayout Layout;
  Layout.Sections.push_back({".text", Filled(0x300, 1), 0});
  std::vector<uint8_t> Data(0x40, 0);
  for (int Index = 0; Index < 3; Index++) {
    // The three values are ImageBase + 0x1000, + 0x1010 and + 0x1020, stored at data offsets 0, 8
    // and 16. They point into .text, which the tests expect at RVA 0x1000.
    uint64_t Pointer = Layout.ImageBase + 0x1000 + 0x10 * Index;
    std::memcpy(Data.data() + 8 * Index, &Pointer, 8);
  }
  Layout.Sections.push_back({".data", Data, 0x1800});  // zero-filled past its raw data
  // These RVAs are the three pointer slots, given that .data lands at 0x2000. A test that changes
  // the section alignment has to replace the list, or it would name the wrong bytes.
  Layout.Relocations = {{EFI_IMAGE_REL_BASED_DIR64, 0x2000}, {EFI_IMAGE_REL_BASED_DIR64, 0x2008},
                      {EFI_IMAGE_REL_BASED_DIR64, 0x2010}};
  Layout.PdbName = "Build/Skeleton/DEBUG/Skeleton.pdb";
  Layout.HiiData = {'h', 'i', 'i', 0, 1, 2, 3, 4};
  return Layout;
}

}  // namespace

// Follows the full order of calls: read the headers, choose a destination, load, hand over the
// fixup buffer, relocate. Each step uses context fields that the one before it filled.
TEST(PeCoffLoader, LoadsAndRelocatesPe32Plus) {
  ImageLayout Layout = RelocatableLayout();
  BuiltImage Image = BuildImage(Layout);
  Loader L(Image.File);
  ASSERT_EQ(PeCoffGetImageInfo(&L.Context), RETURN_SUCCESS);
  // Before a destination is chosen, LoadedBase holds the base the image was linked for; the test
  // overwrites it below with the real address.
  EXPECT_EQ(L.Context.LoadedBase, Layout.ImageBase);
  EXPECT_EQ(L.Context.TotalSize, Image.SizeOfImage);
  EXPECT_EQ(L.Context.MachineType, IMAGE_FILE_MACHINE_X64);
  EXPECT_EQ(L.Context.Subsystem, EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION);
  EXPECT_FALSE(L.Context.NoRelocations);
  EXPECT_FALSE(L.Context.IsTe);
  EXPECT_EQ(L.Context.HeaderOffset, kHeaderOffset);
  EXPECT_EQ(L.Context.DebugEntryRva, Image.DebugDirectoryRva);

  // The buffer is sized from TotalSize, which only PeCoffGetImageInfo fills in, so it cannot be
  // made any earlier.
  Destination Dest(L.Context.TotalSize);
  L.Context.LoadedBase = Dest.Address();
  std::vector<uint64_t> Fixups(16);
  ASSERT_EQ(PeCoffLoadImage(&L.Context), RETURN_SUCCESS);
  EXPECT_EQ(L.Context.Entry, Dest.Address() + 0x1000);
  // Directory 5 holds the base relocations, and its size stands 4 bytes into the entry. The loader
  // asks for one 8-byte slot per 2 bytes of relocation data, block headers included: a 16-byte
  // directory needs 64 bytes.
  EXPECT_EQ(L.Context.FixupDataSize, (Image.Get<uint32_t>(BuiltImage::DirectoryOffset(5) + 4) / 2) * 8u);
  ASSERT_NE(L.Context.PdbName, nullptr);
  EXPECT_STREQ(L.Context.PdbName, Layout.PdbName.c_str());
  EXPECT_EQ(L.Context.HiiResource, Dest.Address() + Image.HiiDataRva);
  EXPECT_EQ(std::memcmp(Dest.Bytes + Image.HiiDataRva, Layout.HiiData.data(), Layout.HiiData.size()), 0);

  // The required size is known only after loading. Stopping here keeps the relocation from writing
  // past the 16 slots, which are 128 bytes.
  ASSERT_LE(L.Context.FixupDataSize, Fixups.size() * 8);
  L.Context.FixupData = Fixups.data();
  ASSERT_EQ(PeCoffRelocateImage(&L.Context), RETURN_SUCCESS);

  // Sections sit at their addresses; the part past the raw data is zero.
  EXPECT_EQ(std::memcmp(Dest.Bytes + 0x1000, Layout.Sections[0].Data.data(), 0x300), 0);
  // Covers .data from the end of its 0x40 raw bytes to its virtual size of 0x1800. The destination
  // was filled with 0xCC, so a zero here was written by the loader.
  for (size_t Offset = 0x40; Offset < 0x1800; Offset++) {
    ASSERT_EQ(Dest.Bytes[0x2000 + Offset], 0) << Offset;
  }
  for (int Index = 0; Index < 3; Index++) {
    uint64_t Pointer;
    std::memcpy(&Pointer, Dest.Bytes + 0x2000 + 8 * Index, 8);
    EXPECT_EQ(Pointer, Dest.Address() + 0x1000 + 0x10 * Index);
    // The fixup buffer records the value written for each relocation, in the order of the
    // relocation list, so the first three slots match the three pointers.
    EXPECT_EQ(Fixups[Index], Pointer);
  }
  // The loaded headers now name the new base, and the in-memory readers agree.
  uint64_t NewBase;
  // Reads the header of the loaded copy, not of the file, which still names the old base.
  std::memcpy(&NewBase, Dest.Bytes + BuiltImage::kOptionalHeader + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase), 8);
  EXPECT_EQ(NewBase, Dest.Address());
  EXPECT_EQ(PeCoffLoaderGetMachineType(Dest.Bytes), IMAGE_FILE_MACHINE_X64);
  VOID *Entry = nullptr;
  // This call gets no context, so the entry has to follow from the headers in memory alone and
  // still agree with the one the loader worked out.
  ASSERT_EQ(PeCoffGetEntryPoint(Dest.Bytes, &Entry), RETURN_SUCCESS);
  EXPECT_EQ(reinterpret_cast<PHYSICAL_ADDRESS>(Entry), L.Context.Entry);
  ASSERT_NE(PeCoffGetPdbPath(Dest.Bytes), nullptr);
  EXPECT_STREQ(static_cast<const char *>(PeCoffGetPdbPath(Dest.Bytes)), Layout.PdbName.c_str());
}

TEST(PeCoffLoader, RunBaseMovesEntryAndRelocatesForIt) {
  ImageLayout Layout = RelocatableLayout();
  BuiltImage Image = BuildImage(Layout);
  Loader L(Image.File);
  ASSERT_EQ(PeCoffGetImageInfo(&L.Context), RETURN_SUCCESS);
  Destination Dest(L.Context.TotalSize);
  L.Context.LoadedBase = Dest.Address();
  ASSERT_EQ(PeCoffLoadImage(&L.Context), RETURN_SUCCESS);
  // RunBase is where the image will execute, while LoadedBase stays where its bytes are now.
  // Setting it between loading and relocating makes the fixups go into Dest but be computed for
  // 0x7700000000.
  L.Context.RunBase = 0x7700000000ull;
  ASSERT_EQ(PeCoffRelocateImage(&L.Context), RETURN_SUCCESS);
  EXPECT_EQ(L.Context.Entry, 0x7700000000ull + 0x1000);
  uint64_t Pointer;
  std::memcpy(&Pointer, Dest.Bytes + 0x2000, 8);
  // The first pointer was ImageBase + 0x1000, so it becomes 0x7700001000 although the slot itself
  // is still read from Dest.
  EXPECT_EQ(Pointer, 0x7700000000ull + 0x1000);
}

// An image relocated again where it already lies (an early-phase module run in place) is not
// written at all: its pages may be read-only.
TEST(PeCoffLoader, RelocatingWhereTheImageLiesWritesNothing) {
  ImageLayout Layout = RelocatableLayout();
  BuiltImage Image = BuildImage(Layout);
  Loader L(Image.File);
  ASSERT_EQ(PeCoffGetImageInfo(&L.Context), RETURN_SUCCESS);
  Destination Dest(L.Context.TotalSize);
  L.Context.LoadedBase = Dest.Address();
  ASSERT_EQ(PeCoffLoadImage(&L.Context), RETURN_SUCCESS);
  ASSERT_EQ(PeCoffRelocateImage(&L.Context), RETURN_SUCCESS);
  // The snapshot is taken after the first relocation, when the headers already name Dest as their
  // base. The second call therefore has no distance left to move the image.
  std::vector<uint8_t> Before(Dest.Bytes, Dest.Bytes + Dest.Size);
  // mprotect works on whole pages. This is the same rounding as in the Destination constructor, so
  // the range covers the allocation and nothing beyond it.
  size_t Pages = (Dest.Size + 0xFFF) & ~size_t(0xFFF);
  // With the pages read-only, even a write that stores the same value faults and ends the test
  // process; the comparison below could not notice such a write.
  ASSERT_EQ(mprotect(Dest.Bytes, Pages, PROT_READ), 0);
  EXPECT_EQ(PeCoffRelocateImage(&L.Context), RETURN_SUCCESS);
  // Write access has to return before Dest is destroyed, because free hands the pages back to an
  // allocator that may write to them.
  ASSERT_EQ(mprotect(Dest.Bytes, Pages, PROT_READ | PROT_WRITE), 0);
  EXPECT_EQ(std::memcmp(Before.data(), Dest.Bytes, Dest.Size), 0);
}

TEST(PeCoffLoader, CodeViewDataOnlyInTheFileIsPlacedAfterTheImage) {
  ImageLayout Layout = RelocatableLayout();
  Layout.DebugDataUnmapped = true;
  BuiltImage Image = BuildImage(Layout);
  Loader L(Image.File);
  ASSERT_EQ(PeCoffGetImageInfo(&L.Context), RETURN_SUCCESS);
  // The record is the fixed RSDS part followed by the name and its NUL. The 33-character name used
  // here adds 34 bytes.
  const uint64_t RecordSize = sizeof(EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY) + Layout.PdbName.size() + 1;
  // The loader adds room for the record behind the image, so a caller must allocate TotalSize and
  // not the header's SizeOfImage.
  EXPECT_EQ(L.Context.TotalSize, Image.SizeOfImage + RecordSize);
  Destination Dest(L.Context.TotalSize);
  L.Context.LoadedBase = Dest.Address();
  ASSERT_EQ(PeCoffLoadImage(&L.Context), RETURN_SUCCESS);
  ASSERT_NE(L.Context.PdbName, nullptr);
  EXPECT_STREQ(L.Context.PdbName, Layout.PdbName.c_str());
  // Behind the last section (the relocations, in the image's last page).
  EXPECT_GT(reinterpret_cast<uint8_t *>(L.Context.CodeViewData), Dest.Bytes + Image.SizeOfImage - 0x1000);
}

// Header checks: one corruption of a good image each, with the status and error code expected.
struct HeaderCase {
  const char *Name;
  // Patches the finished file image. It gets a newly built one for each case, so corruptions do
  // not add up.
  std::function<void(BuiltImage &)> Corrupt;
  RETURN_STATUS Status;
  UINT32 ErrorCode;
};

TEST(PeCoffLoader, RefusesBadHeaders) {
  // The patches use fixed PE offsets. In a section header, 8 is the virtual size, 12 the address,
  // 16 the raw size and 20 the raw data's file offset; in the file header, 16 is the optional
  // header's size; file offset 60 holds the PE header's position.
  const HeaderCase Cases[] = {
      {"17 data directories",
       [](BuiltImage &I) {
         I.Put<uint32_t>(BuiltImage::kOptionalHeader + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes), 17);
         // A PE32+ optional header is 112 bytes plus 8 per directory, so 17 directories make 248.
         // Raising the size along with the count keeps the two in agreement, and only the count
         // can be refused. The next case does the reverse: it gives the size for 15 directories
         // and leaves the count alone.
         I.Put<uint16_t>(BuiltImage::kFileHeader + 16, 112 + 17 * 8);
       },
       RETURN_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
      {"optional header size disagrees with the directories",
       [](BuiltImage &I) { I.Put<uint16_t>(BuiltImage::kFileHeader + 16, 112 + 15 * 8); },
       RETURN_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
      {"bad magic", [](BuiltImage &I) { I.Put<uint16_t>(BuiltImage::kOptionalHeader, 0x30B); }, RETURN_UNSUPPORTED,
       IMAGE_ERROR_INVALID_MACHINE_TYPE},
      {"not a PE signature", [](BuiltImage &I) { I.Put<uint32_t>(kHeaderOffset, 0x00004550 ^ 0x100); },
       RETURN_UNSUPPORTED, IMAGE_ERROR_INVALID_MACHINE_TYPE},
      {"unsupported machine", [](BuiltImage &I) { I.Put<uint16_t>(BuiltImage::kFileHeader, 0x1234); },
       RETURN_UNSUPPORTED, IMAGE_ERROR_INVALID_MACHINE_TYPE},
      {"headers as large as the image",
       [](BuiltImage &I) {
         // Headers that fill the whole image leave no address at which a section could start.
         I.Put<uint32_t>(BuiltImage::kOptionalHeader + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfHeaders),
                         I.SizeOfImage);
       },
       RETURN_UNSUPPORTED, IMAGE_ERROR_UNSUPPORTED},
      {"section raw data past the end of the file",
       [](BuiltImage &I) { I.Put<uint32_t>(I.SectionHeaderOffset(0) + 16, 0x100000); }, RETURN_UNSUPPORTED,
       IMAGE_ERROR_IMAGE_READ},
      {"section raw data inside the headers",
       [](BuiltImage &I) { I.Put<uint32_t>(I.SectionHeaderOffset(0) + 20, 0x100); }, RETURN_UNSUPPORTED,
       IMAGE_ERROR_UNSUPPORTED},
      {"PE header offset past the file",
       [](BuiltImage &I) { I.Put<uint32_t>(60, 0x7FFFFFF0); }, RETURN_UNSUPPORTED, IMAGE_ERROR_IMAGE_READ},
      // Placement: what would load shifted, overlapped or with its entry outside its code.
      {"section reaching past the image",
       [](BuiltImage &I) { I.Put<uint32_t>(I.SectionHeaderOffset(4) + 8, 0x2000); }, RETURN_LOAD_ERROR,
       IMAGE_ERROR_SECTION_NOT_LOADED},
      {"code section off the section alignment",
       [](BuiltImage &I) { I.Put<uint32_t>(I.SectionHeaderOffset(0) + 12, I.SectionRvas[0] + 0x10); },
       RETURN_LOAD_ERROR, IMAGE_ERROR_SECTION_NOT_LOADED},
      {"two sections at one address",
       [](BuiltImage &I) { I.Put<uint32_t>(I.SectionHeaderOffset(1) + 12, I.SectionRvas[0]); }, RETURN_LOAD_ERROR,
       IMAGE_ERROR_SECTION_NOT_LOADED},
      {"a section inside the headers",
       [](BuiltImage &I) {
         I.Put<uint32_t>(I.SectionHeaderOffset(0) + 12, 0);
         I.Put<uint32_t>(I.SectionHeaderOffset(0) + 16, 0);  // no raw data: only its address is wrong
       },
       RETURN_LOAD_ERROR, IMAGE_ERROR_SECTION_NOT_LOADED},
      {"entry point in the headers",
       [](BuiltImage &I) {
         // 0x40 is inside the image but before its first section, so a plain comparison with the
         // image size would not catch it.
         I.Put<uint32_t>(BuiltImage::kOptionalHeader + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint), 0x40);
       },
       RETURN_LOAD_ERROR, IMAGE_ERROR_UNSUPPORTED},
      {"entry point beyond the image",
       [](BuiltImage &I) {
         // SizeOfImage is the first RVA outside the image, the closest value that must be refused.
         I.Put<uint32_t>(BuiltImage::kOptionalHeader + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint),
                         I.SizeOfImage);
       },
       RETURN_LOAD_ERROR, IMAGE_ERROR_UNSUPPORTED},
      {"image base off the section alignment",
       [](BuiltImage &I) {
         // The address is 0x100 past a page boundary, so sections aligned relative to the image
         // would not be aligned in memory.
         I.Put<uint64_t>(BuiltImage::kOptionalHeader + OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase), 0x10000100);
       },
       RETURN_LOAD_ERROR, IMAGE_ERROR_UNSUPPORTED},
  };
  for (const HeaderCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    BuiltImage Image = BuildImage(RelocatableLayout());
    Case.Corrupt(Image);
    Loader L(Image.File);
    // EXPECT lets the loop go on after a mismatch, and the trace above names the case that failed.
    EXPECT_EQ(PeCoffGetImageInfo(&L.Context), Case.Status);
    EXPECT_EQ(L.Context.ErrorCode, Case.ErrorCode);
  }
  EXPECT_EQ(PeCoffGetImageInfo(nullptr), RETURN_INVALID_PARAMETER);
}

// Loading: the refusals that keep the copy inside a destination the caller can use.
struct LoadCase {
  const char *Name;
  std::function<void(ImageLayout &)> Adjust;
  std::function<void(BuiltImage &)> Corrupt;
  std::function<void(PE_COFF_IMAGE_CONTEXT &, const Destination &)> Place;
  RETURN_STATUS Status;
  UINT32 ErrorCode;
};

TEST(PeCoffLoader, RefusesLoadsThatCannotWork) {
  // Being generic and variadic, this one lambda converts to each of the three callback types in
  // the table.
  auto None = [](auto &...) {};
  const LoadCase Cases[] = {
      {"no relocations, not at its base",
       [](ImageLayout &S) { S.Characteristics |= EFI_IMAGE_FILE_RELOCS_STRIPPED; }, None,
       [](PE_COFF_IMAGE_CONTEXT &C, const Destination &D) { C.LoadedBase = D.Address(); }, RETURN_INVALID_PARAMETER,
       IMAGE_ERROR_INVALID_IMAGE_ADDRESS},
      {"runtime driver without relocations",
       [](ImageLayout &S) {
         // Without relocations the image may load only at its preferred base. Place leaves
         // LoadedBase there, so the wrong-address refusal of the case above does not apply and the
         // subsystem is what gets refused.
         S.Characteristics |= EFI_IMAGE_FILE_RELOCS_STRIPPED;
         S.Subsystem = EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER;
       },
       None, [](PE_COFF_IMAGE_CONTEXT &C, const Destination &) { /* stays at its preferred base */ },
       RETURN_LOAD_ERROR, IMAGE_ERROR_INVALID_SUBSYSTEM},
      {"destination too small", None, None,
       [](PE_COFF_IMAGE_CONTEXT &C, const Destination &D) {
         // The address is made valid so that only the size is wrong. The buffer was allocated from
         // the true TotalSize; the context merely claims one byte less.
         C.LoadedBase = D.Address();
         C.TotalSize -= 1;
       },
       RETURN_BUFFER_TOO_SMALL, IMAGE_ERROR_INVALID_IMAGE_SIZE},
      {"no destination", None, None, [](PE_COFF_IMAGE_CONTEXT &C, const Destination &) { C.LoadedBase = 0; },
       RETURN_INVALID_PARAMETER, IMAGE_ERROR_INVALID_IMAGE_ADDRESS},
      {"destination not aligned to the sections", None, None,
       [](PE_COFF_IMAGE_CONTEXT &C, const Destination &D) { C.LoadedBase = D.Address() + 0x10; },
       RETURN_INVALID_PARAMETER, IMAGE_ERROR_INVALID_SECTION_ALIGNMENT}
  };
  for (const LoadCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ImageLayout Layout = RelocatableLayout();
    Case.Adjust(Layout);
    BuiltImage Image = BuildImage(Layout);
    Case.Corrupt(Image);
    Loader L(Image.File);
    // The headers must be accepted first, or the status checked below would not come from the
    // load.
    ASSERT_EQ(PeCoffGetImageInfo(&L.Context), RETURN_SUCCESS);
    // The extra page leaves enough room even when a case shifts the base by 0x10, so that case is
    // wrong in its alignment alone.
    Destination Dest(L.Context.TotalSize + 0x1000);
    Case.Place(L.Context, Dest);
    EXPECT_EQ(PeCoffLoadImage(&L.Context), Case.Status);
    EXPECT_EQ(L.Context.ErrorCode, Case.ErrorCode);
  }
}

// Relocation: each bad relocation fails the whole relocation with error 9 and writes nothing
// outside the image.
struct RelocationCase {
  const char *Name;
  // Replaces the layout's own list, so a case has a single relocation before its block is patched.
  std::vector<Relocation> Relocations;
  std::function<void(BuiltImage &)> Corrupt;
};

TEST(PeCoffLoader, RefusesBadRelocations) {
  auto None = [](BuiltImage &) {};
  // Finds the file offset of the first relocation block. From there the cases patch the page RVA
  // at 0, the block size at 4 and the first 16-bit entry at 8.
  auto BlockAt = [](BuiltImage &I) {
    return I.Get<uint32_t>(I.SectionHeaderOffset(4) + 20);  // .reloc's raw data (5th section)
  };
  const RelocationCase Cases[] = {
      {"type 4 is not supported", {{EFI_IMAGE_REL_BASED_HIGHADJ, 0x2000}}, None},
      {"64-bit value straddling the end of the image", {{EFI_IMAGE_REL_BASED_DIR64, 0x2000}},
       [&](BuiltImage &I) {
         // Point the block at the image's last page so that the value's last 4 bytes lie past it.
         I.Put<uint32_t>(BlockAt(I), I.SizeOfImage - 0x1000);
         // An entry holds the type in its top 4 bits and the offset within the page in the low 12,
         // here 0xAFFC. The target is SizeOfImage - 4, so an 8-byte value ends 4 bytes past the
         // image.
         uint16_t Entry = (EFI_IMAGE_REL_BASED_DIR64 << 12) | 0xFFC;
         I.Put<uint16_t>(BlockAt(I) + 8, Entry);
       }},
      {"32-bit value straddling the end of the image", {{EFI_IMAGE_REL_BASED_HIGHLOW, 0x2000}},
       [&](BuiltImage &I) {
         I.Put<uint32_t>(BlockAt(I), I.SizeOfImage - 0x1000);
         // The same idea for a 4-byte value: entry 0x3FFE targets SizeOfImage - 2, and two of the
         // bytes fall outside.
         uint16_t Entry = (EFI_IMAGE_REL_BASED_HIGHLOW << 12) | 0xFFE;
         I.Put<uint16_t>(BlockAt(I) + 8, Entry);
       }},
      {"block of size 0", {{EFI_IMAGE_REL_BASED_DIR64, 0x2000}},
       [&](BuiltImage &I) { I.Put<uint32_t>(BlockAt(I) + 4, 0); }},
      {"block ending past the directory", {{EFI_IMAGE_REL_BASED_DIR64, 0x2000}},
       [&](BuiltImage &I) { I.Put<uint32_t>(BlockAt(I) + 4, 0x400); }},
      {"target past the image", {{EFI_IMAGE_REL_BASED_DIR64, 0x2000}},
       [&](BuiltImage &I) { I.Put<uint32_t>(BlockAt(I), 0x7FFFF000); }},
      // Not marked as stripped of its relocations, yet without any: it cannot move.
      {"relocation directory of size 0", {{EFI_IMAGE_REL_BASED_DIR64, 0x2000}},
       [&](BuiltImage &I) { I.Put<uint32_t>(BuiltImage::DirectoryOffset(5) + 4, 0); }},
      {"no relocation directory", {{EFI_IMAGE_REL_BASED_DIR64, 0x2000}},
       [&](BuiltImage &I) {
         // Clears address and size together, while the case before keeps the address and clears
         // only the size. Both must fail, because the image is loaded away from its base.
         I.Put<uint32_t>(BuiltImage::DirectoryOffset(5), 0);
         I.Put<uint32_t>(BuiltImage::DirectoryOffset(5) + 4, 0);
       }},
  };
  for (const RelocationCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ImageLayout Layout = RelocatableLayout();
    Layout.Relocations = Case.Relocations;
    BuiltImage Image = BuildImage(Layout);
    Case.Corrupt(Image);
    Loader L(Image.File);
    ASSERT_EQ(PeCoffGetImageInfo(&L.Context), RETURN_SUCCESS);
    Destination Dest(L.Context.TotalSize + 0x1000);
    // A guard page right behind the image. A relocation that wrote across the end, such as the
    // 8-byte one at SizeOfImage - 4, would change its first bytes.
    std::memset(Dest.Bytes + L.Context.TotalSize, 0xAB, 0x1000);
    L.Context.LoadedBase = Dest.Address();
    // Loading succeeds even with these blocks; it is the relocation step that has to refuse them.
    ASSERT_EQ(PeCoffLoadImage(&L.Context), RETURN_SUCCESS);
    EXPECT_EQ(PeCoffRelocateImage(&L.Context), RETURN_LOAD_ERROR);
    EXPECT_EQ(L.Context.ErrorCode, IMAGE_ERROR_FAILED_RELOCATION);
    for (size_t Offset = 0; Offset < 0x1000; Offset++) {
      ASSERT_EQ(Dest.Bytes[L.Context.TotalSize + Offset], 0xAB);
    }
  }
}

TEST(PeCoffLoader, LoadsAndRelocatesTe) {
  ImageLayout Layout = RelocatableLayout();
  // Sections aligned as in the file sit at the same offsets in memory and in the file, which a TE
  // image depends on.
  Layout.SectionAlignment = kFileAlignment;
  // A TE header has directory entries only for relocations and debug data, so a resource could not
  // be found through it.
  Layout.HiiData.clear();
  Layout.Sections[1].VirtualSize = 0;  // TE images keep their file layout
  // The first build serves only to learn where the sections land with the smaller alignment; the
  // relocation list is then rewritten for those addresses and the image built again.
  BuiltImage Image = BuildImage(Layout);
  // The data section's pointers and relocations follow the section's real address.
  const uint32_t DataRva = Image.SectionRvas[1];
  Layout.Relocations.clear();
  for (int Index = 0; Index < 3; Index++) {
    Layout.Relocations.push_back({EFI_IMAGE_REL_BASED_DIR64, DataRva + 8u * Index});
  }
  Image = BuildImage(Layout);
  for (int Index = 0; Index < 3; Index++) {
    // The layout's pointers still assume code at 0x1000. They are rewritten in the file, at the
    // .data section's raw offset, to aim at the code's actual RVA.
    Image.Put<uint64_t>(Image.Get<uint32_t>(Image.SectionHeaderOffset(1) + 20) + 8 * Index,
                        Layout.ImageBase + Image.SectionRvas[0] + 0x10 * Index);
  }
  std::vector<uint8_t> Te = ConvertToTe(Image, Layout);
  // The conversion drops the 24 bytes of signature and file header, the 240-byte optional header
  // and all before them, and puts a 40-byte TE header in their place. RVAs are not rewritten, so a
  // byte at RVA R lies R - TeOffset from the TE header.
  const uint32_t TeOffset = kHeaderOffset + 24 + 240 - 40;

  Loader L(Te);
  ASSERT_EQ(PeCoffGetImageInfo(&L.Context), RETURN_SUCCESS);
  EXPECT_TRUE(L.Context.IsTe);
  // The preferred address reported is that of the TE header itself, TeOffset above the original
  // image base.
  EXPECT_EQ(L.Context.LoadedBase, Layout.ImageBase + TeOffset);
  // The image ends with its last section's virtual size, not at the next aligned address.
  EXPECT_LE(L.Context.TotalSize, Image.SizeOfImage - TeOffset);
  // Together with the line above, this pins the size to within one alignment unit of the full
  // image less the stripped part.
  EXPECT_GT(L.Context.TotalSize, Image.SizeOfImage - TeOffset - kFileAlignment);
  Destination Dest(L.Context.TotalSize);
  L.Context.LoadedBase = Dest.Address();
  ASSERT_EQ(PeCoffLoadImage(&L.Context), RETURN_SUCCESS);
  ASSERT_EQ(PeCoffRelocateImage(&L.Context), RETURN_SUCCESS);
  EXPECT_EQ(L.Context.Entry, Dest.Address() + Image.SectionRvas[0] - TeOffset);
  for (int Index = 0; Index < 3; Index++) {
    uint64_t Pointer;
    std::memcpy(&Pointer, Dest.Bytes + DataRva - TeOffset + 8 * Index, 8);
    // Pointers are relocated against the base the unstripped image would have, which is TeOffset
    // below Dest, since their RVAs still count from there.
    EXPECT_EQ(Pointer, Dest.Address() - TeOffset + Image.SectionRvas[0] + 0x10 * Index);
  }
  ASSERT_NE(L.Context.PdbName, nullptr);
  EXPECT_STREQ(L.Context.PdbName, Layout.PdbName.c_str());
  EXPECT_STREQ(static_cast<const char *>(PeCoffGetPdbPath(Dest.Bytes)), Layout.PdbName.c_str());
  EXPECT_EQ(PeCoffLoaderGetMachineType(Dest.Bytes), IMAGE_FILE_MACHINE_X64);
}

TEST(PeCoffLoader, TeHeaderChecks) {
  ImageLayout Layout = RelocatableLayout();
  Layout.SectionAlignment = kFileAlignment;
  Layout.HiiData.clear();
  Layout.Sections[1].VirtualSize = 0;
  BuiltImage Image = BuildImage(Layout);
  // A stripped size of 40 equals the TE header, so nothing would be left to shift by; 8 would make
  // the shift negative; 0xFFFF would claim that the code itself was stripped.
  struct {
    const char *Name;
    uint16_t StrippedSize;
  } const Cases[] = {{"stripped size 40", 40}, {"stripped size 8", 8}, {"stripped size past the code", 0xFFFF}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<uint8_t> Te = ConvertToTe(Image, Layout);
    // Patches just the 16-bit field in a newly converted image, so the rest of the header stays
    // valid.
    std::memcpy(Te.data() + OFFSET_OF(EFI_TE_IMAGE_HEADER, StrippedSize), &Case.StrippedSize, 2);
    Loader L(Te);
    EXPECT_EQ(PeCoffGetImageInfo(&L.Context), RETURN_UNSUPPORTED);
    EXPECT_EQ(L.Context.ErrorCode, IMAGE_ERROR_UNSUPPORTED);
  }
}

TEST(PeCoffLoader, EntryPointOfImagesInMemory) {
  // A TE image with stripped size 0x1C8 and entry address 0x240 enters at image + 0xA0.
  alignas(8) uint8_t Te[64] = {};
  EFI_TE_IMAGE_HEADER Header = {};
  Header.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  Header.Machine = IMAGE_FILE_MACHINE_X64;
  // The entry is the address less the stripped bytes plus the 40-byte TE header: 0x240 - 0x1C8 +
  // 0x28 = 0xA0.
  Header.StrippedSize = 0x1C8;
  Header.AddressOfEntryPoint = 0x240;
  std::memcpy(Te, &Header, sizeof(Header));
  VOID *Entry = nullptr;
  ASSERT_EQ(PeCoffGetEntryPoint(Te, &Entry), RETURN_SUCCESS);
  EXPECT_EQ(static_cast<uint8_t *>(Entry), Te + 0xA0);
  EXPECT_EQ(PeCoffLoaderGetMachineType(Te), IMAGE_FILE_MACHINE_X64);

  alignas(8) uint8_t Garbage[64] = {'x', 'y'};
  // The bytes 'x', 'y' match neither a DOS nor a TE signature. The three readers report this in
  // different ways: an error status, machine 0 and a null path.
  EXPECT_EQ(PeCoffGetEntryPoint(Garbage, &Entry), RETURN_UNSUPPORTED);
  EXPECT_EQ(PeCoffLoaderGetMachineType(Garbage), 0);
  EXPECT_EQ(PeCoffGetPdbPath(Garbage), nullptr);
}

TEST(PeCoffLoader, SupportedMachinesAndMagic) {
  EXPECT_TRUE(PeCoffMachineSupported(IMAGE_FILE_MACHINE_X64));
  EXPECT_TRUE(PeCoffMachineSupported(IMAGE_FILE_MACHINE_I386));
  EXPECT_TRUE(PeCoffMachineSupported(IMAGE_FILE_MACHINE_EBC));
  EXPECT_TRUE(PeCoffMachineSupported(IMAGE_FILE_MACHINE_ARM64));
  EXPECT_FALSE(PeCoffMachineSupported(IMAGE_FILE_MACHINE_IA64));
  EXPECT_FALSE(PeCoffMachineSupported(0));

  EFI_IMAGE_NT_HEADERS32 Pe32 = {};
  Pe32.OptionalHeader.Magic = EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  PE_COFF_IMAGE_CONTEXT Context = {};
  EFI_IMAGE_OPTIONAL_HEADER_PTR_UNION Headers;
  Headers.Pe32 = &Pe32;
  Context.MachineType = IMAGE_FILE_MACHINE_I386;
  EXPECT_EQ(PeCoffGetPeMagic(&Context, Headers), EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC);
  // The header still carries the 32-bit magic. For this machine the 64-bit one is expected all the
  // same, so the machine type overrides the field.
  Context.MachineType = IMAGE_FILE_MACHINE_IA64;
  EXPECT_EQ(PeCoffGetPeMagic(&Context, Headers), EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  // The machine-specific hook refuses even with null arguments, so a relocation type handed to it
  // counts as unsupported.
  EXPECT_EQ(PeCoffRelocateMachineSpecific(nullptr, nullptr, nullptr, 0), RETURN_UNSUPPORTED);
}

TEST(PeCoffLoader, FindsTheImageThatHoldsAnAddress) {
  ImageLayout Layout = RelocatableLayout();
  BuiltImage Image = BuildImage(Layout);
  Loader L(Image.File);
  ASSERT_EQ(PeCoffGetImageInfo(&L.Context), RETURN_SUCCESS);
  Destination Dest(L.Context.TotalSize);
  L.Context.LoadedBase = Dest.Address();
  ASSERT_EQ(PeCoffLoadImage(&L.Context), RETURN_SUCCESS);
  // From inside its code and its data, the search goes back to the image's DOS header.
  EXPECT_EQ(FindImageBaseFromAddress(Dest.Address() + 0x1234), Dest.Address());
  // An odd address in .data: the search must cope with a start that is not aligned and cross the
  // code section on its way back.
  EXPECT_EQ(FindImageBaseFromAddress(Dest.Address() + 0x2003), Dest.Address());
}

TEST(PeCoffLoader, ImageAddressStaysInsideTheImage) {
  PE_COFF_IMAGE_CONTEXT Context = {};
  // Invented numbers are enough, because the test compares the resulting addresses and does not
  // read through them.
  Context.LoadedBase = 0x100000;
  Context.TotalSize = 0x2000;
  EXPECT_EQ(PeCoffImageAddress(&Context, 0x1FFF), reinterpret_cast<VOID *>(0x101FFF));
  // Valid offsets run from 0 to TotalSize - 1. 0x2000 equals the size, so it gives null and sets
  // the error code.
  EXPECT_EQ(PeCoffImageAddress(&Context, 0x2000), nullptr);
  EXPECT_EQ(Context.ErrorCode, IMAGE_ERROR_INVALID_IMAGE_ADDRESS);
}
