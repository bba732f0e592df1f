// The checker on hand-made lists: a good one is dumped line by line and passes; each fault is
// named. The dump is read back with the separate reader.
#include <gtest/gtest.h>

#include <Guid/MemoryStatusCodeRecord.h>

#include <cstring>
#include <string>
#include <vector>

#include <Guid/MemoryTypeInformation.h>
#include <Testbed/HobDump.h>

#include "../HobCheck.h"

namespace {

// Builds HOB lists in memory, runs the checker on them and compares its verdict and the parsed
// dump with what is expected. ListBuilder starts a list with the hand-off HOB, takes further HOBs
// in order and has to be closed with End before the check. The checker's text gathers in mText,
// which Check clears before a run because Collect only appends. Some faults are made by patching
// the list's bytes after End. The last test feeds fixed texts to the dump reader alone.
std::string mText;
VOID EFIAPI Collect(CONST CHAR8 *Text, UINTN Length) { mText.append(Text, Length); }

// A HOB list built in an aligned buffer, with its hand-off HOB first.
class ListBuilder {
 public:
  // The vector of 8-byte words gives the list its alignment and is not resized later, so addresses
  // stored in the hand-off stay valid. The hand-off claims 1 MiB from there although the buffer
  // has 4096 bytes; the checker compares those addresses but reads only the list. The end and free
  // bottom stay 0 until End.
  ListBuilder() : Bytes_(4096 / 8, 0) {
    EFI_HOB_HANDOFF_INFO_TABLE HandOff = {};
    HandOff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(HandOff), 0};
    HandOff.Version = 9;
    HandOff.EfiMemoryBottom = Address();
    HandOff.EfiMemoryTop = Address() + 0x100000;
    HandOff.EfiFreeMemoryTop = Address() + 0x80000;
    Append(&HandOff, sizeof(HandOff));
  }
  uint64_t Address() const { return reinterpret_cast<uint64_t>(Bytes_.data()); }
  // Callers keep the whole list within the 4096-byte buffer and pass sizes that are multiples of
  // 8, so the next HOB starts where the checker looks for it.
  void Append(const void *Hob, size_t Size) {
    std::memcpy(reinterpret_cast<uint8_t *>(Bytes_.data()) + Used_, Hob, Size);
    Used_ += Size;
  }
  void Allocation(uint64_t Base, uint64_t Length, const EFI_GUID *Name = nullptr) {
    EFI_HOB_MEMORY_ALLOCATION Hob = {};
    Hob.Header = {EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(Hob), 0};
    if (Name != nullptr) Hob.AllocDescriptor.Name = *Name;
    Hob.AllocDescriptor.MemoryBaseAddress = Base;
    Hob.AllocDescriptor.MemoryLength = Length;
    Hob.AllocDescriptor.MemoryType = EfiBootServicesData;
    Append(&Hob, sizeof(Hob));
  }
  void Resource(uint64_t Base, uint64_t Length) {
    EFI_HOB_RESOURCE_DESCRIPTOR Hob = {};
    Hob.Header = {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(Hob), 0};
    Hob.PhysicalStart = Base;
    Hob.ResourceLength = Length;
    Append(&Hob, sizeof(Hob));
  }
  // Closes the list: the end HOB, and the hand-off's end and free bottom.
  void End(bool WithEndHob = true) {
    EFI_HOB_GENERIC_HEADER EndHob = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
    auto *HandOff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Bytes_.data());
    // Taken before the closing HOB is appended, so it is that HOB's own address. The free memory
    // begins right behind its 8 bytes, the lowest value the checker accepts.
    HandOff->EfiEndOfHobList = Address() + Used_;
    HandOff->EfiFreeMemoryBottom = HandOff->EfiEndOfHobList + 8;
    if (WithEndHob) {
      Append(&EndHob, sizeof(EndHob));
    } else {
      // A pool HOB of the same size takes the end HOB's place, so the lengths still add up. The
      // walk steps over it and then finds itself past the recorded end, one index further.
      EFI_HOB_GENERIC_HEADER Pool = {EFI_HOB_TYPE_MEMORY_POOL, 8, 0};
      Append(&Pool, sizeof(Pool));
    }
  }
  uint8_t *Bytes() { return reinterpret_cast<uint8_t *>(Bytes_.data()); }
  size_t Used() const { return Used_; }

 private:
  std::vector<uint64_t> Bytes_;
  size_t Used_ = 0;
};

testbed::HobDump Check(ListBuilder &List, bool Expected) {
  mText.clear();
  EXPECT_EQ(HobCheckAndDump(List.Bytes(), Collect), Expected ? TRUE : FALSE);
  testbed::HobDump Dump = testbed::ParseHobDump(mText);
  // A failing list must give a complete dump too, since the checker writes its END line either
  // way.
  EXPECT_TRUE(Dump.Complete) << Dump.Error << "\n" << mText;
  EXPECT_EQ(Dump.Ok, Expected) << mText;
  return Dump;
}

