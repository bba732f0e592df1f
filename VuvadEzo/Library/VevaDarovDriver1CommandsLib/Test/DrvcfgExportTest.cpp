// drvcfg's export of a handle's package list, made by the real shell image running inside this
// process on the driver-model fixture with the widget loaded, compared byte for byte with what
// the HII database itself exports for that package list. Both releases.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PciIo.h>
#include <Testbed/Core.h>
#include <Testbed/Machine.h>

namespace {

// Runs drvcfg inside the shell image on a simulated machine and checks the file it writes. The
// fixture makes a host directory, hands it to the machine as a file system and loads images from
// the release directory given as the test parameter. The test starts the widget, connects it to
// the PCI handles, finds the port handle and the package list tied to it, and then runs the shell
// with a command line that names the port. The shell's file and the database's export are read
// last and must match.
std::vector<uint8_t> ReadBytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

class DrvcfgExport : public testing::TestWithParam<const char *> {
 protected:
  // The directory name carries the process id, so test processes running side by side do not share
  // files. Clearing it first keeps an out.bin left by an earlier run from being taken for this
  // run's result.
  void SetUp() override {
    Dir = std::filesystem::path(testing::TempDir()) / ("drvcfg-export-" + std::to_string(getpid()));
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    testbed::MachineConfig Config;
    Config.DriverModel = true;
    Config.VirtualClock = true;
    Config.FileSystems.push_back({Dir.string(), false, "BOOT"});
    ASSERT_EQ(testbed::CreateMachine(Config), EFI_SUCCESS);
    Bs = testbed::BootServices();
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  // Loads from memory and does not start the image. The checks are EXPECTs, since ASSERT cannot be
  // used in a function that returns a value, so a failure here does not stop the caller.
  EFI_HANDLE Load(const std::string &Name) {
    std::vector<uint8_t> Bytes = ReadBytes(std::string(GetParam()) + "/" + Name);
    EXPECT_FALSE(Bytes.empty()) << Name << " is not built in " << GetParam();
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(Bs->LoadImage(FALSE, testbed::FirmwareImageHandle(), nullptr, Bytes.data(), Bytes.size(), &Image),
              EFI_SUCCESS);
    return Image;
  }

  // The handle's number as the shell shows it: its place in the database, from 1.
  unsigned ShellNumber(EFI_HANDLE Handle) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    EXPECT_EQ(Bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles), EFI_SUCCESS);
    // Stays 0 when the handle is not in the database; the first handle is 1, so 0 stands for no
    // handle.
    unsigned Number = 0;
    for (UINTN Index = 0; Index < Count; Index++) {
      if (Handles[Index] == Handle) Number = unsigned(Index + 1);
    }
    Bs->FreePool(Handles);
    return Number;
  }

  std::filesystem::path Dir;
  EFI_BOOT_SERVICES *Bs = nullptr;
};

TEST_P(DrvcfgExport, FileIsTheDatabasesOwnExport) {
  EFI_HANDLE Widget = Load("widget.efi");
  ASSERT_EQ(Bs->StartImage(Widget, nullptr, nullptr), EFI_SUCCESS);
  // As load does: the new driver is connected to the controllers it supports.
  UINTN PciCount = 0;
  EFI_HANDLE *Pci = nullptr;
  ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &PciCount, &Pci), EFI_SUCCESS);
  EFI_HANDLE Drivers[2] = {Widget, nullptr};
  for (UINTN Index = 0; Index < PciCount; Index++) {
    // The status is not looked at, because a controller the widget does not support gives an
    // error. The check for one port below shows whether a connection was made.
    Bs->ConnectController(Pci[Index], Drivers, nullptr, FALSE);
  }
  Bs->FreePool(Pci);
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Database)),
            EFI_SUCCESS);
  // The widget's port 0 carries its configuration access and its package list.
  UINTN Count = 0;
  EFI_HANDLE *Ports = nullptr;
  ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, &gEfiHiiConfigAccessProtocolGuid, nullptr, &Count, &Ports), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EFI_HANDLE Port = Ports[0];
  Bs->FreePool(Ports);
  // The package list the widget registered for the port.
  UINTN ListsSize = 0;
  // The call with size 0 asks for the size needed, which comes back in bytes, hence the division
  // below.
  ASSERT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &ListsSize, nullptr),
            EFI_BUFFER_TOO_SMALL);
  std::vector<EFI_HII_HANDLE> Lists(ListsSize / sizeof(EFI_HII_HANDLE));
  ASSERT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &ListsSize, Lists.data()),
            EFI_SUCCESS);
  EFI_HII_HANDLE List = nullptr;
  for (EFI_HII_HANDLE Candidate : Lists) {
    EFI_HANDLE Driver = nullptr;
    // A package list is registered with a driver handle; the one whose handle is the port is the
    // list to compare.
    if (Database->GetPackageListHandle(Database, Candidate, &Driver) == EFI_SUCCESS && Driver == Port) List = Candidate;
  }
  ASSERT_NE(List, nullptr);

  char Line[120];
  // The number is written in hexadecimal, so the 26th handle becomes 1A.
  std::snprintf(Line, sizeof(Line), "drvcfg %X -o fs0:\\out.bin", ShellNumber(Port));
  EFI_HANDLE Shell = Load("Shell.efi");
  // The two releases spell the exit option differently. With it the shell ends after its one
  // command, so that StartImage below returns.
  bool Older = std::string(GetParam()) == QOR_IMAGES_OLDER;
  ASSERT_EQ(testbed::SetLoadOptionsText(Shell, std::u16string(u"Shell.efi -nostartup -noversion -nomap ") +
                                                   (Older ? u"-_exit " : u"-exit ") +
                                                   std::u16string(Line, Line + std::strlen(Line))),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->StartImage(Shell, nullptr, nullptr), EFI_SUCCESS);
  // A file that cannot be opened reads as empty, so the assertion below catches a missing out.bin
  // too.
  std::vector<uint8_t> File = ReadBytes((Dir / "out.bin").string());
  ASSERT_FALSE(File.empty());

  UINTN Size = 0;
  ASSERT_EQ(Database->ExportPackageLists(Database, List, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> Export(Size);
  ASSERT_EQ(Database->ExportPackageLists(Database, List, &Size,
                                         reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Export.data())),
            EFI_SUCCESS);
  EXPECT_EQ(File, Export);
}

INSTANTIATE_TEST_SUITE_P(Releases, DrvcfgExport, testing::Values(QOR_IMAGES_CURRENT, QOR_IMAGES_OLDER));

}  // namespace
