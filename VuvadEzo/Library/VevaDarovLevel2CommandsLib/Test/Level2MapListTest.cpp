// The map command over a testbed machine with one volume (its stand-in disk and partition) and one
// disk image, through a small stand-in of the shell's mapping table: listings and their filters,
// the standard format, adding names by mapping and by handle number, deleting, and refusals.
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>

#include <fstream>

#include "Level2CommandTestSupport.h"
#include "MapCommand.h"

namespace level2::test {
namespace {

// The shell's mapping table as the shell protocol shows it: names per device path.
struct MapTable {
  // One block device of the machine with the names now mapped to it. Path points at the device
  // path installed on Handle, not at a copy, so nothing here frees it. The order of Names matters:
  // GetMap joins them in this order, and a new name goes to the end.
  struct Device {
    EFI_HANDLE Handle;
    EFI_DEVICE_PATH_PROTOCOL *Path;
    std::string Text;  // display form, as map prints it
    std::vector<std::u16string> Names;
    // Backing store for the string GetMap returns. It has to outlive that call, and the next
    // GetMap for the same device overwrites it.
    std::u16string Joined;
  };
  // The shell protocol's functions carry no context argument, so the table they work on is static.
  // It therefore outlives each test, and SetUp has to clear it.
  static std::vector<Device> &Devices() {
    static std::vector<Device> List;
    return List;
  }
  // Compares whole names without case, colon included: "fs0:" matches "FS0:", but "fs0" does not,
  // because the lengths differ.
  static bool SameName(const std::u16string &A, const CHAR16 *B) {
    std::u16string Other(reinterpret_cast<const char16_t *>(B));
    if (A.size() != Other.size()) return false;
    for (size_t I = 0; I < A.size(); I++) {
      if (std::toupper(A[I]) != std::toupper(Other[I])) return false;
    }
    return true;
  }
  // Matches by size and bytes rather than by pointer, so a caller may pass a copy of a path. A
  // null path finds no device.
  static Device *ByPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
    for (Device &D : Devices()) {
      UINTN Size = GetDevicePathSize(D.Path);
      if (Path != nullptr && GetDevicePathSize(Path) == Size && std::memcmp(Path, D.Path, Size) == 0) return &D;
    }
    return nullptr;
  }
  // Answers only for a device's complete path and leaves *Path where it was. A device whose last
  // name was deleted gives null, just like an unknown path.
  static CONST CHAR16 *EFIAPI GetMap(EFI_DEVICE_PATH_PROTOCOL **Path) {
    Device *D = ByPath(*Path);
    if (D == nullptr || D->Names.empty()) return nullptr;
    D->Joined.clear();
    // The volume's three names become "FS0:;HD0a0b:;BLK1:"; the empty check keeps a separator from
    // coming first.
    for (const std::u16string &Name : D->Names) D->Joined += (D->Joined.empty() ? u"" : u";") + Name;
    return reinterpret_cast<CONST CHAR16 *>(D->Joined.c_str());
  }
  static CONST EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetPath(CONST CHAR16 *Name) {
    for (Device &D : Devices()) {
      for (const std::u16string &Known : D.Names) {
        if (SameName(Known, Name)) return D.Path;
      }
    }
    return nullptr;
  }
  // A null Path deletes Name, any other path adds it. Adding appends without looking for
  // duplicates, and an unknown path is refused with EFI_INVALID_PARAMETER.
  static EFI_STATUS EFIAPI SetMap(CONST EFI_DEVICE_PATH_PROTOCOL *Path, CONST CHAR16 *Name) {
    if (Path == nullptr) {
      for (Device &D : Devices()) {
        for (auto It = D.Names.begin(); It != D.Names.end(); ++It) {
          if (SameName(*It, Name)) {
            // The return has to follow at once: erase invalidates It, and one call removes one
            // name.
            D.Names.erase(It);
            return EFI_SUCCESS;
          }
        }
      }
      return EFI_NOT_FOUND;
    }
    Device *D = ByPath(Path);
    if (D == nullptr) return EFI_INVALID_PARAMETER;
    D->Names.push_back(reinterpret_cast<const char16_t *>(Name));
    return EFI_SUCCESS;
  }
  // The same directory for every mapping; VerboseDetails looks for it in the "Current Dir" line.
  static CONST CHAR16 *EFIAPI GetCurDir(CONST CHAR16 *) { return u"FS0:\\work"; }
};

class Level2MapListTest : public Level2CommandTest {
 protected:
  // The base SetUp calls this before it creates the machine, so the folder and the image file
  // exist by then. The process id in the name keeps test processes running side by side out of
  // each other's files.
  void Configure(testbed::MachineConfig &Config) override {
    std::string Base = testing::TempDir() + "level2-map-" + std::to_string(getpid());
    mkdir(Base.c_str(), 0755);
    testbed::FileSystemConfig Volume;
    Volume.HostDirectory = Base;
    Config.FileSystems.push_back(Volume);
    // Writes 1 MiB of zero bytes. The stream is a temporary, so the file is flushed and closed at
    // the end of this statement, before the machine opens it.
    std::ofstream(Base + ".img", std::ios::binary | std::ios::trunc) << std::string(1 << 20, '\0');
    testbed::DiskConfig Disk;
    Disk.ImageFile = Base + ".img";
    Config.Disks.push_back(Disk);
  }

