// The boot maintenance manager's commit on a testbed machine: the library constructed over seeded
// variables, configurations routed to BmmRouteConfig, every variable write recorded. The commit
// order and what each changed field writes (time-out, boot next, deletes across pages, orders
// with a hidden option, console lists written over and deleted only when empty, new options from
// a file, none when every number is taken), menus longer than the form data's 100 places,
// strings without their NUL, the chosen file's own copy, the record's extraction, and where
// Progress points when a writer fails.
#include <gtest/gtest.h>

#include <TestSupport/LibraryTest.h>
#include <TestSupport/PoolText.h>

#include "BmmTestPcd.h"
#include "BootMaintenanceManager.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SetupConsoleModeLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/Pcd.h>

#include <PlatformPcdTokens.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <unistd.h>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <Library/HobLib.h>
#include <Library/ReportStatusCodeLib.h>

EFI_STATUS EFIAPI DxePcdLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

using testbed::test::TakeText;

// ---- Every SetVariable of the library, in order ----
struct VariableWrite {
  std::u16string Name;
  UINT32 Attributes;
  std::vector<UINT8> Data;
};
std::vector<VariableWrite> gWrites;
EFI_SET_VARIABLE gMachineSetVariable;
EFI_STATUS EFIAPI RecordingSetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN Size, VOID *Data) {
  gWrites.push_back({Name, Attributes, std::vector<UINT8>((UINT8 *)Data, (UINT8 *)Data + (Data ? Size : 0))});
  return gMachineSetVariable(Name, Guid, Attributes, Size, Data);
}

std::vector<UINT16> U16s(std::initializer_list<UINT16> List) { return List; }

// A store in which every Boot#### and Driver#### number is taken (more than a real store holds):
// the order variables list the 32768 even numbers, an option variable exists for each odd one;
// gFreeNumber, when below 0x10000, is neither listed nor present.
EFI_GET_VARIABLE gMachineGetVariable;
UINT32 gFreeNumber = 0x10000;
EFI_STATUS EFIAPI EveryNumberTaken(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size, VOID *Data) {
  std::u16string N = Name;
  auto answer = [&](const void *Bytes, UINTN Length) -> EFI_STATUS {
    if (Attributes != nullptr) *Attributes = 7;
    if (*Size < Length) {
      *Size = Length;
      return EFI_BUFFER_TOO_SMALL;
    }
    *Size = Length;
    std::memcpy(Data, Bytes, Length);
    return EFI_SUCCESS;
  };
  if (N == u"BootOrder" || N == u"DriverOrder") {
    std::vector<UINT16> Even;
    for (UINT32 Number = 0; Number <= 0xFFFF; Number += 2) {
      if (Number != gFreeNumber) Even.push_back(UINT16(Number));
    }
    return answer(Even.data(), Even.size() * 2);
  }
  for (std::u16string Prefix : {u"Boot", u"Driver"}) {
    if (N.size() != Prefix.size() + 4 || N.compare(0, Prefix.size(), Prefix) != 0) continue;
    std::string Digits(N.begin() + Prefix.size(), N.end());
    if (Digits.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) continue;
    UINT32 Number = UINT32(std::stoul(Digits, nullptr, 16));
    if (Number % 2 == 0 || Number == gFreeNumber) return EFI_NOT_FOUND;
    const UINT8 Option[] = {1, 0, 0, 0, 4, 0, 0, 0, 0x7F, 0xFF, 4, 0};
    return answer(Option, sizeof(Option));
  }
  return gMachineGetVariable(Name, Guid, Attributes, Size, Data);
}

class BmmCommit : public testbed::test::LibraryTest {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
    Config.Console = testbed::ConsoleKind::Grid;
    Config.GridColumns = 100;
    Config.GridRows = 31;
    Config.VirtualClock = true;
    Efivars = std::filesystem::path(testing::TempDir()) /
              ("bmm-efivars-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Efivars);
    std::filesystem::create_directories(Efivars);
    Config.EfivarfsDirectory = Efivars.string();
    ASSERT_TRUE(StartMachine({UefiBootServicesTableLibConstructor, UefiRuntimeServicesTableLibConstructor,
                              UefiDevicePathLibConstructor, UefiHiiServicesLibConstructor, DxeHobLibConstructor,
                              DxeReportStatusCodeLibConstructor},
                             Config));
    bmmtest::gPcdValues = {{PcdToken(PcdBootTimeout), 5}};
    ASSERT_EQ(bmmtest::InstallPcd(), EFI_SUCCESS);
    ASSERT_EQ(DxePcdLibConstructor(gImageHandle, gST), EFI_SUCCESS);
  }
  void TearDown() override {
    if (gMachineSetVariable != nullptr) {
      gRT->SetVariable = gMachineSetVariable;
      gMachineSetVariable = nullptr;
    }
    if (gMachineGetVariable != nullptr) {
      gRT->GetVariable = gMachineGetVariable;
      gMachineGetVariable = nullptr;
    }
    LibraryTest::TearDown();
    std::filesystem::remove_all(Efivars);
  }

