"""The transcript that every run is judged against, read from its one copy
(tests/transcript.txt), and the units that the failure cases count in: its lines, the eighteen
output statements (each hide line is two: the prefix "Skryvam ", ended by a flush, and the
position line), the output channel's block and the four pauses."""
import os

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "transcript.txt"),
          "rb") as _file:
    TRANSCRIPT = _file.read()
LINES = TRANSCRIPT.splitlines(keepends=True)
STATEMENTS = [part for line in LINES
              for part in ([b"Skryvam ", line[8:]] if line.startswith(b"Skryvam ") else [line])]
BLOCK = 128


def lines_before_pause(pause):
    """What is written before pause `pause` (1 to 4) waits."""
    return b"".join(LINES[:4 * min(pause, 3)])


def statement_at(offset):
    """The number (from 0) of the statement that writes the byte at `offset`."""
    end = 0
    for number, statement in enumerate(STATEMENTS):
        end += len(statement)
        if offset < end:
            return number
    raise ValueError(offset)
