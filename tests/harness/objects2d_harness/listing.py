"""The entries of a Python test file, listed when ctest runs (tests/discover.cmake), by the
loader that runs them: each class in which unittest's loader finds tests, its own or inherited,
or "script" for a file whose main block is main(script). Listed when ctest runs, not when the
build is configured, so that the list is this run's, from the programs as built.

A file is read first as Python reads it: its main block must be its last statement, for a
class or anything else after it would never exist (the main block exits before Python reaches
it), and neither a listing by import nor pyflakes could see it.

Usage: python3 -m objects2d_harness.listing FILE; prints "class NAME" a line, or "script"."""
import ast
import os
import sys
import types
import unittest


def _main_block(tree):
    for at, statement in enumerate(tree.body):
        test = getattr(statement, "test", None)
        if isinstance(statement, ast.If) and isinstance(test, ast.Compare) and \
                isinstance(test.left, ast.Name) and test.left.id == "__name__":
            return at, statement
    return None, None


def _main_call(block):
    for statement in block.body:
        if isinstance(statement, ast.Expr) and isinstance(statement.value, ast.Call):
            function = statement.value.func
            if getattr(function, "attr", getattr(function, "id", None)) == "main":
                return statement.value
    return None


def _cases(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from _cases(test)
        else:
            yield test


def entries(path):
    with open(path) as file:
        source = file.read()
    tree = ast.parse(source, path)
    at, block = _main_block(tree)
    call = block and _main_call(block)
    if call is None:
        raise SystemExit("%s: no main block that calls objects2d_harness.main()" % path)
    if at != len(tree.body) - 1:
        raise SystemExit("%s:%d: a statement after the main block (line %d), which never runs"
                         % (path, tree.body[at + 1].lineno, block.lineno))
    module = types.ModuleType("objects2d_listed")
    module.__file__ = path
    sys.modules[module.__name__] = module
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    exec(compile(tree, path, "exec"), module.__dict__)
    loader = unittest.TestLoader()
    classes = sorted({type(case).__name__ for case in _cases(loader.loadTestsFromModule(module))})
    if loader.errors:
        raise SystemExit("\n".join(loader.errors))
    if call.args:
        if classes:
            raise SystemExit("%s runs a script, not its classes %s" % (path, ", ".join(classes)))
        return ["script"]
    if not classes:
        raise SystemExit("%s: the loader finds no test in it" % path)
    return ["class " + name for name in classes]


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.rsplit("\n\n", 1)[1])
    print("\n".join(entries(sys.argv[1])))