  // Seeds "Boot####" / "Driver####" options (attributes per number) and their order variable.
  void SeedOptions(const char16_t *Prefix, std::vector<std::pair<UINT16, UINT32>> Options, bool Order = true) {
    std::vector<UINT16> Numbers;
    for (auto [Number, Attributes] : Options) {
      CHAR16 Path[64], Description[32];
      std::u16string P = u"\\EFI\\opt" + std::u16string(1, char16_t(u'0' + Number)) + u".efi";
      std::u16string D = std::u16string(Prefix) + u" option " + std::u16string(1, char16_t(u'0' + Number));
      std::memcpy(Path, P.c_str(), (P.size() + 1) * 2);
      std::memcpy(Description, D.c_str(), (D.size() + 1) * 2);
      EFI_DEVICE_PATH_PROTOCOL *FilePath = TextToDevicePath(Path);
      ASSERT_NE(FilePath, nullptr);
      BOOT_MANAGER_LOAD_OPTION Option;
      ASSERT_EQ(EfiBootManagerInitLoadOption(&Option, Number,
                                             std::u16string(Prefix) == u"Boot" ? LoadOptionTypeBoot : LoadOptionTypeDriver,
                                             Attributes, Description, FilePath, nullptr, 0),
                EFI_SUCCESS);
      ASSERT_EQ(EfiBootManagerWriteLoadOptionVariable(&Option), EFI_SUCCESS);
      EfiBootManagerFreeLoadOption(&Option);
      FreePoolBuffer(FilePath);
      Numbers.push_back(Number);
    }
    if (Order) SetOrder(std::u16string(Prefix) + u"Order", Numbers);
  }
  void SetOrder(const std::u16string &Name, const std::vector<UINT16> &Numbers) {
    ASSERT_EQ(gRT->SetVariable((CHAR16 *)Name.c_str(), &gEfiGlobalVariableGuid, 7, Numbers.size() * 2,
                               (VOID *)Numbers.data()),
              EFI_SUCCESS);
  }
  std::vector<UINT8> Read(const char16_t *Name) {
    UINT8 Buffer[2048];
    UINTN Size = sizeof(Buffer);
    if (gRT->GetVariable((CHAR16 *)Name, &gEfiGlobalVariableGuid, nullptr, &Size, Buffer) != EFI_SUCCESS) return {};
    return std::vector<UINT8>(Buffer, Buffer + Size);
  }
  std::vector<UINT16> ReadU16s(const char16_t *Name) {
    std::vector<UINT8> Bytes = Read(Name);
    std::vector<UINT16> Out(Bytes.size() / 2);
    std::memcpy(Out.data(), Bytes.data(), Out.size() * 2);
    return Out;
  }

  // Constructs the library (destructed at tear-down) and starts recording the writes.
  void Construct() {
    ASSERT_TRUE(ConstructGuarded(BootMaintenanceManagerUiLibConstructor, BootMaintenanceManagerUiLibDestructor));
    Private = mBmmCallbackInfo;
    gWrites.clear();
    gMachineSetVariable = gRT->SetVariable;
    gRT->SetVariable = RecordingSetVariable;
  }

  // Routes Data (the whole record, one element per field as a browser sends its questions) to
  // the commit; the configuration lives in Config.
  EFI_STATUS Commit(const BMM_FAKE_NV_DATA &Data, EFI_STRING *Progress = nullptr) {
    static constexpr UINT16 Bounds[] = {0,     2,     4,     8,     0x12,  0xDA,  0x1A2, 0x1A3, 0x1A4, 0x20E,
                                        0x272, 0x2D6, 0x33A, 0x33C, 0x4CC, 0x65C, 0x6C0, 0x724, 0x788, 0x7EC,
                                        0x850, 0x8B4, 0x918, 0x97C, 0x9E0, 0xA44, 0xA64, 0xA66, 0xB2E, 0xC2C,
                                        0xCF4, 0xDF2, 0xDF3, 0xDF4, 0xDF5, 0xDF6, 0xDF8};
    CHAR16 *Header = HiiBuildConfigHdr(&mBootMaintenanceGuid, mBootMaintenanceStorageName, Private->FormSetDriverHandle);
    std::u16string Request = Header;
    FreePoolBuffer(Header);
    for (size_t I = 0; I + 1 < std::size(Bounds); I++) {
      char Element[40];
      snprintf(Element, sizeof(Element), "&OFFSET=%04x&WIDTH=%04x", Bounds[I], Bounds[I + 1] - Bounds[I]);
      Request += std::u16string(Element, Element + strlen(Element));
    }
    EFI_STRING Result = nullptr, BlockProgress = nullptr;
    EXPECT_EQ(gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, (EFI_STRING)Request.c_str(), (UINT8 *)&Data,
                                               sizeof(Data), &Result, &BlockProgress),
              EFI_SUCCESS);
    Config = TakeText(Result);
    EFI_STRING At = nullptr;
    EFI_STATUS Status = BmmRouteConfig(&Private->ConfigAccess, (EFI_STRING)Config.c_str(), &At);
    if (Progress != nullptr) *Progress = At;
    return Status;
  }
  // The configuration element Progress points at, as "&OFFSET=xxxx".
  std::u16string ElementAt(EFI_STRING Progress) { return std::u16string(Progress, 12); }

  std::vector<std::u16string> WrittenNames() {
    std::vector<std::u16string> Names;
    for (const VariableWrite &W : gWrites) Names.push_back(W.Name + (W.Data.empty() ? u" deleted" : u""));
    return Names;
  }

  EFI_STATUS Callback(EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question, UINT8 Checked = 0) {
    EFI_IFR_TYPE_VALUE Value = {};
    Value.b = Checked;
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    return BmmCallback(&Private->ConfigAccess, Action, Question, EFI_IFR_TYPE_BOOLEAN, &Value, &Request);
  }

  // The value bytes efivar prints for a global variable of the dump.
  std::vector<UINT8> EfivarValue(const std::string &Name) {
    std::string Command = "EFIVARFS_PATH='" + Efivars.string() + "/' efivar -p -n 8be4df61-93ca-11d2-aa0d-00e098032b8c-" +
                          Name + " 2>&1";
    std::string Out;
    if (FILE *Pipe = popen(Command.c_str(), "r")) {
      char Buffer[4096];
      size_t Got;
      while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) Out.append(Buffer, Got);
      pclose(Pipe);
    }
    std::vector<UINT8> Bytes;
    size_t At = Out.find("Value:\n");
    EXPECT_NE(At, std::string::npos) << Out;
    std::istringstream Lines(At == std::string::npos ? "" : Out.substr(At + 7));
    for (std::string Line; std::getline(Lines, Line);) {
      std::istringstream Words(Line.substr(0, Line.find('|')));
      std::string Word;
      Words >> Word;  // the offset
      while (Words >> Word) Bytes.push_back(UINT8(std::stoul(Word, nullptr, 16)));
    }
    return Bytes;
  }

  BMM_CALLBACK_DATA *Private = nullptr;
  std::u16string Config;
  std::filesystem::path Efivars;
};

