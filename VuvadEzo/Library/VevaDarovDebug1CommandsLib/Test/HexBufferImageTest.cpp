// The hex editor's buffer image natively: bytes to lines and back, the range delete and insert
// with the cursor keeping its byte, the digit keys and the limits of the moving keys, the screen
// columns; the disk source over a block device whose medium changes between the read and the
// save, memory without a root bridge, and the pointer's scaling.
#include "FakeShell.h"
#include <TestSupport/LibraryTest.h>

#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/BlockIo.h>

#include <string>
#include <vector>

#include "../Debug1Commands.h"
#include "../HexEdit/HexEditor.h"

namespace {

using shelllib::test::FakeShell;

std::vector<uint8_t> Sequence(size_t Size) {
  std::vector<uint8_t> Bytes(Size);
  for (size_t Index = 0; Index < Size; Index++) Bytes[Index] = uint8_t(Index * 3 + 1);
  return Bytes;
}

std::vector<uint8_t> BufferBytes() {
  std::vector<uint8_t> Bytes(BufferImageTotalSize());
  if (!Bytes.empty()) BufferImageToBytes(Bytes.data(), Bytes.size());
  return Bytes;
}

UINTN CursorOffset() {
  HEX_BUFFER_IMAGE *B = BufferImageState();
  return (B->CursorPos.Row - 1) * 16 + B->CursorPos.Column - 1;
}

// The lines hold 16 bytes each but the last, and the current line is the cursor's.
void ExpectConsistent() {
  HEX_BUFFER_IMAGE *B = BufferImageState();
  UINTN Number = 0;
  for (LIST_LINK *Link = GetFirstNode(B->Lines); !IsHeadNode(B->Lines, Link); Link = GetNextNode(B->Lines, Link)) {
    HEX_LINE *Line = HexLineFromLink(Link);
    Number++;
    if (!IsLastNode(B->Lines, Link)) EXPECT_EQ(Line->Size, 16u) << "line " << Number;
    if (Number == B->CursorPos.Row) EXPECT_EQ(Line, B->CurrentLine) << "the cursor's line";
  }
  EXPECT_EQ(Number, B->LineCount);
  EXPECT_LE(B->CursorPos.Column, B->CurrentLine->Size + 1);
}

// A block device whose medium a test can change.
struct FakeDisk {
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
  EFI_BLOCK_IO_MEDIA Media{};
  std::vector<uint8_t> Blocks;
  int Writes = 0;
  static FakeDisk *&Current() {
    static FakeDisk *Instance = nullptr;
    return Instance;
  }
  static EFI_STATUS EFIAPI Read(EFI_BLOCK_IO_PROTOCOL *, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
    FakeDisk *D = Current();
    if (MediaId != D->Media.MediaId) return EFI_MEDIA_CHANGED;
    if ((Lba + Size / D->Media.BlockSize) * D->Media.BlockSize > D->Blocks.size()) return EFI_INVALID_PARAMETER;
    std::memcpy(Buffer, D->Blocks.data() + Lba * D->Media.BlockSize, Size);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Write(EFI_BLOCK_IO_PROTOCOL *, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
    FakeDisk *D = Current();
    if (MediaId != D->Media.MediaId) return EFI_MEDIA_CHANGED;
    if ((Lba + Size / D->Media.BlockSize) * D->Media.BlockSize > D->Blocks.size()) return EFI_INVALID_PARAMETER;
    std::memcpy(D->Blocks.data() + Lba * D->Media.BlockSize, Buffer, Size);
    D->Writes++;
    return EFI_SUCCESS;
  }
};

struct DiskPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
const DiskPath kDiskPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     {0x2f0c8a11, 0x6c1e, 0x4d4b, {0x9e, 0x11, 0x3a, 0x52, 0x07, 0xd4, 0x61, 0x90}}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};

CONST EFI_DEVICE_PATH_PROTOCOL *EFIAPI DiskFromMap(CONST CHAR16 *Name) {
  return std::u16string((const char16_t *)Name) == u"blk9:" ? &kDiskPath.Vendor.Header : nullptr;
}

class HexBufferImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbed::MachineConfig Config = testbed::test::LibraryMachineConfig();
    Config.Console = testbed::ConsoleKind::Grid;
    Config.GridColumns = 80;
    Config.GridRows = 25;
    ASSERT_TRUE(testbed::test::StartLibraryMachine(Config, {UefiBootServicesTableLibConstructor,
                                                            UefiRuntimeServicesTableLibConstructor}));
    ASSERT_EQ(Shell.Install(), EFI_SUCCESS);
    Shell.Shell.GetDevicePathFromMap = DiskFromMap;
    ASSERT_EQ(StatusBarSetup(), EFI_SUCCESS);
    ASSERT_EQ(BufferImageSetup(), EFI_SUCCESS);
    *HexEditorView() = {};
    HexEditorView()->Rows = 25;
    HexEditorView()->Columns = 80;
  }
  void TearDown() override {
    BufferImageTeardown();
    StatusBarTeardown();
  }
  void Load(const std::vector<uint8_t> &Bytes) {
    BufferImageFreeLines();
    ASSERT_EQ(BufferImageFromBytes(Bytes.data(), Bytes.size()), EFI_SUCCESS);
    ASSERT_EQ(BufferImageResetPositions(), EFI_SUCCESS);
  }
  void PlaceAt(UINTN Offset) {
    // Down and Right from the start, as keys would.
    for (UINTN Row = 0; Row < Offset / 16; Row++) Key(SCAN_DOWN);
    for (UINTN Column = 0; Column < Offset % 16; Column++) Key(SCAN_RIGHT);
    ASSERT_EQ(CursorOffset(), Offset);
  }
  EFI_STATUS Key(UINT16 Scan, CHAR16 Char = 0) {
    EFI_INPUT_KEY K = {Scan, Char};
    return BufferImageKey(&K);
  }
  std::string Status() {
    CONST CHAR16 *Text = StatusBarGetText();
    std::string Out;
    for (; Text != nullptr && *Text != 0; Text++) Out += char(*Text);
    return Out;
  }
  FakeShell Shell;
};

