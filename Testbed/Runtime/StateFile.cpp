// Encoding, decoding and atomic replacement of the state file.
#include "StateFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Crc32.h"

namespace testbed {
namespace {

constexpr char kMagic[8] = {'Q', 'O', 'R', 'S', 'T', 'A', 'T', 'E'};
constexpr uint32_t kVersion = 1;
// 40 bytes. With the closing CRC, a state without variables takes 44, the smallest input
// DecodeMachineState goes on to check.
constexpr size_t kFixedHeaderSize = 8 + 4 + 4 + 16 + 2 + 1 + 1 + 4;
// 28 bytes: the GUID, the attributes and the two sizes; the name and data follow and vary in
// length.
constexpr size_t kRecordHeaderSize = 16 + 4 + 4 + 4;

void Put(std::vector<uint8_t> &Out, const void *Data, size_t Size) {
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  Out.insert(Out.end(), Bytes, Bytes + Size);
}

template <typename T>
void PutValue(std::vector<uint8_t> &Out, T Value) {
  Put(Out, &Value, sizeof(Value));  // the host is little-endian, as the file is
}

// Bounded reader over the file's bytes.
struct Reader {
  const uint8_t *Bytes;
  size_t Size;
  size_t Offset = 0;

  // Offset never passes Size, so the subtraction cannot wrap, as Offset + Count could for a huge
  // Count. A refused take copies nothing and leaves Offset where it was.
  bool Take(void *Out, size_t Count) {
    if (Size - Offset < Count) {
      return false;
    }
    std::memcpy(Out, Bytes + Offset, Count);
    Offset += Count;
    return true;
  }
  template <typename T>
  bool TakeValue(T *Value) {
    return Take(Value, sizeof(T));
  }
};

}  // namespace

// The order and width of these puts are the file format, so DecodeMachineState has to take the
// same fields in the same order. Nothing is filtered here: one variable without the non-volatile
// attribute makes the decoder refuse the whole file, which is why Persist picks the variables
// first.
std::vector<uint8_t> EncodeMachineState(const MachineState &State) {
  std::vector<uint8_t> Out;
  Put(Out, kMagic, sizeof(kMagic));
  PutValue<uint32_t>(Out, kVersion);
  PutValue<uint32_t>(Out, static_cast<uint32_t>(State.Variables.size()));
  PutValue<__int128>(Out, State.ClockOffsetNanoseconds);
  PutValue<int16_t>(Out, State.TimeZone);
  PutValue<uint8_t>(Out, State.Daylight);
  PutValue<uint8_t>(Out, 0);
  PutValue<uint32_t>(Out, State.HighMonotonicCount);
  for (const Variable &Var : State.Variables) {
    Put(Out, &Var.Guid, sizeof(EFI_GUID));
    PutValue<uint32_t>(Out, Var.Attributes);
    // Bytes, not characters, with the NUL counted: a four-letter name gives (4 + 1) * 2 = 10.
    PutValue<uint32_t>(Out, static_cast<uint32_t>((Var.Name.size() + 1) * sizeof(CHAR16)));
    PutValue<uint32_t>(Out, static_cast<uint32_t>(Var.Data.size()));
    Put(Out, Var.Name.c_str(), (Var.Name.size() + 1) * sizeof(CHAR16));
    Put(Out, Var.Data.data(), Var.Data.size());
  }
  // The CRC is computed before PutValue appends it, so it covers exactly the bytes in front of it.
  PutValue<uint32_t>(Out, Crc32(Out.data(), Out.size()));
  return Out;
}

// Decodes into a local state and moves it out only at the end, so a failure at any point leaves
// *State untouched.
EFI_STATUS DecodeMachineState(const uint8_t *Bytes, size_t Size, MachineState *State) {
  if (Bytes == nullptr || Size < kFixedHeaderSize + 4) {
    return EFI_VOLUME_CORRUPTED;
  }
  uint32_t StoredCrc;
  std::memcpy(&StoredCrc, Bytes + Size - 4, 4);
  if (Crc32(Bytes, Size - 4) != StoredCrc) {
    return EFI_VOLUME_CORRUPTED;
  }
  // The reader stops short of the CRC, so no record can claim those four bytes as its own.
  Reader In{Bytes, Size - 4};
  char Magic[8];
  uint32_t Version, Count;
  uint8_t Reserved;
  MachineState Decoded;
  if (!In.Take(Magic, 8) || std::memcmp(Magic, kMagic, 8) != 0 || !In.TakeValue(&Version) || Version != kVersion ||
      !In.TakeValue(&Count) || !In.TakeValue(&Decoded.ClockOffsetNanoseconds) || !In.TakeValue(&Decoded.TimeZone) ||
      !In.TakeValue(&Decoded.Daylight) || !In.TakeValue(&Reserved) || Reserved != 0 || !In.TakeValue(&Decoded.HighMonotonicCount)) {
    return EFI_VOLUME_CORRUPTED;
  }
  // Every record needs at least its header: a count beyond that is a lie, not an allocation.
  if (Count > (In.Size - In.Offset) / kRecordHeaderSize) {
    return EFI_VOLUME_CORRUPTED;
  }
  for (uint32_t Index = 0; Index < Count; Index++) {
    Variable Var;
    uint32_t NameBytes, DataBytes;
    if (!In.TakeValue(&Var.Guid) || !In.TakeValue(&Var.Attributes) || !In.TakeValue(&NameBytes) ||
        !In.TakeValue(&DataBytes)) {
      return EFI_VOLUME_CORRUPTED;
    }
    // The smallest name is one character and its NUL, 4 bytes. The sizes are added in 64 bits
    // because two large 32-bit values could wrap to a small sum. Since the sum is checked against
    // the bytes left, the resizes below stay bounded and both takes succeed.
    if (NameBytes < 2 * sizeof(CHAR16) || NameBytes % sizeof(CHAR16) != 0 ||
        uint64_t(NameBytes) + DataBytes > kMaximumVariableSize || In.Size - In.Offset < uint64_t(NameBytes) + DataBytes ||
        (Var.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0 || (Var.Attributes & EFI_VARIABLE_APPEND_WRITE) != 0 ||
        (Var.Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
      return EFI_VOLUME_CORRUPTED;
    }
    Var.Name.resize(NameBytes / sizeof(CHAR16));
    In.Take(Var.Name.data(), NameBytes);
    if (Var.Name.back() != 0) {
      return EFI_VOLUME_CORRUPTED;
    }
    Var.Name.pop_back();
    // A NUL inside the name would cut it short for code that reads up to the first one.
    if (Var.Name.find(char16_t(0)) != std::u16string::npos) {
      return EFI_VOLUME_CORRUPTED;
    }
    Var.Data.resize(DataBytes);
    In.Take(Var.Data.data(), DataBytes);
    Decoded.Variables.push_back(std::move(Var));
  }
  // Bytes left over mean that the count and the records disagree.
  if (In.Offset != In.Size) {
    return EFI_VOLUME_CORRUPTED;
  }
  *State = std::move(Decoded);
  return EFI_SUCCESS;
}

// InstallRuntimeServices acts on the kind of failure: a missing file starts a new machine, a
// corrupted one (an empty file included) is moved aside, and any other error leaves the file alone
// and keeps variables in memory.
EFI_STATUS ReadMachineStateFile(const std::string &Path, MachineState *State) {
  int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    return errno == ENOENT ? EFI_NOT_FOUND : EFI_DEVICE_ERROR;
  }
  std::vector<uint8_t> Bytes;
  uint8_t Chunk[65536];
  for (;;) {
    ssize_t Got = read(Fd, Chunk, sizeof(Chunk));
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got < 0) {
      close(Fd);
      return EFI_DEVICE_ERROR;
    }
    if (Got == 0) {
      break;
    }
    Bytes.insert(Bytes.end(), Chunk, Chunk + Got);
  }
  close(Fd);
  return DecodeMachineState(Bytes.data(), Bytes.size(), State);
}

EFI_STATUS WriteMachineStateFile(const std::string &Path, const MachineState &State) {
  return ReplaceFile(Path, EncodeMachineState(State), true);
}

// For "run/state" this scans "run/" for names starting with "state.tmp.". Only digits may follow:
// "state.tmp.412" qualifies, "state.tmp.412x" does not.
void RemoveStaleTemporaries(const std::string &Path) {
  size_t Slash = Path.rfind('/');
  std::string Directory = Slash == std::string::npos ? "." : Path.substr(0, Slash + 1);
  std::string Prefix = (Slash == std::string::npos ? Path : Path.substr(Slash + 1)) + ".tmp.";
  DIR *Dir = opendir(Directory.c_str());
  if (Dir == nullptr) {
    return;
  }
  while (dirent *Entry = readdir(Dir)) {
    std::string Name = Entry->d_name;
    if (Name.rfind(Prefix, 0) != 0 || Name.size() == Prefix.size() ||
        Name.find_first_not_of("0123456789", Prefix.size()) != std::string::npos) {
      continue;
    }
    // Signal 0 delivers nothing and only asks whether the process exists. Any error but ESRCH,
    // such as EPERM for another user's process, keeps the file.
    long Pid = std::strtol(Name.c_str() + Prefix.size(), nullptr, 10);
    // A live process may be writing its own temporary file right now: leave that one.
    if (Pid > 0 && Pid != getpid() && kill(static_cast<pid_t>(Pid), 0) != 0 && errno == ESRCH) {
      unlink((Slash == std::string::npos ? Name : Directory + Name).c_str());
    }
  }
  closedir(Dir);
}

std::string KeepDamagedFile(const std::string &Path) {
  for (unsigned Number = 0; Number < 1000; Number++) {
    std::string Kept = Path + ".damaged" + (Number == 0 ? "" : "." + std::to_string(Number));
    // link() refuses a name that exists, so an earlier copy is never replaced.
    if (link(Path.c_str(), Kept.c_str()) == 0) {
      // The old name goes only after the new one exists, so the contents stay reachable
      // throughout.
      unlink(Path.c_str());
      return Kept;
    }
    if (errno == EEXIST) {
      continue;
    }
    // A file system without hard links: a rename to a name checked to be free.
    if (access(Kept.c_str(), F_OK) != 0 && errno == ENOENT && rename(Path.c_str(), Kept.c_str()) == 0) {
      return Kept;
    }
    // Other errors do not come from the number, so further names are not tried.
    return {};
  }
  return {};
}

// The temporary shares Path's directory because rename cannot cross file systems, and the pid
// keeps two processes from writing the same one.
EFI_STATUS ReplaceFile(const std::string &Path, const std::vector<uint8_t> &Bytes, bool Durable) {
  std::string Temporary = Path + ".tmp." + std::to_string(getpid());
  int Fd = open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (Fd < 0) {
    return EFI_DEVICE_ERROR;
  }
  size_t Done = 0;
  while (Done < Bytes.size()) {
    // write may accept only part of the buffer, so Done marks where the next call resumes.
    ssize_t Wrote = write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (Wrote < 0 && errno == EINTR) {
      continue;
    }
    if (Wrote <= 0) {
      close(Fd);
      unlink(Temporary.c_str());
      return EFI_DEVICE_ERROR;
    }
    Done += static_cast<size_t>(Wrote);
  }
  // The flush must come before the rename, or a power cut could leave Path naming contents that
  // never reached the disk.
  if ((Durable && fsync(Fd) != 0) || close(Fd) != 0) {
    unlink(Temporary.c_str());
    return EFI_DEVICE_ERROR;
  }
  if (rename(Temporary.c_str(), Path.c_str()) != 0) {
    unlink(Temporary.c_str());
    return EFI_DEVICE_ERROR;
  }
  if (!Durable) {
    return EFI_SUCCESS;
  }
  // Make the rename itself durable.
  std::string Directory = Path.find('/') == std::string::npos ? "." : Path.substr(0, Path.rfind('/') + 1);
  // Path already has the new contents here, so a failed directory flush is not reported: on an
  // error RtSetVariable would undo a change that the file holds.
  int DirFd = open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirFd >= 0) {
    fsync(DirFd);
    close(DirFd);
  }
  return EFI_SUCCESS;
}

}  // namespace testbed