// The whole record with Progress at the request's end (NULL for a NULL request); a wrong header
// and missing arguments are refused.
TEST_F(BmmCommit, ExtractConfigOfTheWholeRecord) {
  Construct();
  EFI_STRING Progress = nullptr, Results = nullptr;
  ASSERT_EQ(BmmExtractConfig(&Private->ConfigAccess, nullptr, &Progress, &Results), EFI_SUCCESS);
  EXPECT_EQ(Progress, nullptr);
  std::u16string Whole = TakeText(Results);
  EXPECT_NE(Whole.find(u"&OFFSET=0&WIDTH=0000000000000df8&VALUE="), std::u16string::npos) << std::string(Whole.begin(), Whole.end());
  EXPECT_EQ(Whole.size() - Whole.find(u"&VALUE=") - 7, 3576u * 2);

  CHAR16 *Header = HiiBuildConfigHdr(&mBootMaintenanceGuid, mBootMaintenanceStorageName, Private->FormSetDriverHandle);
  std::u16string Request = Header;
  FreePoolBuffer(Header);
  ASSERT_EQ(BmmExtractConfig(&Private->ConfigAccess, (EFI_STRING)Request.c_str(), &Progress, &Results), EFI_SUCCESS);
  EXPECT_EQ(Progress, Request.c_str() + Request.size());
  EXPECT_EQ(TakeText(Results), Whole);

  std::u16string Other = u"GUID=00112233445566778899aabbccddeeff&NAME=0042006d006d&PATH=00";
  EXPECT_EQ(BmmExtractConfig(&Private->ConfigAccess, (EFI_STRING)Other.c_str(), &Progress, &Results), EFI_NOT_FOUND);
  EXPECT_EQ(BmmExtractConfig(&Private->ConfigAccess, nullptr, nullptr, &Results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BmmRouteConfig(&Private->ConfigAccess, nullptr, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BmmRouteConfig(&Private->ConfigAccess, (EFI_STRING)Other.c_str(), &Progress), EFI_NOT_FOUND);
}

// Only the time-out changed: "Timeout" of 2 bytes and nothing else; the same data again writes
// nothing.
TEST_F(BmmCommit, TimeOutAlone) {
  SeedOptions(u"Boot", {{0, LOAD_OPTION_ACTIVE}, {1, LOAD_OPTION_ACTIVE}});
  Construct();
  EXPECT_EQ(Private->SavedNvData.TimeoutSeconds, 5);
  BMM_FAKE_NV_DATA Data = Private->SavedNvData;
  Data.TimeoutSeconds = 30;
  ASSERT_EQ(Commit(Data), EFI_SUCCESS);
  ASSERT_EQ(gWrites.size(), 1u);
  EXPECT_EQ(gWrites[0].Name, u"Timeout");
  EXPECT_EQ(gWrites[0].Attributes, 7u);
  EXPECT_EQ(gWrites[0].Data, (std::vector<UINT8>{30, 0}));
  gWrites.clear();
  ASSERT_EQ(Commit(Data), EFI_SUCCESS);
  EXPECT_TRUE(gWrites.empty());
}

// "BootNext" names the option at the chosen position; "NONE" deletes it; a position beyond the
// menu fails the commit at BootNextIndex's element; a "BootNext" of 4 bytes marks nothing.
TEST_F(BmmCommit, BootNext) {
  SeedOptions(u"Boot", {{4, LOAD_OPTION_ACTIVE}, {2, LOAD_OPTION_ACTIVE}, {7, LOAD_OPTION_ACTIVE}});
  UINT32 Wide = 2;
  ASSERT_EQ(gRT->SetVariable((CHAR16 *)u"BootNext", &gEfiGlobalVariableGuid, 7, 4, &Wide), EFI_SUCCESS);
  Construct();
  EXPECT_EQ(Private->SavedNvData.BootNextIndex, BMM_BOOT_NEXT_NONE);
  BMM_FAKE_NV_DATA Data = Private->SavedNvData;
  Data.BootNextIndex = 2;
  ASSERT_EQ(Commit(Data), EFI_SUCCESS);
  EXPECT_EQ(ReadU16s(u"BootNext"), U16s({7}));
  Data.BootNextIndex = BMM_BOOT_NEXT_NONE;
  ASSERT_EQ(Commit(Data), EFI_SUCCESS);
  EXPECT_TRUE(Read(u"BootNext").empty());
  EXPECT_EQ(WrittenNames().back(), u"BootNext deleted");
  Data.BootNextIndex = 3;
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(Commit(Data, &Progress), EFI_NOT_FOUND);
  ASSERT_NE(Progress, nullptr);
  EXPECT_EQ(ElementAt(Progress), u"&OFFSET=0004");
}

// Boot delete marks left by "Discard Changes and Exit" are dropped; the driver page's commit then
// deletes only the marked driver option.
TEST_F(BmmCommit, DeleteMarksAcrossPages) {
  SeedOptions(u"Boot", {{0, LOAD_OPTION_ACTIVE}, {1, LOAD_OPTION_ACTIVE}});
  SeedOptions(u"Driver", {{0, LOAD_OPTION_ACTIVE}, {1, LOAD_OPTION_ACTIVE}});
  Construct();
  BMM_FAKE_NV_DATA &Fake = Private->BmmFakeNvData;
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGING, FORM_BOOT_DEL), EFI_SUCCESS);
  Fake.BootOptionDel[1] = 1;
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, BOOT_OPTION_DEL_QUESTION_ID + 1, 1), EFI_SUCCESS);
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGING, KEY_VALUE_NO_SAVE_AND_EXIT), EFI_SUCCESS);
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, KEY_VALUE_NO_SAVE_AND_EXIT), EFI_SUCCESS);
  EXPECT_EQ(Fake.BootOptionDel[1], 0);

  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGING, FORM_DRV_DEL), EFI_SUCCESS);
  Fake.DriverOptionDel[0] = 1;
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, DRIVER_OPTION_DEL_QUESTION_ID + 0, 1), EFI_SUCCESS);
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGING, KEY_VALUE_SAVE_AND_EXIT), EFI_SUCCESS);
  ASSERT_EQ(Callback(EFI_BROWSER_ACTION_CHANGED, KEY_VALUE_SAVE_AND_EXIT), EFI_SUCCESS);
  ASSERT_EQ(Commit(Fake), EFI_SUCCESS);
  EXPECT_EQ(ReadU16s(u"BootOrder"), U16s({0, 1}));
  EXPECT_EQ(ReadU16s(u"DriverOrder"), U16s({1}));
  EXPECT_TRUE(Read(u"Driver0000").empty());
  EXPECT_FALSE(Read(u"Driver0001").empty());
  EXPECT_EQ(DriverOptionMenu.MenuNumber, 1u);
}

