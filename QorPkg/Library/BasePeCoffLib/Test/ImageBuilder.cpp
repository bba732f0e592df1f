// Small PE32+ and TE files for the loader's tests.
#include "ImageBuilder.h"

#include <map>

namespace pecoff_test {
namespace {

// Lays out a PE32+ image in one byte buffer, for tests that need a loadable file with known
// contents. Addresses come first: each section takes the next aligned address, and the debug,
// resource and relocation sections follow the caller's own. File offsets are worked out
// afterwards, and only then are the headers and section bytes written into a buffer of final size.
// ConvertToTe takes such a finished file together with the same layout, since the directory count
// decides where the section table starts. Alignments must be powers of two, because rounding up is
// done with a bit mask.
uint32_t AlignUp(uint32_t Value, uint32_t Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

// Copies the value's bytes as they lie in memory, so a structure passed here must have exactly its
// file layout. An array is taken whole: the four 16-bit units of the resource name add 8 bytes.
template <typename T>
void Append(std::vector<uint8_t> &Out, const T &Value) {
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *>(&Value);
  Out.insert(Out.end(), Bytes, Bytes + sizeof(T));
}

// Groups the relocations by 4 KiB page, since an entry has only 12 bits for the offset and the
// block header holds the page. A DIR64 relocation (type 10) at 0x5008 becomes entry 0xA008 in the
// block for page 0x5000. The map puts blocks in ascending page order, while entries within a page
// keep the caller's order and duplicates stay.
std::vector<uint8_t> RelocationSection(const std::vector<Relocation> &Relocations) {
  std::map<uint32_t, std::vector<uint16_t>> Pages;
  for (const Relocation &R : Relocations) {
    Pages[R.Rva & ~0xFFFu].push_back(static_cast<uint16_t>((R.Type << 12) | (R.Rva & 0xFFF)));
  }
  std::vector<uint8_t> Out;
  for (auto &[Page, Entries] : Pages) {
    if (Entries.size() % 2 != 0) {
      Entries.push_back(0);  // pad the block to 32 bits with an ignored entry
    }
    // The block size counts its own 8-byte header and the padding entry: three relocations are
    // padded to four, which gives 8 + 2 * 4 = 16.
    EFI_IMAGE_BASE_RELOCATION Block = {Page, static_cast<uint32_t>(8 + 2 * Entries.size())};
    Append(Out, Block);
    for (uint16_t E : Entries) {
      Append(Out, E);
    }
  }
  return Out;
}

// A resource directory with one named entry "HII" -> subdirectory -> subdirectory -> data.
std::vector<uint8_t> ResourceSection(uint32_t SectionRva, const std::vector<uint8_t> &Data, uint32_t *DataRva) {
  std::vector<uint8_t> Out;
  auto Directory = [&](uint16_t Named, uint16_t Ids) {
    EFI_IMAGE_RESOURCE_DIRECTORY D = {};
    D.NumberOfNamedEntries = Named;
    D.NumberOfIdEntries = Ids;
    Append(Out, D);
  };
  // Layout: root(16) entry(8) | sub1(16) entry(8) | sub2(16) entry(8) | data entry(16) | name | data
  const uint32_t Sub1 = 24, Sub2 = 48, DataEntry = 72, Name = 88, Payload = 96;
  // The appends from here on must follow the order and sizes of the layout above, because the
  // offsets in the entries are constants and not measured from the output.
  Directory(1, 0);
  Append(Out, EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY{EFI_IMAGE_RESOURCE_NAME_IS_STRING | Name,
                                                 EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY | Sub1});
  Directory(0, 1);
  Append(Out, EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY{1, EFI_IMAGE_RESOURCE_DATA_IS_DIRECTORY | Sub2});
  Directory(0, 1);
  Append(Out, EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY{0x409, DataEntry});
  *DataRva = SectionRva + Payload;
  // Unlike the directory offsets, which count from the start of the section, a data entry holds an
  // image address, so the section's address must be known before its contents are built.
  Append(Out, EFI_IMAGE_RESOURCE_DATA_ENTRY{*DataRva, static_cast<uint32_t>(Data.size()), 0, 0});
  // The name is a length followed by its characters without a terminator. Its 8 bytes fill the
  // space from 88 to 96, where the data starts.
  const uint16_t NameText[4] = {3, 'H', 'I', 'I'};
  Append(Out, NameText);
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

}  // namespace

// Layout.Directories may be at most 16, because the header is copied out of a structure with room
// for that many. With a smaller count, the directories beyond it are left out of the file.
BuiltImage BuildImage(const ImageLayout &Layout) {
  BuiltImage Image;
  struct Placed {
    std::string Name;
    std::vector<uint8_t> Data;
    uint32_t VirtualSize;
    uint32_t Rva;
    uint32_t Characteristics;
  };
  std::vector<Placed> Sections;
  const uint32_t Alignment = Layout.SectionAlignment;
  // With 16 directories this is 112 + 128 = 240, which puts the section table at 64 + 24 + 240 =
  // 328.
  const uint32_t OptionalSize = OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) + 8 * Layout.Directories;
  const uint32_t SectionTable = kHeaderOffset + 24 + OptionalSize;
  // The count must agree with the Place calls below: the size of the headers, and with it the
  // first section address, is fixed before any section is placed.
  const uint32_t SectionCount = static_cast<uint32_t>(Layout.Sections.size()) + (Layout.PdbName.empty() ? 0 : 1) +
                                (Layout.HiiData.empty() ? 0 : 1) + (Layout.Relocations.empty() ? 0 : 1);
  const uint32_t HeadersSize = AlignUp(SectionTable + 40 * SectionCount, kFileAlignment);
  uint32_t NextRva = AlignUp(HeadersSize, Alignment);
  const uint32_t FirstRva = NextRva;
  // Gives a section the next free address and moves that address past it. An empty section still
  // uses up one alignment unit, so no two sections share an address.
  auto Place = [&](const std::string &Name, std::vector<uint8_t> Data, uint32_t VirtualSize, uint32_t Flags) {
    uint32_t Size = VirtualSize != 0 ? VirtualSize : static_cast<uint32_t>(Data.size());
    Sections.push_back({Name, std::move(Data), Size, NextRva, Flags});
    NextRva += AlignUp(Size == 0 ? 1 : Size, Alignment);
    return Sections.back().Rva;
  };
  for (const SectionLayout &S : Layout.Sections) {
    Image.SectionRvas.push_back(Place(S.Name, S.Data, S.VirtualSize, EFI_IMAGE_SCN_CNT_CODE | EFI_IMAGE_SCN_MEM_READ));
  }
  uint32_t DebugRva = 0, DebugSize = 0;
  std::vector<uint8_t> CodeView;
  if (!Layout.PdbName.empty()) {
    EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY Rsds = {};
    Rsds.Signature = CODEVIEW_SIGNATURE_RSDS;
    Append(CodeView, Rsds);
    CodeView.insert(CodeView.end(), Layout.PdbName.begin(), Layout.PdbName.end());
    CodeView.push_back(0);
    // The directory entry first, then (when mapped) the record right behind it.
    std::vector<uint8_t> Debug(sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY), 0);
    if (!Layout.DebugDataUnmapped) {
      Debug.insert(Debug.end(), CodeView.begin(), CodeView.end());
    }
    // The directory entry is still all zeros here; it is filled in at the end, once the file
    // offsets are known.
    DebugRva = Place(".rdata", Debug, 0, EFI_IMAGE_SCN_CNT_INITIALIZED_DATA | EFI_IMAGE_SCN_MEM_READ);
    DebugSize = sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY);
  }
  uint32_t ResourceRva = 0, ResourceSize = 0;
  if (!Layout.HiiData.empty()) {
    // Taken before Place because the contents depend on it; nothing else may be placed in between,
    // or the data address inside would be wrong.
    ResourceRva = NextRva;
    std::vector<uint8_t> Resources = ResourceSection(ResourceRva, Layout.HiiData, &Image.HiiDataRva);
    ResourceSize = static_cast<uint32_t>(Resources.size());
    Place(".rsrc", Resources, 0, EFI_IMAGE_SCN_CNT_INITIALIZED_DATA | EFI_IMAGE_SCN_MEM_READ);
  }
  uint32_t RelocRva = 0, RelocSize = 0;
  if (!Layout.Relocations.empty()) {
    std::vector<uint8_t> Relocs = RelocationSection(Layout.Relocations);
    RelocSize = static_cast<uint32_t>(Relocs.size());
    RelocRva = Place(".reloc", Relocs, 0, EFI_IMAGE_SCN_CNT_INITIALIZED_DATA | EFI_IMAGE_SCN_MEM_READ);
  }
  Image.SizeOfImage = NextRva;

