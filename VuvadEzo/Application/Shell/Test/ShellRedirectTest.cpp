// Applying and undoing redirection natively over a testbed volume: the standard files, the system
// table's consoles and its CRC before, during and after; refusals that leave everything as it
// was; a pipe stage's own streams.
#include "ShellProtocolTestSupport.h"

namespace shellprotocoltest {
namespace {

// Drives ShellRedirectSetup and ShellRedirectRestore as a pair: set-up parses the line, swaps the
// parameters protocol's files and the system table's consoles, and restore must put them back. The
// fixture records the consoles first, and ExpectUntouched compares against that record after each
// restore. CrcValid computes the table's checksum with its own field at zero, as UEFI defines it,
// then puts the stored value back, so the check leaves the table unchanged.
bool CrcValid() {
  UINT32 Saved = gST->Hdr.CRC32;
  UINT32 Crc = 0;
  gST->Hdr.CRC32 = 0;
  gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc);
  gST->Hdr.CRC32 = Saved;
  return Crc == Saved;
}

class ShellRedirectTest : public ShellProtocolTest {
 protected:
  void SetUp() override {
    ShellProtocolTest::SetUp();
    Params.StdIn = &StdInFile;
    Params.StdOut = &StdOutFile;
    Params.StdErr = &StdErrFile;
    ShellInfoObject.NewShellParametersProtocol = &Params;
    Before = SAVED_CONSOLES{gST->ConIn, gST->ConsoleInHandle, gST->ConOut, gST->ConsoleOutHandle, gST->StdErr,
                            gST->StandardErrorHandle};
  }
  void TearDown() override {
    // Params is a member of the test object, so the global pointer to it must be gone before the
    // object is.
    ShellInfoObject.NewShellParametersProtocol = nullptr;
    ShellProtocolTest::TearDown();
  }
  // Everything is as it was before the command.
  void ExpectUntouched(const char *Why) {
    EXPECT_EQ(Params.StdIn, &StdInFile) << Why;
    EXPECT_EQ(Params.StdOut, &StdOutFile) << Why;
    EXPECT_EQ(Params.StdErr, &StdErrFile) << Why;
    EXPECT_EQ(gST->ConIn, Before.ConIn) << Why;
    EXPECT_EQ(gST->ConOut, Before.ConOut) << Why;
    EXPECT_EQ(gST->StdErr, Before.StdErr) << Why;
    EXPECT_EQ(gST->ConsoleOutHandle, Before.ConsoleOutHandle) << Why;
    EXPECT_TRUE(CrcValid()) << Why;
  }
  EFI_SHELL_PARAMETERS_PROTOCOL Params = {};
  SAVED_CONSOLES Before = {};
};

TEST_F(ShellRedirectTest, RedirectedCommandAndRestore) {
  EnterFs0();
  // The length is given because the text holds a zero byte, and the literal is split so that the
  // 'a' is not taken as a further hex digit of \xFE.
  WriteHost("in.txt", std::string("\xFF\xFE" "a\0", 4));
  ASSERT_EQ(ShellEnvSetInternal(u"ev", u"old", TRUE), EFI_SUCCESS);
  // A writable array, because set-up cuts the redirections out of the line in place: what stays is
  // "cmd arg".
  CHAR16 Line[] = u"cmd arg > o.txt 2>v ev < in.txt";
  SHELL_FILE_HANDLE In, Out, Err;
  SAVED_CONSOLES Saved;
  ASSERT_EQ(ShellRedirectSetup(&Params, Line, &In, &Out, &Err, &Saved), EFI_SUCCESS);
  EXPECT_EQ(Narrow(Line), "cmd arg");
  EXPECT_NE(Params.StdOut, &StdOutFile);
  EXPECT_NE(Params.StdErr, &StdErrFile);
  EXPECT_NE(Params.StdIn, &StdInFile);
  EXPECT_NE(gST->ConOut, Before.ConOut);
  EXPECT_NE(gST->StdErr, Before.StdErr);
  EXPECT_NE(gST->ConIn, Before.ConIn);
  EXPECT_TRUE(CrcValid());
  // The overwritten variable is gone until the command writes it.
  EXPECT_EQ(EfiShellGetEnv(u"ev"), nullptr);
  gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(u"out"));
  gST->StdErr->OutputString(gST->StdErr, const_cast<CHAR16 *>(u"err\r\n"));
  EXPECT_EQ(ShellRedirectRestore(&Params, In, Out, Err, &Saved), EFI_SUCCESS);
  ExpectUntouched("after the command");
  // Eight bytes: the two-byte FF FE mark, then "out" as three characters of two bytes each, low
  // byte first.
  EXPECT_EQ(ReadHost("o.txt"), std::string("\xFF\xFEo\0u\0t\0", 8));
  // The variable file cut its trailing line end, and the in-memory list sees the new value.
  EXPECT_EQ(Narrow(EfiShellGetEnv(u"ev")), "err");
  ShellEnvSetInternal(u"ev", nullptr, TRUE);
}