// A reorder of the visible options keeps the hidden one after them; deleting the option
// "BootNext" names deletes "BootNext".
TEST_F(BmmCommit, BootOrderKeepsHiddenOptionsBehind) {
  SeedOptions(u"Boot", {{0, LOAD_OPTION_ACTIVE}, {1, LOAD_OPTION_ACTIVE}, {2, LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN},
                        {3, LOAD_OPTION_ACTIVE}});
  UINT16 Next = 1;
  ASSERT_EQ(gRT->SetVariable((CHAR16 *)u"BootNext", &gEfiGlobalVariableGuid, 7, 2, &Next), EFI_SUCCESS);
  Construct();
  ASSERT_EQ(BootOptionMenu.MenuNumber, 3u);
  EXPECT_EQ(Private->SavedNvData.BootNextIndex, 1u);
  EXPECT_EQ(std::vector<UINT32>(Private->SavedNvData.BootOptionOrder, Private->SavedNvData.BootOptionOrder + 4),
            (std::vector<UINT32>{1, 2, 4, 0}));
  BMM_FAKE_NV_DATA Data = Private->SavedNvData;
  UINT32 Wanted[] = {4, 2, 1};
  std::memcpy(Data.BootOptionOrder, Wanted, sizeof(Wanted));
  ASSERT_EQ(Commit(Data), EFI_SUCCESS);
  EXPECT_EQ(ReadU16s(u"BootOrder"), U16s({3, 1, 0, 2}));
  EXPECT_EQ(WrittenNames(), (std::vector<std::u16string>{u"BootOrder"}));

  Data = Private->SavedNvData;
  EXPECT_EQ(Data.BootNextIndex, 1u);  // option 1 stays at position 1 of the rebuilt menu
  Data.BootOptionDel[1] = 1;
  ASSERT_EQ(Commit(Data), EFI_SUCCESS);
  EXPECT_TRUE(Read(u"BootNext").empty());
  EXPECT_EQ(ReadU16s(u"BootOrder"), U16s({3, 0, 2}));
  EXPECT_EQ(Private->SavedNvData.BootNextIndex, BMM_BOOT_NEXT_NONE);
}

// "DriverOrder" takes the menu's numbers, each once, up to the first 0; it is written over.
TEST_F(BmmCommit, DriverOrder) {
  SeedOptions(u"Driver", {{0, LOAD_OPTION_ACTIVE}, {1, 0}, {2, LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN}});
  Construct();
  EXPECT_EQ(DriverOptionMenu.MenuNumber, 3u);  // inactive and hidden driver options are listed
  BMM_FAKE_NV_DATA Data = Private->SavedNvData;
  UINT32 Wanted[] = {3, 9, 1, 3, 0, 2};
  std::memcpy(Data.DriverOptionOrder, Wanted, sizeof(Wanted));
  ASSERT_EQ(Commit(Data), EFI_SUCCESS);
  EXPECT_EQ(ReadU16s(u"DriverOrder"), U16s({2, 0}));
  EXPECT_EQ(WrittenNames(), (std::vector<std::u16string>{u"DriverOrder"}));
}

