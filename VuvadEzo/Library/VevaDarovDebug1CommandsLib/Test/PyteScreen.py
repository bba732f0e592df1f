# Runs a command on a pseudo-terminal of COLUMNS x ROWS (its standard error discarded) and prints
# the screen python3-pyte renders from what the command wrote, preceded by the rows that scrolled
# off its top (the testbed ends a run with a line break below the screen): rows without trailing
# blanks, the empty rows at the bottom cut.
#   python3 PyteScreen.py COLUMNS ROWS COMMAND [ARGS...]
import fcntl
import os
import pty
import struct
import sys
import termios

import pyte

columns, rows, command = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(1, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 2)
    os.execvp(command[0], command)

screen = pyte.HistoryScreen(columns, rows, history=rows)
stream = pyte.ByteStream(screen)
while True:
    try:
        data = os.read(fd, 65536)
    except OSError:
        break
    if not data:
        break
    stream.feed(data)
os.waitpid(pid, 0)
scrolled = ["".join(row[column].data for column in range(columns)) for row in screen.history.top]
lines = [line.rstrip() for line in scrolled + screen.display]
while lines and not lines[-1]:
    lines.pop()
sys.stdout.write("".join(line + "\n" for line in lines))