  // The base goes first because everything below needs the machine and gBS. Each block device is
  // then put in the table in the order the handles are returned, with names chosen by its kind.
  void SetUp() override {
    Level2CommandTest::SetUp();
    ASSERT_EQ(HandleParsingLibConstructor(gImageHandle, gST), EFI_SUCCESS);
    // Drops the entries of the previous test, whose handles and paths belonged to another machine.
    MapTable::Devices().clear();
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiBlockIoProtocolGuid, nullptr, &Count, &Handles), EFI_SUCCESS);
    for (UINTN Index = 0; Index < Count; Index++) {
      MapTable::Device D{Handles[Index], DevicePathFromHandle(Handles[Index]), "", {}, u""};
      // The text is the expected output's path, so it must be the same form that map prints. It is
      // pool memory, hence the FreePool once it is converted.
      CHAR16 *Text = DevicePathToText(D.Path, TRUE, FALSE);
      D.Text = testbed::Utf8FromUcs2(Text);
      gBS->FreePool(Text);
      VOID *FileSystem = nullptr;
      if (gBS->HandleProtocol(D.Handle, &gEfiSimpleFileSystemProtocolGuid, &FileSystem) == EFI_SUCCESS) {
        D.Names = {u"FS0:", u"HD0a0b:", u"BLK1:"};
        Volume = D.Text;
      } else if (Disk.empty()) {  // the volume's own disk comes before the disk image
        D.Names = {u"BLK0:", u"HD0a0:"};
        Disk = D.Text;
      } else {
        // Takes whatever is left, here the one disk image. It gets no HD name on purpose: that is
        // why the listings for -c and "-t hd" are expected to omit it.
        D.Names = {u"BLK2:"};
        Image = D.Text;
        ImageHandle = D.Handle;
      }
      MapTable::Devices().push_back(D);
    }
    gBS->FreePool(Handles);
    // The expected listings are built from these texts, so a device that was not found stops the
    // test here.
    ASSERT_FALSE(Volume.empty());
    ASSERT_FALSE(Disk.empty());
    ASSERT_FALSE(Image.empty());
  }

  // Undoes SetUp in reverse: the handle library is shut down before the base cleans up.
  void TearDown() override {
    HandleParsingLibDestructor(gImageHandle, gST);
    Level2CommandTest::TearDown();
  }

  // Run calls this after preparing the command line and before the handler, so every command meets
  // these functions. The names are not reset here: what one command changes, the next one in the
  // same test sees.
  void Prepared() override {
    Shell.Shell.GetMapFromDevicePath = MapTable::GetMap;
    Shell.Shell.GetDevicePathFromMap = MapTable::GetPath;
    Shell.Shell.SetMap = MapTable::SetMap;
    Shell.Shell.GetCurDir = MapTable::GetCurDir;
  }

  // Builds one listed device as map prints it. The name is right-aligned to ten columns: "FS0:"
  // gets six blanks, "HD0a0b:" three. The size check keeps the unsigned subtraction from wrapping
  // for a name longer than ten.
  static std::string Entry(const std::string &Name, const std::string &Aliases, const std::string &Path) {
    std::string Padded = std::string(Name.size() < 10 ? 10 - Name.size() : 0, ' ') + Name;
    return Padded + " Alias(s):" + Aliases + "\r\n          " + Path + "\r\n";
  }

  // Display paths of the three devices, set by SetUp, where a still empty Disk also tells that the
  // first device without a file system has not been met.
  std::string Volume, Disk, Image;
  EFI_HANDLE ImageHandle = nullptr;
};