// The number of instances of a multi-instance path's bytes.
size_t Instances(const std::vector<UINT8> &Path) {
  size_t Count = 0;
  for (size_t At = 0; At + 4 <= Path.size(); At += Path[At + 2] | (Path[At + 3] << 8)) {
    if (Path[At] == END_DEVICE_PATH_TYPE) Count++;
    if ((Path[At + 2] | (Path[At + 3] << 8)) < 4) break;
  }
  return Count;
}

// Console and terminal entries for the console writers (the menus as the console page leaves them).
BMM_MENU_ENTRY *AddConsole(BMM_MENU_OPTION *Menu, const char16_t *Text, BOOLEAN Active) {
  BMM_MENU_ENTRY *Entry = BmmCreateMenuEntry(BMM_CONSOLE_CONTEXT_SELECT);
  auto *Context = static_cast<BMM_CONSOLE_CONTEXT *>(Entry->VariableContext);
  Context->DevicePath = TextToDevicePath(Text);
  Context->IsActive = Active;
  Entry->OptionNumber = Menu->MenuNumber++;
  InsertAtListTail(&Menu->Head, &Entry->Link);
  return Entry;
}
BMM_TERMINAL_CONTEXT *AddTerminal(UINTN Uid) {
  BMM_MENU_ENTRY *Entry = BmmCreateMenuEntry(BMM_TERMINAL_CONTEXT_SELECT);
  auto *Terminal = static_cast<BMM_TERMINAL_CONTEXT *>(Entry->VariableContext);
  std::u16string Path = u"PciRoot(0x0)/Pci(0x1,0x0)/Serial(0x" + std::u16string(1, char16_t(u'0' + Uid)) +
                        u")/Uart(115200,8,N,1)";
  Terminal->DevicePath = TextToDevicePath(Path.c_str());
  Terminal->IsConIn = Terminal->IsConOut = Terminal->IsStdErr = TRUE;
  Entry->OptionNumber = Uid;
  InsertAtListTail(&TerminalMenu.Head, &Entry->Link);
  TerminalMenu.MenuNumber++;
  return Terminal;
}

// Deselecting every output deletes "ConOut" and succeeds; one output left writes the list over
// the old one (no deletion first).
TEST_F(BmmCommit, ConsoleOutputList) {
  Construct();
  AddConsole(&ConsoleOutMenu, u"PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)", TRUE);
  AddConsole(&ConsoleOutMenu, u"PciRoot(0x0)/Pci(0x3,0x0)", TRUE);
  BMM_FAKE_NV_DATA Data = Private->SavedNvData;
  Data.ConOutCheck[0] = 1;
  ASSERT_EQ(Commit(Data), EFI_SUCCESS);
  std::vector<UINT8> Both = Read(u"ConOut");
  EXPECT_EQ(Instances(Both), 2u);
  EXPECT_EQ(WrittenNames(), (std::vector<std::u16string>{u"ConOut"}));

  for (LIST_LINK *Link = GetFirstNode(&ConsoleOutMenu.Head); !IsHeadNode(&ConsoleOutMenu.Head, Link);
       Link = GetNextNode(&ConsoleOutMenu.Head, Link)) {
    static_cast<BMM_CONSOLE_CONTEXT *>(BmmMenuEntryFromLink(Link)->VariableContext)->IsActive = FALSE;
  }
  gWrites.clear();
  Data.ConOutCheck[0] = 0;
  ASSERT_EQ(Commit(Data), EFI_SUCCESS);
  EXPECT_TRUE(Read(u"ConOut").empty());
  EXPECT_EQ(WrittenNames(), (std::vector<std::u16string>{u"ConOut deleted"}));
}

// A flow-control change of a COM port rewrites "ConIn", "ConOut" and "ErrOut" in this order, each
// ending in the terminal's instance with its type node; a terminal type of 5 is refused at the
// changed COM array's element.
TEST_F(BmmCommit, ComAttributeChangeRewritesTheConsoles) {
  Construct();
  BMM_TERMINAL_CONTEXT *Terminal = AddTerminal(0);
  Terminal->TerminalType = 1;
  BMM_FAKE_NV_DATA Data = Private->SavedNvData;
  Data.COMFlowControl[0] = 1;
  ASSERT_EQ(Commit(Data), EFI_SUCCESS);
  EXPECT_EQ(WrittenNames(), (std::vector<std::u16string>{u"ConIn", u"ConOut", u"ErrOut"}));
  std::vector<UINT8> ConIn = Read(u"ConIn");
  ASSERT_GE(ConIn.size(), 24u);
  const UINT8 *Vendor = ConIn.data() + ConIn.size() - 24;
  EXPECT_EQ(Vendor[0], MESSAGING_DEVICE_PATH);
  EXPECT_EQ(Vendor[1], MSG_VENDOR_DP);
  EXPECT_EQ(std::memcmp(Vendor + 4, &gEfiVT100Guid, 16), 0);

  Terminal->TerminalType = 5;
  gWrites.clear();
  Data.COMParity[0] = 2;
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(Commit(Data, &Progress), EFI_NOT_FOUND);
  ASSERT_NE(Progress, nullptr);
  EXPECT_EQ(ElementAt(Progress), u"&OFFSET=0918");
  EXPECT_TRUE(gWrites.empty());
}