TEST(HobCheck, AGoodListIsDumpedAndPasses) {
  ListBuilder List;
  const uint64_t Ram = 0x40000000;
  List.Resource(Ram, 0x1000000);
  List.Allocation(Ram, 0x2000);
  List.Allocation(Ram + 0x2000, 0x1000);
  List.Allocation(List.Address() + 0x90000, 0x1000);  // inside the hand-off's own range
  // The 24 bytes of the GUID HOB and two 8-byte pairs make 40, a multiple of 8. The
  // EfiMaxMemoryType entry is dumped like the other, as the checker goes by size.
  struct {
    EFI_HOB_GUID_TYPE Hob;
    EFI_MEMORY_TYPE_INFORMATION Types[2];
  } MemoryTypes = {{{EFI_HOB_TYPE_GUID_EXTENSION, sizeof(MemoryTypes), 0}, gEfiMemoryTypeInformationGuid},
                   {{EfiACPIMemoryNVS, 0x80}, {EfiMaxMemoryType, 0}}};
  List.Append(&MemoryTypes, sizeof(MemoryTypes));
  List.End();
  testbed::HobDump Dump = Check(List, true);
  ASSERT_EQ(Dump.Count, 7u);
  EXPECT_EQ(Dump.Lines[0].Kind, "HANDOFF");
  EXPECT_EQ(Dump.Lines[0].Number("version"), 9u);
  EXPECT_EQ(Dump.Lines[0].Number("end"), List.Address() + List.Used() - 8);
  EXPECT_EQ(Dump.Lines[1].Kind, "RESOURCE");
  EXPECT_EQ(Dump.Lines[2].Number("base"), Ram);
  EXPECT_EQ(Dump.Lines[2].Number("length"), 0x2000u);
  EXPECT_EQ(Dump.Lines[5].Kind, "GUID");
  EXPECT_EQ(Dump.Lines[5].Fields.at("guid"), "4C19049F-4137-4DD3-9C10-8B97A83FFDFA");
  EXPECT_EQ(Dump.Lines[5].Words,
            (std::vector<std::string>{"memory-types", "10:0x80", std::to_string(EfiMaxMemoryType) + ":0x0"}));
  EXPECT_EQ(Dump.Lines[6].Kind, "END");
}

// A stack HOB and a module HOB name the very pages of the allocation that holds them.
TEST(HobCheck, StackAndModuleHobsMayNameTheirAllocationsPages) {
  ListBuilder List;
  List.Resource(0x40000000, 0x100000);
  List.Allocation(0x40000000, 0x7000);
  // Base and length equal those of the allocation before it, which the checker accepts only
  // because of the module name.
  List.Allocation(0x40000000, 0x7000, &gEfiHobMemoryAllocModuleGuid);
  List.Allocation(0x40020000, 0x20000);
  List.Allocation(0x40020000, 0x20000, &gEfiHobMemoryAllocStackGuid);
  List.End();
  Check(List, true);
}

