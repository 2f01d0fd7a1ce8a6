"""One harness for the tests that run the program: a Linux executable, natively or another
machine's under qemu-user, or a Windows one under Wine.

Importing it sets the test process up for the runs: its standard descriptors open (on
/dev/null where they were closed), so that no descriptor a test opens lands on 0, 1 or 2, and a
file-size limit of 16 MiB, which the programs inherit, so that one that wrote without end fills
no disk.

The transcript, from tests/transcript.txt:
    TRANSCRIPT               the twelve lines, 484 bytes
    LINES                    each line with its CR LF
    STATEMENTS               the eighteen output statements: each hide line is the prefix
                             "Skryvam " (a statement ended by a flush) and the position line
    BLOCK                    128, the size of the output channel's buffer
    lines_before_pause(p)    what is written before pause p (1 to 4) waits
    statement_at(offset)     the number (from 0) of the statement that writes that byte

Running the program:
    start(program, stdin=PIPE, stdout=PIPE, stderr=PIPE, args=(), argv0=None, env=None,
          wrapper=(), new_session=False) -> Child
        A program whose file starts with "MZ" runs as [$WINE or wine, program, *args], in the
        environment of the test, which must name the WINEPREFIX and the XDG folders (the
        build's own: ctest's environment gives them); an ELF executable of another machine
        as [*emulator(program), "-0", argv0, program, *args] (no "-0" where argv0 is None);
        any other as [program, *args] with argv[0] as `argv0` (the path
        where None; "" too). `wrapper` goes before it all (["prlimit", "--fsize=0"]); `env` is
        added to the test's environment. Each stream is one of
            PIPE      a pipe of the run's own: Child.stdin to write to, Child.stdout and
                      Child.stderr to read from
            CLOSED    closed in the program
            bytes     (stdin) a regular file that holds them, read from its start
            str       a path: opened to read (stdin), or created and truncated to write
                      ("/dev/full" is one)
            Terminal  its slave side
            int       a descriptor of the test's, which the test still owns and closes
        The program gets no other descriptor of the test's, and SIGPIPE, SIGXFSZ and SIGINT
        as they are by default.
    run(program, input=b"", limit=None, **start_arguments) -> Outcome
        A whole run: start(...).finish(input, limit).
    Child: pid; stdin, stdout, stderr (descriptors of the test's ends of the PIPEs, else None)
        write(data)           all of it into the input pipe
        close_stdin(), close_stream(name)   closes the test's end of the stdin, stdout or
                              stderr PIPE
        read(size, limit=5, stream="stdout")  up to `size` bytes, as read_up_to
        running()             not yet ended (reaps it when it has)
        asleep(limit=5)       True once the program sleeps in a call that waits; False when
                              it ends or the limit passes first (Linux's /proc; under
                              qemu-user the emulator's process, which makes the program's
                              calls in its own main thread)
        peak_resident_kib()   its peak resident size so far (under qemu-user the emulator's
                              with the program's: compare it only with another run there)
        signal(number)
        wait(limit=None)      its status as Outcome.status gives it; a run that does not end
                              within the limit is killed and fails the test (AssertionError)
        finish(input=b"", limit=None) -> Outcome
                              feeds `input` into the input pipe while it is open and closes
                              it, gathers both output pipes until they end (16 MiB at most),
                              and waits for the end, all within the limit
        A Child is a context manager: leaving it kills a program still running and closes
        the test's ends. The default limit is 20 s, under Wine 60 s.
    Outcome(status, out, err): status is the exit code, or minus the signal that ended it, as
        subprocess gives it; out and err are what the PIPEs carried (b"" for other streams).
    run_traced(program, faults="", limit=None, **start_arguments) -> (Outcome, calls)
        A run of the --wrap test build (tests/faults) with OBJECTS2D_TRACE, and
        OBJECTS2D_FAULTS where `faults` is given: calls is the trace, one "CALL SIZE RESULT" a
        call. calls_of(calls, "write1") picks one call's lines.

Streams:
    Terminal(raw=True): a pseudo-terminal, master and slave; raw as cfmakeraw makes it, or as
        openpty leaves it. close_master(), close_slave(), close(); a context manager.
    read_up_to(fd, size, limit)   reads until `size` bytes have come, the stream ends (a
                                  terminal whose other side has closed too) or `limit` seconds
                                  pass; 0 reads only what is there already
    read_until(fd, done, limit)   reads until done(everything read) is true, the stream ends
                                  or `limit` passes, and returns everything read
    read_all(fd, limit=20)        until the end of the stream (16 MiB at most)
    write_all(fd, data)
    set_non_blocking(fd), is_non_blocking(fd)

The failure report, "Exception CLASS in module NAME at XXXXXXXX.\\r\\nMESSAGE\\r\\n\\r\\n":
    parse_report(err) -> Report(class_name, module, address, message), or None where `err` is
        not exactly one report. Fields are bytes, but address, an int: the offset of the
        failing statement's code from the start of the image. The message has its final dot.
    check_report(test, err, message, module, class_name=b"EInOutError") -> address
        Fails `test` (a unittest.TestCase) unless `err` is exactly one report with that class,
        that module name (bytes, or a str in the file system's encoding) and that message:
        bytes are the exact message, a compiled pattern must match it whole.

The executable's code:
    Image(path, nm="nm", symbols=None, objdump=None): from the ELF program headers (of 32 or
        64 bits, in the byte order that the file names) or the PE headers of `path`, and the
        symbols that `nm -C --defined-only -S` lists and the calls that GNU `objdump`
        disassembles (where None the build machine's, mingw-w64's for a PE): the calls of the
        file's machine (_CALLS), whose nm and objdump are its binutils'; those of `symbols`
        where given, an unstripped build whose code is byte for byte that of a stripped `path`
        (ValueError where not).
        machine               e_machine of an ELF file, "PE MACHINE" (hex) of a PE
        base                  where the image starts: the report's addresses count from it
        code                  (start, end) of its code: the executable segment or section
        interpreter           the dynamic loader that an ELF file names (None when static)
        function_at(offset)   the name of the function whose code holds that offset, as nm -C
                              names it; None where none does or the offset lies outside the code.
                              Without sizes (a PE's) a function ends where the next begins.
        call_before(offset)   the function called by the call that ends just before the
                              instruction at that offset, as objdump -C names it; "" after a
                              call through a register, None where the instruction before is no
                              call, "no instruction" where none starts at the offset

The address of a statement, whose owner is tests/seam/seam_fault_test.py: the instruction just
after the call that ends the statement (src/runtime/statement.h), in the function that made it.
    SHOW, HIDE, SCRIPT, RUN  the functions that make statements: the position line, the hide
                             prefix, the pauses and allocations, the last block and the close
    MADE_BY                  for each of the eighteen output statements, the function that
                             makes it
    check_statement_address(test, image, address, made_by)
        Fails `test` unless `address` is just after a call that ends a statement, in one of
        the functions `made_by`.

A whole run made to fail, a row of the tables of the seam's, the traced and the shipped tests:
    Case(name, faults, out, message=None, made_by=None, class_name=b"EInOutError", err=None,
         program=None)
        A run with the fault plan `faults`, in the form that the test's runner takes
        (OBJECTS2D_SEAM_FAULTS', OBJECTS2D_FAULTS', strace's injection, how a stream is made to
        refuse under Wine), on `program` where it is not the test's own. It must end with status 1, standard output exactly `out` (what
        was written before the failure: a prefix of the transcript), and standard error one
        report of `class_name` with `message` (as check_report takes it), at the address of a
        statement of one of the functions `made_by` (unchecked where None); or, where `err` is
        given, standard error exactly `err` (a report refused).
    check_case(test, case, outcome, module, image=None) -> address
        Fails `test` unless the Outcome is what `case` expects, its report naming `module`, the
        address checked in the Image `image`; the report's address (None where `err` is given).

is_windows(path) says whether the file is a Windows executable ("MZ"), which runs under Wine.
unpack(package, directory) unpacks a .deb (its files), a zip or a tarball, as its users get it.
elf_machine(path) is the e_machine of an ELF file, None of any other.
on_this_machine(program, path) is where a file that `program` names by `path` (its loader) lies
here: for another machine's program, in its emulator's root (qemu-user's -L ROOT).
emulator(program) is what starts an executable of another machine than this one: the command
that $OBJECTS2D_EMULATOR names (split as the shell splits words), which a cross build's ctest
gives its Python tests; [] for this machine's and for files that are no ELF.
arguments(*names, paths=None, counts=None, flags=()) takes the test's own arguments off sys.argv
before unittest reads the rest: a namespace of the positional `names` in order; where `paths`
names one, the list of the paths that follow them (each with a "/" in it, or while the build
lists the tests an expression "$<...>" that names a program not built yet; none where a class
name or nothing follows), as many as one of `counts` says where it is given; and True or False
for each "--flag", wherever it stands. Other arguments end the run with its usage.

Running the tests: every test file's main block is main(), which runs the file's classes, or
those that the rest of sys.argv names as unittest reads them (CLASS, CLASS.test_name), and exits
    1        where a case failed, or where none ran
    SKIPPED  (77, ctest's SKIP_RETURN_CODE of every Python entry) where a case was skipped
             and none failed, after a line "harness: skipped CASE: REASON" for each
    0        where every case passed.
main(script) runs a file without classes instead: `script()` returns its exit status (a class
of tests in the file fails its listing). A test file that ends without main() having run ends
with status 1.
With OBJECTS2D_LIST_TESTS=linux or windows, as the build runs each file when it is configured
(with the arguments as the build writes them, the programs not built yet), main() lists the
entries of the file for that platform instead: "class NAME" for each class that unittest's
loader finds tests in (its own or inherited), or "script"; is_windows then answers for that
platform, and emulator() names none.
"""
import atexit
import collections
import os
import re
import resource
import select
import selectors
import shlex
import shutil
import signal as signals
import struct
import subprocess
import sys
import tarfile
import tempfile
import termios
import time
import types
import unittest
import zipfile

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "transcript.txt"),
          "rb") as _file:
    TRANSCRIPT = _file.read()
