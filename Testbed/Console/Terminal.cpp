// Raw mode and its restoration on every way out of the process.
#include "Terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "TestbedConsole.h"

namespace testbed {
namespace {

struct RawModeState {
  bool Active = false;
  int Fd = -1;
  termios Saved{};
  bool HooksInstalled = false;
  TerminalFinisher Finisher = nullptr;
};

RawModeState &State() {
  static RawModeState Current;
  return Current;
}

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGPIPE};

void OnFatalSignal(int Signal) {
  RestoreTerminalFromSignal();
  signal(Signal, SIG_DFL);
  raise(Signal);
}

void RestoreAtExit() { RestoreTerminal(); }

void InstallHooks() {
  RawModeState &S = State();
  if (S.HooksInstalled) {
    return;
  }
  S.HooksInstalled = true;
  std::atexit(RestoreAtExit);
  for (int Signal : kFatalSignals) {
    struct sigaction Action{};
    sigaction(Signal, nullptr, &Action);
    // A handler someone else installed stays theirs.
    if (Action.sa_handler == SIG_DFL) {
      Action = {};
      Action.sa_handler = OnFatalSignal;
      sigemptyset(&Action.sa_mask);
      sigaction(Signal, &Action, nullptr);
    }
  }
}

}  // namespace

bool EnterRawMode(int Fd) {
  RawModeState &S = State();
  if (!isatty(Fd)) {
    return false;
  }
  if (!S.Active) {
    if (tcgetattr(Fd, &S.Saved) != 0) {
      return false;
    }
    S.Fd = Fd;
  }
  termios Raw = S.Saved;
  Raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  Raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  Raw.c_cflag |= CS8;
  Raw.c_cc[VMIN] = 0;
  Raw.c_cc[VTIME] = 0;
  InstallHooks();
  if (tcsetattr(Fd, TCSANOW, &Raw) != 0) {
    return false;
  }
  S.Active = true;
  return true;
}

bool TerminalSize(int Fd, unsigned *Columns, unsigned *Rows) {
  winsize Size{};
  if (!isatty(Fd) || ioctl(Fd, TIOCGWINSZ, &Size) != 0 || Size.ws_col == 0 || Size.ws_row == 0) {
    return false;
  }
  *Columns = Size.ws_col;
  *Rows = Size.ws_row;
  return true;
}

void SetTerminalFinisher(TerminalFinisher Finisher) {
  State().Finisher = Finisher;
  InstallHooks();
}

void RestoreTerminalFromSignal() {
  RawModeState &S = State();
  if (S.Active) {
    tcsetattr(S.Fd, TCSANOW, &S.Saved);
    if (isatty(STDOUT_FILENO)) {
      static const char kReset[] = "\x1b[0m\x1b[?25h\r\n";
      ssize_t Ignored = write(STDOUT_FILENO, kReset, sizeof(kReset) - 1);
      (void)Ignored;
    }
    S.Active = false;
  }
}

void RestoreTerminal() {
  RawModeState &S = State();
  if (S.Finisher != nullptr) {
    TerminalFinisher Finisher = S.Finisher;
    S.Finisher = nullptr;
    Finisher();
  }
  if (S.Active) {
    tcsetattr(S.Fd, TCSANOW, &S.Saved);
    S.Active = false;
  }
}

}  // namespace testbed