TEST_F(HexBufferImageTest, BytesToLinesAndBack) {
  struct Case {
    size_t Size;
    UINTN Lines;
  };
  for (Case C : {Case{0, 1}, Case{1, 1}, Case{15, 1}, Case{16, 2}, Case{17, 2}, Case{32, 3}, Case{100, 7}}) {
    std::vector<uint8_t> Bytes = Sequence(C.Size);
    Load(Bytes);
    EXPECT_EQ(BufferImageState()->LineCount, C.Lines) << C.Size;
    EXPECT_EQ(BufferImageTotalSize(), C.Size);
    EXPECT_EQ(BufferBytes(), Bytes);
    // Fewer bytes asked: exactly the first ones, a partial line included; more: zeros after.
    std::vector<uint8_t> Short(C.Size / 2 + 1, 0xEE);
    BufferImageToBytes(Short.data(), Short.size() - 1);
    std::vector<uint8_t> Expected(Bytes.begin(), Bytes.begin() + Short.size() - 1);
    Expected.push_back(0xEE);
    EXPECT_EQ(Short, Expected) << C.Size;
    std::vector<uint8_t> Long(C.Size + 5, 0xEE);
    BufferImageToBytes(Long.data(), Long.size());
    Expected = Bytes;
    Expected.resize(C.Size + 5, 0);
    EXPECT_EQ(Long, Expected) << C.Size;
  }
}

