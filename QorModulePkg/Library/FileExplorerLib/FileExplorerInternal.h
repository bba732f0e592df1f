// What the file explorer's tests reach beside its public interface.
#pragma once

#include <Library/FileExplorerLib.h>

// First and Second joined by a backslash (none after a lone backslash), "\.\" and "\name\..\"
// removed; a new pool string, NULL when the sizes overflow or memory runs out.
CHAR16 *EFIAPI FileExplorerAppendName(CONST CHAR16 *First, CONST CHAR16 *Second);
// TRUE when Name's extension occurs in the lower-cased filter (always without a filter, or when
// the name has no extension); Filter NULL: no filter.
BOOLEAN EFIAPI FileExplorerTypeMatches(CONST CHAR16 *Filter, CONST CHAR16 *Name);