LINES = TRANSCRIPT.splitlines(keepends=True)
STATEMENTS = [part for line in LINES
              for part in ([b"Skryvam ", line[8:]] if line.startswith(b"Skryvam ") else [line])]
BLOCK = 128
SKIPPED = 77
LISTING = os.environ.get("OBJECTS2D_LIST_TESTS")

# Far more than any run writes: a program that writes without end fails the test, not the
# machine.
MOST = 16 << 20

for _standard in range(3):
    try:
        os.fstat(_standard)
    except OSError:
        os.dup2(os.open(os.devnull, os.O_RDWR), _standard)
_soft, _hard = resource.getrlimit(resource.RLIMIT_FSIZE)
resource.setrlimit(resource.RLIMIT_FSIZE,
                   (MOST if _hard == resource.RLIM_INFINITY else min(_hard, MOST), _hard))


def lines_before_pause(pause):
    return b"".join(LINES[:4 * min(pause, 3)])


def statement_at(offset):
    end = 0
    for number, statement in enumerate(STATEMENTS):
        end += len(statement)
        if offset < end:
            return number
    raise ValueError(offset)


class _Stream:
    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return self.name


PIPE = _Stream("PIPE")
CLOSED = _Stream("CLOSED")


def is_windows(program):
    if LISTING:  # the programs are not built yet
        return LISTING == "windows"
    with open(program, "rb") as executable:
        return executable.read(2) == b"MZ"