TEST_F(HexBufferImageTest, RangesKeepTheCursorsByte) {
  struct Case {
    size_t Size;
    UINTN Cursor;
    UINTN Offset;
    UINTN Count;
    UINTN DeletedCursor;   // after the delete
    UINTN InsertedCursor;  // after inserting Count bytes at Offset instead
  };
  const Case Cases[] = {
      {40, 30, 2, 5, 25, 35},  // a range before the cursor
      {40, 4, 2, 5, 2, 9},     // the range holds the cursor: its first offset
      {40, 1, 2, 5, 1, 1},     // after the cursor
      {40, 40, 0, 40, 0, 80},  // the whole buffer, the cursor on the append position
      {32, 31, 16, 16, 16, 47},
      {1, 0, 0, 1, 0, 1},
  };
  for (const Case &C : Cases) {
    std::vector<uint8_t> Bytes = Sequence(C.Size);
    Load(Bytes);
    PlaceAt(C.Cursor);
    std::vector<uint8_t> Out(C.Count);
    ASSERT_EQ(BufferImageDeleteRange(C.Offset, C.Count, Out.data()), EFI_SUCCESS);
    EXPECT_EQ(Out, std::vector<uint8_t>(Bytes.begin() + C.Offset, Bytes.begin() + C.Offset + C.Count));
    std::vector<uint8_t> Left = Bytes;
    Left.erase(Left.begin() + C.Offset, Left.begin() + C.Offset + C.Count);
    EXPECT_EQ(BufferBytes(), Left);
    EXPECT_EQ(CursorOffset(), C.DeletedCursor) << C.Size << " " << C.Cursor;
    ExpectConsistent();

    Load(Bytes);
    PlaceAt(C.Cursor);
    std::vector<uint8_t> Data(C.Count, 0xAA);
    ASSERT_EQ(BufferImageInsertRange(C.Offset, C.Count, Data.data()), EFI_SUCCESS);
    std::vector<uint8_t> Grown = Bytes;
    Grown.insert(Grown.begin() + C.Offset, Data.begin(), Data.end());
    EXPECT_EQ(BufferBytes(), Grown);
    EXPECT_EQ(CursorOffset(), C.InsertedCursor) << C.Size << " " << C.Cursor;
    ExpectConsistent();
  }
  // A range outside the buffer is refused and changes nothing.
  Load(Sequence(20));
  PlaceAt(5);
  for (auto Range : {std::pair<UINTN, UINTN>{21, 0}, {20, 1}, {10, 11}, {1, MAX_UINTN}}) {
    EXPECT_EQ(BufferImageDeleteRange(Range.first, Range.second, nullptr), EFI_LOAD_ERROR) << Range.first;
    EXPECT_EQ(BufferBytes(), Sequence(20));
    EXPECT_EQ(CursorOffset(), 5u);
  }
  uint8_t One = 1;
  EXPECT_EQ(BufferImageInsertRange(21, 1, &One), EFI_LOAD_ERROR);
  EXPECT_EQ(BufferBytes(), Sequence(20));
}

TEST_F(HexBufferImageTest, DigitsAndMovingKeys) {
  Load({0xAB, 0xCD});
  Key(0, u'4');
  EXPECT_EQ(BufferBytes(), (std::vector<uint8_t>{0xB4, 0xCD}));
  EXPECT_FALSE(BufferImageState()->HighNibble);
  EXPECT_EQ(BufferImageState()->CursorScreen.Column, 11u);
  Key(0, u'1');
  EXPECT_EQ(BufferBytes(), (std::vector<uint8_t>{0x41, 0xCD}));
  EXPECT_EQ(CursorOffset(), 1u);
  EXPECT_TRUE(BufferImageState()->HighNibble);
  EXPECT_TRUE(BufferImageState()->Modified);
  // Other printable characters are ignored; controls and non-ASCII are unknown commands.
  Key(0, u'g');
  EXPECT_EQ(BufferBytes(), (std::vector<uint8_t>{0x41, 0xCD}));
  EXPECT_EQ(Status(), "");
  Key(0, 0x01);
  EXPECT_EQ(Status(), "Unknown Command");

  // Right stops at the append position; Left at line 1 column 1.
  Load(Sequence(16));
  for (int Index = 0; Index < 20; Index++) Key(SCAN_RIGHT);
  EXPECT_EQ(CursorOffset(), 16u);  // line 2's append position
  Key(SCAN_HOME);
  for (int Index = 0; Index < 20; Index++) Key(SCAN_LEFT);
  EXPECT_EQ(CursorOffset(), 0u);
  // End on a full line: byte 16's low digit; a digit there moves to the next line.
  Key(SCAN_END);
  EXPECT_EQ(CursorOffset(), 15u);
  EXPECT_FALSE(BufferImageState()->HighNibble);
  Key(0, u'7');
  EXPECT_EQ(CursorOffset(), 16u);
  ExpectConsistent();
  // Paging: down to the last line, the column clipped to its append position.
  Load(Sequence(24 * 16 + 3));
  PlaceAt(9);
  Key(SCAN_PAGE_DOWN);
  EXPECT_EQ(BufferImageState()->CursorPos.Row, 24u);
  Key(SCAN_PAGE_DOWN);
  EXPECT_EQ(BufferImageState()->CursorPos.Row, 25u);
  EXPECT_EQ(BufferImageState()->CursorPos.Column, 4u);
  EXPECT_EQ(BufferImageState()->FirstVisibleRow, 24u);
  Key(SCAN_PAGE_UP);
  Key(SCAN_PAGE_UP);
  EXPECT_EQ(BufferImageState()->CursorPos.Row, 1u);
  EXPECT_EQ(BufferImageState()->FirstVisibleRow, 1u);
  ExpectConsistent();
}

