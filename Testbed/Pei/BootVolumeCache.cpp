// The machine's boot volume kept beside its image list between starts of the testbed program.
// Building it reads every member image and lays it out, rebased, at each start; as long as the
// inputs stay the same the bytes do too. A cache file holds the volume's bytes up to the end of
// its last file (whole pages, 0xFF after that end) behind a header naming what it was built
// from: the member list, and the size and modification time of the image list, of every file
// read into the volume and of the program that built it. A start whose inputs all match maps
// those pages at the volume's address (private: writes stay in the process); any difference, a
// damaged file or a failure to map builds the volume as before, and a fresh build replaces the
// file (written aside and renamed, so that concurrent starts never see half of one).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "PeiInternal.h"

namespace testbed::pei::internal {
namespace {

constexpr char kMagic[] = "qor early boot volume 1\n";
constexpr uint64_t kHeaderRoom = 0x1000;  // the header's page; the volume follows it
constexpr uint64_t kPage = 0x1000;

uint64_t PagesOf(uint64_t Bytes) { return (Bytes + kPage - 1) & ~(kPage - 1); }

std::string Folder(const std::string &Path) {
  size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? "." : Path.substr(0, Slash);
}

// The cache file's name: a hash of the member list (one file per list the machines use).
std::string CachePath(const std::string &ImageList, const std::string &Members) {
  uint64_t Hash = 0xcbf29ce484222325ull;
  for (char C : Members) {
    Hash = (Hash ^ static_cast<uint8_t>(C)) * 0x100000001b3ull;
  }
  char Name[64];
  std::snprintf(Name, sizeof(Name), "/early-volume-%016llx.cache", static_cast<unsigned long long>(Hash));
  return Folder(ImageList) + Name;
}

std::string ProgramPath() {
  char Path[4096];
  ssize_t Length = readlink("/proc/self/exe", Path, sizeof(Path) - 1);
  return Length > 0 ? std::string(Path, static_cast<size_t>(Length)) : std::string();
}

// "input SIZE MTIME-NS PATH" for a file; empty when it cannot be read.
std::string InputLine(const std::string &Path) {
  struct stat Info;
  if (Path.empty() || Path.find('\n') != std::string::npos || stat(Path.c_str(), &Info) != 0) {
    return {};
  }
  char Line[64];
  std::snprintf(Line, sizeof(Line), "input %lld %lld.%09ld ", static_cast<long long>(Info.st_size),
                static_cast<long long>(Info.st_mtim.tv_sec), Info.st_mtim.tv_nsec);
  return Line + Path + "\n";
}

// The header for these inputs as they are now; empty when one of them cannot be read.
std::string Header(const std::string &ImageList, const std::string &Members, const std::vector<std::string> &Inputs,
                   uint64_t Used) {
  std::string Text = kMagic;
  Text += "members " + Members + "\n";
  Text += "used " + std::to_string(Used) + "\n";
  std::vector<std::string> All = {ImageList, ProgramPath()};
  All.insert(All.end(), Inputs.begin(), Inputs.end());
  for (const std::string &Path : All) {
    std::string Line = InputLine(Path);
    if (Line.empty()) {
      return {};
    }
    Text += Line;
  }
  Text += "end\n";
  return Text;
}

}  // namespace

bool MapCachedBootVolume(const std::string &ImageList, const std::string &Members, uint64_t &Used) {
  int Fd = open(CachePath(ImageList, Members).c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    return false;
  }
  char Text[kHeaderRoom + 1];
  ssize_t Length = pread(Fd, Text, kHeaderRoom, 0);
  struct stat Info;
  bool Good = Length > 0 && fstat(Fd, &Info) == 0;
  std::string Stored = Good ? std::string(Text, static_cast<size_t>(Length)) : std::string();
  size_t End = Stored.find("\nend\n");
  size_t UsedAt = Stored.find("\nused ");
  Good = Good && End != std::string::npos && UsedAt != std::string::npos;
  if (Good) {
    Stored.resize(End + 5);
    Used = std::strtoull(Stored.c_str() + UsedAt + 6, nullptr, 10);
    // The inputs the file names, as they are now: the same header, or the file is stale.
    std::vector<std::string> Inputs;
    for (size_t At = Stored.find("\ninput "); At != std::string::npos; At = Stored.find("\ninput ", At + 1)) {
      size_t Path = Stored.find(' ', Stored.find(' ', At + 7) + 1) + 1;
      Inputs.push_back(Stored.substr(Path, Stored.find('\n', Path) - Path));
    }
    Good = Inputs.size() >= 2 && Inputs[0] == ImageList && Used > 0 && Used <= kBootVolumeSize &&
           static_cast<uint64_t>(Info.st_size) >= kHeaderRoom + PagesOf(Used) &&
           Header(ImageList, Members, std::vector<std::string>(Inputs.begin() + 2, Inputs.end()), Used) == Stored;
  }
  if (Good) {
    void *At = mmap(reinterpret_cast<void *>(kBootVolumeBase), PagesOf(Used), PROT_READ | PROT_WRITE | PROT_EXEC,
                    MAP_PRIVATE | MAP_FIXED, Fd, static_cast<off_t>(kHeaderRoom));
    if (At == MAP_FAILED) {
      // The range is anonymous memory again (a file system that refuses to map code, say).
      mmap(reinterpret_cast<void *>(kBootVolumeBase), PagesOf(Used), PROT_READ | PROT_WRITE | PROT_EXEC,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
      Good = false;
    }
  }
  close(Fd);
  return Good;
}

void KeepBootVolume(const std::string &ImageList, const std::string &Members, const std::vector<std::string> &Inputs,
                    uint64_t Used) {
  std::string Text = Header(ImageList, Members, Inputs, Used);
  if (Text.empty() || Text.size() > kHeaderRoom || Used == 0 || Used > kBootVolumeSize) {
    return;
  }
  const std::string Path = CachePath(ImageList, Members);
  std::string Aside = Path + ".XXXXXX";
  int Fd = mkstemp(Aside.data());
  if (Fd < 0) {
    return;
  }
  std::vector<uint8_t> Bytes(kHeaderRoom + PagesOf(Used), 0xFF);
  std::memset(Bytes.data(), 0, kHeaderRoom);
  std::memcpy(Bytes.data(), Text.data(), Text.size());
  std::memcpy(Bytes.data() + kHeaderRoom, reinterpret_cast<const void *>(kBootVolumeBase), Used);
  bool Written = write(Fd, Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size());
  Written = close(Fd) == 0 && Written;
  if (!Written || rename(Aside.c_str(), Path.c_str()) != 0) {
    unlink(Aside.c_str());
  }
}

}  // namespace testbed::pei::internal
