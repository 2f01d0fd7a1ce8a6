"""What a run of objects2d does, from its rules alone: for the input that its pauses read and a
plan of failing calls at the seam (as the fault layer of tests/seam/seam_faults.cpp makes them),
the bytes on standard output and standard error, the exit status, whether the run waits for input
that has not come, and which statement failed.

A plan maps (call, n) to a result, in the fault layer's words: ("write-output", 2) -> "half+28".
"""
import collections
import re

BLOCK = 128  # the size of the buffers of both standard streams
CR, LF, CTRL_Z = 13, 10, 26
ADDRESS = b"????????"  # stands for the failing statement's address, which no rule fixes

# (x, y) of each object, then where MoveTo takes it.
OBJECTS = [((1, 1), (11, 11)), ((10, 10), (2, 2)), ((20, 20), (10, 10))]

MESSAGES = {2: "File not found", 3: "Invalid filename", 4: "Too many open files",
            5: "File access denied", 100: "Read beyond end of file", 101: "Disk full",
            106: "Invalid numeric input"}
DISK_FULL, INPUT_NOT_OPEN, OUTPUT_NOT_OPEN = 101, 104, 105


def position_line(x, y):
    return b"2D objekt na souradnicich [%d, %d].\r\n" % (x, y)


def script():
    """The run's steps in order: ("allocate", key), ("output", key, text) and ("pause", key)."""
    steps = [("allocate", "allocation %d" % n) for n in (1, 2, 3)]
    for number, ((x, y), (new_x, new_y)) in enumerate(OBJECTS, 1):
        hide = [("output", "hide", b"Skryvam ")]
        steps += [("output", "show", position_line(x, y))]
        steps += hide + [("output", "show", position_line(x, y))]
        steps += [("output", "show", position_line(new_x, new_y))]
        steps += hide + [("output", "show", position_line(new_x, new_y))]
        steps += [("pause", "pause %d" % number)]
    return steps + [("pause", "pause 4")]


TRANSCRIPT = b"".join(step[2] for step in script() if step[0] == "output")


def message(number, system, windows):
    """A system's number has the table's text only where it means what the runtime's does."""
    if not system or (windows and 2 <= number <= 5):
        return MESSAGES.get(number, "I/O error %d" % number)
    return "I/O error %d" % number


class Failure(Exception):
    def __init__(self, class_name, number, system, statement):
        super().__init__(statement)
        self.class_name, self.number, self.system = class_name, number, system
        self.statement = statement


class Prediction:
    out = b""
    err = b""  # ADDRESS where the report shows the address
    status = 0
    waits = False  # a pause waits for input that is still to come
    out_when_waiting = None
    statement = None  # the key of the failing statement
    calls = None  # how many calls of each kind the run makes

    def err_matches(self, err):
        """The address in `err`, True where the report is there but cut before it, or None."""
        pattern = re.escape(self.err).replace(re.escape(ADDRESS), b"([0-9A-F]{8})")
        found = re.fullmatch(pattern, err)
        if found is None:
            return None
        return found.group(1).decode() if found.groups() else True