TEST_F(HexBufferImageTest, ScreenColumns) {
  struct Case {
    UINTN Column;
    UINTN Byte;
    BOOLEAN High;
  };
  for (Case C : {Case{10, 1, TRUE}, Case{11, 1, FALSE}, Case{12, 0, FALSE}, Case{31, 8, TRUE}, Case{32, 8, FALSE},
                 Case{33, 0, FALSE}, Case{34, 0, FALSE}, Case{35, 9, TRUE}, Case{57, 16, FALSE}, Case{58, 0, FALSE}}) {
    UINTN Byte = 99;
    EXPECT_EQ(BufferImageColumnToByte(C.Column, &Byte), C.High) << C.Column;
    EXPECT_EQ(Byte, C.Byte) << C.Column;
  }
  // The pointer stays on the byte columns and the text rows.
  BufferImagePointerMove(-100, -100);
  EXPECT_EQ(BufferImageState()->PointerCell.Column, 10u);
  EXPECT_EQ(BufferImageState()->PointerCell.Row, 2u);
  BufferImagePointerMove(100, 100);
  EXPECT_EQ(BufferImageState()->PointerCell.Column, 57u);
  EXPECT_EQ(BufferImageState()->PointerCell.Row, 24u);
  // Movement in counts to cells, the rest carried; an axis of resolution 0 moves nothing.
  EXPECT_EQ(HexEditorPointerColumns(10, 8), 2);  // 10 x 80 / 400
  EXPECT_EQ(HexEditorPointerColumns(3, 8), 0);   // 240 / 400: 3 counts carried
  EXPECT_EQ(HexEditorPointerColumns(2, 8), 1);   // (2 + 3) x 80 / 400
  EXPECT_EQ(HexEditorPointerColumns(1000, 0), 0);
  EXPECT_EQ(HexEditorPointerRows(-8, 2), -2);  // -8 x 25 / 100
}

