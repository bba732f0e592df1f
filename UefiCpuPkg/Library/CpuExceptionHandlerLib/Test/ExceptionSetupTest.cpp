// InitCpuExceptionHandlers: the stubs' layout, the 32 gates it points at them, what each
// hand-off attribute keeps, refuses or records, and the handler data's HOB.
#include <cstring>

#include "ExceptionTestSupport.h"

namespace {

EXCEPTION_HANDLER_TEMPLATE_MAP TemplateMap() {
  EXCEPTION_HANDLER_TEMPLATE_MAP Map;
  AsmGetTemplateAddressMap(&Map);
  return Map;
}

TEST_F(ExceptionTest, StubsPushTheirVectorAndReachTheCommonEntry) {
  EXCEPTION_HANDLER_TEMPLATE_MAP Map = TemplateMap();
  EXPECT_EQ(Map.ExceptionStubHeaderSize, 15u);
  const uint8_t *Stubs = reinterpret_cast<const uint8_t *>(Map.ExceptionStart);
  for (unsigned Vector = 0; Vector < 32; Vector++) {
    const uint8_t *Stub = Stubs + Vector * 15;
    EXPECT_EQ(Stub[0], 0x6A) << Vector;  // push imm8
    EXPECT_EQ(Stub[1], Vector);
    EXPECT_EQ(Stub[2], 0x50);            // push rax
    EXPECT_EQ(Stub[13], 0xFF);           // jmp rax
    EXPECT_EQ(Stub[14], 0xE0);
  }
  // The hook-after stub has the same form (natively the entry's address is RIP-relative, so only
  // the instructions around it compare).
  const uint8_t *HookAfter = reinterpret_cast<const uint8_t *>(Map.HookAfterStubHeaderStart);
  EXPECT_EQ(std::memcmp(HookAfter, Stubs, 3), 0);
  EXPECT_EQ(std::memcmp(HookAfter + 13, Stubs + 13, 2), 0);
}

TEST_F(ExceptionTest, WithoutAHandOffTableEveryGateGetsItsStub) {
  ASSERT_EQ(InitCpuExceptionHandlers(nullptr), EFI_SUCCESS);
  EXCEPTION_HANDLER_TEMPLATE_MAP Map = TemplateMap();
  for (unsigned Vector = 0; Vector < 32; Vector++) {
    EXPECT_EQ(IdtGateHandler(&Gate(Vector)), Map.ExceptionStart + Vector * 15) << Vector;
    EXPECT_EQ(Gate(Vector).GateType, 0x8E) << Vector;
    EXPECT_EQ(Gate(Vector).Selector, ReadCs()) << Vector;
  }
  EXCEPTION_HANDLER_DATA *Data = HandlerData();
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Data->IdtEntryCount, 32u);
  EXPECT_EQ(Data->ExternalInterruptHandler, nullptr);
  for (unsigned Vector = 0; Vector < 32; Vector++) {
    EXPECT_EQ(Data->ReservedVectors[Vector].Attribute, EXCEPTION_VECTOR_ATTRIBUTE_NOT_GIVEN);
  }
}

