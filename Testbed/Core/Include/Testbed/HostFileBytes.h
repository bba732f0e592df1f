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

// The whole of the host file Path added at the end of Bytes; false (Bytes as it was) when it does
// not open or a read fails.
inline bool AppendHostFileBytes(const std::string &Path, std::vector<uint8_t> &Bytes) {
  const size_t Start = Bytes.size();
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    return false;
  }
  const auto Fail = [&] {
    close(Fd);
    Bytes.resize(Start);
    return false;
  };
  // A regular file is read straight into the buffer at its size; whatever it has beyond that (it
  // grew meanwhile), and any other kind of file, comes in chunks after.
  struct stat Info;
  if (fstat(Fd, &Info) == 0 && S_ISREG(Info.st_mode) && Info.st_size > 0) {
    Bytes.resize(Start + static_cast<size_t>(Info.st_size));
    size_t Have = Start;
    while (Have < Bytes.size()) {
      ssize_t Got = read(Fd, Bytes.data() + Have, Bytes.size() - Have);
      if (Got < 0 && errno == EINTR) {
        continue;
      }
      if (Got < 0) {
        return Fail();
      }
      if (Got == 0) {
        break;
      }
      Have += static_cast<size_t>(Got);
    }
    if (Have < Bytes.size()) {  // it shrank: that is all there is
      Bytes.resize(Have);
      close(Fd);
      return true;
    }
  }
  uint8_t Chunk[4096];
  for (;;) {
    ssize_t Got = read(Fd, Chunk, sizeof(Chunk));
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got < 0) {
      return Fail();
    }
    if (Got == 0) {
      close(Fd);
      return true;
    }
    Bytes.insert(Bytes.end(), Chunk, Chunk + Got);
  }
}

// The whole of the host file Path; false when it does not open or a read fails.
inline bool ReadHostFileBytes(const std::string &Path, std::vector<uint8_t> &Bytes) {
  Bytes.clear();
  return AppendHostFileBytes(Path, Bytes);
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
