// Whole host files read at their size, not byte by byte, or mapped where no copy is needed: the
// machine's early volume, its firmware volume, the images they are built from and the image it
// runs are read at every start. Header only, so that every part of the testbed may use it
// whatever the link order of its libraries. Host code.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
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

// A regular host file mapped privately for as long as this lives: its bytes are read where the
// host keeps them, with no copy (writes, if any, stay private). Empty when Path is not a regular
// file with bytes in it or does not map.
class MappedHostFile {
 public:
  explicit MappedHostFile(const std::string &Path) {
    int Fd = Path.empty() ? -1 : open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) {
      return;
    }
    struct stat Info;
    if (fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode) && Info.st_size > 0) {
      void *At = mmap(nullptr, static_cast<size_t>(Info.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, Fd, 0);
      if (At != MAP_FAILED) {
        Bytes = static_cast<uint8_t *>(At);
        Length = static_cast<size_t>(Info.st_size);
      }
    }
    close(Fd);
  }
  MappedHostFile(const MappedHostFile &) = delete;
  MappedHostFile &operator=(const MappedHostFile &) = delete;
  ~MappedHostFile() {
    if (Bytes != nullptr) {
      munmap(Bytes, Length);
    }
  }
  uint8_t *Data() const { return Bytes; }
  size_t Size() const { return Length; }

 private:
  uint8_t *Bytes = nullptr;
  size_t Length = 0;
};

}  // namespace testbed
