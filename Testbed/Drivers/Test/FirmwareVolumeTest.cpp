// The fixture's firmware volume over a release's image list: the files an image list gives
// (their sections as firmware volume 2 hands them out, file walks by type, refusals) beside the
// stand-ins' files, and LoadImage of Fv(...)/FvFile(guid) paths.
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <Pi/PiFirmwareFile.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Testbed/Core.h>
#include <Testbed/FixtureDevices.h>

#include "FixtureSupport.h"

namespace {

using namespace fixturetest;

// Checks the firmware volume against the image list it was made from. FindListed turns a line of
// the list into a host path, a GUID and raw section files; HostBytes reads those files, and the
// tests compare them with what the volume's protocol returns for the same GUID. The fixture's
// SetUp picks the release's list, lets the base fixture start, and keeps the one volume's handle
// and protocol for the tests. Section is the shared way to read one section and check its status.
std::vector<uint8_t> HostBytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// One line of the image list, as the build wrote it.
struct ListedImage {
  std::string Path, Kind;
  EFI_GUID Guid = {};
  std::vector<std::string> Raw;
};

// Returns the first line whose path ends in "/" and Name, so "Shell.efi" doesn't match
// "MyShell.efi". Fields are split at blanks: path, kind, GUID, then extras. A missing name records
// a failure but still returns an empty image, and the caller runs on.
ListedImage FindListed(const std::string &List, const std::string &Name) {
  std::ifstream In(List);
  std::string Line;
  while (std::getline(In, Line)) {
    std::istringstream Fields(Line);
    ListedImage Image;
    std::string Guid, Extra;
    Fields >> Image.Path >> Image.Kind >> Guid;
    // The length test must come first: with a path shorter than the name and its slash, the
    // subtraction would wrap and compare would throw.
    if (Image.Path.size() < Name.size() + 1 || Image.Path.compare(Image.Path.size() - Name.size() - 1, std::string::npos, "/" + Name) != 0) {
      continue;
    }
    // Scanned into plain unsigned values and narrowed afterwards, as %x writes a whole unsigned
    // and would overrun the GUID's smaller fields. Eleven conversions mean that the whole GUID was
    // read.
    unsigned D[11] = {};
    EXPECT_EQ(std::sscanf(Guid.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &D[0], &D[1], &D[2], &D[3], &D[4],
                          &D[5], &D[6], &D[7], &D[8], &D[9], &D[10]),
              11)
        << Line;
    Image.Guid = {D[0], UINT16(D[1]), UINT16(D[2]), {UINT8(D[3]), UINT8(D[4]), UINT8(D[5]), UINT8(D[6]), UINT8(D[7]),
                                                     UINT8(D[8]), UINT8(D[9]), UINT8(D[10])}};
    while (Fields >> Extra) {
      // "raw=db.bin" adds "db.bin"; other extras are passed over. The order is kept, so Raw[0] is
      // the file's raw section 0.
      if (Extra.rfind("raw=", 0) == 0) Image.Raw.push_back(Extra.substr(4));
    }
    return Image;
  }
  ADD_FAILURE() << Name << " is not in " << List;
  return {};
}

class FirmwareVolume : public FixtureTest, public testing::WithParamInterface<const char *> {
 protected:
  // ImageList is set before the base SetUp so that it is in place when the base runs. A failed
  // assertion here keeps the test body from running.
  void SetUp() override {
    ImageList = std::string(GetParam()) + "/images.txt";
    FixtureTest::SetUp();
    std::vector<EFI_HANDLE> Volumes = HandlesWith(gEfiFirmwareVolume2ProtocolGuid);
    ASSERT_EQ(Volumes.size(), 1u);
    Volume = Volumes[0];
    Fv = Protocol<EFI_FIRMWARE_VOLUME2_PROTOCOL>(Volume, gEfiFirmwareVolume2ProtocolGuid);
  }
  // Buffer starts null, so ReadSection allocates it from pool; the bytes are copied out and the
  // pool freed here. Authentication starts at 1 so that the check for 0 proves it was written.
  // When no buffer comes back the result is empty, which lets calls that expect a refusal ignore
  // it.
  std::vector<uint8_t> Section(const EFI_GUID &File, EFI_SECTION_TYPE Type, UINTN Instance, EFI_STATUS Expected = EFI_SUCCESS) {
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    UINT32 Authentication = 1;
    EXPECT_EQ(Fv->ReadSection(Fv, &File, Type, Instance, &Buffer, &Size, &Authentication), Expected);
    if (Buffer == nullptr) return {};
    EXPECT_EQ(Authentication, 0u);
    std::vector<uint8_t> Bytes(static_cast<uint8_t *>(Buffer), static_cast<uint8_t *>(Buffer) + Size);
    Bs->FreePool(Buffer);
    return Bytes;
  }
  EFI_HANDLE Volume = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
};

TEST_P(FirmwareVolume, AnImageFileHoldsTheImageItsNameAndItsRawSections) {
  ListedImage Knobvault = FindListed(ImageList, "knobvault.efi");
  ASSERT_EQ(Knobvault.Raw.size(), 1u);
  std::vector<uint8_t> Image = HostBytes(Knobvault.Path), Database = HostBytes(Knobvault.Raw[0]);
  ASSERT_FALSE(Database.empty());
  EXPECT_EQ(Section(Knobvault.Guid, EFI_SECTION_PE32, 0), Image);
  // The section's data is the NUL-terminated CHAR16 name, without the ".efi" of the host file.
  std::vector<uint8_t> Ui = Section(Knobvault.Guid, EFI_SECTION_USER_INTERFACE, 0);
  EXPECT_EQ(Narrow(reinterpret_cast<const CHAR16 *>(Ui.data())), "knobvault");
  EXPECT_EQ(Section(Knobvault.Guid, EFI_SECTION_RAW, 0), Database);
  // Instances count from 0 within the asked type, and the list gives this image one raw file, so
  // instance 1 is past the end.
  Section(Knobvault.Guid, EFI_SECTION_RAW, 1, EFI_NOT_FOUND);
  Section(Knobvault.Guid, EFI_SECTION_TE, 0, EFI_NOT_FOUND);
  // Every section in turn, headers included, 4-aligned in the file's data.
  std::vector<uint8_t> All = Section(Knobvault.Guid, EFI_SECTION_ALL, 2);
  ASSERT_GE(All.size(), 4u);
  EXPECT_EQ(All[3], EFI_SECTION_RAW);

  VOID *Data = nullptr;
  UINTN Size = 0;
  EFI_FV_FILETYPE Type = 0;
  EFI_FV_FILE_ATTRIBUTES Attributes = 0;
  UINT32 Authentication = 0;
  ASSERT_EQ(Fv->ReadFile(Fv, &Knobvault.Guid, &Data, &Size, &Type, &Attributes, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(Type, EFI_FV_FILETYPE_DRIVER);
  auto *Bytes = static_cast<const uint8_t *>(Data);
  std::vector<uint8_t> Types;
  // The 24-bit little-endian size counts the header, and the next section starts at the following
  // multiple of 4. Size bytes 35 12 00 at offset 0 mean 0x1235, so the walk goes on at 0x1238.
  for (UINTN At = 0; At + 4 <= Size; At = (At + (Bytes[At] | Bytes[At + 1] << 8 | Bytes[At + 2] << 16) + 3) & ~UINTN(3)) {
    Types.push_back(Bytes[At + 3]);
  }
  EXPECT_EQ(Types, (std::vector<uint8_t>{EFI_SECTION_PE32, EFI_SECTION_USER_INTERFACE, EFI_SECTION_RAW}));
  // Into the caller's buffer: truncated with a warning; without a buffer: the size alone.
  std::vector<uint8_t> Small(16);
  VOID *Into = Small.data();
  UINTN SmallSize = Small.size();
  // A non-null Into means the caller's own buffer of SmallSize bytes; the file's first 16 bytes
  // must land there.
  EXPECT_EQ(Fv->ReadFile(Fv, &Knobvault.Guid, &Into, &SmallSize, &Type, &Attributes, &Authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 16), Small);
  UINTN Probe = 0;
  EXPECT_EQ(Fv->ReadFile(Fv, &Knobvault.Guid, nullptr, &Probe, &Type, &Attributes, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(Probe, Size);
  // Freed only now because Bytes points into it and was still needed for the comparison with
  // Small.
  Bs->FreePool(Data);

  EFI_GUID Unknown = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
  Section(Unknown, EFI_SECTION_PE32, 0, EFI_NOT_FOUND);
  EXPECT_EQ(Fv->ReadFile(Fv, &Unknown, &Data, &Size, &Type, &Attributes, &Authentication), EFI_NOT_FOUND);
}

TEST_P(FirmwareVolume, FileWalksGoByTypeOverImagesAndStandIns) {
  ListedImage Shell = FindListed(ImageList, "Shell.efi"), Knobseed = FindListed(ImageList, "knobseed.efi");
  // Collects the files of one type, or of every type for EFI_FV_FILETYPE_ALL. Key carries the
  // walk's place from call to call and its length is the volume's to say, so each walk makes its
  // own. Any status but success ends the walk.
  auto Walk = [&](EFI_FV_FILETYPE Filter) {
    std::vector<std::pair<EFI_GUID, EFI_FV_FILETYPE>> Files;
    std::vector<uint8_t> Key(Fv->KeySize, 0);
    for (;;) {
      // Type is the filter going in and the file's own type coming out. Set once outside the loop,
      // a walk over all types would narrow to the type of the first file found.
      EFI_FV_FILETYPE Type = Filter;
      EFI_GUID Name;
      EFI_FV_FILE_ATTRIBUTES Attributes;
      UINTN Size = 0;
      if (Fv->GetNextFile(Fv, Key.data(), &Type, &Name, &Attributes, &Size) != EFI_SUCCESS) break;
      EXPECT_GT(Size, 0u);
      Files.push_back({Name, Type});
    }
    return Files;
  };
  auto Has = [](const std::vector<std::pair<EFI_GUID, EFI_FV_FILETYPE>> &Files, const EFI_GUID &Guid) {
    for (const auto &File : Files) {
      if (std::memcmp(&File.first, &Guid, sizeof(Guid)) == 0) return true;
    }
    return false;
  };
  auto All = Walk(EFI_FV_FILETYPE_ALL), Applications = Walk(EFI_FV_FILETYPE_APPLICATION);
  auto Peims = Walk(EFI_FV_FILETYPE_PEIM), Drivers = Walk(EFI_FV_FILETYPE_DRIVER);
  // The five types must add up to the whole, so a file of any other type in the volume fails here.
  EXPECT_EQ(All.size(), Applications.size() + Peims.size() + Drivers.size() + Walk(EFI_FV_FILETYPE_PEI_CORE).size() +
                            Walk(EFI_FV_FILETYPE_DXE_CORE).size());
  EXPECT_TRUE(Has(Applications, Shell.Guid));
  EXPECT_TRUE(Has(Peims, Knobseed.Guid));
  EXPECT_FALSE(Has(Drivers, Shell.Guid));
  // The seven stand-ins' files are drivers whose one section is their name.
  size_t StandIns = 0;
  for (const auto &[Name, Type] : Drivers) {
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    UINT32 Authentication = 0;
    if (Fv->ReadSection(Fv, &Name, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication) == EFI_NOT_FOUND) {
      StandIns++;
      EXPECT_FALSE(Section(Name, EFI_SECTION_USER_INTERFACE, 0).empty());
    } else {
      Bs->FreePool(Buffer);
    }
  }
  EXPECT_EQ(StandIns, 7u);
}

TEST_P(FirmwareVolume, LoadImageTakesFirmwareFilePaths) {
  ListedImage Shell = FindListed(ImageList, "Shell.efi");
  std::vector<uint8_t> Path = testbed::FirmwareFilePath("Shell");
  ASSERT_FALSE(Path.empty());
  EXPECT_TRUE(testbed::FirmwareFilePath("NoSuchImage").empty());
  EFI_HANDLE Image = nullptr;
  // No source buffer is passed, so the image has to come from the volume that the path names.
  ASSERT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                          nullptr, 0, &Image),
            EFI_SUCCESS);
  auto *Loaded = Protocol<EFI_LOADED_IMAGE_PROTOCOL>(Image, gEfiLoadedImageProtocolGuid);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->DeviceHandle, Volume);
  // FilePath holds what follows the device's part of the path, so its first node is already the
  // file's.
  auto *File = reinterpret_cast<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(Loaded->FilePath);
  EXPECT_EQ(File->Header.SubType, MEDIA_PIWG_FW_FILE_DP);
  EXPECT_EQ(std::memcmp(&File->FvFileName, &Shell.Guid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(Bs->UnloadImage(Image), EFI_SUCCESS);

  // A stand-in's file has no image to load; a file the volume lacks is not found either.
  std::vector<uint8_t> StandIn = Path;
  // The path ends with the file node and a 4-byte end node. The file node is 4 bytes of header and
  // a 16-byte GUID, so it starts 24 bytes before the end.
  auto *Node = reinterpret_cast<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(StandIn.data() + StandIn.size() - 4 -
                                                                     sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH));
  std::vector<EFI_HANDLE> Drivers = HandlesWith(gEfiDriverBindingProtocolGuid);
  ASSERT_FALSE(Drivers.empty());
  auto *StandInImage = Protocol<EFI_LOADED_IMAGE_PROTOCOL>(Drivers[0], gEfiLoadedImageProtocolGuid);
  Node->FvFileName = reinterpret_cast<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(StandInImage->FilePath)->FvFileName;
  EXPECT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(StandIn.data()),
                          nullptr, 0, &Image),
            EFI_NOT_FOUND);
  Node->FvFileName.Data1 ^= 0xFFFFFFFF;
  EXPECT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(StandIn.data()),
                          nullptr, 0, &Image),
            EFI_NOT_FOUND);
}