def elf_machine(path):
    """The machine (e_machine) of an ELF file, None for another file."""
    with open(path, "rb") as file:
        header = file.read(20)
    if len(header) < 20 or header[:4] != b"\x7fELF":
        return None
    return struct.unpack_from(_ELF_ORDER[header[5]] + "H", header, 18)[0]


# An ELF file's byte order (e_ident[EI_DATA]): little-endian (1) or big-endian (2).
_ELF_ORDER = {1: "<", 2: ">"}


def default_limit(program):
    return 60.0 if is_windows(program) else 20.0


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
    data = b""
    deadline = time.monotonic() + limit
    while not done(data) and len(data) < MOST:
        chunk = _read_once(fd, MOST - len(data), deadline - time.monotonic())
        if not chunk:
            break
        data += chunk
    return data


def read_up_to(fd, size, limit):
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


Outcome = collections.namedtuple("Outcome", "status out err")


def _status(wait_status):
    return os.waitstatus_to_exitcode(wait_status)


# Where Wine keeps its prefix, caches, configuration, data and session, which would otherwise
# be in the user's home.
WINE_FOLDERS = ("WINEPREFIX", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                "XDG_RUNTIME_DIR")


def emulator(program):
    """The cross-compiling emulator that starts another machine's ELF `program` (qemu-user:
    "qemu-aarch64-static -L /usr/aarch64-linux-gnu"); [] where none is needed, or where the
    tests are only listed (the programs not built yet)."""
    if LISTING:
        return []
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


