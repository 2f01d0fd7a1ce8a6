"""The streams that a test gives a program and reads it through. A test that sees the program
wait, or not, must read without blocking past a limit of its own: every read here ends at the
stream's end or when its time is up, and none reads more than MOST, so that a program that
writes without end fails its test, not the machine. The terminal is a pseudo-terminal that a
test holds both sides of: raw as cfmakeraw makes it, or as openpty leaves it."""
import os
import select
import termios
import time

# Far more than any run writes.
MOST = 16 << 20


# A stream that the test gives a program (Child's stdin, stdout and stderr): a pipe of the
# run's own, or the descriptor closed in the program.
class _Stream:
    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return self.name


PIPE = _Stream("PIPE")
CLOSED = _Stream("CLOSED")


class Terminal:
    def __init__(self, raw=True):
        self.master, self.slave = os.openpty()
        if raw:
            # cfmakeraw's settings.
            iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(self.slave)
            iflag &= ~(termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP
                       | termios.INLCR | termios.IGNCR | termios.ICRNL | termios.IXON)
            oflag &= ~termios.OPOST
            lflag &= ~(termios.ECHO | termios.ECHONL | termios.ICANON | termios.ISIG
                       | termios.IEXTEN)
            cflag = (cflag & ~(termios.CSIZE | termios.PARENB)) | termios.CS8
            cc[termios.VMIN], cc[termios.VTIME] = 1, 0
            termios.tcsetattr(self.slave, termios.TCSANOW,
                              [iflag, oflag, cflag, lflag, ispeed, ospeed, cc])

    def close_master(self):
        if self.master is not None:
            os.close(self.master)
            self.master = None

    def close_slave(self):
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None

    def close(self):
        self.close_slave()
        self.close_master()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()


def set_non_blocking(fd):
    os.set_blocking(fd, False)


def is_non_blocking(fd):
    return not os.get_blocking(fd)


def _read_once(fd, most, limit):
    """One read of what arrives within `limit` seconds; b"" at the end or when time is up."""
    if not select.select([fd], [], [], max(limit, 0))[0]:
        return b""
    try:
        return os.read(fd, min(most, 65536))
    except BlockingIOError:
        return b""
    except OSError:  # a terminal's master once its slave has closed
        return b""


def read_until(fd, done, limit):
    """Reads until done(everything read) is true, the stream ends or `limit` passes."""
    data = b""
    deadline = time.monotonic() + limit
    while not done(data) and len(data) < MOST:
        chunk = _read_once(fd, MOST - len(data), deadline - time.monotonic())
        if not chunk:
            break
        data += chunk
    return data


def read_up_to(fd, size, limit):
    """Reads until `size` bytes have come, the stream ends (a terminal whose other side has
    closed too) or `limit` seconds pass; 0 reads only what is there already."""
    data = b""
    deadline = time.monotonic() + limit
    while len(data) < size:
        chunk = _read_once(fd, size - len(data), deadline - time.monotonic())
        if not chunk:
            break
        data += chunk
    return data


def read_all(fd, limit=20.0):
    return read_up_to(fd, MOST, limit)


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