// Files moved to the second volume: there under a memory-mapped path, gone from the first.
TEST_P(FirmwareVolume, ImagesMoveToASecondVolumeInMemory) {
  ListedImage Shell = FindListed(ImageList, "Shell.efi"), Knobseed = FindListed(ImageList, "knobseed.efi");
  EFI_HANDLE Second = nullptr;
  EXPECT_EQ(testbed::MoveToSecondVolume({"NoSuchImage"}, &Second), EFI_NOT_FOUND);
  ASSERT_EQ(testbed::MoveToSecondVolume({"Shell"}, &Second), EFI_SUCCESS);
  ASSERT_NE(Second, nullptr);
  // Both ends are inclusive, so the second volume's window is 0x200000 bytes, 2 MiB.
  EXPECT_EQ(PathText(Second), "MemoryMapped(0xB,0xFFC00000,0xFFDFFFFF)");
  EXPECT_EQ(HandlesWith(gEfiFirmwareVolume2ProtocolGuid).size(), 2u);
  auto *Moved = Protocol<EFI_FIRMWARE_VOLUME2_PROTOCOL>(Second, gEfiFirmwareVolume2ProtocolGuid);
  // Asks for the size alone, so there is no buffer to free.
  auto Holds = [](EFI_FIRMWARE_VOLUME2_PROTOCOL *On, const EFI_GUID &File) {
    UINTN Size = 0;
    EFI_FV_FILETYPE Type = 0;
    EFI_FV_FILE_ATTRIBUTES Attributes = 0;
    UINT32 Authentication = 0;
    return On->ReadFile(On, &File, nullptr, &Size, &Type, &Attributes, &Authentication) == EFI_SUCCESS;
  };
  EXPECT_TRUE(Holds(Moved, Shell.Guid));
  EXPECT_FALSE(Holds(Fv, Shell.Guid));
  EXPECT_TRUE(Holds(Fv, Knobseed.Guid));
  EXPECT_FALSE(Holds(Moved, Knobseed.Guid));
  EXPECT_TRUE(testbed::FirmwareFilePath("Shell").empty()) << "the first volume's paths only";
  // A second move adds to the same volume.
  EFI_HANDLE Again = nullptr;
  ASSERT_EQ(testbed::MoveToSecondVolume({"knobseed"}, &Again), EFI_SUCCESS);
  EXPECT_EQ(Again, Second);
  EXPECT_TRUE(Holds(Moved, Knobseed.Guid));
  EXPECT_EQ(testbed::MoveToSecondVolume({"Shell"}, &Again), EFI_NOT_FOUND) << "no longer on the first";
}

// Every test above runs once for each release directory, and each directory must hold an
// images.txt.
INSTANTIATE_TEST_SUITE_P(Releases, FirmwareVolume, testing::Values(QOR_IMAGES_CURRENT_DIR, QOR_IMAGES_OLDER_DIR));

}  // namespace
