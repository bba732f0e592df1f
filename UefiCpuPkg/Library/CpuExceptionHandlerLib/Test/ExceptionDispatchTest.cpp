// The dispatch worker on made-up contexts: the dump of a page fault and of a general-protection
// fault, the image line for an address inside a loaded image, the hook-after round trip, and two
// processors faulting at once printing one dump after the other.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <Library/PeCoffLib.h>
#include <TestSupport/ImageRun.h>
#include <TestSupport/Transcript.h>

#include "ExceptionTestSupport.h"

namespace dev = testbed::devices;

namespace {

// Calls the dispatcher directly with invented contexts and checks the serial text, the changed
// frame and the number of dead loops. The fixture installs the handlers without a hand-off table,
// so a vector goes to the dump unless a test edits its record. Its dead-loop handler counts and
// returns, which lets a test continue after a dump that would otherwise stop the processor. MadeUp
// supplies frames with recognisable register values, and Hex16 formats addresses known only at run
// time the way the dump does.
std::string Hex16(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "%016llX", static_cast<unsigned long long>(Value));
  return Text;
}

// The whole EXCEPTION_FRAME is needed, not just the context: the dispatcher steps from the context
// to the enclosing frame and may write the two words after it. Context() points into this object,
// which must therefore outlive the call.
struct Frame {
  EXCEPTION_FRAME F = {};
  EFI_SYSTEM_CONTEXT Context() {
    EFI_SYSTEM_CONTEXT C;
    C.SystemContextX64 = &F.SystemContext;
    return C;
  }
};

// A context whose every register says which it is.
Frame MadeUp(uint64_t ErrorCode, uint64_t Rip) {
  Frame Out;
  EFI_SYSTEM_CONTEXT_X64 &C = Out.F.SystemContext;
  uint64_t *Words = reinterpret_cast<uint64_t *>(&C.Dr0);
  // Numbers the words from Dr0 to the end of the context, so a register printed under the wrong
  // label shows up. Dr0 gets 0x1000 and R15, the last, 0x1029.
  for (size_t Index = 0; Index < (sizeof(C) - offsetof(EFI_SYSTEM_CONTEXT_X64, Dr0)) / 8; Index++) {
    Words[Index] = 0x1000 + Index;
  }
  C.ExceptionData = ErrorCode;
  // Set after the loop, which has numbered Rip as well.
  C.Rip = Rip;
  return Out;
}

class ExceptionDispatch : public ExceptionTest {
 protected:
  void SetUp() override {
    ExceptionTest::SetUp();
    // With no hand-off table the records keep the not-given attribute, and the early phase has no
    // external handlers, so exceptions end in the dump.
    ASSERT_EQ(InitCpuExceptionHandlers(nullptr), EFI_SUCCESS);
    Data = HandlerData();
    ASSERT_NE(Data, nullptr);
    // Drops anything printed during set-up, since the tests compare the text from its first line.
    dev::ClearSerialText();
    DeadLoops = 0;
    dev::SetDeadLoopHandler([this] {
      // Two processor threads can get here together in the last test, so the count needs a lock.
      std::lock_guard<std::mutex> Guard(Lock);
      DeadLoops++;
    });
  }
  void TearDown() override {
    // The installed lambda captures this fixture and must be gone before the fixture is destroyed.
    dev::SetDeadLoopHandler(nullptr);
    ExceptionTest::TearDown();
  }

  EXCEPTION_HANDLER_DATA *Data = nullptr;
  std::mutex Lock;
  unsigned DeadLoops = 0;
};

TEST_F(ExceptionDispatch, PageFaultDumpWithItsFlags) {
  // Error code 0x8002 sets bits 1 and 15, hence W:1 and S:1; RIP 0 lies in no image, which gives
  // the last line.
  Frame F = MadeUp(0x8002, 0);
  DispatchCpuExceptionWorker(EXCEPT_X64_PAGE_FAULT, F.Context(), Data);
  EXPECT_EQ(DeadLoops, 1u);
  EXPECT_TRANSCRIPT(
      "!!!! X64 Exception Type - 0E(#PF - Page-Fault)  CPU Apic ID - 00000000 !!!!\n"
      "ExceptionData - 0000000000008002  I:0 R:0 U:0 W:1 P:0 PK:0 S:1\n"
      "RIP  - 0000000000000000, CS  - 0000000000001018, RFLAGS - 000000000000100C\n"
      "RAX  - 0000000000001021, RCX - 0000000000001020, RDX - 000000000000101F\n"
      "RBX  - 000000000000101E, RSP - 000000000000101D, RBP - 000000000000101C\n"
      "RSI  - 000000000000101B, RDI - 000000000000101A\n"
      "R8   - 0000000000001022, R9  - 0000000000001023, R10 - 0000000000001024\n"
      "R11  - 0000000000001025, R12 - 0000000000001026, R13 - 0000000000001027\n"
      "R14  - 0000000000001028, R15 - 0000000000001029\n"
      "DS   - 0000000000001017, ES  - 0000000000001016, FS  - 0000000000001015\n"
      "GS   - 0000000000001014, SS  - 0000000000001019\n"
      "CR0  - 0000000000001006, CR2 - 0000000000001008, CR3 - 0000000000001009\n"
      "CR4  - 000000000000100A, CR8 - 000000000000100B\n"
      "DR0  - 0000000000001000, DR1 - 0000000000001001, DR2 - 0000000000001002\n"
      "DR3  - 0000000000001003, DR6 - 0000000000001004, DR7 - 0000000000001005\n"
      "GDTR - 000000000000100F 0000000000001010, LDTR - 000000000000100D\n"
      "IDTR - 0000000000001011 0000000000001012,   TR - 000000000000100E\n"
      "FXSAVE_STATE - " +
          Hex16(reinterpret_cast<uint64_t>(&F.F.SystemContext.FxSaveState)) +
          "\n"
          "!!!! Can't find image information. !!!!\n",
      dev::SerialText());
}

