// Host tools a test checks our output with (efibootmgr, efivar, dmidecode, iasl, mtools...): a
// command line run through /bin/sh and what it writes on standard output. Host code (header only).
#pragma once

#include <stdio.h>

#include <string>

namespace testbed::test {

// Command's standard output, whole; empty when the shell cannot be started.
inline std::string HostCommandOutput(const std::string &Command) {
  std::string Output;
  if (FILE *Pipe = popen(Command.c_str(), "r")) {
    char Buffer[4096];
    size_t Got;
    while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) {
      Output.append(Buffer, Got);
    }
    pclose(Pipe);
  }
  return Output;
}

}  // namespace testbed::test
