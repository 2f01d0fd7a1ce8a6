"""Running a program as a test needs it: a Linux executable natively, another machine's under
qemu-user (the command that $OBJECTS2D_EMULATOR names, which a cross build's ctest gives), a
Windows one under Wine (in the build's own prefix and folders, which ctest's environment names:
never the user's home), with each standard stream a pipe, a file, a terminal, a descriptor of the
test's or closed, and nothing else of the test's. The program gets SIGPIPE, SIGXFSZ and SIGINT
as they are by default, whatever the test's Python set. A run that does not end within its
limit (20 s, under Wine 60 s) is killed and fails the test.

Importing this sets the test process up for the runs: its standard descriptors open (on
/dev/null where they were closed), so that no descriptor a test opens lands on 0, 1 or 2, and a
file-size limit of MOST, which the programs inherit, so that one that wrote without end fills
no disk."""
import collections
import os
import resource
import selectors
import shlex
import shutil
import signal as signals
import tempfile
import time

from .images import elf_machine, is_windows
from .streams import CLOSED, MOST, PIPE, Terminal, read_up_to, set_non_blocking, write_all

for _standard in range(3):
    try:
        os.fstat(_standard)
    except OSError:
        os.dup2(os.open(os.devnull, os.O_RDWR), _standard)
_soft, _hard = resource.getrlimit(resource.RLIMIT_FSIZE)
resource.setrlimit(resource.RLIMIT_FSIZE,
                   (MOST if _hard == resource.RLIM_INFINITY else min(_hard, MOST), _hard))


def default_limit(program):
    return 60.0 if is_windows(program) else 20.0


# status is the exit code, or minus the signal that ended it, as subprocess gives it; out and
# err are what the PIPEs carried (b"" for other streams).
Outcome = collections.namedtuple("Outcome", "status out err")


def _status(wait_status):
    return os.waitstatus_to_exitcode(wait_status)


# Where Wine keeps its prefix, caches, configuration, data and session, which would otherwise
# be in the user's home.
WINE_FOLDERS = ("WINEPREFIX", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                "XDG_RUNTIME_DIR")


def emulator(program):
    """The cross-compiling emulator that starts another machine's ELF `program` (qemu-user:
    "qemu-aarch64-static -L /usr/aarch64-linux-gnu"); [] where none is needed."""
    machine = elf_machine(program)
    if machine is None or machine == elf_machine("/proc/self/exe"):
        return []
    named = shlex.split(os.environ.get("OBJECTS2D_EMULATOR", ""))
    if not named:
        raise RuntimeError("%s is another machine's, and OBJECTS2D_EMULATOR names no emulator"
                           % program)
    return named


def on_this_machine(program, path):
    """Where a file that `program` names by `path` (its loader, say) lies on this machine: for
    another machine's program, in the root of its emulator (qemu-user's -L)."""
    named = emulator(program)
    if "-L" not in named[:-1]:
        return path
    return os.path.join(named[named.index("-L") + 1], path.lstrip("/"))


def command(program, args=(), argv0=None, wrapper=()):
    """The path to start and its argv."""
    if emulator(program):
        # qemu-user gives the program the argv[0] that -0 names, "" too.
        argv = [*emulator(program), *(() if argv0 is None else ("-0", argv0)), program, *args]
    elif is_windows(program):
        if argv0 is not None:
            raise ValueError("Wine names the program itself")
        unset = [name for name in WINE_FOLDERS if name not in os.environ]
        if unset:
            raise RuntimeError("%s not set: Wine's prefix and folders are the build's own"
                               % " ".join(unset))
        argv = [os.environ.get("WINE") or "wine", program, *args]
    elif argv0 == "":
        # Python refuses an empty argv[0]; bash passes it on.
        argv = ["bash", "-c", 'exec -a "" "$0" "$@"', program, *args]
    else:
        argv = [program if argv0 is None else argv0, *args]
        if not wrapper:
            return program, argv
    argv = [*wrapper, *argv]
    path = shutil.which(argv[0])
    if path is None:
        raise FileNotFoundError(argv[0])
    return path, argv


