// reportsink natively on the foundation's services and the router, in a build with the serial
// switch on: its registrations, the memory ring, and the serial lines as the 16550 model
// received them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <Library/PcdLib.h>
#include <Testbed/Devices.h>

#include "../../../ReportStatusCodeRouter/Pei/ReportStatusCodeRouterPei.h"
#include "../StatusCodeHandlerPei.h"
#include "FoundationServices.h"
#include "StatusCodeRecords.h"

namespace {

namespace dev = testbed::devices;

// Runs the router and the handler together, without a PEI core, and checks what comes out at both
// ends. SetUp enters the router first and then the handler on the fixture's services, so a code
// given to Report goes through the services table to the registered workers. One worker's effect
// is read back from the memory log through Log and Records, the other's from the text the serial
// model received. The tests share that serial text, so it is cleared before lines are compared.
class Handler : public FoundationModule {
 protected:
  void SetUp() override {
    FoundationModule::SetUp();
    dev::ClearSerialText();
    ASSERT_EQ(GenericStatusCodePeiEntry(nullptr, Services()), EFI_SUCCESS);
    ASSERT_EQ(StatusCodeHandlerPeiEntry(nullptr, Services()), EFI_SUCCESS);
  }
  EFI_STATUS Report(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance = 0,
                    const EFI_GUID *CallerId = nullptr, const EFI_STATUS_CODE_DATA *Data = nullptr) {
    return (*Services())->ReportStatusCode(Services(), Type, Value, Instance, CallerId, Data);
  }
  MEMORY_STATUSCODE_PACKET_HEADER *Log() {
    std::vector<EFI_HOB_GUID_TYPE *> Hobs = GuidHobs(gMemoryStatusCodeRecordGuid);
    // The pointer leads into the HOB itself, so later reports show through it. Zero logs, or more
    // than one, give nullptr.
    return Hobs.size() == 1 ? static_cast<MEMORY_STATUSCODE_PACKET_HEADER *>(GET_GUID_HOB_DATA(Hobs[0])) : nullptr;
  }
  // The records follow the packet header directly; Log() must not be nullptr here.
  MEMORY_STATUSCODE_RECORD *Records() { return reinterpret_cast<MEMORY_STATUSCODE_RECORD *>(Log() + 1); }
};

TEST_F(Handler, TheEntryRegistersTheSerialAndTheMemoryWorker) {
  EXPECT_TRUE(FixedPcdGetBool(PcdStatusCodeUseSerial));
  auto *Packet = static_cast<STATUS_CODE_CALLBACK_PACKET *>(GET_GUID_HOB_DATA(GuidHobs(gStatusCodeCallbackGuid)[0]));
  ASSERT_EQ(Packet->NumberOfEntries, 2u);
  EXPECT_EQ(Packet->Callback[0], SerialStatusCodeReportWorker);
  EXPECT_EQ(Packet->Callback[1], MemoryStatusCodeReportWorker);
  ASSERT_NE(Log(), nullptr);
  // An 8-byte header and 85 records of 12 bytes take 1028 bytes, which fit into these 1032; an
  // 86th record would not.
  EXPECT_EQ(GET_GUID_HOB_DATA_SIZE(GuidHobs(gMemoryStatusCodeRecordGuid)[0]), 1032u);
  EXPECT_EQ(Log()->MaxRecordsNumber, 85u);
  EXPECT_EQ(Log()->PacketIndex, 0u);
  EXPECT_EQ(Log()->RecordIndex, 0u);
  // The port was programmed for 115200 baud, 8 data bits.
  EXPECT_EQ(dev::SerialRegisters().Divisor, 1u);
  // The two low bits of the line control register hold the word length, where 3 stands for 8 bits.
  EXPECT_EQ(dev::SerialRegisters().Lcr & 0x03, 0x03);
}

TEST_F(Handler, TheEightySixthRecordLandsInSlotZeroOfTheSecondRound) {
  // N goes into both the value and the instance, so a slot shows which report filled it: reports 0
  // to 84 fill slots 0 to 84, and report 85 returns to slot 0.
  for (UINT32 N = 0; N < 86; N++) {
    ASSERT_EQ(Report(EFI_PROGRESS_CODE, 0x03020000 + N, N), EFI_SUCCESS);
  }
  EXPECT_EQ(Log()->PacketIndex, 1u);
  // One full round of 85 plus one record leaves slot 1 as the next to be written.
  EXPECT_EQ(Log()->RecordIndex, 1u);
  EXPECT_EQ(Records()[0].Value, 0x03020000u + 85);
  EXPECT_EQ(Records()[0].Instance, 85u);
  EXPECT_EQ(Records()[1].Value, 0x03020000u + 1);  // not yet overwritten
  EXPECT_EQ(Records()[84].Value, 0x03020000u + 84);
  EXPECT_EQ(Records()[84].CodeType, EFI_PROGRESS_CODE);
}

TEST_F(Handler, SerialLinesForEachKindOfCode) {
  static const EFI_GUID Caller = {0x86d70125, 0xbaa3, 0x4296, {0xa6, 0x2f, 0x60, 0x2b, 0xeb, 0xbb, 0x90, 0x81}};
  records::Record Assertion = records::Assertion("QorPkg/Library/Foo.cpp", 42, "Index < Count");
  // The arguments fill the first two slots: %d takes 7 and %x takes 0x1234. The format's line feed
  // is expected on the wire as CR LF.
  records::Record Debug = records::Debug(0x40, {7, 0x1234}, "Loading %d at %x\n");
  records::Record String = records::AsciiString("Booting the DXE phase");
  records::Record Other = records::Make(gEfiStatusCodeSpecificDataGuid, 24);
  records::Record ShortDebug = records::Debug(0x40, {}, "never read past the record");
  // Bytes 2 and 3 hold the header's Size. With 90 the record ends at 20 + 90 = 110, before the
  // format at 120, although the storage still holds the text.
  ShortDebug.Bytes()[2] = 90;  // the record ends before its format does
  ShortDebug.Bytes()[3] = 0;
  char DataText[32];
  // " %x" prints the low 32 bits of the record's address.
  std::snprintf(DataText, sizeof(DataText), " %X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(Other.Data())));
  struct Case {
    const char *What;
    EFI_STATUS_CODE_TYPE Type;
    EFI_STATUS_CODE_VALUE Value;
    UINT32 Instance;
    const EFI_GUID *CallerId;
    const EFI_STATUS_CODE_DATA *Data;
    std::string Line;
  };
  // The low byte of Type gives the kind: 1 progress, 2 error, 3 debug. The progress case passes a
  // caller that its line must leave out.
  const Case Cases[] = {
      {"assertion data", 0x90000002, 0x03050007, 0, nullptr, Assertion.Data(),
       "\r\nPEI_ASSERT!: QorPkg/Library/Foo.cpp (42): Index < Count\r\n"},
      {"debug data", 0x00000003, 0x03000000, 0, nullptr, Debug.Data(), "Loading 7 at 1234\r\n"},
      {"an error with caller and data", 0x80000002, 0x03031002, 1, &Caller, Other.Data(),
       std::string("ERROR: C80000002:V03031002 I1 86D70125-BAA3-4296-A62F-602BEBBB9081") + DataText + "\r\n"},
      {"an error without caller and data", 0x80000002, 0x03031006, 0, nullptr, nullptr,
       "ERROR: C80000002:V03031006 I0\r\n"},
      {"progress", 0x00000001, 0x03020002, 3, &Caller, nullptr, "PROGRESS CODE: V03020002 I3\r\n"},
      {"an ASCII string", 0x00000003, 0x00000000, 0, nullptr, String.Data(), "Booting the DXE phase\r\n"},
      {"a debug code without recognisable data", 0x00000003, 0x03000000, 2, nullptr, Other.Data(),
       "Undefined: C00000003:V03000000 I2\r\n"},
      {"a debug record whose format runs past it", 0x00000003, 0x03000000, 0, nullptr, ShortDebug.Data(),
       "Undefined: C00000003:V03000000 I0\r\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Without this, the text of the cases before would be compared as well.
    dev::ClearSerialText();
    ASSERT_EQ(Report(C.Type, C.Value, C.Instance, C.CallerId, C.Data), EFI_SUCCESS);
    EXPECT_EQ(dev::SerialText(), C.Line);
  }
}

TEST_F(Handler, ALongLineIsCutAtItsBuffer) {
  std::string Long(400, 'x');
  records::Record String = records::AsciiString(Long.c_str());
  ASSERT_EQ(Report(0x00000003, 0, 0, nullptr, String.Data()), EFI_SUCCESS);
  // The cut also drops the CR LF that a shorter string gets, so no line end is expected.
  EXPECT_EQ(dev::SerialText(), std::string(255, 'x'));
}

}  // namespace
