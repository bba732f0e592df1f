// Whole host files read at their size, not byte by byte: the machine's early volume, its
// firmware volume and the images they are built from are read at every start. Header only, so
// that every part of the testbed may use it whatever the link order of its libraries. Host code.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace testbed {

// The whole of the host file Path; false when it does not open or a read fails.
inline bool ReadHostFileBytes(const std::string &Path, std::vector<uint8_t> &Bytes) {
  Bytes.clear();
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    return false;
  }
  struct stat Info;
  if (fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode)) {
    Bytes.reserve(static_cast<size_t>(Info.st_size));
  }
  uint8_t Chunk[65536];
  for (;;) {
    ssize_t Got = read(Fd, Chunk, sizeof(Chunk));
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got <= 0) {
      close(Fd);
      return Got == 0;
    }
    Bytes.insert(Bytes.end(), Chunk, Chunk + Got);
  }
}

}  // namespace testbed