class Child:
    """A program started with each of `stdin`, `stdout` and `stderr` one of: PIPE (a pipe of
    the run's own, whose test's end is the Child's attribute), CLOSED, bytes (stdin: a regular
    file that holds them), str (a path, opened to read, or created and truncated to write), a
    Terminal (its slave side) or an int (a descriptor that the test still owns). `wrapper` goes
    before the command (["prlimit", "--fsize=0"]); `env` is added to the test's environment;
    argv0 "" is passed on too. Leaving it as a context manager kills a program still running and
    closes the test's ends."""

    def __init__(self, program, stdin=PIPE, stdout=PIPE, stderr=PIPE, args=(), argv0=None,
                 env=None, wrapper=(), new_session=False):
        self.program = program
        self.limit = default_limit(program)
        self.stdin = self.stdout = self.stderr = None
        self._status = None
        path, argv = command(program, args, argv0, wrapper)
        mine, theirs = [], []  # the test's ends of the PIPEs, and what the child gets
        actions = []
        try:
            for standard, stream in enumerate((stdin, stdout, stderr)):
                fd = self._descriptor(standard, stream, mine, theirs)
                actions.append((os.POSIX_SPAWN_CLOSE, standard) if fd is None
                               else (os.POSIX_SPAWN_DUP2, fd, standard))
            environment = dict(os.environ, **(env or {}))
            self.pid = os.posix_spawn(
                path, argv, environment, file_actions=actions, setsid=new_session,
                setsigdef=(signals.SIGPIPE, signals.SIGXFSZ, signals.SIGINT))
        except BaseException:
            for fd in mine:
                os.close(fd)
            raise
        finally:
            for fd in theirs:
                os.close(fd)

    def _descriptor(self, standard, stream, mine, theirs):
        """The descriptor that becomes `standard` in the child, or None for a closed one."""
        if stream is CLOSED:
            return None
        if isinstance(stream, Terminal):
            return stream.slave
        if isinstance(stream, int):
            return stream
        if stream is PIPE:
            read_end, write_end = os.pipe()
            ours, child = (write_end, read_end) if standard == 0 else (read_end, write_end)
            mine.append(ours)
            theirs.append(child)
            setattr(self, ("stdin", "stdout", "stderr")[standard], ours)
            return child
        if isinstance(stream, bytes):
            with tempfile.NamedTemporaryFile() as file:
                file.write(stream)
                file.flush()
                fd = os.open(file.name, os.O_RDONLY)
        elif isinstance(stream, str):
            fd = os.open(stream, os.O_RDONLY if standard == 0
                         else os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        else:
            raise TypeError("no stream of %r" % (stream,))
        theirs.append(fd)
        return fd

    def write(self, data):
        write_all(self.stdin, data)

    def close_stdin(self):
        self.close_stream("stdin")

    def close_stream(self, name):
        fd = getattr(self, name)
        if fd is not None:
            os.close(fd)
            setattr(self, name, None)

    def read(self, size, limit=5.0, stream="stdout"):
        return read_up_to(getattr(self, stream), size, limit)

    def running(self):
        if self._status is not None:
            return False
        pid, wait_status = os.waitpid(self.pid, os.WNOHANG)
        if pid == 0:
            return True
        self._status = _status(wait_status)
        return False

    def asleep(self, limit=5.0):
        """True once the program sleeps in a call that waits; False when it ends or the limit
        passes first. Read from Linux's /proc: under qemu-user the emulator's process, which
        makes the program's calls in its own main thread."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                with open("/proc/%d/stat" % self.pid) as stat:
                    line = stat.read()
            except FileNotFoundError:
                return False
            # The state follows the command's name in parentheses.
            state = line[line.rfind(")") + 2:][:1]
            if state == "S":
                return True
            if state in ("Z", "X", ""):
                return False
            time.sleep(0.001)
        return False

    def peak_resident_kib(self):
        """Under qemu-user the emulator's with the program's: compare it only with another run
        there."""
        with open("/proc/%d/status" % self.pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return -1

    def signal(self, number):
        os.kill(self.pid, number)

    def _kill(self):
        if self.running():
            os.kill(self.pid, signals.SIGKILL)
            self._status = _status(os.waitpid(self.pid, 0)[1])

    def wait(self, limit=None):
        deadline = time.monotonic() + (self.limit if limit is None else limit)
        while self.running():
            if time.monotonic() > deadline:
                self._kill()
                raise AssertionError("%s did not end within %g s"
                                     % (self.program, self.limit if limit is None else limit))
            time.sleep(0.002)
        return self._status

    def finish(self, input=b"", limit=None):
        """Feeds `input` into the input pipe while it is open and closes it, gathers both
        output pipes until they end (MOST at most) and waits for the end, all within the
        limit."""
        limit = self.limit if limit is None else limit
        deadline = time.monotonic() + limit
        gathered = {"stdout": b"", "stderr": b""}
        selector = selectors.DefaultSelector()
        pending = memoryview(input)
        if self.stdin is not None:
            set_non_blocking(self.stdin)
            selector.register(self.stdin, selectors.EVENT_WRITE, "stdin")
        for name in gathered:
            if getattr(self, name) is not None:
                selector.register(getattr(self, name), selectors.EVENT_READ, name)
        try:
            while selector.get_map():
                left = deadline - time.monotonic()
                if left <= 0:
                    self._kill()
                    raise AssertionError("%s did not end its output within %g s"
                                         % (self.program, limit))
                for key, _ in selector.select(left):
                    name = key.data
                    if name == "stdin":
                        try:
                            pending = pending[os.write(self.stdin, pending[:65536]):]
                        except BlockingIOError:
                            continue
                        except BrokenPipeError:  # the program stopped reading
                            pending = pending[:0]
                        if not pending:
                            selector.unregister(self.stdin)
                            self.close_stdin()
                        continue
                    chunk = os.read(key.fd, 65536)
                    gathered[name] += chunk
                    if not chunk or len(gathered[name]) >= MOST:
                        selector.unregister(key.fd)
                        self.close_stream(name)
        finally:
            selector.close()
        status = self.wait(max(deadline - time.monotonic(), 0))
        return Outcome(status, gathered["stdout"], gathered["stderr"])

    def close(self):
        self._kill()
        for name in ("stdin", "stdout", "stderr"):
            self.close_stream(name)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()


def start(program, **start_arguments):
    return Child(program, **start_arguments)


def run(program, input=b"", limit=None, **start_arguments):
    with Child(program, **start_arguments) as child:
        return child.finish(input, limit)


def run_traced(program, faults="", limit=None, **start_arguments):
    """A run of the --wrap test build (tests/faults) with OBJECTS2D_TRACE, and OBJECTS2D_FAULTS
    where `faults` is given, and its trace: one "CALL SIZE RESULT" a call."""
    with tempfile.TemporaryDirectory() as directory:
        trace = os.path.join(directory, "trace")
        env = dict(start_arguments.pop("env", None) or {}, OBJECTS2D_TRACE=trace)
        if faults:
            env["OBJECTS2D_FAULTS"] = faults
        outcome = run(program, limit=limit, env=env, **start_arguments)
        return outcome, read_trace(trace)


def read_trace(path):
    with open(path) as trace:
        return trace.read().splitlines()


def calls_of(calls, call):
    return [line for line in calls if line.startswith(call + " ")]