TEST_F(ExceptionDispatch, GeneralProtectionDumpHasNoFlagsLineAndAVectorWithoutErrorCodeNoDataLine) {
  Frame F = MadeUp(0x10, 0);
  DispatchCpuExceptionWorker(EXCEPT_X64_GP_FAULT, F.Context(), Data);
  std::vector<std::string> Lines = testbed::test::Lines(dev::SerialText());
  ASSERT_GE(Lines.size(), 2u);
  EXPECT_EQ(Lines[0], "!!!! X64 Exception Type - 0D(#GP - General Protection)  CPU Apic ID - 00000000 !!!!");
  EXPECT_EQ(Lines[1], "ExceptionData - 0000000000000010");
  dev::ClearSerialText();
  DispatchCpuExceptionWorker(EXCEPT_X64_INVALID_OPCODE, F.Context(), Data);
  Lines = testbed::test::Lines(dev::SerialText());
  ASSERT_GE(Lines.size(), 2u);
  EXPECT_EQ(Lines[0], "!!!! X64 Exception Type - 06(#UD - Invalid Opcode)  CPU Apic ID - 00000000 !!!!");
  // Vector 6 is not in the error code mask, so the registers follow the heading directly.
  EXPECT_EQ(Lines[1].rfind("RIP  - ", 0), 0u);
  dev::ClearSerialText();
  // Vector 25, printed as hexadecimal 19, is past the name table but below 32, so it is still
  // dumped.
  DispatchCpuExceptionWorker(25, F.Context(), Data);
  EXPECT_EQ(testbed::test::Lines(dev::SerialText())[0],
            "!!!! X64 Exception Type - 19(Reserved)  CPU Apic ID - 00000000 !!!!");
  EXPECT_EQ(DeadLoops, 3u);
}

TEST_F(ExceptionDispatch, TheImageLineNamesTheImageAroundRip) {
  std::string File = testbed::test::ReadFile(testbed::test::ImagePath("current", "TestbedPeimImage.efi"));
  ASSERT_FALSE(File.empty());
  PE_COFF_BUFFER Source = {reinterpret_cast<const UINT8 *>(File.data()), File.size()};
  PE_COFF_IMAGE_CONTEXT Image = {};
  Image.ReadFile = PeCoffReadFromBuffer;
  Image.ReadHandle = &Source;
  ASSERT_EQ(PeCoffGetImageInfo(&Image), RETURN_SUCCESS);
  // The extra 0x400 words are 8 KB, enough for rounding the load address up to a 4 KB boundary,
  // which skips at most 0xFFF bytes.
  std::vector<uint64_t> Memory(Image.TotalSize / 8 + 0x400);
  Image.LoadedBase = (reinterpret_cast<uint64_t>(Memory.data()) + 0xFFF) & ~0xFFFull;
  ASSERT_EQ(PeCoffLoadImage(&Image), RETURN_SUCCESS);
  // Images are linked without a debug file name: the dump says so.
  ASSERT_EQ(PeCoffGetPdbPath(reinterpret_cast<VOID *>(Image.LoadedBase)), nullptr);

  // An address just past the entry point makes the search work from inside the image, not from its
  // base.
  Frame F = MadeUp(0, Image.Entry + 3);
  DispatchCpuExceptionWorker(EXCEPT_X64_BREAKPOINT, F.Context(), Data);
  std::vector<std::string> Lines = testbed::test::Lines(dev::SerialText());
  ASSERT_FALSE(Lines.empty());
  // The two spaces after "(No PDB)" come from separate prints: one ends with a space and the next
  // begins with one.
  EXPECT_EQ(Lines.back(), std::string("!!!! Find image (No PDB)  (ImageBase=") +
                              Hex16(Image.LoadedBase) + ", EntryPoint=" +
                              Hex16(Image.Entry) + ") !!!!");
}