TEST_F(ShellRedirectTest, RefusalsLeaveEverythingAsItWas) {
  EnterFs0();
  ASSERT_EQ(ShellEnvSetInternal(u"nv", u"kept", FALSE), EFI_SUCCESS);
  WriteHost("ascii.txt", "plain");
  struct Case {
    const char16_t *Line;
    EFI_STATUS Status;
  };
  const Case Cases[] = {
      {u"cmd >v nv", EFI_INVALID_PARAMETER},
      {u"cmd 2>>v nv", EFI_INVALID_PARAMETER},
      {u"cmd >> ascii.txt", EFI_INVALID_PARAMETER},
      {u"cmd > a.txt > b.txt", EFI_NOT_FOUND},
      {u"cmd <v missing", EFI_INVALID_PARAMETER},
      {u"cmd < missing.txt", EFI_NOT_FOUND},
      {u"cmd > fs7:\\x.txt", EFI_NOT_FOUND},
  };
  for (const Case &C : Cases) {
    std::u16string Copy = C.Line;
    // These start uninitialised and go to restore even after a refusal, so set-up has to fill them
    // on its failure paths too.
    SHELL_FILE_HANDLE In, Out, Err;
    SAVED_CONSOLES Saved;
    EXPECT_EQ(ShellRedirectSetup(&Params, Copy.data(), &In, &Out, &Err, &Saved), C.Status) << Narrow(C.Line);
    EXPECT_EQ(ShellRedirectRestore(&Params, In, Out, Err, &Saved), EFI_SUCCESS);
    ExpectUntouched(Narrow(C.Line).c_str());
  }
  // A refused line must not have emptied or changed its target either: both still hold what was
  // written before the loop.
  EXPECT_EQ(Narrow(EfiShellGetEnv(u"nv")), "kept");
  EXPECT_EQ(ReadHost("ascii.txt"), "plain");
  ShellEnvSetInternal(u"nv", nullptr, FALSE);
}

TEST_F(ShellRedirectTest, PipeStageSuppliesItsStreams) {
  EnterFs0();
  // The record is on the stack while the global list links to it, so it has to be unlinked before
  // the test returns.
  SPLIT_LIST Split = {};
  Split.Signature = SPLIT_LIST_SIGNATURE;
  Split.SplitStdIn = &NulFile;
  InsertAtListHead(&ShellInfoObject.SplitList, &Split.Link);
  SHELL_FILE_HANDLE In, Out, Err;
  SAVED_CONSOLES Saved;
  CHAR16 Plain[] = u"cmd";
  ASSERT_EQ(ShellRedirectSetup(&Params, Plain, &In, &Out, &Err, &Saved), EFI_SUCCESS);
  EXPECT_EQ(Params.StdIn, &NulFile);
  EXPECT_EQ(gST->ConIn, Before.ConIn);  // no console for pipe streams
  EXPECT_EQ(ShellRedirectRestore(&Params, In, Out, Err, &Saved), EFI_SUCCESS);
  ExpectUntouched("after the pipe stage");
  // This test never writes in.txt, yet the status expected is not the EFI_NOT_FOUND of a missing
  // input file: the clash with the pipe's input is what gets refused.
  CHAR16 Extra[] = u"cmd < in.txt";
  EXPECT_EQ(ShellRedirectSetup(&Params, Extra, &In, &Out, &Err, &Saved), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellRedirectRestore(&Params, In, Out, Err, &Saved), EFI_SUCCESS);
  ExpectUntouched("an input the pipe already gives");
  RemoveListEntry(&Split.Link);
}

}  // namespace
}  // namespace shellprotocoltest