TEST_F(ExceptionTest, HandOffAttributesKeepHookBeforeOrHookAfter) {
  EFI_VECTOR_HANDOFF_INFO Table[] = {
      {3, EFI_VECTOR_HANDOFF_DO_NOT_HOOK, {}},
      {5, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {}},
      {6, EFI_VECTOR_HANDOFF_HOOK_AFTER, {}},
      {40, EFI_VECTOR_HANDOFF_DO_NOT_HOOK, {}},  // beyond the 32 handled: ignored
      {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}},
      {7, EFI_VECTOR_HANDOFF_DO_NOT_HOOK, {}},  // after the end: never read
  };
  ASSERT_EQ(InitCpuExceptionHandlers(Table), EFI_SUCCESS);
  EXCEPTION_HANDLER_TEMPLATE_MAP Map = TemplateMap();
  // Gate 3 stays as SEC set it (only the selector is the current one); the other 31 are ours.
  EXPECT_EQ(IdtGateHandler(&Gate(3)), kSecHandler + 3);
  EXPECT_EQ(Gate(3).GateType, 0x8F);
  EXPECT_EQ(Gate(3).Selector, ReadCs());
  for (unsigned Vector = 0; Vector < 32; Vector++) {
    if (Vector != 3) {
      EXPECT_EQ(IdtGateHandler(&Gate(Vector)), Map.ExceptionStart + Vector * 15) << Vector;
      EXPECT_EQ(Gate(Vector).GateType, 0x8E) << Vector;
    }
  }
  EXCEPTION_HANDLER_DATA *Data = HandlerData();
  ASSERT_NE(Data, nullptr);
  RESERVED_VECTORS_DATA *R = Data->ReservedVectors;
  EXPECT_EQ(R[3].Attribute, EFI_VECTOR_HANDOFF_DO_NOT_HOOK);
  EXPECT_EQ(R[7].Attribute, EXCEPTION_VECTOR_ATTRIBUTE_NOT_GIVEN);
  // Hook before: the replaced handler is kept. Hook after: also the lock and the stub, its
  // vector patched in.
  EXPECT_EQ(R[5].ExceptonHandler, kSecHandler + 5);
  EXPECT_EQ(R[6].ExceptonHandler, kSecHandler + 6);
  EXPECT_EQ(R[6].SpinLock, SPIN_LOCK_RELEASED);
  EXPECT_EQ(R[6].HookAfterStubHeaderCode[0], 0x6A);
  EXPECT_EQ(R[6].HookAfterStubHeaderCode[1], 6);
  EXPECT_EQ(R[6].HookAfterStubHeaderCode[15], 0xFF);  // the copy is the stub's 15 bytes only
  EXPECT_EQ(R[5].SpinLock, (UINTN)-1);
}

TEST_F(ExceptionTest, AnUnknownAttributeFailsAndChangesNothing) {
  EFI_VECTOR_HANDOFF_INFO Table[] = {{2, EFI_VECTOR_HANDOFF_HOOK_BEFORE, {}}, {4, 3, {}},
                                     {0, EFI_VECTOR_HANDOFF_LAST_ENTRY, {}}};
  EXPECT_EQ(InitCpuExceptionHandlers(Table), EFI_INVALID_PARAMETER);
  EXPECT_EQ(HandlerData(), nullptr);
  for (unsigned Vector = 0; Vector < 32; Vector++) {
    EXPECT_EQ(IdtGateHandler(&Gate(Vector)), kSecHandler + Vector);
  }
}

TEST_F(ExceptionTest, OnlyTheGatesTheIdtHasAreFilled) {
  UseIdt(8);
  ASSERT_EQ(InitCpuExceptionHandlers(nullptr), EFI_SUCCESS);
  EXPECT_EQ(Gate(7).GateType, 0x8E);
  EXPECT_EQ(HandlerData()->IdtEntryCount, 32u);
}

TEST(VectorHandoff, ATableWithoutItsEndIsReadForAtMost256Entries) {
  std::vector<EFI_VECTOR_HANDOFF_INFO> Table(257, EFI_VECTOR_HANDOFF_INFO{1, EFI_VECTOR_HANDOFF_HOOK_AFTER, {}});
  Table[256].Attribute = 7;  // would fail the call if it were read
  RESERVED_VECTORS_DATA Reserved[32];
  std::memset(Reserved, 0xFF, sizeof(Reserved));
  EXPECT_EQ(ReadVectorHandoffInfo(Table.data(), Reserved, 32), EFI_SUCCESS);
  EXPECT_EQ(Reserved[1].Attribute, EFI_VECTOR_HANDOFF_HOOK_AFTER);
}

}  // namespace
