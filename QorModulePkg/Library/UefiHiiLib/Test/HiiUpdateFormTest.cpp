// Splicing opcodes into a registered form: with and without an end label, a start label that
// occurs twice, labels that are missing, forms and form sets that do not match, and several
// forms packages updated at once.
#include "HiiLibTestSupport.h"

#include "HiiLibTestStrings.h"

namespace hiilib::test {
namespace {

constexpr UINT16 kStart = 0x1000;
constexpr UINT16 kEnd = 0xFFFF;
constexpr EFI_FORM_ID kForm = 1;

class HiiUpdateForms : public HiiLibTest {
 protected:
  void TearDown() override {
    for (VOID *Handle : Buffers) HiiFreeOpCodeHandle(Handle);
    if (Handle != nullptr) HiiRemovePackageList(Handle);
    HiiLibTest::TearDown();
  }

  // Registers a list of strings and one forms package per body, each a form set around the form.
  void Register(std::initializer_list<Bytes> FormBodies, const EFI_GUID &SetGuid = kFormSetGuid) {
    std::vector<Bytes> Arrays;
    for (const Bytes &Body : FormBodies) Arrays.push_back(PackageArray(EFI_HII_PACKAGE_FORMS, FormSet(SetGuid, kForm, Body)));
    if (Arrays.size() == 1) {
      Handle = HiiAddPackageList(&kListGuid, nullptr, HiiLibTestStrings, Arrays[0].data(), nullptr);
    } else {
      Handle = HiiAddPackageList(&kListGuid, nullptr, HiiLibTestStrings, Arrays[0].data(), Arrays[1].data(), nullptr);
    }
    ASSERT_NE(Handle, nullptr);
  }

  // A buffer holding the label and then the opcodes.
  VOID *Buffer(UINT16 LabelNumber, const Bytes &OpCodes = {}) {
    VOID *OpCodeHandle = HiiAllocateOpCodeHandle();
    Bytes LabelBytes = Label(LabelNumber);
    HiiCreateRawOpCodes(OpCodeHandle, LabelBytes.data(), LabelBytes.size());
    if (!OpCodes.empty()) HiiCreateRawOpCodes(OpCodeHandle, OpCodes.data(), OpCodes.size());
    Buffers.push_back(OpCodeHandle);
    return OpCodeHandle;
  }

  Bytes FormBody(size_t Index = 0) { return FormsBodies(Handle).at(Index); }