// The text-mode choice takes the mode's size as the setup text size; a mode the console lacks
// fails at TextModeIndex's element.
TEST_F(BmmCommit, TextMode) {
  Construct();
  BMM_FAKE_NV_DATA Data = Private->SavedNvData;
  Data.TextModeIndex = 2;
  ASSERT_EQ(Commit(Data), EFI_SUCCESS);
  EXPECT_EQ(gSetupTextModeColumns, 100u);
  EXPECT_EQ(gSetupTextModeRows, 31u);
  EXPECT_TRUE(gWrites.empty());
  Data.TextModeIndex = 1;
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(Commit(Data, &Progress), EFI_NOT_FOUND);
  ASSERT_NE(Progress, nullptr);
  EXPECT_EQ(ElementAt(Progress), u"&OFFSET=0a64");
  gSetupTextModeColumns = 80;
  gSetupTextModeRows = 25;
}

// A new boot option from a chosen file with an empty description is named "Boot" and its
// number (the lowest free one: 3, since the unlisted Boot0002 exists) and carries the optional
// data as UCS-2 with its NUL; a new driver option carries the reconnect attribute.
TEST_F(BmmCommit, NewOptionsFromAFile) {
  SeedOptions(u"Boot", {{0, LOAD_OPTION_ACTIVE}, {1, LOAD_OPTION_ACTIVE}});
  SeedOptions(u"Boot", {{2, LOAD_OPTION_ACTIVE}}, false);
  Construct();
  EFI_DEVICE_PATH_PROTOCOL *File = TextToDevicePath(u"\\EFI\\new.efi");
  UINT16 Free = 0;
  ASSERT_TRUE(BmmGetFreeBootOptionNumber(&Free));
  EXPECT_EQ(Free, 3);
  Private->PendingLoadContext->FilePathList = File;
  BMM_FAKE_NV_DATA Data = Private->SavedNvData;
  std::memcpy(Data.NewBootOptionalData, u"abc", 8);
  ASSERT_EQ(Commit(Data), EFI_SUCCESS);
  BOOT_MANAGER_LOAD_OPTION Option;
  ASSERT_EQ(EfiBootManagerReadLoadOptionFromVariable(u"Boot0003", &Option), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Option.Description), u"Boot0003");
  EXPECT_EQ(Option.Attributes, (UINT32)LOAD_OPTION_ACTIVE);
  ASSERT_EQ(Option.OptionalDataSize, 8u);
  EXPECT_EQ(std::memcmp(Option.OptionalData, u"abc", 8), 0);
  EfiBootManagerFreeLoadOption(&Option);
  EXPECT_EQ(ReadU16s(u"BootOrder"), U16s({0, 1, 3}));
  EXPECT_EQ(BootOptionMenu.MenuNumber, 3u);

  Data = Private->SavedNvData;
  std::memcpy(Data.NewDriverDescription, u"Test driver", 24);
  Data.NewDriverReconnect = 1;
  ASSERT_EQ(Commit(Data), EFI_SUCCESS);
  ASSERT_EQ(EfiBootManagerReadLoadOptionFromVariable(u"Driver0000", &Option), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Option.Description), u"Test driver");
  EXPECT_EQ(Option.Attributes, (UINT32)(LOAD_OPTION_ACTIVE | LOAD_OPTION_FORCE_RECONNECT));
  EXPECT_EQ(Option.OptionalDataSize, 0u);
  EfiBootManagerFreeLoadOption(&Option);
  EXPECT_EQ(ReadU16s(u"DriverOrder"), U16s({0}));
  EXPECT_EQ(Private->SavedNvData.NewDriverReconnect, 1);
}

// With every number taken up to 0xFFFF there is no free number, and the commit of a new boot or
// driver option fails with EFI_OUT_OF_RESOURCES at its description, writing nothing; a single
// free number, odd (no variable) or even (not listed), is found even as the last one.
TEST_F(BmmCommit, NoFreeNumberAfterFFFF) {
  SeedOptions(u"Boot", {{0, LOAD_OPTION_ACTIVE}});
  Construct();
  gMachineGetVariable = gRT->GetVariable;
  gRT->GetVariable = EveryNumberTaken;
  for (UINT32 Free : {0xFFFFu, 0xFFFEu, 0x8001u, 0u}) {
    gFreeNumber = Free;
    UINT16 Number = 0x1234;
    EXPECT_TRUE(BmmGetFreeBootOptionNumber(&Number)) << Free;
    EXPECT_EQ(Number, Free);
    EXPECT_TRUE(BmmGetFreeDriverOptionNumber(&Number)) << Free;
    EXPECT_EQ(Number, Free);
  }
  gFreeNumber = 0x10000;
  UINT16 Number = 0x1234;
  EXPECT_FALSE(BmmGetFreeBootOptionNumber(&Number));
  EXPECT_FALSE(BmmGetFreeDriverOptionNumber(&Number));
  EXPECT_EQ(Number, 0x1234);

  EFI_DEVICE_PATH_PROTOCOL *File = TextToDevicePath(u"\\EFI\\new.efi");
  Private->PendingLoadContext->FilePathList = File;
  BMM_FAKE_NV_DATA Data = Private->SavedNvData;
  std::memcpy(Data.NewBootDescription, u"Full", 10);
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(Commit(Data, &Progress), EFI_OUT_OF_RESOURCES);
  ASSERT_NE(Progress, nullptr);
  EXPECT_EQ(ElementAt(Progress), u"&OFFSET=0a66");
  Data = Private->SavedNvData;
  std::memcpy(Data.NewDriverOptionalData, u"x", 4);
  EXPECT_EQ(Commit(Data, &Progress), EFI_OUT_OF_RESOURCES);
  ASSERT_NE(Progress, nullptr);
  EXPECT_EQ(ElementAt(Progress), u"&OFFSET=0cf4");
  EXPECT_TRUE(gWrites.empty());
  EXPECT_EQ(BootOptionMenu.MenuNumber, 1u);
  EXPECT_EQ(DriverOptionMenu.MenuNumber, 0u);
}