Report = collections.namedtuple("Report", "class_name module address message")
_REPORT = re.compile(rb"Exception (\w+) in module ([^\r\n]*) at ([0-9A-F]{8})\.\r\n"
                     rb"([^\r\n]*)\r\n\r\n")


def parse_report(err):
    match = _REPORT.fullmatch(err)
    if match is None:
        return None
    return Report(match.group(1), match.group(2), int(match.group(3), 16), match.group(4))


def check_report(test, err, message, module, class_name=b"EInOutError"):
    report = parse_report(err)
    test.assertIsNotNone(report, "no report alone: %r" % err)
    test.assertEqual(report.class_name, class_name, err)
    test.assertEqual(report.module, os.fsencode(module), err)
    if isinstance(message, bytes):
        test.assertEqual(report.message, message, err)
    else:
        test.assertIsNotNone(message.fullmatch(report.message), err)
    return report.address


SHOW, HIDE = "GrObject::Show()", "GrObject::Hide()"
SCRIPT = "(anonymous namespace)::Demonstrate()"
RUN = "runtime::Run(void (*)())"
# An object's six statements: Show; MoveTo's Hide and Show, then its own Show; Hide's prefix
# and its Show.
MADE_BY = [SHOW, HIDE, SHOW, SHOW, HIDE, SHOW] * 3
_STATEMENT_ENDS = ("runtime::TextOut::EndLine()", "runtime::TextOut::Flush()",
                   "runtime::TextOut::Close()", "runtime::TextIn::SkipLine()",
                   "runtime::Object::operator new(")


def check_statement_address(test, image, address, made_by):
    test.assertIn(image.function_at(address), made_by, "at %08X" % address)
    ended = image.call_before(address)
    test.assertTrue(ended is not None and ended.startswith(_STATEMENT_ENDS),
                    "at %08X, after %s" % (address, ended))


Case = collections.namedtuple("Case", "name faults out message made_by class_name err program",
                              defaults=(None, None, b"EInOutError", None, None))


def check_case(test, case, outcome, module, image=None):
    test.assertEqual(outcome.status, 1, outcome)
    test.assertEqual(outcome.out, case.out, outcome)
    if case.err is not None:
        test.assertEqual(outcome.err, case.err)
        return None
    address = check_report(test, outcome.err, case.message, module, case.class_name)
    if case.made_by is not None:
        check_statement_address(test, image, address, case.made_by)
    return address