TEST_F(HexBufferImageTest, DiskSavesOnlyToTheMediumRead) {
  FakeDisk Disk;
  FakeDisk::Current() = &Disk;
  Disk.Media = {};
  Disk.Media.MediaId = 7;
  Disk.Media.MediaPresent = TRUE;
  Disk.Media.BlockSize = 512;
  Disk.Media.LastBlock = 7;
  Disk.Blocks = Sequence(8 * 512);
  Disk.BlockIo.Media = &Disk.Media;
  Disk.BlockIo.ReadBlocks = FakeDisk::Read;
  Disk.BlockIo.WriteBlocks = FakeDisk::Write;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid, (VOID *)&kDiskPath,
                                                   &gEfiBlockIoProtocolGuid, &Disk.BlockIo, nullptr),
            EFI_SUCCESS);
  // The range must lie on the medium, without wrapping.
  struct Range {
    UINTN Offset;
    UINTN Size;
    bool Fits;
  };
  for (Range R : {Range{7, 1, true}, Range{7, 2, false}, Range{0, 8, true}, Range{0, 0, false}, Range{8, 1, false},
                  Range{1, MAX_UINTN, false}, Range{0, MAX_UINTN / 256, false}}) {
    EFI_STATUS Read = DiskImageRead(u"blk9:", R.Offset, R.Size, FALSE);
    EXPECT_EQ(Read, R.Fits ? EFI_SUCCESS : EFI_LOAD_ERROR) << R.Offset << "+" << R.Size;
    if (!R.Fits) EXPECT_EQ(Status(), "Invalid Offset + Size");
  }
  EXPECT_EQ(DiskImageRead(u"nomap:", 0, 1, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Status(), "Cannot Find Device");

  auto Edit = [&] {
    ASSERT_EQ(DiskImageRead(u"blk9:", 2, 1, FALSE), EFI_SUCCESS);
    Key(0, u'0');
    Key(0, u'0');
  };
  // A new medium, another block size or a shorter medium: nothing is written.
  std::vector<uint8_t> Before = Disk.Blocks;
  Edit();
  Disk.Media.MediaId = 8;
  EXPECT_EQ(DiskImageSave(u"blk9:", 2, 1), EFI_LOAD_ERROR);
  Disk.Media.MediaId = 7;
  Disk.Media.BlockSize = 256;
  EXPECT_EQ(DiskImageSave(u"blk9:", 2, 1), EFI_LOAD_ERROR);
  Disk.Media.BlockSize = 512;
  Disk.Media.LastBlock = 1;
  EXPECT_EQ(DiskImageSave(u"blk9:", 2, 1), EFI_LOAD_ERROR);
  Disk.Media.LastBlock = 7;
  EXPECT_EQ(Disk.Writes, 0);
  EXPECT_EQ(Disk.Blocks, Before);
  // The medium read: the block written, the buffer no longer modified.
  EXPECT_EQ(DiskImageSave(u"blk9:", 2, 1), EFI_SUCCESS);
  EXPECT_EQ(Disk.Writes, 1);
  EXPECT_EQ(Disk.Blocks[2 * 512], 0);
  EXPECT_FALSE(BufferImageState()->Modified);
  // Not modified: nothing written.
  EXPECT_EQ(DiskImageSave(u"blk9:", 2, 1), EFI_SUCCESS);
  EXPECT_EQ(Disk.Writes, 1);
  gBS->UninstallMultipleProtocolInterfaces(Handle, &gEfiDevicePathProtocolGuid, (VOID *)&kDiskPath,
                                           &gEfiBlockIoProtocolGuid, &Disk.BlockIo, nullptr);
}

TEST_F(HexBufferImageTest, MemoryWithoutARootBridge) {
  // The library machine has no root bridge: the substitute refuses every access.
  EXPECT_EQ(MemImageRead(0x1000, 16, FALSE), EFI_LOAD_ERROR);
  EXPECT_EQ(Status(), "Memory Specified Not Accessible");
}

TEST_F(HexBufferImageTest, RecoveringReadKeepsOrClearsTheSelection) {
  Shell.Files[u"big.bin"].Data = Sequence(40);
  Shell.Files[u"small.bin"].Data = Sequence(4);
  ASSERT_EQ(FileImageRead(u"big.bin", FALSE), EFI_SUCCESS);
  EXPECT_EQ(Status(), "3 Lines Read");
  HexEditorView()->SelectStart = 2;
  HexEditorView()->SelectEnd = 3;
  StatusBarSetText(u"");
  ASSERT_EQ(FileImageRead(u"big.bin", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Status(), "") << "a re-read shows no count";
  EXPECT_EQ(HexEditorView()->SelectEnd, 3u);
  HexEditorView()->SelectEnd = 30;
  ASSERT_EQ(FileImageRead(u"small.bin", TRUE), EFI_SUCCESS);
  EXPECT_EQ(HexEditorView()->SelectStart, 0u) << "a selection past the re-read bytes means nothing";
  EXPECT_EQ(HexEditorView()->SelectEnd, 0u);
}

}  // namespace
