// Dependency expressions of early-phase modules: PI's postfix opcodes over a stack of 64
// entries, whose operands (is a PPI with this GUID installed?) are looked up only when their
// value is needed. The walk stops at the end of its section: an expression that runs out before
// END, an empty one and a PUSH with fewer than 16 bytes left are FALSE with the invalid-opcode
// line.
#include <Library/DebugLib.h>

#include "PeiMain.h"

namespace {

// The opcodes of an early-phase dependency expression.
enum : UINT8 {
  kDepexBefore = 0x00,
  kDepexAfter = 0x01,
  kDepexPush = 0x02,
  kDepexAnd = 0x03,
  kDepexOr = 0x04,
  kDepexNot = 0x05,
  kDepexTrue = 0x06,
  kDepexFalse = 0x07,
  kDepexEnd = 0x08,
};

constexpr UINTN kDepexStackEntries = 64;

struct DEPEX_ENTRY {
  BOOLEAN Result;
  CONST EFI_GUID *Operand;  // NULL once the entry holds a computed result
};

BOOLEAN PpiInstalled(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid) {
  VOID *Interface = NULL;
  return !EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, Guid, 0, NULL, &Interface));
}

BOOLEAN DepexOperandValue(CONST EFI_PEI_SERVICES **PeiServices, DEPEX_ENTRY *Entry) {
  if (Entry->Operand != NULL) {
    Entry->Result = PpiInstalled(PeiServices, Entry->Operand);
    Entry->Operand = NULL;
  }
  return Entry->Result;
}

BOOLEAN Underflow() {
  DEBUG ((DEBUG_DISPATCH, "  RESULT = FALSE (Underflow Error)\n"));
  return FALSE;
}

BOOLEAN InvalidOpcode() {
  DEBUG ((DEBUG_DISPATCH, "  RESULT = FALSE (Invalid opcode)\n"));
  return FALSE;
}

}  // namespace

BOOLEAN EvaluateDepex(CONST EFI_PEI_SERVICES **PeiServices, CONST VOID *Expression, UINT64 ExpressionSize) {
  DEPEX_ENTRY Stack[kDepexStackEntries];
  UINTN Depth = 0;
  CONST UINT8 *At = (CONST UINT8 *)Expression;
  CONST UINT8 *End = At + ExpressionSize;
  while (At < End) {
    switch (*At) {
      case kDepexPush: {
        if (Depth == kDepexStackEntries) {
          return Underflow();
        }
        if ((UINT64)(End - At) < 1 + sizeof(EFI_GUID)) {
          return InvalidOpcode();
        }
        CONST EFI_GUID *Guid = (CONST EFI_GUID *)(At + 1);
        Stack[Depth++] = {FALSE, Guid};
        DEBUG ((DEBUG_DISPATCH, "  PUSH GUID(%g) = %a\n", Guid, PpiInstalled(PeiServices, Guid) ? "TRUE" : "FALSE"));
        At += 1 + sizeof(EFI_GUID);
        continue;
      }
      case kDepexAnd:
      case kDepexOr: {
        CONST BOOLEAN IsAnd = *At == kDepexAnd;
        DEBUG ((DEBUG_DISPATCH, IsAnd ? "  AND\n" : "  OR\n"));
        if (Depth < 2) {
          return Underflow();
        }
        // The upper operand decides alone when it is FALSE for AND or TRUE for OR.
        CONST BOOLEAN Upper = DepexOperandValue(PeiServices, &Stack[--Depth]);
        if (Upper != IsAnd) {
          Stack[Depth - 1] = {Upper, NULL};
        }
        break;
      }
      case kDepexNot:
        DEBUG ((DEBUG_DISPATCH, "  NOT\n"));
        if (Depth < 1) {
          return Underflow();
        }
        Stack[Depth - 1] = {(BOOLEAN)!DepexOperandValue(PeiServices, &Stack[Depth - 1]), NULL};
        break;
      case kDepexTrue:
      case kDepexFalse:
        DEBUG ((DEBUG_DISPATCH, *At == kDepexTrue ? "  TRUE\n" : "  FALSE\n"));
        if (Depth == kDepexStackEntries) {
          return Underflow();
        }
        Stack[Depth++] = {(BOOLEAN)(*At == kDepexTrue), NULL};
        break;
      case kDepexEnd: {
        DEBUG ((DEBUG_DISPATCH, "  END\n"));
        if (Depth != 1) {
          return Underflow();
        }
        CONST BOOLEAN Result = DepexOperandValue(PeiServices, &Stack[0]);
        DEBUG ((DEBUG_DISPATCH, "  RESULT = %a\n", Result ? "TRUE" : "FALSE"));
        return Result;
      }
      default:  // BEFORE, AFTER and SOR have no meaning in the early phase
        return InvalidOpcode();
    }
    At++;
  }
  return InvalidOpcode();
}