class Image:
    def __init__(self, path, nm="nm", symbols=None, objdump=None):
        self._read(path)
        if symbols is not None:
            code = self.code, self.code_bytes
            self._read(symbols)
            if (self.code, self.code_bytes) != code:
                raise ValueError("%s has not the code of %s" % (symbols, path))
            path = symbols
        self.path = path
        self.objdump = objdump or ("i686-w64-mingw32-objdump" if is_windows(path) else "objdump")
        self._calls = None
        listing = subprocess.run([nm, "-C", "--defined-only", "-S", path], capture_output=True,
                                 check=True, text=True).stdout
        found = []
        for line in listing.splitlines():
            fields = line.split(" ", 3)
            # "START SIZE TYPE NAME", or "START TYPE NAME" for a symbol without a size.
            if len(fields) == 4 and len(fields[2]) == 1:
                start, size, kind, name = int(fields[0], 16), int(fields[1], 16), *fields[2:]
            elif len(fields) >= 3 and len(fields[1]) == 1:
                start, size, kind, name = int(fields[0], 16), None, fields[1], \
                    " ".join(fields[2:])
            else:
                continue
            if kind in "tT" and not name.startswith("."):
                found.append((start, size, name))
        found.sort(key=lambda function: function[0])
        self.functions = found

    def _read(self, path):
        with open(path, "rb") as file:
            data = file.read()
        self.interpreter = None
        if data[:4] == b"\x7fELF":
            self._read_elf(data)
        elif data[:2] == b"MZ":
            self._read_pe(data)
        else:
            raise ValueError("%s is neither ELF nor PE" % path)

    def _read_elf(self, data):
        # Its class (e_ident[EI_CLASS]: 32 or 64 bits) and byte order give the headers' layout.
        if data[4] not in (1, 2) or data[5] not in _ELF_ORDER:
            raise ValueError("not an ELF file of 32 or 64 bits, little- or big-endian")
        order, wide = _ELF_ORDER[data[5]], data[4] == 2
        self.machine, = struct.unpack_from(order + "H", data, 18)
        phoff, = struct.unpack_from(order + ("Q" if wide else "I"), data, 32 if wide else 28)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 54 if wide else 42)
        # Where the code's segment starts with the file (as on aarch64 and s390x, whose linkers
        # keep the headers with the code), its bytes compare from after the file header, which
        # names the section headers that a strip rewrites.
        header_size, = struct.unpack_from(order + "H", data, 52 if wide else 40)
        self.base = None
        for number in range(phnum):
            at = phoff + number * phentsize
            if wide:
                kind, flags, offset, vaddr, _, filesz, memsz, _ = struct.unpack_from(
                    order + "IIQQQQQQ", data, at)
            else:
                kind, offset, vaddr, _, filesz, memsz, flags, _ = struct.unpack_from(
                    order + "IIIIIIII", data, at)
            if kind == 3:  # PT_INTERP
                self.interpreter = os.fsdecode(data[offset:offset + filesz].rstrip(b"\0"))
            if kind != 1:  # PT_LOAD
                continue
            if self.base is None:
                self.base = vaddr - offset
            if flags & 1:  # PF_X
                self.code = (vaddr, vaddr + memsz)
                self.code_bytes = data[max(offset, header_size):offset + filesz]

    def _read_pe(self, data):
        header, = struct.unpack_from("<I", data, 0x3C)
        if data[header:header + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        self.machine = "PE %04X" % struct.unpack_from("<H", data, header + 4)
        sections, = struct.unpack_from("<H", data, header + 6)
        optional_size, = struct.unpack_from("<H", data, header + 20)
        optional = header + 24
        magic, = struct.unpack_from("<H", data, optional)
        self.base, = (struct.unpack_from("<I", data, optional + 28) if magic == 0x10B
                      else struct.unpack_from("<Q", data, optional + 24))
        for number in range(sections):
            section = optional + optional_size + 40 * number
            size, address, raw_size, raw_offset = struct.unpack_from("<IIII", data, section + 8)
            characteristics, = struct.unpack_from("<I", data, section + 36)
            if characteristics & 0x20000000:  # IMAGE_SCN_MEM_EXECUTE
                self.code = (self.base + address, self.base + address + size)
                self.code_bytes = data[raw_offset:raw_offset + min(size, raw_size)]
                break

    def function_at(self, offset):
        code = self.base + offset
        if not self.code[0] <= code < self.code[1]:
            return None
        holder, holder_start = None, None
        for number, (start, size, name) in enumerate(self.functions):
            if start > code:
                break
            if size is None:
                later = [after for after, _, _ in self.functions[number + 1:] if after > start]
                size = (later[0] if later else self.code[1]) - start
            # The innermost that holds it; of aliases, the first that nm lists.
            if code < start + size and (holder is None or start > holder_start):
                holder, holder_start = name, start
        return holder


    def call_before(self, offset):
        if self._calls is None:
            direct, indirect = _CALLS[self.machine]
            listing = subprocess.run([self.objdump, "-d", "-C", "--no-show-raw-insn", self.path],
                                     capture_output=True, check=True, text=True).stdout
            self._calls, called = {}, None
            for line in listing.splitlines():
                instruction = re.match(r" *([0-9a-f]+):\t(\S+)\s*(.*)", line)
                if instruction is None:
                    continue
                self._calls[int(instruction.group(1), 16) - self.base] = called
                mnemonic, operands = instruction.group(2, 3)
                # The target follows the register that takes the return address, where the
                # call names one (s390x: "brasl %r14,ADDRESS <NAME>").
                target = re.fullmatch(r"(?:%r\d+,)?[0-9a-f]+ <(.*)>", operands)
                if mnemonic in direct and target:
                    called = target.group(1)
                elif mnemonic in indirect:
                    called = ""
                else:
                    called = None
        return self._calls.get(offset, "no instruction")


# Each machine's calls, direct (to an address that objdump names) and through a register, by
# e_machine or PE machine: the return address is the instruction after either.
_CALLS = {
    3: ({"call"}, {"call"}),  # i386
    62: ({"call"}, {"call"}),  # x86-64
    183: ({"bl"}, {"blr"}),  # aarch64
    22: ({"brasl", "bras"}, {"basr"}),  # s390
    "PE 014C": ({"call"}, {"call"}),  # i386
}


def unpack(package, directory):
    """Unpacks a .deb (its files), a zip or a tarball into `directory`, as its users get it."""
    if package.endswith(".deb"):
        subprocess.run(["dpkg-deb", "-x", package, directory], check=True)
    elif package.endswith(".zip"):
        with zipfile.ZipFile(package) as archive:
            archive.extractall(directory)
    else:
        with tarfile.open(package) as archive:
            # Python 3.12 on warns of an extraction without a filter; "tar" keeps what older
            # ones did.
            archive.extractall(
                directory, **({"filter": "tar"} if hasattr(tarfile, "tar_filter") else {}))


def arguments(*names, paths=None, counts=None, flags=()):
    rest = sys.argv[1:]
    taken = {flag: "--" + flag in rest for flag in flags}
    rest = [argument for argument in rest if argument not in ["--" + flag for flag in flags]]
    for name in names:
        if not rest or rest[0].startswith("-"):
            _usage(names, paths, counts, flags)
        taken[name] = rest.pop(0)
    if paths is not None:
        taken[paths] = []
        while rest and _is_path(rest[0]):
            taken[paths].append(rest.pop(0))
        if counts is not None and len(taken[paths]) not in counts:
            _usage(names, paths, counts, flags)
    sys.argv[1:] = rest
    return types.SimpleNamespace(**taken)


def _usage(names, paths, counts, flags):
    _ENDED_BY.append("usage")
    listed = [*names, *(["[%s...]" % paths] if paths else []),
              *("[--%s]" % flag for flag in flags), "[unittest's arguments]"]
    if counts is not None:
        listed.append("(%s of %s)" % (" or ".join(map(str, counts)), paths))
    sys.exit("usage: %s %s" % (sys.argv[0], " ".join(listed)))


def _is_path(argument):
    return os.sep in argument or bool(LISTING and argument.startswith("$<"))


# How the test file's run ends: by main(), or by a usage error; else it ran no test, and ends
# with status 1 (a file whose main block is gone, say).
_ENDED_BY = []
_IN_TEST_FILE = os.path.basename(sys.argv[0]).endswith("_test.py")


def _check_ended_by_main():
    if _IN_TEST_FILE and not _ENDED_BY and not hasattr(sys, "last_value"):
        sys.stdout.flush()
        print("%s ran no test: its main block does not call objects2d_harness.main()"
              % sys.argv[0], file=sys.stderr, flush=True)
        os._exit(1)


atexit.register(_check_ended_by_main)


def _refuse_to_run(*_, **__):
    sys.exit("%s: its main block calls unittest.main(); objects2d_harness.main() runs the tests"
             % sys.argv[0])


if LISTING:
    # Listing runs no test.
    unittest.main = _refuse_to_run


def _cases(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from _cases(test)
        else:
            yield test


def main(script=None):
    _ENDED_BY.append("main")
    entry = re.sub(r"_test\.py$", "", os.path.basename(sys.argv[0]))
    module = sys.modules["__main__"]
    if LISTING:
        loader = unittest.TestLoader()
        classes = sorted({type(case).__name__
                          for case in _cases(loader.loadTestsFromModule(module))})
        if loader.errors:
            sys.exit("\n".join(loader.errors))
        if script is not None and classes:
            sys.exit("%s runs a script, not its classes %s" % (sys.argv[0], ", ".join(classes)))
        for name in classes:
            print("class " + name)
        if script is not None:
            print("script")
        sys.exit(0)
    if script is not None:
        sys.exit(1 if script() else 0)
    result = unittest.main(module=module, exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    if not result.testsRun and not result.skipped:
        sys.exit("%s: no test ran" % sys.argv[0])
    if result.skipped:
        for case, reason in result.skipped:
            print("harness: skipped %s: %s" % (str(case.id()).replace("__main__.", entry + "."),
                                                reason), file=sys.stderr)
        sys.exit(SKIPPED)
    sys.exit(0)
