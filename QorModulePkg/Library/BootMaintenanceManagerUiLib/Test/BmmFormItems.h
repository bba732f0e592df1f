// The questions and options of one form of the boot maintenance form set, read back from the
// HII database's export of its package list: what a page made at run time holds. Host test code.
#pragma once

#include <Uefi.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/HiiDatabase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace bmmtest {

// A question or option of a form: its opcode, question id (options: value) and flags.
struct FormItem {
  UINT8 OpCode;
  UINT64 Id;
  UINT8 Flags;
  EFI_STRING_ID Text = 0;  // the prompt or the option's text (not compared)
  EFI_FORM_ID Target = 0;  // a goto's form (not compared)
  UINT8 MaxContainers = 0;  // an ordered list's (not compared)
  bool operator==(const FormItem &Other) const {
    return OpCode == Other.OpCode && Id == Other.Id && Flags == Other.Flags;
  }
};

// The questions and options of form FormId, in order (gotos with their target form).
inline std::vector<FormItem> FormItemsOf(EFI_HII_HANDLE Handle, EFI_FORM_ID FormId) {
  UINTN Size = 0;
  EXPECT_EQ(gHiiDatabase->ExportPackageLists(gHiiDatabase, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<UINT8> List(Size);
  EXPECT_EQ(gHiiDatabase->ExportPackageLists(gHiiDatabase, Handle, &Size,
                                             reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data())),
            EFI_SUCCESS);
  std::vector<FormItem> Items;
  for (size_t At = sizeof(EFI_HII_PACKAGE_LIST_HEADER); At + 4 <= List.size();) {
    UINT32 Header;
    std::memcpy(&Header, &List[At], 4);
    UINT32 Length = Header & 0xFFFFFF;
    if (Length < 4) break;
    if ((Header >> 24) == EFI_HII_PACKAGE_FORMS) {
      bool InForm = false;
      for (size_t Op = At + 4; Op + 2 <= At + Length;) {
        UINT8 Code = List[Op], OpLength = List[Op + 1] & 0x7F;
        if (OpLength < 2) break;
        UINT16 Word;
        if (Code == EFI_IFR_FORM_OP) {
          std::memcpy(&Word, &List[Op + 2], 2);
          InForm = Word == FormId;
        } else if (InForm && (Code == EFI_IFR_CHECKBOX_OP || Code == EFI_IFR_ONE_OF_OP || Code == EFI_IFR_ACTION_OP ||
                              Code == EFI_IFR_REF_OP || Code == EFI_IFR_ORDERED_LIST_OP || Code == EFI_IFR_STRING_OP)) {
          std::memcpy(&Word, &List[Op + 6], 2);
          UINT16 Prompt;
          std::memcpy(&Prompt, &List[Op + 2], 2);
          FormItem Item{Code, Word, Code == EFI_IFR_CHECKBOX_OP ? List[Op + 13] : List[Op + 12], Prompt};
          if (Code == EFI_IFR_REF_OP && OpLength >= 15) std::memcpy(&Item.Target, &List[Op + 13], 2);
          if (Code == EFI_IFR_ORDERED_LIST_OP && OpLength >= 14) Item.MaxContainers = List[Op + 13];
          Items.push_back(Item);
        } else if (InForm && Code == EFI_IFR_ONE_OF_OPTION_OP) {
          UINT64 Value = 0;
          std::memcpy(&Value, &List[Op + 6], std::min<size_t>(8, OpLength - 6));
          UINT16 Text;
          std::memcpy(&Text, &List[Op + 2], 2);
          Items.push_back({Code, Value, List[Op + 4], Text});
        }
        Op += OpLength;
      }
    }
    At += Length;
  }
  return Items;
}

// The text of a string of the form set's package ("(none)" when it has none).
inline std::u16string StringOf(EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
  CHAR16 *Text = HiiGetString(Handle, Id, nullptr);
  std::u16string Result = Text != nullptr ? std::u16string(Text) : u"(none)";
  if (Text != nullptr) FreePoolBuffer(Text);
  return Result;
}

}  // namespace bmmtest
