// Image services on real images of both releases, in this process: loading from a buffer, a
// simple file system and a load file protocol, the loaded image protocol, Exit with exit data,
// unloading, and the images that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <Guid/FileInfo.h>
#include <IndustryStandard/PeImage.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadFile2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>
#include <Testbed/Core.h>

namespace {

// Checks the LoadImage, StartImage, Exit and UnloadImage boot services against image files built
// for two releases. Each test reads its images from the release directory named by the test
// parameter and runs on a machine that SetUp has just created. Most tests hand LoadImage a buffer;
// the last one passes only a device path, so the bytes must come through fake file system and load
// file protocols. Those fakes are plain functions sharing namespace-level state, which the test
// has to fill before it loads anything. Whether an image is still present is judged by its loaded
// image protocol, the count of loaded images and the pages in use.
std::vector<uint8_t> ReadImage(const std::string &Release, const std::string &Name) {
  // Any name other than "older" selects the current directory.
  std::string Directory = Release == "older" ? QOR_IMAGES_OLDER_DIR : QOR_IMAGES_CURRENT_DIR;
  std::ifstream In(Directory + "/" + Name + ".efi", std::ios::binary);
  // A file that cannot be opened gives an empty vector, not an error; Image turns that into a test
  // failure.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// The string parameter is the release name. The suite instantiation at the end supplies the
// values, so each TEST_P body runs once per release.
class ImageServicesTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config;
    Config.MemoryBytes = 64ull << 20;
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    // Fetched after CreateMachine because the table belongs to the machine just made.
    Bs = testbed::BootServices();
  }
  std::vector<uint8_t> Image(const std::string &Name) {
    std::vector<uint8_t> Bytes = ReadImage(GetParam(), Name);
    // A fatal ASSERT needs a function returning void, so this records the failure and the test
    // goes on with an empty buffer.
    EXPECT_FALSE(Bytes.empty()) << Name << " of the " << GetParam() << " release is not built";
    return Bytes;
  }
  // Gives null when the handle does not carry the protocol, which lets the tests use it to see
  // that an image has gone.
  EFI_LOADED_IMAGE_PROTOCOL *Loaded(EFI_HANDLE Handle) {
    EFI_LOADED_IMAGE_PROTOCOL *Info = nullptr;
    return Bs->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Info)) == EFI_SUCCESS
               ? Info
               : nullptr;
  }
  EFI_BOOT_SERVICES *Bs = nullptr;
};

// The image's kind decides its memory types: an application gets loader memory, a boot driver boot
// services memory and a runtime driver runtime services memory. Each case is loaded but never
// started.
TEST_P(ImageServicesTest, LoadedImageProtocolDescribesTheImage) {
  struct {
    const char *Name;
    EFI_MEMORY_TYPE Code, Data;
  } const Cases[] = {{"SkeletonApplication", EfiLoaderCode, EfiLoaderData},
                     {"SkeletonDxeDriver", EfiBootServicesCode, EfiBootServicesData},
                     {"SkeletonRuntimeDriver", EfiRuntimeServicesCode, EfiRuntimeServicesData}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<uint8_t> Bytes = Image(Case.Name);
    EFI_HANDLE Handle = nullptr;
    // With a source buffer given, no device path is needed. The firmware's own image handle serves
    // as the parent.
    ASSERT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, Bytes.data(), Bytes.size(), &Handle),
              EFI_SUCCESS);
    EFI_LOADED_IMAGE_PROTOCOL *Info = Loaded(Handle);
    ASSERT_NE(Info, nullptr);
    EXPECT_EQ(Info->Revision, static_cast<UINT32>(EFI_LOADED_IMAGE_PROTOCOL_REVISION));
    EXPECT_EQ(Info->ParentHandle, testbed::FirmwareImageHandle());
    EXPECT_EQ(Info->SystemTable, testbed::SystemTable());
    EXPECT_EQ(Info->ImageCodeType, Case.Code);
    EXPECT_EQ(Info->ImageDataType, Case.Data);
    // The whole range from base to base plus size must lie in the arena, not just its first byte.
    EXPECT_TRUE(testbed::InArena(reinterpret_cast<uintptr_t>(Info->ImageBase), Info->ImageSize));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Info->ImageBase) % EFI_PAGE_SIZE, 0u);
    // An image sets its unload handler from its own code, and none has run yet.
    EXPECT_EQ(Info->Unload, nullptr);
    // The loaded image's own headers now name where it was put.
    auto *Dos = static_cast<EFI_IMAGE_DOS_HEADER *>(Info->ImageBase);
    auto *Nt = reinterpret_cast<EFI_IMAGE_NT_HEADERS64 *>(static_cast<UINT8 *>(Info->ImageBase) + Dos->e_lfanew);
    // Fails if the loader moves the image without updating the ImageBase field in the copied
    // headers.
    EXPECT_EQ(Nt->OptionalHeader.ImageBase, reinterpret_cast<uintptr_t>(Info->ImageBase));
    EXPECT_EQ(Bs->UnloadImage(Handle), EFI_SUCCESS);  // never started: it just goes
    EXPECT_EQ(Loaded(Handle), nullptr);
  }
  // Catches an image that lost its protocol but is still on the loader's list.
  EXPECT_EQ(testbed::LoadedImageCount(), 0u);
}