// Three legacy floppy options followed by two legacy hard-disk options give two values in the
// boot order of the form data; a BBS node too short for its device type is taken as its own type.
TEST_F(BmmCommit, LegacyOptionsOfOneTypeOnce) {
  auto Bbs = [](UINT16 Type, UINT8 Length) {
    std::vector<UINT8> Node = {BBS_DEVICE_PATH, BBS_BBS_DP, Length, 0, UINT8(Type), UINT8(Type >> 8), 0, 0, 0};
    Node.resize(Length);
    Node.insert(Node.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    return Node;
  };
  std::vector<std::vector<UINT8>> Paths = {Bbs(1, 9), Bbs(1, 9), Bbs(1, 9), Bbs(2, 9), Bbs(2, 9), Bbs(2, 4)};
  std::vector<UINT16> Numbers;
  for (UINT16 Number = 0; Number < Paths.size(); Number++) {
    std::vector<UINT8> Variable = {1, 0, 0, 0, UINT8(Paths[Number].size()), 0, 'L', 0, 0, 0};
    Variable.insert(Variable.end(), Paths[Number].begin(), Paths[Number].end());
    CHAR16 Name[16] = u"Boot000";
    Name[7] = u'0' + Number;
    ASSERT_EQ(gRT->SetVariable(Name, &gEfiGlobalVariableGuid, 7, Variable.size(), Variable.data()), EFI_SUCCESS);
    Numbers.push_back(Number);
  }
  SetOrder(u"BootOrder", Numbers);
  Construct();
  ASSERT_EQ(BootOptionMenu.MenuNumber, 6u);
  EXPECT_EQ(std::vector<UINT32>(Private->SavedNvData.BootOptionOrder, Private->SavedNvData.BootOptionOrder + 4),
            (std::vector<UINT32>{1, 4, 6, 0}));
}

// Menus longer than the form data's 100 places: the orders hold the first 100 options; a boot
// reorder moves those and keeps the rest behind, a driver reorder keeps the driver options the
// form could not show behind the listed ones; a delete mark at place 99 deletes that option.
TEST_F(BmmCommit, MenusLongerThan100) {
  std::vector<std::pair<UINT16, UINT32>> Boot, Driver;
  for (UINT16 Number = 0; Number < 120; Number++) Boot.push_back({Number, LOAD_OPTION_ACTIVE});
  for (UINT16 Number = 0; Number < 105; Number++) Driver.push_back({Number, LOAD_OPTION_ACTIVE});
  SeedOptions(u"Boot", Boot);
  SeedOptions(u"Driver", Driver);
  Construct();
  ASSERT_EQ(BootOptionMenu.MenuNumber, 120u);
  ASSERT_EQ(DriverOptionMenu.MenuNumber, 105u);
  BMM_FAKE_NV_DATA Data = Private->SavedNvData;
  for (UINT32 Index = 0; Index < 100; Index++) {
    EXPECT_EQ(Data.BootOptionOrder[Index], Index + 1);
    EXPECT_EQ(Data.DriverOptionOrder[Index], Index + 1);
    Data.BootOptionOrder[Index] = 100 - Index;  // the first 100 reversed
  }
  std::swap(Data.DriverOptionOrder[0], Data.DriverOptionOrder[1]);
  ASSERT_EQ(Commit(Data), EFI_SUCCESS);
  std::vector<UINT16> Expected;
  for (UINT16 Number = 100; Number-- > 0;) Expected.push_back(Number);
  for (UINT16 Number = 100; Number < 120; Number++) Expected.push_back(Number);
  EXPECT_EQ(ReadU16s(u"BootOrder"), Expected);
  Expected.clear();
  for (UINT16 Number = 0; Number < 105; Number++) Expected.push_back(Number < 2 ? 1 - Number : Number);
  EXPECT_EQ(ReadU16s(u"DriverOrder"), Expected);

  Data = Private->SavedNvData;
  Data.BootOptionDel[99] = 1;  // place 99 of the rebuilt menu: option 0
  ASSERT_EQ(Commit(Data), EFI_SUCCESS);
  EXPECT_TRUE(Read(u"Boot0000").empty());
  EXPECT_EQ(ReadU16s(u"BootOrder").size(), 119u);
  EXPECT_EQ(BootOptionMenu.MenuNumber, 119u);
}

// Form-data strings without their NUL are read within their fields: a description of 100
// characters and optional data of 127, each whole and no more.
TEST_F(BmmCommit, UnterminatedStringsStayInTheirFields) {
  SeedOptions(u"Boot", {{0, LOAD_OPTION_ACTIVE}});
  Construct();
  Private->PendingLoadContext->FilePathList = TextToDevicePath(u"\\EFI\\new.efi");
  BMM_FAKE_NV_DATA Data = Private->SavedNvData;
  for (CHAR16 &C : Data.NewBootDescription) C = u'D';
  for (CHAR16 &C : Data.NewBootOptionalData) C = u'o';
  ASSERT_EQ(Commit(Data), EFI_SUCCESS);
  BOOT_MANAGER_LOAD_OPTION Option;
  ASSERT_EQ(EfiBootManagerReadLoadOptionFromVariable(u"Boot0001", &Option), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Option.Description), std::u16string(100, u'D'));
  ASSERT_EQ(Option.OptionalDataSize, 128u * 2);
  EXPECT_EQ(std::u16string(reinterpret_cast<CHAR16 *>(Option.OptionalData)), std::u16string(127, u'o'));
  EfiBootManagerFreeLoadOption(&Option);
}

