// The emulator runner: one run of our ROM in Debian's x86 system emulator (software emulation),
// watched until it ends. Host test code (header only), for the emulator tests (ctest label
// "emulator").
//
// A run starts paused with the JSON monitor on a socket; the runner asks the monitor for its ROM
// list (through the human-command pass-through), then lets the machine go. It watches the debug
// console's log (port 0x402) and the serial port's file and ends the run on "ASSERT", on
// "!!!! X64 Exception", on the HOB dump's end line or after the time limit, by killing the
// emulator by its pid. On those lines the emulator first gets 300 ms, and its logs 300 ms of
// stillness, to leave by itself through the debug-exit port with its verdict (0x10 gives exit
// status 33, pass; 0x11 gives 35); the DXE stand-in and SEC's exception handlers do at once. The
// dump is read back with the HOB reader.
//
// A "paging" run (Options.Paging) hands the machine the configuration file "opt/test/paging",
// which makes the DXE stand-in print "PAGING READY" after a passing check and halt with
// interrupts off instead of leaving: the runner then asks the monitor for its memory tree, the
// BSP's TLB, the processor list and each processor's local APIC and registers (Run.Monitor) and
// ends the run.
//
// An S3 run (Options.S3Form '1' for the 16-bit waking vector, '3' for the extended 32-bit one)
// hands the machine the configuration file "opt/qor/s3-writer" with that form,
// which makes the DXE stand-in write the lock box and suspend after its dump: the runner then waits
// for the monitor's suspend event, asks for the run state (Run.SuspendedStatus: "suspended"
// between the events), sends system_wakeup, waits for the wake-up event and ends the run on the
// waking stub's "S3 WAKE OK" (the stub passes it on the debug-exit port).
//
// The emulator is a package ./fw installs (without its recommendations): its absence fails the
// test, naming the install line.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <Testbed/HobDump.h>
#include <TestSupport/HostCapability.h>
#include <TestSupport/ImageRun.h>