  std::vector<uint32_t> FileOffsets;
  uint32_t FileEnd = HeadersSize;
  for (const Placed &S : Sections) {
    // A section without data takes no file space, so its offset equals that of the next one. The
    // list runs parallel to Sections.
    FileOffsets.push_back(FileEnd);
    FileEnd += AlignUp(static_cast<uint32_t>(S.Data.size()), kFileAlignment);
  }
  // The unmapped record goes behind the raw data of the last section, where no section header
  // covers it.
  uint32_t UnmappedCodeView = FileEnd;
  if (Layout.DebugDataUnmapped) {
    FileEnd += static_cast<uint32_t>(CodeView.size());
  }
  // The file must have its full size now, since Put and the copies below write in place and never
  // grow it. The zeros also serve as padding between sections.
  Image.File.assign(FileEnd, 0);

  EFI_IMAGE_DOS_HEADER Dos = {};
  Dos.e_magic = EFI_IMAGE_DOS_SIGNATURE;
  Dos.e_lfanew = kHeaderOffset;
  Image.Put(0, Dos);
  EFI_IMAGE_NT_HEADERS64 Nt = {};
  Nt.Signature = EFI_IMAGE_NT_SIGNATURE;
  Nt.FileHeader.Machine = Layout.Machine;
  Nt.FileHeader.NumberOfSections = static_cast<uint16_t>(Sections.size());
  Nt.FileHeader.SizeOfOptionalHeader = static_cast<uint16_t>(OptionalSize);
  Nt.FileHeader.Characteristics = Layout.Characteristics;
  Nt.OptionalHeader.Magic = EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  Nt.OptionalHeader.AddressOfEntryPoint = Layout.EntryRva != 0 ? Layout.EntryRva : FirstRva;
  Nt.OptionalHeader.BaseOfCode = FirstRva;
  Nt.OptionalHeader.ImageBase = Layout.ImageBase;
  Nt.OptionalHeader.SectionAlignment = Alignment;
  Nt.OptionalHeader.FileAlignment = kFileAlignment;
  Nt.OptionalHeader.SizeOfImage = Image.SizeOfImage;
  Nt.OptionalHeader.SizeOfHeaders = HeadersSize;
  Nt.OptionalHeader.Subsystem = Layout.Subsystem;
  Nt.OptionalHeader.NumberOfRvaAndSizes = Layout.Directories;
  EFI_IMAGE_DATA_DIRECTORY Dirs[16] = {};
  Dirs[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC] = {RelocRva, RelocSize};
  Dirs[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG] = {DebugRva, DebugSize};
  Dirs[EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE] = {ResourceRva, ResourceSize};
  std::memcpy(Nt.OptionalHeader.DataDirectory, Dirs, sizeof(Dirs));
  // Only the declared directories are part of the header; the section table follows them.
  std::memcpy(Image.File.data() + kHeaderOffset, &Nt, 24 + OptionalSize);

