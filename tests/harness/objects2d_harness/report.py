"""The failure report ("Exception CLASS in module NAME at XXXXXXXX.\\r\\nMESSAGE\\r\\n\\r\\n") and
the whole-program fault cases that end in one: the rows of the seam's, the traced and the
shipped tests' tables, each a run that must end with status 1, a prefix of the transcript and
one report at the address of the statement that failed. That address is the instruction just
after the call that ends the statement (src/runtime/statement.h), in the function that made it;
tests/seam/seam_fault_test.py owns the rule, and every table is checked by it here."""
import collections
import os
import re

Report = collections.namedtuple("Report", "class_name module address message")
_REPORT = re.compile(rb"Exception (\w+) in module ([^\r\n]*) at ([0-9A-F]{8})\.\r\n"
                     rb"([^\r\n]*)\r\n\r\n")


def parse_report(err):
    """The Report in `err`, or None where `err` is not exactly one report. Its fields are
    bytes but the address, the int offset from the image's start; the message has its dot."""
    match = _REPORT.fullmatch(err)
    if match is None:
        return None
    return Report(match.group(1), match.group(2), int(match.group(3), 16), match.group(4))


def check_report(test, err, message, module, class_name=b"EInOutError"):
    """Fails `test` unless `err` is exactly one report of `class_name` naming `module` (bytes,
    or a str in the file system's encoding), whose message is `message` (bytes) or matches it
    whole (a compiled pattern); its address."""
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
    """Fails `test` unless `address` is just after a call that ends a statement, in one of the
    functions `made_by`."""
    test.assertIn(image.function_at(address), made_by, "at %08X" % address)
    ended = image.call_before(address)
    test.assertTrue(ended is not None and ended.startswith(_STATEMENT_ENDS),
                    "at %08X, after %s" % (address, ended))


# A run with the fault plan `faults`, in the form that the test's runner takes, on `program`
# where it is not the test's own: standard output exactly `out`, and standard error one report
# of `class_name` with `message`, at a statement of one of the functions `made_by` (unchecked
# where None); or, where `err` is given, standard error exactly `err` (a report refused).
Case = collections.namedtuple("Case", "name faults out message made_by class_name err program",
                              defaults=(None, None, b"EInOutError", None, None))


def check_case(test, case, outcome, module, image=None):
    """Fails `test` unless the Outcome is what `case` expects, its report naming `module`, at
    an address checked in the Image `image`; the address (None where `err` is given)."""
    test.assertEqual(outcome.status, 1, outcome)
    test.assertEqual(outcome.out, case.out, outcome)
    if case.err is not None:
        test.assertEqual(outcome.err, case.err)
        return None
    address = check_report(test, outcome.err, case.message, module, case.class_name)
    if case.made_by is not None:
        check_statement_address(test, image, address, case.made_by)
    return address


