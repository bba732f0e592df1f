// What the shell protocol's files share: freeing that tolerates NULL, case-insensitive names
// through the Unicode collation protocol, and the small text helpers of the path code.
#pragma once

#include "Shell.h"

#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/VevaDarovCommandLib.h>
#include <Protocol/UnicodeCollation.h>

namespace shellprotocol {

// Frees Buffer when it is set (the pool service refuses NULL).
inline VOID FreeIfSet(VOID *Buffer) {
  if (Buffer != NULL) {
    FreePoolBuffer(Buffer);
  }
}

// The Unicode collation protocol (the command library's, else located here: second generation,
// else the first); NULL when the platform has none.
EFI_UNICODE_COLLATION_PROTOCOL *Collation();
// Case-insensitive equality (A-Z folded without a collation protocol). NULL equals only NULL.
BOOLEAN NamesEqual(CONST CHAR16 *First, CONST CHAR16 *Second);
// Case-insensitive wildcard match of String against Pattern.
BOOLEAN NameMatches(CONST CHAR16 *String, CONST CHAR16 *Pattern);

// Case-insensitive order consistent with NamesEqual (0 exactly when it holds); NULL first.
INTN NamesOrder(CONST CHAR16 *First, CONST CHAR16 *Second);

// The value of an environment variable, or the current directory ("cwd"; NULL without any
// mapping), as a new text the caller frees: what the shell's own code asks for is not kept with
// the buffers handed out to callers of the protocol, which live until the command line ends.
CHAR16 *EnvValueCopy(CONST CHAR16 *Name, UINT32 *Attributes);
CHAR16 *CurrentDirectoryCopy();
// The map names of a device path as EfiShellGetMapFromDevicePath gives them (moving *DevicePath
// past the part they name), as a new text the caller frees.
CHAR16 *MapNamesCopy(EFI_DEVICE_PATH_PROTOCOL **DevicePath);

// A new copy of Length characters of Text with a NUL (Length (UINTN)-1: the whole text).
CHAR16 *CopyText(CONST CHAR16 *Text, UINTN Length = (UINTN)-1);
// A new text: First followed by Second (either may be NULL).
CHAR16 *JoinText(CONST CHAR16 *First, CONST CHAR16 *Second);
// Lowers A-Z in place.
VOID LowerAscii(CHAR16 *Text);
// Removes one trailing backslash in place.
VOID StripTrailingBackslash(CHAR16 *Text);

}  // namespace shellprotocol