TEST(HobCheck, FaultsAreNamed) {
  struct Case {
    const char *Name;
    void (*Build)(ListBuilder &);
    const char *Reason;
  };
  const Case Cases[] = {
      {"a length not a multiple of 8",
       [](ListBuilder &L) {
         L.Allocation(L.Address() + 0x90000, 0x1000);
         L.End();
         // The hand-off HOB takes 56 bytes, so offset 56 is HOB 1. Dividing 44 by 8 leaves 4.
         reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(L.Bytes() + 56)->HobLength = 44;
       },
       "bad length of HOB 1"},
      {"a zero length",
       [](ListBuilder &L) {
         EFI_HOB_GENERIC_HEADER Zero = {EFI_HOB_TYPE_MEMORY_POOL, 0, 0};
         L.Append(&Zero, sizeof(Zero));
         L.End();
       },
       "bad length of HOB 1"},
      {"a HOB running past the end",
       [](ListBuilder &L) {
         L.End();
         // 64 passes the length test, but from offset 56 it reaches 120 while the list stops at
         // 64.
         reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(L.Bytes() + 56)->HobLength = 64;
       },
       "past the list's end: HOB 1"},
      {"no end HOB", [](ListBuilder &L) { L.End(false); }, "missing end HOB 2"},
      {"overlapping allocations",
       [](ListBuilder &L) {
         L.Resource(0x40000000, 0x100000);
         L.Allocation(0x40000000, 0x3000);
         L.Allocation(0x40002000, 0x1000);
         L.End();
       },
       "overlapping allocations: HOB 2 and 3"},
      {"a stack HOB over part of another allocation",
       [](ListBuilder &L) {
         L.Resource(0x40000000, 0x100000);
         // The bases agree but the lengths differ, so the stack name gives no exemption.
         L.Allocation(0x40000000, 0x20000, &gEfiHobMemoryAllocStackGuid);
         L.Allocation(0x40000000, 0x10000);
         L.End();
       },
       "overlapping allocations: HOB 2 and 3"},
      {"a module HOB over part of another allocation",
       [](ListBuilder &L) {
         L.Resource(0x40000000, 0x100000);
         L.Allocation(0x40000000, 0x7000);
         // Here the lengths agree and the bases differ; 0x40001000 lies inside the first range,
         // which ends at 0x40007000.
         L.Allocation(0x40001000, 0x7000, &gEfiHobMemoryAllocModuleGuid);
         L.End();
       },
       "overlapping allocations: HOB 2 and 3"},
      {"an allocation outside every resource",
       [](ListBuilder &L) {
         L.Allocation(0x7000000000, 0x1000);
         L.End();
       },
       "outside every resource: HOB 1"},
      {"an inconsistent hand-off",
       [](ListBuilder &L) {
         L.End();
         // The free top now lies below the free bottom, so the walk never starts and the reason
         // carries no HOB number.
         reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(L.Bytes())->EfiFreeMemoryTop = 0;
       },
       "inconsistent hand-off"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ListBuilder List;
    C.Build(List);
    testbed::HobDump Dump = Check(List, false);
    EXPECT_EQ(Dump.Reason, C.Reason) << mText;
  }
}

TEST(HobCheck, TheStatusCodeLogIsListedOldestFirst) {
  // The GUID HOB (24 bytes), the header (8) and three 12-byte records make 68, so Pad brings the
  // length to 72, a multiple of 8. Its 4 bytes are too few to count as another record.
  struct Log {
    EFI_HOB_GUID_TYPE Hob;
    MEMORY_STATUSCODE_PACKET_HEADER Header;
    MEMORY_STATUSCODE_RECORD Records[3];
    uint32_t Pad;
  };
  // The first log has not wrapped and holds 2 records, so its empty third slot is left out. The
  // second has wrapped with RecordIndex 1, so slots 1 and 2 come before slot 0.
  const Log Logs[] = {
      {{{EFI_HOB_TYPE_GUID_EXTENSION, sizeof(Log), 0}, gMemoryStatusCodeRecordGuid}, {0, 2, 3},
       {{1, 0x03020000, 0}, {1, 0x03020002, 0}, {}}, 0},
      {{{EFI_HOB_TYPE_GUID_EXTENSION, sizeof(Log), 0}, gMemoryStatusCodeRecordGuid}, {1, 1, 3},
       {{1, 0x4, 0}, {1, 0x2, 0}, {2, 0x3, 0}}, 0},
  };
  const std::vector<std::string> Expected[] = {
      {"status-codes", "0x1:0x3020000", "0x1:0x3020002"},
      {"status-codes", "0x1:0x2", "0x2:0x3", "0x1:0x4"},
  };
  for (int Index = 0; Index < 2; Index++) {
    ListBuilder List;
    List.Append(&Logs[Index], sizeof(Log));
    List.End();
    testbed::HobDump Dump = Check(List, true);
    ASSERT_EQ(Dump.Count, 3u);
    EXPECT_EQ(Dump.Lines[1].Words, Expected[Index]);
    EXPECT_EQ(Dump.Lines[1].Number("wraps"), uint64_t(Index));
  }
}

TEST(HobCheck, TheDebugPortWriterSendsTheDumpToPort0x402) {
  ListBuilder List;
  List.End();
  mText.clear();
  EXPECT_TRUE(HobCheckAndDump(List.Bytes(), HobCheckWriteDebugPort));
}

TEST(HobDumpReader, RefusesMalformedDumps) {
  // In turn: no text, no BEGIN, no END, a count of 2 for one HOB, a first HOB numbered 1, and a
  // verdict that is neither ok nor fail.
  const char *Texts[] = {
      "",
      "HOB 0 END len=8\nHOBDUMP END n=1 ok\n",
      "HOBDUMP BEGIN\nHOB 0 END len=8\n",
      "HOBDUMP BEGIN\nHOB 0 END len=8\nHOBDUMP END n=2 ok\n",
      "HOBDUMP BEGIN\nHOB 1 END len=8\nHOBDUMP END n=1 ok\n",
      "HOBDUMP BEGIN\nHOBDUMP END n=0 maybe\n",
  };
  for (const char *Text : Texts) {
    testbed::HobDump Dump = testbed::ParseHobDump(Text);
    EXPECT_FALSE(Dump.Complete) << Text;
    EXPECT_FALSE(Dump.Error.empty()) << Text;
  }
  // Other lines before and inside the dump are skipped, and CR LF line ends are accepted.
  testbed::HobDump Dump = testbed::ParseHobDump("noise\r\nHOBDUMP BEGIN\r\nlog line\r\nHOB 0 END len=8\r\nHOBDUMP END n=1 ok\r\n");
  EXPECT_TRUE(Dump.Complete);
  EXPECT_TRUE(Dump.Ok);
}

}  // namespace
