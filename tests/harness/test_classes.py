#!/usr/bin/env python3
"""Prints the classes of a Python test file that hold tests (a method named test_...), one a
line: the build makes each a ctest entry of its own, and a file without any one entry.

Usage: test_classes.py FILE
"""
import ast
import sys

with open(sys.argv[1]) as source:
    tree = ast.parse(source.read(), sys.argv[1])
classes = [node.name for node in tree.body if isinstance(node, ast.ClassDef)
           and any(isinstance(member, ast.FunctionDef) and member.name.startswith("test_")
                   for member in node.body)]
for name in classes:
    print(name)
