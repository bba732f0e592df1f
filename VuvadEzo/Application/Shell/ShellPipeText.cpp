// Where a command line's pipe is: the first '|' that is neither escaped by '^' nor inside a pair
// of double quotes, and the ASCII mark ("|a ") after it. No allocation, no shell state.
#include "ShellCommandLine.h"
#include "ShellPipe.h"

namespace {

CONST CHAR16 *NextQuote(CONST CHAR16 *From) { return ShellFindUnescaped(From, u"\"", TRUE); }

// The first '|' of From not preceded by '^'; NULL when none.
CONST CHAR16 *NextBar(CONST CHAR16 *From) {
  CONST CHAR16 *Bar = ShellFindFirstOf(From, u"|", SHELL_ESCAPE_CHAR);
  return (Bar == NULL || *Bar == 0) ? NULL : Bar;
}

}  // namespace

CONST CHAR16 *EFIAPI ShellFindPipe(CONST CHAR16 *Line) {
  if (Line == NULL) {
    return NULL;
  }
  CONST CHAR16 *Quote = NextQuote(Line);
  CONST CHAR16 *Bar = NextBar(Line);
  while (Bar != NULL && Quote != NULL && Quote < Bar) {
    CONST CHAR16 *Close = NextQuote(Quote + 1);
    if (Close == NULL) {
      break;  // an unclosed quote protects nothing
    }
    if (Close < Bar) {
      Quote = NextQuote(Close + 1);
    } else {
      // The '|' lies inside this pair of quotes.
      Quote = NextQuote(Close + 1);
      Bar = NextBar(Bar + 1);
      while (Bar != NULL && Bar < Close) {
        Bar = NextBar(Bar + 1);
      }
    }
  }
  return Bar;
}

BOOLEAN EFIAPI ShellHasPipe(CONST CHAR16 *Line) { return ShellFindPipe(Line) != NULL; }

UINTN EFIAPI ShellPipeAsciiMarkLength(CONST CHAR16 *AfterBar) {
  return (AfterBar != NULL && AfterBar[0] == u'a' && (AfterBar[1] == u' ' || AfterBar[1] == 0)) ? 1 : 0;
}