// A plain array, so a literal that follows it must be wrapped in std::string before the two can be
// joined with +.
const char kHeader[] = "Mapping table\r\n";

TEST_F(Level2MapListTest, ListingsAndFilters) {
  struct Case {
    std::vector<std::u16string> Words;
    SHELL_STATUS Expected;
    std::string Output;
  };
  // Built inside the test because the texts need the paths SetUp found. "blk*" lists the volume
  // too, since BLK1: is one of its names although FS0: heads the entry. A bare "fs0" is enough to
  // list a device, but not to delete a name or to serve as the target of a new one. No case is
  // expected to change the table, so the cases do not depend on their order.
  const std::vector<Case> kCases = {
      // File systems first, then the block devices without one.
      {{u"map"},
       SHELL_SUCCESS,
       kHeader + Entry("FS0:", "HD0a0b:;BLK1:", Volume) + Entry("BLK0:", "HD0a0:", Disk) + Entry("BLK2:", "", Image)},
      {{u"map", u"-sfo"},
       SHELL_SUCCESS,
       "ShellCommand,\"map\"\r\nMappings,\"FS0:\",\"" + Volume + "\",\"\"\r\nMappings,\"BLK0:\",\"" + Disk +
           "\",\"\"\r\nMappings,\"BLK2:\",\"" + Image + "\",\"\"\r\n"},
      {{u"map", u"fs0"}, SHELL_SUCCESS, kHeader + Entry("FS0:", "HD0a0b:;BLK1:", Volume)},
      {{u"map", u"-v", u"fs0"}, SHELL_SUCCESS, kHeader + Entry("FS0:", "HD0a0b:;BLK1:", Volume)},
      {{u"map", u"blk*"},
       SHELL_SUCCESS,
       kHeader + Entry("FS0:", "HD0a0b:;BLK1:", Volume) + Entry("BLK0:", "HD0a0:", Disk) + Entry("BLK2:", "", Image)},
      {{u"map", u"xyz"}, SHELL_SUCCESS, kHeader + std::string("map: Cannot find mapped device - 'xyz'\r\n")},
      // Consistent names become the current name; the default names turn into aliases.
      {{u"map", u"-c"},
       SHELL_SUCCESS,
       kHeader + Entry("HD0a0b:", "FS0:;BLK1:", Volume) + Entry("HD0a0:", "BLK0:", Disk)},
      {{u"map", u"-f"},
       SHELL_SUCCESS,
       kHeader + Entry("FS0:", "HD0a0b:;BLK1:", Volume) + Entry("BLK0:", "HD0a0:", Disk) + Entry("BLK2:", "", Image)},
      {{u"map", u"-t", u"hd"},
       SHELL_SUCCESS,
       kHeader + Entry("FS0:", "HD0a0b:;BLK1:", Volume) + Entry("BLK0:", "HD0a0:", Disk)},
      {{u"map", u"-t", u"cd"}, SHELL_SUCCESS, kHeader + std::string("map: No mapping found.\r\n")},
      // One header for all types; a bad type fails after the good ones were listed.
      {{u"map", u"-t", u"hd,zz"},
       SHELL_INVALID_PARAMETER,
       kHeader + Entry("FS0:", "HD0a0b:;BLK1:", Volume) + Entry("BLK0:", "HD0a0:", Disk) +
           "map: Invalid argument - 'zz'\r\n"},
      {{u"map", u"-t", u"HD"}, SHELL_INVALID_PARAMETER, "map: Invalid argument - 'HD'\r\n"},
      {{u"map", u"a", u"b", u"c"}, SHELL_INVALID_PARAMETER, "map: Too many arguments.\r\n"},
      {{u"map", u"-d", u"x", u"-v"}, SHELL_INVALID_PARAMETER, "map: Parameters conflict.\r\n"},
      {{u"map", u"-d"}, SHELL_INVALID_PARAMETER, "map: Too few arguments.\r\n"},
      {{u"map", u"-d", u"fs0"}, SHELL_INVALID_PARAMETER, "map: Cannot find mapped device - 'fs0'\r\n"},
      {{u"map", u"-q"}, SHELL_INVALID_PARAMETER, "map: Unknown flag - '-q'\r\n"},
      {{u"map", u"fl_y", u"fs0:"}, SHELL_INVALID_PARAMETER, "map: Invalid argument - 'fl_y'\r\n"},
      {{u"map", u"x", u"fs0"}, SHELL_INVALID_PARAMETER, "map: Invalid argument - 'fs0'\r\n"},
      {{u"map", u"x", u"nosuch:"}, SHELL_INVALID_PARAMETER, "map: Invalid argument - 'nosuch:'\r\n"},
  };
  for (const Case &C : kCases) {
    std::string What;
    for (const std::u16string &Word : C.Words)
      What += testbed::Utf8FromUcs2(reinterpret_cast<const CHAR16 *>(Word.c_str())) + " ";
    EXPECT_EQ(Run(MapCommandHandler, C.Words), C.Expected) << What;
    EXPECT_EQ(TakeOutput(), C.Output) << What;
  }
}