  for (size_t Index = 0; Index < Sections.size(); Index++) {
    const Placed &S = Sections[Index];
    EFI_IMAGE_SECTION_HEADER H = {};
    // A name of eight or more characters fills the field and leaves no terminating zero.
    std::memcpy(H.Name, S.Name.data(), std::min<size_t>(8, S.Name.size()));
    H.VirtualSize = S.VirtualSize;
    H.VirtualAddress = S.Rva;
    H.SizeOfRawData = AlignUp(static_cast<uint32_t>(S.Data.size()), kFileAlignment);
    H.PointerToRawData = S.Data.empty() ? 0 : FileOffsets[Index];
    if (S.Data.empty()) {
      H.SizeOfRawData = 0;
    }
    H.Characteristics = S.Characteristics;
    Image.Put(SectionTable + 40 * static_cast<uint32_t>(Index), H);
    std::memcpy(Image.File.data() + FileOffsets[Index], S.Data.data(), S.Data.size());
  }
  if (DebugRva != 0) {
    EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Entry = {};
    Entry.Type = EFI_IMAGE_DEBUG_TYPE_CODEVIEW;
    Entry.SizeOfData = static_cast<uint32_t>(CodeView.size());
    if (Layout.DebugDataUnmapped) {
      Entry.FileOffset = UnmappedCodeView;
      std::memcpy(Image.File.data() + UnmappedCodeView, CodeView.data(), CodeView.size());
    } else {
      Entry.RVA = DebugRva + sizeof(Entry);
      // The caller's sections were placed first, so their count is the index of the debug section.
      Entry.FileOffset = FileOffsets[Layout.Sections.size()] + sizeof(Entry);
    }
    Image.Put(FileOffsets[Layout.Sections.size()], Entry);
    Image.DebugDirectoryRva = DebugRva;
  }
  return Image;
}

// Addresses and file offsets are carried over unchanged, so a reader must correct them by the
// stripped size less the 40-byte header. With 16 directories that is 328 - 40 = 288, so the byte
// at 0x400 in the PE32+ file lies at 0x2E0 here.
std::vector<uint8_t> ConvertToTe(const BuiltImage &Image, const ImageLayout &Layout) {
  const uint32_t OptionalSize = OFFSET_OF(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) + 8 * Layout.Directories;
  const uint32_t SectionTable = kHeaderOffset + 24 + OptionalSize;
  EFI_IMAGE_NT_HEADERS64 Nt = {};
  std::memcpy(&Nt, Image.File.data() + kHeaderOffset, 24 + OptionalSize);
  EFI_TE_IMAGE_HEADER Te = {};
  Te.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  Te.Machine = Nt.FileHeader.Machine;
  Te.NumberOfSections = static_cast<uint8_t>(Nt.FileHeader.NumberOfSections);
  Te.Subsystem = static_cast<uint8_t>(Nt.OptionalHeader.Subsystem);
  Te.StrippedSize = static_cast<uint16_t>(SectionTable);
  Te.AddressOfEntryPoint = Nt.OptionalHeader.AddressOfEntryPoint;
  Te.BaseOfCode = Nt.OptionalHeader.BaseOfCode;
  Te.ImageBase = Nt.OptionalHeader.ImageBase;
  Te.DataDirectory[0] = Nt.OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  Te.DataDirectory[1] = Nt.OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG];
  std::vector<uint8_t> Out;
  Append(Out, Te);
  Out.insert(Out.end(), Image.File.begin() + SectionTable, Image.File.end());
  return Out;
}

}  // namespace pecoff_test