class _Run:
    def __init__(self, chunks, ends, plan, windows):
        self.plan, self.windows = plan, windows
        self.calls = collections.Counter()
        self.prediction = Prediction()
        # Output
        self.out_open = self.console = self.out_closed = False
        self.buffer = b""
        self.written = b""
        self.out_error = None  # (number, system's)
        # Input: what reads of the pipe give, then its end, or a wait for it
        self.chunks = collections.deque(chunks)
        self.ends = ends
        self.in_open = self.at_end = False
        self.line = b""
        self.position = 0
        self.in_error = None

    def planned(self, call):
        self.calls[call] += 1
        return self.plan.get((call, self.calls[call]))

    # Output: a console takes each statement at its end; a file or a pipe, each full buffer and
    # what is left at the end of the run.
    def put(self, text):
        if self.out_error:
            return
        if not self.out_open:
            device = self.planned("identify-output")
            if device == "unavailable":
                self.out_error = (OUTPUT_NOT_OPEN, False)
                return
            self.console = device == "console"
            self.out_open = True
        for byte in text:
            self.buffer += bytes([byte])
            if len(self.buffer) == BLOCK:
                self.write_buffer()
                if self.out_error:
                    return

    def write_buffer(self):
        """A failed write loses its bytes: a failing statement puts no more into the buffer."""
        size = len(self.buffer)
        result = self.planned("write-output")
        count, number = size, 0
        if result is not None:
            count, number = write_fault(result, size)
        self.written += self.buffer[:count]
        self.buffer = b""
        if number:
            self.out_error = (number, True)
        elif count < size:
            self.out_error = (DISK_FULL, False)

    def end_statement(self, key):
        if self.console and self.buffer:
            self.write_buffer()
        if self.out_error:
            number, system = self.out_error
            raise Failure("EInOutError", number, system, key)

    # Input
    def peek(self):
        """The next byte of the line, or None at the end of input or after a failed read."""
        if self.at_end or self.in_error:
            return None
        if self.position == len(self.line):
            if not self.in_open:
                if self.planned("identify-input") == "unavailable":
                    self.in_error = (INPUT_NOT_OPEN, False)
                    return None
                self.in_open = True
            result = self.planned("read-input")
            if result == "end":
                self.at_end = True
                return None
            if result is not None:
                self.in_error = (int(result), True)
                return None
            if not self.chunks:
                if not self.ends and not self.prediction.waits:
                    self.prediction.waits = True
                    self.prediction.out_when_waiting = self.written
                self.at_end = True  # the input is ended after the wait
                return None
            self.line, self.position = self.chunks.popleft(), 0
        if self.line[self.position] == CTRL_Z:
            self.at_end = True  # never consumed, so every later pause meets it too
            return None
        return self.line[self.position]

    def pause(self, key):
        while (byte := self.peek()) is not None:
            self.position += 1
            if byte == LF:
                break
            if byte == CR:
                after = self.peek()
                if after is None:
                    break
                if after == LF:
                    self.position += 1
                    break
        if self.in_error:
            number, system = self.in_error
            raise Failure("EInOutError", number, system, key)

    def close_output(self):
        """Once, if the output was opened; after a failure what it gives counts for nothing."""
        if not self.out_open or self.out_closed:
            return 0
        self.out_closed = True
        result = self.planned("close-output")
        return int(result) if result is not None else 0

    def run(self, module):
        prediction = self.prediction
        try:
            for step in script():
                if step[0] == "allocate":
                    if self.planned("allocate") == "none":
                        raise Failure("EOutOfMemory", None, False, step[1])
                elif step[0] == "output":
                    self.put(step[2])
                    self.end_statement(step[1])
                else:
                    self.pause(step[1])
            if self.buffer:
                self.write_buffer()
            if not self.out_error:
                if number := self.close_output():
                    self.out_error = (number, True)
            self.end_statement("end")
        except Failure as failure:
            prediction.status, prediction.statement = 1, failure.statement
            if self.buffer:
                self.write_buffer()
            prediction.err = self.report(failure, module)
            self.close_output()
        prediction.out = self.written
        prediction.calls = self.calls
        return prediction

    def report(self, failure, module):
        if failure.class_name == "EOutOfMemory":
            text = "Out of memory"
        else:
            text = message(failure.number, failure.system, self.windows)
        report = b"Exception %s in module %s at %s.\r\n%s.\r\n" % (
            failure.class_name.encode(), module, ADDRESS, text.encode())
        err = b""
        for part in (report, b"\r\n"):
            result = self.planned("write-error")
            count = len(part) if result is None else write_fault(result, len(part))[0]
            err += part[:count]
        return err


def write_fault(result, size):
    """The bytes that a faulty write takes and the number it gives, as the fault layer has it."""
    if result == "zero":
        return 0, 0
    if result.startswith("half"):
        number = int(result[5:]) if result.startswith("half+") else 0
        return (size // 2 if size > 1 else size), number
    return 0, int(result)


def chunks_of(pieces):
    """What the reads give when each piece is in the pipe alone: up to a buffer at a time."""
    return [piece[i:i + BLOCK] for piece in pieces for i in range(0, len(piece), BLOCK)]


def predict(pieces, ends, plan, module, windows):
    """The run on input delivered as `pieces`, ended after the last one (`ends`) or left open
    until the run has been seen to wait, with the seam's calls failing as `plan` says."""
    return _Run(chunks_of(pieces), ends, plan, windows).run(module)