// The chosen file's path is the pending option's own copy: the explorer frees its path when the
// completion returns, and the commit still writes the option with it (no description form is
// shown on this machine, which has no display engine).
TEST_F(BmmCommit, TheChosenFileIsCopied) {
  SeedOptions(u"Boot", {{0, LOAD_OPTION_ACTIVE}});
  Construct();
  EFI_DEVICE_PATH_PROTOCOL *File = TextToDevicePath(u"\\EFI\\chosen.efi");
  EXPECT_TRUE(BmmOnBootFileChosen(File));
  EXPECT_NE(Private->PendingLoadContext->FilePathList, File);
  FreePoolBuffer(File);  // as the explorer does
  BMM_FAKE_NV_DATA Data = Private->SavedNvData;
  std::memcpy(Data.NewBootDescription, u"Chosen", 14);
  ASSERT_EQ(Commit(Data), EFI_SUCCESS);
  BOOT_MANAGER_LOAD_OPTION Option;
  ASSERT_EQ(EfiBootManagerReadLoadOptionFromVariable(u"Boot0001", &Option), EFI_SUCCESS);
  CHAR16 *Text = BmmDevicePathText(Option.FilePath);
  EXPECT_EQ(TakeText(Text), u"\\EFI\\chosen.efi");
  EfiBootManagerFreeLoadOption(&Option);
}

// A goto of the driver-handle page (0x7000 + n) whose entry does not exist changes nothing; an
// option variable whose path runs past its end is left out of the menu.
TEST_F(BmmCommit, HandleGotoWithoutEntryAndAnOptionTooShort) {
  SeedOptions(u"Boot", {{0, LOAD_OPTION_ACTIVE}, {1, LOAD_OPTION_ACTIVE}});
  std::vector<UINT8> Short = {1, 0, 0, 0, 40, 0, 'S', 0, 0, 0, 0x7F, 0xFF, 4, 0};  // a path of 40 bytes claimed
  ASSERT_EQ(gRT->SetVariable((CHAR16 *)u"Boot0001", &gEfiGlobalVariableGuid, 7, Short.size(), Short.data()), EFI_SUCCESS);
  Construct();
  EXPECT_EQ(BootOptionMenu.MenuNumber, 1u);
  BMM_MENU_ENTRY *Pending = Private->PendingMenuEntry;
  EXPECT_EQ(Callback(EFI_BROWSER_ACTION_CHANGING, 0x7000 + DriverHandleMenu.MenuNumber + 5), EFI_SUCCESS);
  EXPECT_EQ(Private->PendingMenuEntry, Pending);
  EXPECT_EQ(Private->PendingLoadContext->FilePathList, nullptr);
  EXPECT_TRUE(gWrites.empty());
}

// A terminal on the port with UID 0 in "ConIn" as VT-100 at 19200 baud, 8 data bits, no parity
// and one stop bit: efivar reads an instance ending in that UART node and the VT-100 node.
TEST_F(BmmCommit, TerminalInstanceReadByEfivar) {
  Construct();
  BMM_MENU_ENTRY *Entry = BmmCreateMenuEntry(BMM_TERMINAL_CONTEXT_SELECT);
  auto *Terminal = static_cast<BMM_TERMINAL_CONTEXT *>(Entry->VariableContext);
  Terminal->DevicePath = TextToDevicePath(u"PciRoot(0x0)/Pci(0x1,0x0)/Serial(0x0)/Uart(19200,8,N,1)");
  Terminal->IsConIn = TRUE;
  Terminal->TerminalType = 1;
  // The settings the attribute page's changed callback gave the terminal (the commit writes them).
  Terminal->BaudRate = 19200;
  Terminal->DataBits = 8;
  Terminal->Parity = NoParity;
  Terminal->StopBits = OneStopBit;
  InsertAtListTail(&TerminalMenu.Head, &Entry->Link);
  TerminalMenu.MenuNumber++;
  BMM_FAKE_NV_DATA Data = Private->SavedNvData;
  Data.COMBaudRate[0] = 3;  // the attribute page's change of the port
  ASSERT_EQ(Commit(Data), EFI_SUCCESS);
  std::vector<UINT8> ConIn = EfivarValue("ConIn");
  const std::vector<UINT8> Tail = {
      0x03, 0x0e, 0x13, 0x00, 0, 0, 0, 0, 0x00, 0x4b, 0, 0, 0, 0, 0, 0, 8, 1, 1,                    // Uart(19200,8,N,1)
      0x03, 0x0a, 0x14, 0x00, 0x65, 0x60, 0xa6, 0xdf, 0x19, 0xb4, 0xd3, 0x11, 0x9a, 0x2d, 0x00, 0x90,  // VenVt100()
      0x27, 0x3f, 0xc1, 0x4d, 0x7f, 0xff, 0x04, 0x00};
  ASSERT_GE(ConIn.size(), Tail.size());
  EXPECT_EQ(std::vector<UINT8>(ConIn.end() - Tail.size(), ConIn.end()), Tail);
  EXPECT_TRUE(Read(u"ConOut").empty());  // the terminal belongs to no other console
}

}  // namespace