TEST_F(Level2MapListTest, VerboseDetails) {
  EXPECT_EQ(Run(MapCommandHandler, {u"map", u"-v"}), SHELL_SUCCESS);
  std::string Out = TakeOutput();
  char Index[3];
  std::snprintf(Index, sizeof(Index), "%02X", static_cast<unsigned>(HandleToIndex(MapTable::Devices()[0].Handle)));
  std::string VolumeDetails = Entry("FS0:", "HD0a0b:;BLK1:", Volume);
  // The details follow the device's entry directly, so the entry and the start of its Handle line
  // are sought as one string.
  EXPECT_NE(Out.find(VolumeDetails + "         Handle:      ["), std::string::npos) << Out;
  EXPECT_NE(
      Out.find("         Media Type:  HardDisk\r\n         Removable:   No\r\n         Current Dir: FS0:\\work\r\n"),
      std::string::npos)
      << Out;
  // With a type filter the details are still shown for the devices listed.
  EXPECT_EQ(Run(MapCommandHandler, {u"map", u"-v", u"-t", u"hd"}), SHELL_SUCCESS);
  EXPECT_NE(TakeOutput().find("         Media Type:  HardDisk\r\n"), std::string::npos);
}

// The steps build on each other: each command works on the names the earlier ones left.
TEST_F(Level2MapListTest, AddAndDeleteNames) {
  // By mapping: the new name is shown with the device's other names.
  EXPECT_EQ(Run(MapCommandHandler, {u"map", u"floppy", u"fs0:"}), SHELL_SUCCESS);
  // The table stores names as it is given them, so the colon after "floppy" was added by the
  // command. The new name is listed last because SetMap appends.
  EXPECT_EQ(TakeOutput(), kHeader + Entry("FS0:", "HD0a0b:;BLK1:;floppy:", Volume));
  // By handle number, read as hexadecimal when it is not decimal.
  char Number[32];
  // The number depends on the handles this machine has, so it is asked for at run time.
  std::snprintf(Number, sizeof(Number), "%X", static_cast<unsigned>(HandleToIndex(ImageHandle)));
  std::u16string Hex = testbed::Ucs2FromUtf8(Number);
  EXPECT_EQ(Run(MapCommandHandler, {u"map", u"disk2", Hex}), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), kHeader + Entry("BLK2:", "disk2:", Image));
  // Deleting takes one name of the device; the others stay.
  EXPECT_EQ(Run(MapCommandHandler, {u"map", u"-d", u"floppy:"}), SHELL_SUCCESS);
  EXPECT_EQ(TakeOutput(), "");
  EXPECT_EQ(Run(MapCommandHandler, {u"map", u"floppy"}), SHELL_SUCCESS);
  // A filter that finds nothing prints a message but still counts as success, unlike a failed
  // delete.
  EXPECT_EQ(TakeOutput(), kHeader + std::string("map: Cannot find mapped device - 'floppy'\r\n"));
  EXPECT_EQ(Run(MapCommandHandler, {u"map", u"-d", u"blk*"}), SHELL_SUCCESS);  // one name of each device
  std::vector<std::vector<std::u16string>> Left;
  for (const MapTable::Device &D : MapTable::Devices()) Left.push_back(D.Names);
  // The table keeps the order of the handles: disk, volume, image. BLK0:, BLK1: and BLK2: are
  // gone, one from each, and the image keeps only the disk2: added above.
  EXPECT_EQ(Left, (std::vector<std::vector<std::u16string>>{{u"HD0a0:"}, {u"FS0:", u"HD0a0b:"}, {u"disk2:"}}));
  // A handle that is not a device with a path has no mappable target.
  EXPECT_EQ(Run(MapCommandHandler, {u"map", u"x", u"0"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(TakeOutput(), "map: Invalid argument - '0'\r\n");
}

}  // namespace
}  // namespace level2::test
