// Raw mode on a pseudo-terminal, and its restoration when the process exits or dies of a signal.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "Terminal.h"

namespace testbed {
namespace {

// All three flags must be set: line editing, echo and signal keys. A terminal with even one of
// them off does not count as cooked.
bool IsCooked(const termios &Mode) { return (Mode.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG); }

TEST(Terminal, RawModeIsUndoneOnEveryWayOut) {
  const struct {
    const char *What;
    int Signal;  // 0: a normal exit
  } kWays[] = {{"exit", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"SIGABRT", SIGABRT}};
  for (const auto &Way : kWays) {
    int Master = -1, Slave = -1;
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
    termios Before{};
    ASSERT_EQ(tcgetattr(Slave, &Before), 0);
    ASSERT_TRUE(IsCooked(Before));
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    // The child reports through its exit status, since a gtest failure recorded here would be lost
    // with the process. 10 means raw mode was not entered, 11 that the signal did not end it.
    if (Child == 0) {
      termios Raw{};
      if (!EnterRawMode(Slave) || tcgetattr(Slave, &Raw) != 0 || IsCooked(Raw)) {
        _exit(10);
      }
      if (Way.Signal != 0) {
        raise(Way.Signal);
        _exit(11);
      }
      // std::exit and not _exit, so that exit handlers run and can restore the terminal.
      std::exit(0);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    if (Way.Signal == 0) {
      EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Way.What;
    } else {
      EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Way.Signal) << Way.What << ": the signal still ends it";
    }
    termios After{};
    // The parent has kept the slave side open, so the settings the child left behind can still be
    // read.
    ASSERT_EQ(tcgetattr(Slave, &After), 0);
    EXPECT_TRUE(IsCooked(After)) << Way.What;
    close(Master);
    close(Slave);
  }
}

TEST(Terminal, NotATerminal) {
  // A pipe stands for redirected input or output: both calls must return false.
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  EXPECT_FALSE(EnterRawMode(Pipe[0]));
  unsigned Columns = 0, Rows = 0;
  EXPECT_FALSE(TerminalSize(Pipe[1], &Columns, &Rows));
  close(Pipe[0]);
  close(Pipe[1]);
}

}  // namespace
}  // namespace testbed
