#!/usr/bin/env python3
"""The built executable's pauses on input that stays open, on either platform (objects2d.exe
under Wine): the run waits at the pause that its lines do not reach, having written all that
comes before it, and when the input ends, the rest follows. One suite for both, as the seam's
contract is; only how the test sees the wait is the platform's: on Linux the program asleep in
its read (/proc), under Wine, whose process that cannot show, no byte more within half a
second."""
import unittest

from objects2d_harness import TRANSCRIPT, is_windows, start
from objects2d_harness.build import BUILD

PROGRAM = BUILD.programs["objects2d"]
WINDOWS = is_windows(PROGRAM)


class OpenInputTest(unittest.TestCase):
    # What is written while the run waits: through a pipe, whole blocks of 128 only.
    CASES = [("nothing yet", b"", 128), ("one line", b"\n", 256),
             ("three lines wait at the fourth pause", b"\n\n\n", 384),
             ("lone CRs end no pause", b"\r\r\r\r", 128),
             ("a CR waits for its next byte", b"\n\r", 256)]

    def test_waits_at_the_pause_the_lines_do_not_reach(self):
        for name, data, written_while_waiting in self.CASES:
            with self.subTest(name), start(PROGRAM) as child:
                child.write(data)
                seen = child.read(written_while_waiting, 60 if WINDOWS else 5)
                if not WINDOWS:
                    self.assertTrue(child.asleep(), "the run did not wait")
                # Waiting in its pause, it has written all that comes before it.
                seen += child.read(1, 0.5 if WINDOWS else 0)
                self.assertEqual(seen, TRANSCRIPT[:written_while_waiting])
                self.assertTrue(child.running(), "the run did not wait")
                rest = child.finish()
                self.assertEqual(seen + rest.out, TRANSCRIPT)
                self.assertEqual(rest.status, 0)


if __name__ == "__main__":
    import objects2d_harness
    objects2d_harness.main()