// The image calls Exit instead of returning from its entry point. StartImage must then return the
// status given to Exit and pass on the exit data.
TEST_P(ImageServicesTest, ExitFromDeepInsideReturnsToStartImageWithExitData) {
  std::vector<uint8_t> Bytes = Image("TestbedExitImage");
  // Taken before the load, so the comparison at the end covers both loading and running.
  uint64_t CodePages = testbed::AllocatedPages(EfiLoaderCode);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, Bytes.data(), Bytes.size(), &Handle),
            EFI_SUCCESS);
  UINTN Size = 0;
  CHAR16 *Data = nullptr;
  EXPECT_EQ(Bs->StartImage(Handle, &Size, &Data), EFI_ABORTED);
  ASSERT_NE(Data, nullptr);
  // The size is in bytes and includes the terminator: 17 characters plus one, times 2, is 36.
  EXPECT_EQ(Size, sizeof(u"Exit from depth 5"));
  EXPECT_EQ(std::u16string(Data), u"Exit from depth 5");
  // The caller owns the exit data. A successful FreePool also shows that it came from the pool.
  EXPECT_EQ(Bs->FreePool(Data), EFI_SUCCESS);
  // An application goes when it ends: its handle and pages are gone.
  EXPECT_EQ(Loaded(Handle), nullptr);
  // The handle value is stale here, so StartImage has to refuse it rather than run it again.
  EXPECT_EQ(Bs->StartImage(Handle, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(testbed::AllocatedPages(EfiLoaderCode), CodePages);
}

// An image loaded into memory that held other bytes: everything but the headers and the
// sections' raw data (section tails, the gaps between sections and after the last) reads zero.
TEST_P(ImageServicesTest, BytesOutsideTheSectionsAreZeroInUsedMemory) {
  std::vector<uint8_t> Bytes = Image("SkeletonDxeDriver");
  ASSERT_GE(Bytes.size(), sizeof(EFI_IMAGE_DOS_HEADER));
  EFI_IMAGE_DOS_HEADER Dos;
  std::memcpy(&Dos, Bytes.data(), sizeof(Dos));
  EFI_IMAGE_NT_HEADERS64 Nt;
  // Checked before the copy below, which would otherwise read past the end of a short file.
  ASSERT_LE(Dos.e_lfanew + sizeof(Nt), Bytes.size());
  std::memcpy(&Nt, Bytes.data() + Dos.e_lfanew, sizeof(Nt));
  // Eight pages more than the image needs. This range is both the memory to dirty and the range
  // the image must land in.
  const UINTN Pages = EFI_SIZE_TO_PAGES(Nt.OptionalHeader.SizeOfImage) + 8;
  EFI_PHYSICAL_ADDRESS Used = 0;
  ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, Pages, &Used), EFI_SUCCESS);
  // Fills the pages with a nonzero pattern and then frees them, so any byte the loader forgets to
  // clear shows up as 0xA5.
  std::memset(reinterpret_cast<void *>(Used), 0xA5, Pages * EFI_PAGE_SIZE);
  ASSERT_EQ(Bs->FreePages(Used, Pages), EFI_SUCCESS);

  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, Bytes.data(), Bytes.size(), &Handle),
            EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Info = Loaded(Handle);
  ASSERT_NE(Info, nullptr);
  const auto *Base = static_cast<const UINT8 *>(Info->ImageBase);
  // These two checks guard the test itself. If the image landed outside the dirtied pages, finding
  // zeros would prove nothing.
  ASSERT_GE(reinterpret_cast<uintptr_t>(Base), Used);  // the used pages took it
  ASSERT_LE(reinterpret_cast<uintptr_t>(Base) + Info->ImageSize, Used + Pages * EFI_PAGE_SIZE);
  // One flag per byte of the loaded image, true where the file supplies the content. Whatever
  // stays false must read zero.
  std::vector<bool> FromFile(Info->ImageSize, false);
  for (size_t At = 0; At < Nt.OptionalHeader.SizeOfHeaders && At < FromFile.size(); At++) FromFile[At] = true;
  // The section table starts right after the optional header, whose size comes from the file
  // header and not from sizeof. The number is a file offset, used on Bytes and not on the loaded
  // image.
  const size_t Table = Dos.e_lfanew + OFFSET_OF(EFI_IMAGE_NT_HEADERS64, OptionalHeader) + Nt.FileHeader.SizeOfOptionalHeader;
  for (UINT16 Index = 0; Index < Nt.FileHeader.NumberOfSections; Index++) {
    EFI_IMAGE_SECTION_HEADER Section;
    std::memcpy(&Section, Bytes.data() + Table + Index * sizeof(Section), sizeof(Section));
    // Only the smaller of the two sizes counts as file content. A virtual size of 0x1234 with
    // 0x1400 raw bytes gives 0x1234, since the rest is file padding; 0x3000 with 0x200 raw gives
    // 0x200, and the remaining 0x2E00 must be zero. A virtual size of 0 falls back to the raw
    // size.
    UINT32 Raw = Section.VirtualSize != 0 ? std::min(Section.SizeOfRawData, Section.VirtualSize) : Section.SizeOfRawData;
    for (size_t At = Section.VirtualAddress; At < Section.VirtualAddress + Raw && At < FromFile.size(); At++) {
      FromFile[At] = true;
    }
  }
  size_t NonZero = 0;
  // Counting first gives one failure with a total instead of one for each wrong byte.
  for (size_t At = 0; At < FromFile.size(); At++) NonZero += !FromFile[At] && Base[At] != 0 ? 1 : 0;
  EXPECT_EQ(NonZero, 0u);
  EXPECT_EQ(Bs->UnloadImage(Handle), EFI_SUCCESS);
}

