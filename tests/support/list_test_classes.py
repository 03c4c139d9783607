#!/usr/bin/env python3
"""Prints the unittest classes of a test script that have tests, one a line, for CMake to make
each a CTest entry of its own (cmake/AdcAddPythonTests.cmake). Read from the script's syntax,
not by importing it, so that a module the tests need at run time (pyatspi, say) is not needed
here. A class counts when it, or a base class of the same script, defines a test_* method and
its bases lead to a *TestCase class.

Usage: list_test_classes.py SCRIPT"""
import ast
import sys


def main(path):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}

    def base_names(node):
        return [b.attr if isinstance(b, ast.Attribute) else getattr(b, "id", "")
                for b in node.bases]

    def has_tests(node, seen=()):
        own = any(isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef))
                  and item.name.startswith("test") for item in node.body)
        return own or any(has_tests(classes[b], seen + (node.name,)) for b in base_names(node)
                          if b in classes and b not in seen)

    def is_test_case(node, seen=()):
        return any(b.endswith("TestCase") and b not in classes
                   or b in classes and b not in seen and is_test_case(classes[b], seen + (b,))
                   for b in base_names(node))

    found = [name for name, node in classes.items() if has_tests(node) and is_test_case(node)]
    if not found:
        sys.exit("%s: no unittest class with tests" % path)
    print("\n".join(found))


if __name__ == "__main__":
    main(sys.argv[1])