  EFI_HII_HANDLE Handle = nullptr;
  std::vector<VOID *> Buffers;
};

TEST_F(HiiUpdateForms, OpcodesBetweenTheLabelsAreReplaced) {
  Register({Concat({TextOp(2), Label(kStart), TextOp(3), TextOp(4), Label(kEnd), TextOp(5)})});
  VOID *Start = Buffer(kStart, Concat({TextOp(0x10), TextOp(0x11)}));
  ASSERT_EQ(HiiUpdateForm(Handle, &kFormSetGuid, kForm, Start, Buffer(kEnd)), EFI_SUCCESS);
  EXPECT_EQ(FormBody(), FormSet(kFormSetGuid, kForm,
                                Concat({TextOp(2), Label(kStart), TextOp(0x10), TextOp(0x11), Label(kEnd), TextOp(5)})));
  // Again: what the first update put there is replaced in turn.
  ASSERT_EQ(HiiUpdateForm(Handle, nullptr, kForm, Buffer(kStart, TextOp(0x12)), Buffer(kEnd)), EFI_SUCCESS);
  EXPECT_EQ(FormBody(), FormSet(kFormSetGuid, kForm, Concat({TextOp(2), Label(kStart), TextOp(0x12), Label(kEnd), TextOp(5)})));
  // The other packages of the list are kept.
  EXPECT_EQ(TakeText(HiiGetString(Handle, STR_GREETING, "en-US")), u"Hello");
}

TEST_F(HiiUpdateForms, WithoutAnEndLabelOpcodesAreInsertedAfterTheStart) {
  Register({Concat({Label(kStart), TextOp(3), Label(kEnd)})});
  ASSERT_EQ(HiiUpdateForm(Handle, &kFormSetGuid, kForm, Buffer(kStart, TextOp(0x10)), nullptr), EFI_SUCCESS);
  EXPECT_EQ(FormBody(), FormSet(kFormSetGuid, kForm, Concat({Label(kStart), TextOp(0x10), TextOp(3), Label(kEnd)})));
}

TEST_F(HiiUpdateForms, OnlyTheFirstOfTwoStartLabelsIsUsed) {
  Register({Concat({Label(kStart), TextOp(3), Label(kStart), TextOp(4), Label(kEnd)})});
  ASSERT_EQ(HiiUpdateForm(Handle, nullptr, kForm, Buffer(kStart, TextOp(0x10)), nullptr), EFI_SUCCESS);
  EXPECT_EQ(FormBody(),
            FormSet(kFormSetGuid, kForm, Concat({Label(kStart), TextOp(0x10), TextOp(3), Label(kStart), TextOp(4), Label(kEnd)})));
  // With the end label: what lies between the first start and the end goes, the second start too.
  ASSERT_EQ(HiiUpdateForm(Handle, nullptr, kForm, Buffer(kStart, TextOp(0x11)), Buffer(kEnd)), EFI_SUCCESS);
  EXPECT_EQ(FormBody(), FormSet(kFormSetGuid, kForm, Concat({Label(kStart), TextOp(0x11), Label(kEnd)})));
}

TEST_F(HiiUpdateForms, MissingLabelsAndOtherFormsLeaveTheListUntouched) {
  Register({Concat({Label(kStart), TextOp(3), Label(kEnd)})});
  Bytes Before = Exported(Handle);
  static constexpr EFI_GUID kOtherSet = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  struct Case {
    const char *What;
    const EFI_GUID *SetGuid;
    EFI_FORM_ID Form;
    UINT16 StartLabel;
    int EndLabel;  // -1: no end buffer
  };
  const Case Cases[] = {
      {"end label missing after the start", &kFormSetGuid, kForm, kStart, 0x2000},
      {"start label missing", &kFormSetGuid, kForm, 0x3000, -1},
      {"start label missing, with an end label", nullptr, kForm, 0x3000, kEnd},
      {"another form", &kFormSetGuid, 2, kStart, -1},
      {"another form set", &kOtherSet, kForm, kStart, -1},
      {"the end label before the start", nullptr, kForm, kEnd, kStart},
  };
  for (const Case &C : Cases) {
    VOID *End = C.EndLabel < 0 ? nullptr : Buffer(static_cast<UINT16>(C.EndLabel));
    EXPECT_EQ(HiiUpdateForm(Handle, C.SetGuid, C.Form, Buffer(C.StartLabel, TextOp(0x10)), End), EFI_NOT_FOUND)
        << C.What;
    EXPECT_EQ(Exported(Handle), Before) << C.What;
  }
  // A start buffer without a whole first opcode names no label.
  VOID *Empty = HiiAllocateOpCodeHandle();
  Buffers.push_back(Empty);
  EXPECT_EQ(HiiUpdateForm(Handle, nullptr, kForm, Empty, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Exported(Handle), Before);
}

TEST_F(HiiUpdateForms, EveryMatchingFormsPackageIsUpdatedAndHasRoom) {
  Register({Concat({Label(kStart), Label(kEnd)}), Concat({TextOp(9), Label(kStart), TextOp(3), Label(kEnd)})});
  // Many opcodes, so that a list sized for one update would be overrun by the second.
  Bytes Many;
  for (UINT16 Index = 0; Index < 100; Index++) Many = Concat({Many, TextOp(static_cast<UINT16>(0x100 + Index))});
  ASSERT_EQ(HiiUpdateForm(Handle, nullptr, kForm, Buffer(kStart, Many), Buffer(kEnd)), EFI_SUCCESS);
  EXPECT_EQ(FormBody(0), FormSet(kFormSetGuid, kForm, Concat({Label(kStart), Many, Label(kEnd)})));
  EXPECT_EQ(FormBody(1), FormSet(kFormSetGuid, kForm, Concat({TextOp(9), Label(kStart), Many, Label(kEnd)})));
}

TEST_F(HiiUpdateForms, PackageDataStopsAtAnOpcodeThatLeavesThePackage) {
  // A forms package whose last opcode claims more bytes than the package holds: the walk ends
  // there, before the label it would otherwise reach inside the bogus opcode.
  Bytes Body = Concat({FormSet(kFormSetGuid, kForm, {}), {EFI_IFR_TEXT_OP, 0x40}, Label(kStart)});
  Bytes Package = Concat({Bytes(4, 0), Body});
  UINT32 Header = static_cast<UINT32>(Package.size()) | (EFI_HII_PACKAGE_FORMS << 24);
  std::memcpy(Package.data(), &Header, 4);
  VOID *Start = Buffer(kStart, TextOp(0x10));
  Bytes Out(Package.size() + HiiOpCodeHandlePosition(Start));
  EXPECT_EQ(HiiUpdateFormPackageData(nullptr, kForm, reinterpret_cast<EFI_HII_PACKAGE_HEADER *>(Package.data()),
                                     static_cast<HII_LIB_OPCODE_BUFFER *>(Start), nullptr,
                                     reinterpret_cast<EFI_HII_PACKAGE_HEADER *>(Out.data())),
            EFI_NOT_FOUND);
  // A zero-length opcode ends the walk as well.
  Body = Concat({FormSet(kFormSetGuid, kForm, {}), {EFI_IFR_TEXT_OP, 0x00}, Label(kStart)});
  Package = Concat({Bytes(4, 0), Body});
  Header = static_cast<UINT32>(Package.size()) | (EFI_HII_PACKAGE_FORMS << 24);
  std::memcpy(Package.data(), &Header, 4);
  EXPECT_EQ(HiiUpdateFormPackageData(nullptr, kForm, reinterpret_cast<EFI_HII_PACKAGE_HEADER *>(Package.data()),
                                     static_cast<HII_LIB_OPCODE_BUFFER *>(Start), nullptr,
                                     reinterpret_cast<EFI_HII_PACKAGE_HEADER *>(Out.data())),
            EFI_NOT_FOUND);
}

}  // namespace
}  // namespace hiilib::test