// Unlike an application, a driver whose entry point succeeds stays loaded. The first driver offers
// no unload handler and must survive each refused call; the second has one and can be removed.
TEST_P(ImageServicesTest, DriversStayUntilUnloaded) {
  std::vector<uint8_t> Runtime = Image("SkeletonRuntimeDriver");
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, Runtime.data(), Runtime.size(), &Handle),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->StartImage(Handle, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_NE(Loaded(Handle), nullptr);
  EXPECT_EQ(Bs->StartImage(Handle, nullptr, nullptr), EFI_INVALID_PARAMETER);  // started already
  EXPECT_EQ(Bs->Exit(Handle, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);  // not running
  EXPECT_EQ(Bs->UnloadImage(Handle), EFI_UNSUPPORTED);                           // it has no Unload
  // A refused unload must leave the image intact, not half removed.
  EXPECT_NE(Loaded(Handle), nullptr);

  std::vector<uint8_t> Driver = Image("TestbedDriverImage");
  ASSERT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, Driver.data(), Driver.size(), &Handle),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->StartImage(Handle, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_NE(Loaded(Handle), nullptr);
  // The handler appears only after the start, because the driver's entry code registers it.
  EXPECT_NE(Loaded(Handle)->Unload, nullptr);
  EXPECT_EQ(Bs->UnloadImage(Handle), EFI_SUCCESS);
  EXPECT_EQ(Loaded(Handle), nullptr);
}

// Each broken image is derived from a good one or filled with a constant, and its exact status is
// checked. After that come calls with bad handles or missing arguments.
TEST_P(ImageServicesTest, RefusesImagesThatCannotRunHere) {
  std::vector<uint8_t> Good = Image("SkeletonApplication");
  ASSERT_GT(Good.size(), 0x100u);
  uint32_t HeaderOffset;
  // Offset 60 of the DOS header holds e_lfanew, the file offset of the PE signature.
  std::memcpy(&HeaderOffset, Good.data() + 60, 4);
  auto WithMachine = [&](uint16_t Machine) {
    std::vector<uint8_t> Bytes = Good;
    // The signature takes 4 bytes and the 2-byte machine field follows it, so only the processor
    // type changes and the rest stays valid.
    std::memcpy(Bytes.data() + HeaderOffset + 4, &Machine, 2);
    return Bytes;
  };
  // The first half still starts with genuine headers, so the expected status is a load error and
  // not "unsupported".
  std::vector<uint8_t> Truncated(Good.begin(), Good.begin() + Good.size() / 2);
  // Two 0x5A bytes read as 0x5A5A, which is not the DOS magic 0x5A4D ("MZ").
  std::vector<uint8_t> Garbage(4096, 0x5A);
  struct {
    const char *Name;
    std::vector<uint8_t> Bytes;
    EFI_STATUS Expected;
  } const Cases[] = {
      {"EFI byte code", WithMachine(IMAGE_FILE_MACHINE_EBC), EFI_UNSUPPORTED},
      {"IA-32", WithMachine(IMAGE_FILE_MACHINE_I386), EFI_UNSUPPORTED},
      {"AArch64", WithMachine(IMAGE_FILE_MACHINE_ARM64), EFI_UNSUPPORTED},
      {"not an image", Garbage, EFI_UNSUPPORTED},
      {"cut in half", Truncated, EFI_LOAD_ERROR},
  };
  uint64_t CodePages = testbed::AllocatedPages(EfiLoaderCode);
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EFI_HANDLE Handle = nullptr;
    // LoadImage takes a non-const pointer, while the cases are const.
    EXPECT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, const_cast<uint8_t *>(Case.Bytes.data()),
                            Case.Bytes.size(), &Handle),
              Case.Expected);
  }
  // A refused load must give back any code pages it took on the way; the count below checks that
  // no image record is left either.
  EXPECT_EQ(testbed::AllocatedPages(EfiLoaderCode), CodePages);
  EXPECT_EQ(testbed::LoadedImageCount(), 0u);

  EFI_HANDLE Handle = nullptr;
  // Its address is a non-null pointer that was never a handle, so the calls below must look
  // handles up and not merely test for null.
  int NotAnImage = 0;
  EXPECT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, Good.data(), Good.size(), nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->LoadImage(FALSE, &NotAnImage, nullptr, Good.data(), Good.size(), &Handle), EFI_INVALID_PARAMETER);
  // With neither a buffer nor a device path there is nothing to load from, which is reported as
  // not found and not as a bad parameter.
  EXPECT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, nullptr, 0, &Handle), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->StartImage(&NotAnImage, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->UnloadImage(&NotAnImage), EFI_INVALID_PARAMETER);
  // The firmware's handle is good as a parent, but it is not an image that can be started.
  EXPECT_EQ(Bs->StartImage(testbed::FirmwareImageHandle(), nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// A one-file volume and a load-file device, each on a handle with a device path of its own.
struct FakeFile {
  EFI_FILE_PROTOCOL Protocol;
  std::vector<uint8_t> *Bytes;
};
// The one file behind both fake devices: FakeGetInfo, FakeRead and FakeLoadFile all serve these
// bytes.
std::vector<uint8_t> mVolumeFile;
// The last name asked for, stored even when FakeOpen refuses it.
std::u16string mOpenedName;
EFI_FILE_PROTOCOL mRoot;
FakeFile mFile;

EFI_STATUS EFIAPI FakeClose(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI FakeOpen(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **New, CHAR16 *Name, UINT64 Mode, UINT64) {
  mOpenedName = Name;
  // The match is exact, so the loader has to ask for the whole path in one Open call on the root.
  if (mOpenedName != u"\\EFI\\Boot\\App.efi") {
    return EFI_NOT_FOUND;
  }
  *New = &mFile.Protocol;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeGetInfo(EFI_FILE_PROTOCOL *, EFI_GUID *, UINTN *Size, VOID *Buffer) {
  // Follows the usual two-step pattern: a buffer that is too small gets the required size back,
  // and the caller tries again.
  if (*Size < sizeof(EFI_FILE_INFO)) {
    *Size = sizeof(EFI_FILE_INFO);
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_FILE_INFO Info = {};
  Info.Size = sizeof(Info);
  Info.FileSize = mVolumeFile.size();
  std::memcpy(Buffer, &Info, sizeof(Info));
  return EFI_SUCCESS;
}
// No file position is kept: each read starts at the first byte, so this suits a caller that reads
// the whole file at once.
EFI_STATUS EFIAPI FakeRead(EFI_FILE_PROTOCOL *, UINTN *Size, VOID *Buffer) {
  *Size = std::min<UINTN>(*Size, mVolumeFile.size());
  std::memcpy(Buffer, mVolumeFile.data(), *Size);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeOpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **Root) {
  *Root = &mRoot;
  return EFI_SUCCESS;
}
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL mVolume = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, FakeOpenVolume};

// Records the policy of the latest FakeLoadFile call, so the test can check that LoadImage passed
// it on.
BOOLEAN mLoadFileBootPolicy = FALSE;
EFI_STATUS EFIAPI FakeLoadFile(EFI_LOAD_FILE_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN BootPolicy, UINTN *Size,
                               VOID *Buffer) {
  mLoadFileBootPolicy = BootPolicy;
  // A null buffer is a question about the size. The answer is the full length, and nothing is
  // copied.
  if (Buffer == nullptr || *Size < mVolumeFile.size()) {
    *Size = mVolumeFile.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, mVolumeFile.data(), mVolumeFile.size());
  *Size = mVolumeFile.size();
  return EFI_SUCCESS;
}
// Both instances use the same function, so only the GUID each is installed under tells the loader
// which protocol it has found.
EFI_LOAD_FILE_PROTOCOL mLoadFile = {FakeLoadFile};
EFI_LOAD_FILE_PROTOCOL mLoadFile2 = {FakeLoadFile};

// A vendor node with the given tag, then the file nodes, then the end.
std::vector<uint8_t> PathWith(uint8_t Tag, const std::vector<std::u16string> &Files) {
  // Tag is the first data byte of the node, so paths with different tags belong to different
  // devices.
  std::vector<uint8_t> Path = {HARDWARE_DEVICE_PATH, 4, 21, 0, Tag, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (const std::u16string &File : Files) {
    // A 4-byte node header plus two bytes per character and terminator: "App.efi" has 7
    // characters, so 4 + 8 * 2 = 20. Only the low length byte is written, which limits a name to
    // 124 characters.
    size_t Length = 4 + (File.size() + 1) * 2;
    Path.insert(Path.end(), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, static_cast<uint8_t>(Length), 0});
    for (char16_t C : File) {
      // Device path text is little-endian UTF-16, low byte first.
      Path.push_back(static_cast<uint8_t>(C));
      Path.push_back(static_cast<uint8_t>(C >> 8));
    }
    Path.insert(Path.end(), {0, 0});
  }
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

// Tags link devices and paths: 1 is the volume, 2 the load file device, 3 the second load file
// device, and 9 belongs to no device. Every load passes a null buffer, so LoadImage has to find
// the device by its path and fetch the bytes itself.
TEST_P(ImageServicesTest, LoadsFromAFileSystemOrALoadFileDevice) {
  mVolumeFile = Image("SkeletonApplication");
  // These objects outlive a single run and the test runs once per release, so they are cleared
  // before the functions are set. Members not set here stay null.
  mRoot = {};
  mRoot.Open = FakeOpen;
  mRoot.Close = FakeClose;
  mFile.Protocol = {};
  mFile.Protocol.Close = FakeClose;
  mFile.Protocol.GetInfo = FakeGetInfo;
  mFile.Protocol.Read = FakeRead;

  // The handles are given pointers into these vectors, so both must stay alive and unmodified
  // while the protocols are in use.
  std::vector<uint8_t> VolumePath = PathWith(1, {});
  std::vector<uint8_t> DevicePath = PathWith(2, {});
  EFI_HANDLE Volume = nullptr, Device = nullptr;
  // The GUID and interface pairs end with a null; without it the call would read on past its
  // arguments.
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&Volume, &gEfiDevicePathProtocolGuid, VolumePath.data(),
                                                  &gEfiSimpleFileSystemProtocolGuid, &mVolume, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&Device, &gEfiDevicePathProtocolGuid, DevicePath.data(),
                                                  &gEfiLoadFileProtocolGuid, &mLoadFile, nullptr),
            EFI_SUCCESS);

  // Two file nodes make one path.
  std::vector<uint8_t> FilePath = PathWith(1, {u"\\EFI\\Boot", u"App.efi"});
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(
                                                                     FilePath.data()),
                          nullptr, 0, &Handle),
            EFI_SUCCESS);
  // The loader joined "\EFI\Boot" and "App.efi" and supplied the missing separator.
  EXPECT_EQ(mOpenedName, u"\\EFI\\Boot\\App.efi");
  EFI_LOADED_IMAGE_PROTOCOL *Info = Loaded(Handle);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->DeviceHandle, Volume);
  ASSERT_NE(Info->FilePath, nullptr);
  // FilePath holds what remains after the device's own part, so it starts at the file node and not
  // at the vendor node.
  EXPECT_EQ(Info->FilePath->Type, MEDIA_DEVICE_PATH);
  EFI_DEVICE_PATH_PROTOCOL *Whole = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Handle, &gEfiLoadedImageDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Whole)),
            EFI_SUCCESS);
  ASSERT_NE(Whole, nullptr);
  // This protocol, in contrast, carries the full path with the device part. The comparison
  // includes the end node.
  EXPECT_EQ(std::memcmp(Whole, FilePath.data(), FilePath.size()), 0);
  EXPECT_EQ(Bs->UnloadImage(Handle), EFI_SUCCESS);

  // The device is found here; it is FakeOpen that refuses the name.
  std::vector<uint8_t> Missing = PathWith(1, {u"\\Nothing.efi"});
  EXPECT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(
                                                                     Missing.data()),
                          nullptr, 0, &Handle),
            EFI_NOT_FOUND);

  // FakeLoadFile ignores the path it is given, so the file name here only has to form a valid
  // node.
  std::vector<uint8_t> NetworkPath = PathWith(2, {u"boot.efi"});
  ASSERT_EQ(Bs->LoadImage(TRUE, testbed::FirmwareImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(
                                                                    NetworkPath.data()),
                          nullptr, 0, &Handle),
            EFI_SUCCESS);
  EXPECT_TRUE(mLoadFileBootPolicy);
  EXPECT_EQ(Loaded(Handle)->DeviceHandle, Device);
  EXPECT_EQ(Bs->UnloadImage(Handle), EFI_SUCCESS);

  // The second load file protocol serves loads without the boot policy only.
  std::vector<uint8_t> SecondPath = PathWith(3, {});
  EFI_HANDLE Second = nullptr;
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&Second, &gEfiDevicePathProtocolGuid, SecondPath.data(),
                                                  &gEfiLoadFile2ProtocolGuid, &mLoadFile2, nullptr),
            EFI_SUCCESS);
  std::vector<uint8_t> OptionRom = PathWith(3, {u"rom.efi"});
  ASSERT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(
                                                                     OptionRom.data()),
                          nullptr, 0, &Handle),
            EFI_SUCCESS);
  EXPECT_EQ(Loaded(Handle)->DeviceHandle, Second);
  EXPECT_EQ(Bs->UnloadImage(Handle), EFI_SUCCESS);
  // Same path as the load that just succeeded; only the boot policy differs, and this device
  // offers no first load file protocol to fall back on.
  EXPECT_EQ(Bs->LoadImage(TRUE, testbed::FirmwareImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(
                                                                    OptionRom.data()),
                          nullptr, 0, &Handle),
            EFI_NOT_FOUND);

  // No handle carries tag 9, so the search fails before any fake is called.
  std::vector<uint8_t> Nowhere = PathWith(9, {u"x.efi"});
  EXPECT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(
                                                                     Nowhere.data()),
                          nullptr, 0, &Handle),
            EFI_NOT_FOUND);
}

// "older" must match the string ReadImage compares with. The names also appear in the failure text
// from Image.
INSTANTIATE_TEST_SUITE_P(Releases, ImageServicesTest, ::testing::Values("current", "older"));

}  // namespace