TEST_F(ExceptionDispatch, HookAfterRunsTheReplacedHandlerFirstThenResumes) {
  RESERVED_VECTORS_DATA &R = Data->ReservedVectors[EXCEPT_X64_GP_FAULT];
  // Set-up ran without a table and left the record filled with 0xFF, so the test sets by hand what
  // FillIdtTable would: the attribute, the old handler and a released lock.
  R.Attribute = EFI_VECTOR_HANDOFF_HOOK_AFTER;
  R.ExceptonHandler = kSecHandler;
  R.SpinLock = SPIN_LOCK_RELEASED;
  Frame F = MadeUp(0x18, 0x3);  // a RIP below any image: the dump looks no further
  F.F.SystemContext.Rflags = 0x202;
  F.F.SystemContext.Rsp = 0x7000;
  DispatchCpuExceptionWorker(EXCEPT_X64_GP_FAULT, F.Context(), Data);
  // First pass: continue at the replaced handler, which returns into the record's stub.
  EXPECT_EQ(F.F.OldIdtHandler, kSecHandler);
  // Vector 13 pushes an error code, so the flag is 1.
  EXPECT_EQ(F.F.ExceptionDataFlag, 1u);
  EXPECT_EQ(F.F.SystemContext.Rip, reinterpret_cast<uint64_t>(R.HookAfterStubHeaderCode));
  // 0x202 without bit 9, the interrupt flag, is 0x2.
  EXPECT_EQ(F.F.SystemContext.Rflags, 0x2u);
  // The lock stays held between the passes; with the stored APIC id it is how the next call
  // recognises the return.
  EXPECT_EQ(R.SpinLock, SPIN_LOCK_ACQUIRED);
  // Second pass, through the stub on the same processor: the interrupted context is back; no
  // handler of ours is registered, so the dump follows.
  Frame Back = MadeUp(0, 0x9999);
  DispatchCpuExceptionWorker(EXCEPT_X64_GP_FAULT, Back.Context(), Data);
  // The values 0x9999 and 0 that this frame came with have been replaced by those saved in the
  // first pass.
  EXPECT_EQ(Back.F.SystemContext.Rip, 0x3u);
  EXPECT_EQ(Back.F.SystemContext.Rsp, 0x7000u);
  EXPECT_EQ(Back.F.SystemContext.Rflags, 0x202u);
  EXPECT_EQ(Back.F.SystemContext.ExceptionData, 0x18u);
  EXPECT_EQ(R.SpinLock, SPIN_LOCK_RELEASED);
  // Only the second pass reaches the dump; the first returned before it.
  EXPECT_EQ(DeadLoops, 1u);
}

TEST_F(ExceptionDispatch, TwoProcessorsFaultingTogetherPrintOneDumpAfterTheOther) {
  dev::SetProcessors({{0}, {1}, {2}});
  // Read on the main thread, before the worker threads start and load it for their own processors.
  dev::DescriptorRegister Idtr = dev::Idtr();
  std::atomic<int> Ready{0};
  auto Fault = [&](unsigned Processor) {
    dev::AsProcessor(Processor, [&] {
      dev::SetIdtr(Idtr);  // the BSP's IDT, as the APs load it
      Ready++;
      // Each thread waits until both have arrived, so the two dispatches overlap; otherwise one
      // dump could be over before the other began and the lock would go untested.
      while (Ready < 2) {
      }
      Frame F = MadeUp(0, 0);
      DispatchCpuExceptionWorker(EXCEPT_X64_DIVIDE_ERROR, F.Context(), Data);
    });
  };
  std::thread A(Fault, 1), B(Fault, 2);
  A.join();
  B.join();
  EXPECT_EQ(DeadLoops, 2u);
  // Each dump is whole: its 18 lines follow each other.
  std::vector<std::string> Lines = testbed::test::Lines(dev::SerialText());
  // A dump here is 18 lines: the heading, 15 register lines, the FXSAVE address and the image
  // line. Vector 0 adds no error code line.
  ASSERT_EQ(Lines.size(), 36u) << dev::SerialText();
  std::vector<std::string> Ids;
  for (size_t Dump = 0; Dump < 2; Dump++) {
    const std::string &Head = Lines[Dump * 18];
    ASSERT_EQ(Head.rfind("!!!! X64 Exception Type - 00(#DE - Divide Error)  CPU Apic ID - 0000000", 0), 0u) << Head;
    // The heading ends in the id's last digit, a space and four exclamation marks, so the digit is
    // the sixth character from the end.
    Ids.push_back(Head.substr(Head.size() - 6, 1));
    EXPECT_EQ(Lines[Dump * 18 + 1].rfind("RIP  - ", 0), 0u);
    EXPECT_EQ(Lines[Dump * 18 + 17], "!!!! Can't find image information. !!!!");
  }
  // Either processor may take the lock first, so the ids are sorted before they are compared.
  std::sort(Ids.begin(), Ids.end());
  EXPECT_EQ(Ids, (std::vector<std::string>{"1", "2"}));
}

}  // namespace
