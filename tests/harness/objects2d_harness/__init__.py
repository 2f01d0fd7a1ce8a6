"""The one harness of the tests that run the program, in its parts:

transcript  what every run is judged against
build       what the build made, read from the one file that it writes for the tests
streams     pipes and terminals that a test reads within limits of its own
running     the program run natively, under qemu-user or under Wine
images      the executables as ELF and PE files, and their disassembly
report      the failure report, and the whole-program fault cases that end in one
archives    the packages unpacked as their users get them
runner      the protocol with ctest: statuses, skips, expected failures
listing     the entries of a test file, as ctest lists them
gtest       GoogleTest's executables under the same protocol

A test file imports what it uses from here (`from objects2d_harness import run, TRANSCRIPT`),
its build's values from objects2d_harness.build, and ends with the main block
`objects2d_harness.main()`."""
from .archives import unpack
from .images import Image, elf_machine, is_windows
from .report import (HIDE, MADE_BY, RUN, SCRIPT, SHOW, Case, Report, check_case, check_report,
                     check_statement_address, parse_report)
from .runner import SKIPPED, main
from .running import (WINE_FOLDERS, Child, Outcome, calls_of, command, default_limit, emulator,
                      on_this_machine, read_trace, run, run_traced, start)
from .streams import (CLOSED, MOST, PIPE, Terminal, is_non_blocking, read_all, read_until,
                      read_up_to, set_non_blocking, write_all)
from .transcript import BLOCK, LINES, STATEMENTS, TRANSCRIPT, lines_before_pause, statement_at

__all__ = [
    "unpack", "Image", "elf_machine", "is_windows", "HIDE", "MADE_BY", "RUN", "SCRIPT", "SHOW",
    "Case", "Report", "check_case", "check_report", "check_statement_address", "parse_report",
    "SKIPPED", "main", "WINE_FOLDERS", "Child", "Outcome", "calls_of", "command",
    "default_limit", "emulator", "on_this_machine", "read_trace", "run", "run_traced", "start",
    "CLOSED", "MOST", "PIPE", "Terminal", "is_non_blocking", "read_all", "read_until",
    "read_up_to", "set_non_blocking", "write_all", "BLOCK", "LINES", "STATEMENTS", "TRANSCRIPT",
    "lines_before_pause", "statement_at"]