namespace testbed::test {

inline constexpr char kEmulatorProgram[] = "qemu-system-x86_64";
inline constexpr char kEmulatorInstallLine[] = "apt-get install --no-install-recommends qemu-system-x86";
inline constexpr int kEmulatorPassStatus = 33;  // debug-exit value 0x10: (0x10 << 1) | 1

// Success when the emulator is installed; otherwise a failure with the line that installs it.
inline ::testing::AssertionResult EmulatorInstalled() {
  if (ProgramOnPath(kEmulatorProgram)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << kEmulatorProgram << " is missing; ./fw installs it (" << kEmulatorInstallLine
                                       << ")";
}

struct EmulatorOptions {
  std::string Rom;                 // the only firmware the machine gets
  std::string Machine = "pc";      // "pc" (host bridge 0x1237) or "q35" (0x29C0)
  unsigned Processors = 1;
  unsigned MemoryMiB = 512;
  unsigned TimeLimitSeconds = 60;
  std::string Base;                // scratch prefix: <Base>.debug.log, .serial.log, .err
  std::vector<std::string> Extra;  // more emulator arguments
  bool Paging = false;             // halt at "PAGING READY" for the monitor's views
  std::vector<std::string> Watch;  // texts whose first appearance in the logs is timed
  char S3Form = 0;                 // '1' or '3': suspend after the dump, wake through the monitor
};

struct EmulatorRun {
  bool Started = false;
  std::string Error;       // why the run could not be started or watched
  int ExitStatus = -1;     // the emulator's exit status; -1 when the runner killed it
  pid_t Pid = -1;          // the emulator's process, reaped when the run is over
  std::string EndedOn;     // "exit", or what ended it: "ASSERT", "exception", "dump end", "time limit"
  double Seconds = 0;      // from the start of the machine to the end
  std::string Log;         // the debug console
  std::string Serial;      // the serial port
  std::string Err;         // the emulator's own messages
  std::string RomList;     // the monitor's "info roms"
  // Paging runs: "info mtree", "info tlb", "info cpus", and "info lapic@N", "info registers@N"
  // for each processor N.
  std::map<std::string, std::string> Monitor;
  std::map<std::string, double> SeenAt;  // Options.Watch: seconds from the start to each text's
                                         // first appearance (20 ms resolution)
  // S3 runs: the monitor's events and its run state between them; WakeAt: seconds from the start
  // to the answer of system_wakeup (-1 when it was not sent).
  bool SuspendEvent = false, WakeupEvent = false;
  std::string SuspendedStatus;
  double WakeAt = -1;
  HobDump Dump;
};

namespace emulator_detail {

inline bool SendAll(int Socket, const std::string &Text) {
  size_t Sent = 0;
  while (Sent < Text.size()) {
    ssize_t N = ::send(Socket, Text.data() + Sent, Text.size() - Sent, MSG_NOSIGNAL);
    if (N <= 0) {
      return false;
    }
    Sent += static_cast<size_t>(N);
  }
  return true;
}

// The next monitor message that holds Key (events in between are passed over), within 10 s.
inline bool ReadReply(int Socket, std::string &Pending, const std::string &Key, std::string &Reply) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    size_t End;
    while ((End = Pending.find('\n')) != std::string::npos) {
      std::string Line = Pending.substr(0, End);
      Pending.erase(0, End + 1);
      if (Line.find(Key) != std::string::npos) {
        Reply = Line;
        return true;
      }
    }
    if (std::chrono::steady_clock::now() > Deadline) {
      return false;
    }
    char Buffer[4096];
    ssize_t N = ::recv(Socket, Buffer, sizeof(Buffer), 0);
    if (N <= 0) {
      return false;
    }
    Pending.append(Buffer, static_cast<size_t>(N));
  }
}

// The string value of "return" in a monitor reply, unescaped.
inline std::string ReturnedText(const std::string &Reply) {
  size_t At = Reply.find("\"return\": \"");
  if (At == std::string::npos) {
    return "";
  }
  std::string Text;
  for (At += 11; At < Reply.size() && Reply[At] != '"'; At++) {
    char C = Reply[At];
    if (C != '\\' || At + 1 >= Reply.size()) {
      Text += C;
      continue;
    }
    char E = Reply[++At];
    if (E == 'n') {
      Text += '\n';
    } else if (E == 'r') {
      Text += '\r';
    } else if (E == 't') {
      Text += '\t';
    } else if (E == 'u' && At + 4 < Reply.size()) {
      Text += static_cast<char>(std::stoi(Reply.substr(At + 1, 4), nullptr, 16) & 0x7F);
      At += 4;
    } else {
      Text += E;
    }
  }
  return Text;
}

inline int ConnectMonitor(const std::string &Path, pid_t Emulator) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < Deadline) {
    int Socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un Address = {};
    Address.sun_family = AF_UNIX;
    std::snprintf(Address.sun_path, sizeof(Address.sun_path), "%s", Path.c_str());
    if (::connect(Socket, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) == 0) {
      timeval Timeout = {10, 0};
      ::setsockopt(Socket, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof(Timeout));
      return Socket;
    }
    ::close(Socket);
    if (::waitpid(Emulator, nullptr, WNOHANG) != 0) {
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// The human-monitor command's output (on processor CpuIndex when not negative); "" when the
// monitor does not answer.
inline std::string MonitorCommand(int Socket, std::string &Pending, const std::string &Command, int CpuIndex = -1) {
  std::string Request = "{\"execute\": \"human-monitor-command\", \"arguments\": {\"command-line\": \"" + Command + "\"";
  if (CpuIndex >= 0) {
    Request += ", \"cpu-index\": " + std::to_string(CpuIndex);
  }
  Request += "}}\n";
  std::string Reply;
  if (!SendAll(Socket, Request) || !ReadReply(Socket, Pending, "\"return\"", Reply)) {
    return "";
  }
  return ReturnedText(Reply);
}

// Whether Text holds Needle followed by the end of its line.
inline bool HasLine(const std::string &Text, const std::string &Needle) {
  size_t At = Text.find(Needle);
  return At != std::string::npos && Text.find('\n', At) != std::string::npos;
}

// The "status" value of a monitor reply to query-status.
inline std::string StatusOf(const std::string &Reply) {
  size_t At = Reply.find("\"status\": \"");
  if (At == std::string::npos) {
    return "";
  }
  At += 11;
  return Reply.substr(At, Reply.find('"', At) - At);
}

// Which of the lines that end a run the text holds ("" for none); a paging run ends on
// "PAGING READY", an S3 run on "S3 WAKE OK", not on the dump's end that comes before them.
inline std::string EndingLine(const std::string &Text, bool Paging = false, bool S3Wake = false) {
  if (Text.find("ASSERT") != std::string::npos) {
    return "ASSERT";
  }
  if (Text.find("!!!! X64 Exception") != std::string::npos) {
    return "exception";
  }
  if (Paging) {
    return HasLine(Text, "PAGING READY") ? "paging ready" : "";
  }
  if (S3Wake) {
    return HasLine(Text, "S3 WAKE OK") ? "s3 wake ok" : "";
  }
  return HasLine(Text, "HOBDUMP END") ? "dump end" : "";
}

}  // namespace emulator_detail

// One run of Options.Rom; see the top of this file.
inline EmulatorRun RunEmulator(const EmulatorOptions &Options) {
  using namespace emulator_detail;
  EmulatorRun Run;
  const std::string DebugLog = Options.Base + ".debug.log", SerialLog = Options.Base + ".serial.log";
  const std::string ErrFile = Options.Base + ".err";
  // A socket's path has at most 107 bytes: the monitor's lives in a short folder of its own.
  char Folder[] = "/tmp/qor-emulator-XXXXXX";
  if (::mkdtemp(Folder) == nullptr) {
    Run.Error = "cannot make a folder for the monitor's socket";
    return Run;
  }
  const std::string Monitor = std::string(Folder) + "/qmp";
  struct RemoveFolder {
    std::string Socket, Folder;
    ~RemoveFolder() {
      ::unlink(Socket.c_str());
      ::rmdir(Folder.c_str());
    }
  } Cleanup{Monitor, Folder};
  for (const std::string &Path : {DebugLog, SerialLog, ErrFile}) {
    ::unlink(Path.c_str());
  }
  std::vector<std::string> Args = {kEmulatorProgram,
                                   "-nodefaults",
                                   "-bios", Options.Rom,
                                   "-display", "none",
                                   "-no-reboot",
                                   // The local APIC's option ROM (the vapic helper) stays out too.
                                   "-global", "apic-common.vapic=off",
                                   "-S",
                                   "-machine", Options.Machine + ",accel=tcg",
                                   "-smp", std::to_string(Options.Processors),
                                   "-m", std::to_string(Options.MemoryMiB),
                                   "-chardev", "file,id=debugcon,path=" + DebugLog,
                                   "-device", "isa-debugcon,iobase=0x402,chardev=debugcon",
                                   "-serial", "file:" + SerialLog,
                                   "-device", "isa-debug-exit,iobase=0xf4,iosize=4",
                                   "-qmp", "unix:" + Monitor + ",server=on,wait=off"};
  if (Options.Paging) {
    Args.insert(Args.end(), {"-fw_cfg", "name=opt/test/paging,string=1"});
  }
  if (Options.S3Form != 0) {
    Args.insert(Args.end(), {"-fw_cfg", std::string("name=opt/qor/s3-writer,string=") + Options.S3Form});
  }
  Args.insert(Args.end(), Options.Extra.begin(), Options.Extra.end());
  std::vector<char *> Argv;
  for (std::string &Arg : Args) {
    Argv.push_back(Arg.data());
  }
  Argv.push_back(nullptr);
  pid_t Emulator = ::fork();
  if (Emulator == 0) {
    int Null = ::open("/dev/null", O_RDWR);
    int Err = ::open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(Null, 0);
    ::dup2(Err, 1);
    ::dup2(Err, 2);
    ::execvp(Argv[0], Argv.data());
    _exit(127);
  }
  if (Emulator < 0) {
    Run.Error = "cannot fork";
    return Run;
  }
  Run.Pid = Emulator;
  auto Kill = [&] {
    ::kill(Emulator, SIGKILL);
    ::waitpid(Emulator, nullptr, 0);
  };
  int Socket = ConnectMonitor(Monitor, Emulator);
  std::string Pending, Reply;
  if (Socket < 0 || !ReadReply(Socket, Pending, "\"QMP\"", Reply) ||
      !SendAll(Socket, "{\"execute\": \"qmp_capabilities\"}\n") || !ReadReply(Socket, Pending, "\"return\"", Reply) ||
      !SendAll(Socket, "{\"execute\": \"human-monitor-command\", \"arguments\": {\"command-line\": \"info roms\"}}\n") ||
      !ReadReply(Socket, Pending, "\"return\"", Reply)) {
    Run.Error = "the emulator's monitor did not answer";
    if (Socket >= 0) {
      ::close(Socket);
    }
    Kill();
    Run.Err = ReadFile(ErrFile);
    return Run;
  }
  Run.RomList = ReturnedText(Reply);
  // Its answer is read now, so that the monitor's later answers pair with their questions.
  if (SendAll(Socket, "{\"execute\": \"cont\"}\n")) {
    ReadReply(Socket, Pending, "\"return\"", Reply);
  }
  Run.Started = true;
  auto Start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point Noticed{}, Grew = Start;
  size_t Seen = 0;
  for (;;) {
    int Status = 0;
    if (::waitpid(Emulator, &Status, WNOHANG) == Emulator) {
      Run.ExitStatus = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
      if (Run.EndedOn.empty()) {
        Run.EndedOn = "exit";
      }
      break;
    }
    Run.Log = ReadFile(DebugLog);
    Run.Serial = ReadFile(SerialLog);
    auto Now = std::chrono::steady_clock::now();
    const std::string Both = Run.Log + Run.Serial;
    if (Both.size() != Seen) {
      Seen = Both.size();
      Grew = Now;
    }
    for (const std::string &Text : Options.Watch) {
      if (Run.SeenAt.count(Text) == 0 && Both.find(Text) != std::string::npos) {
        Run.SeenAt[Text] = std::chrono::duration<double>(Now - Start).count();
      }
    }
    // What ends the run; the emulator gets a moment to leave by itself first (an exception
    // handler or the DXE stand-in writes the debug-exit port right after its line, and an
    // assertion's line is whole only then), and is killed once its logs have stayed still for
    // that moment (an exception handler's dump follows its first line).
    std::string Reason = EndingLine(Both, Options.Paging, Options.S3Form != 0);
    std::string Stop;
    if (Options.S3Form != 0 && Run.WakeAt < 0 && Reason.empty() && HasLine(Run.Log, "S3 SUSPEND")) {
      // The suspend: its event, the run state, the wake-up and its event.
      Run.SuspendEvent = ReadReply(Socket, Pending, "\"SUSPEND\"", Reply);
      if (SendAll(Socket, "{\"execute\": \"query-status\"}\n") && ReadReply(Socket, Pending, "\"return\"", Reply)) {
        Run.SuspendedStatus = StatusOf(Reply);
      }
      // The wake-up event may come before the command's answer.
      bool Answered = false;
      if (SendAll(Socket, "{\"execute\": \"system_wakeup\"}\n")) {
        while (!(Answered && Run.WakeupEvent) && ReadReply(Socket, Pending, "{", Reply)) {
          if (Reply.find("\"return\"") != std::string::npos) {
            Answered = true;
            Run.WakeAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
          }
          Run.WakeupEvent = Run.WakeupEvent || Reply.find("\"WAKEUP\"") != std::string::npos;
        }
      }
      if (Run.WakeAt < 0) {
        Stop = "no wake-up";
      }
    } else if (Reason == "paging ready") {
      // The machine waits, halted: the monitor's views of it, then the end.
      Run.Monitor["info mtree"] = MonitorCommand(Socket, Pending, "info mtree");
      Run.Monitor["info tlb"] = MonitorCommand(Socket, Pending, "info tlb");
      Run.Monitor["info cpus"] = MonitorCommand(Socket, Pending, "info cpus");
      for (unsigned Cpu = 0; Cpu < Options.Processors; Cpu++) {
        const std::string At = "@" + std::to_string(Cpu);
        Run.Monitor["info lapic" + At] = MonitorCommand(Socket, Pending, "info lapic", static_cast<int>(Cpu));
        Run.Monitor["info registers" + At] = MonitorCommand(Socket, Pending, "info registers", static_cast<int>(Cpu));
      }
      Stop = Reason;
    } else if (!Reason.empty()) {
      if (Noticed == std::chrono::steady_clock::time_point{}) {
        Noticed = Now;
      }
      Run.EndedOn = Reason;
      if (Now - Noticed > std::chrono::milliseconds(300) && Now - Grew > std::chrono::milliseconds(300)) {
        Stop = Reason;
      }
    } else if (Now - Start > std::chrono::seconds(Options.TimeLimitSeconds)) {
      Stop = "time limit";
    }
    if (!Stop.empty()) {
      Run.EndedOn = Stop;
      Kill();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  ::close(Socket);
  Run.Log = ReadFile(DebugLog);
  Run.Serial = ReadFile(SerialLog);
  // An emulator that left by itself before the runner read its line ended on that line all the same.
  if (Run.EndedOn == "exit" && !EndingLine(Run.Log + Run.Serial, Options.Paging, Options.S3Form != 0).empty()) {
    Run.EndedOn = EndingLine(Run.Log + Run.Serial, Options.Paging, Options.S3Form != 0);
  }
  Run.Err = ReadFile(ErrFile);
  Run.Dump = ParseHobDump(Run.Log);
  return Run;
}

// The lines of the monitor's ROM list that map something into guest memory ("addr=...").
inline std::vector<std::string> MappedRoms(const std::string &RomList) {
  std::vector<std::string> Mapped;
  size_t At = 0;
  while (At < RomList.size()) {
    size_t End = RomList.find('\n', At);
    std::string Line = RomList.substr(At, End == std::string::npos ? std::string::npos : End - At);
    if (Line.find("addr=") != std::string::npos) {
      Mapped.push_back(Line);
    }
    At = End == std::string::npos ? RomList.size() : End + 1;
  }
  return Mapped;
}

}  // namespace testbed::test
