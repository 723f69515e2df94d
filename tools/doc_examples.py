#!/usr/bin/env python3
"""Runs the examples of the Markdown documentation as tests.

Every fenced block tagged ```vb (a VBScript host, run by cscript) or ```cpp (a whole C++
program) in the given Markdown files is an example. An example states what it prints in
comments that begin with "->": VBScript  ' -> text   C++  // -> text
Each such comment, at the end of a statement or on a line of its own, is one line of output,
in printing order; the example passes when its output is exactly those lines. An example
without any "->" comment is an error, so none can pass by printing nothing (Wine's cscript
stops silently on a script error).

A C++ example carries its own compile line in a comment, starting with the compiler
(  // x86_64-w64-mingw32-g++-posix ... host.cpp ...  ). It is run as written from a folder
laid out as the install kit (include/ with the generated headers and identifier files), with
the program saved under the .cpp name the line gives.

  doc_examples.py list FILE...
      one line per example: test name, language, file, line of the opening fence
  doc_examples.py run --file F --line N --work DIR --run "WINE-COMMAND" [--include DIR...]
                      [--compiler-prefix PREFIX]
      runs one example in DIR (emptied first); exits 1 with a report when it fails
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

LANGUAGES = {"vb": "'", "cpp": "//"}
FENCE = re.compile(r"^```(\w+)\s*$")
HEADING = re.compile(r"^#+\s+(.*)$")
COMPILE_LINE = re.compile(r"^\s*//\s+(x86_64-w64-mingw32-\S+\s.*)$")
DEFAULT_PREFIX = "x86_64-w64-mingw32-"


class Example:
    def __init__(self, line, language, heading, body):
        self.line, self.language, self.heading, self.body = line, language, heading, body

    def expected(self):
        marker = re.compile(re.escape(LANGUAGES[self.language]) + r"\s*->[ ]?(.*)$")
        lines = []
        for text in self.body:
            found = marker.search(text)
            if found:
                lines.append(found.group(1).rstrip())
        return lines


def examples_in(path):
    found, heading, block = [], "", None
    for number, text in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        if block is not None:
            if text.startswith("```"):
                found.append(block)
                block = None
            else:
                block.body.append(text)
            continue
        fence = FENCE.match(text)
        if fence and fence.group(1) in LANGUAGES:
            block = Example(number, fence.group(1), heading, [])
        elif text.startswith("```"):
            # Any other fenced block: skip it whole, its lines are no headings.
            block = Example(number, None, heading, [])
        else:
            title = HEADING.match(text)
            if title:
                heading = title.group(1)
    if block is not None:
        sys.exit(f"{path}:{block.line}: fenced block not closed")
    return [e for e in found if e.language]


def slug(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")


def test_names(path, examples):
    """Test names from the file and the nearest heading, numbered where a heading has more."""
    stem = slug(Path(path).stem)
    names, per_heading = [], {}
    for e in examples:
        per_heading.setdefault(e.heading, []).append(e)
    for e in examples:
        same = per_heading[e.heading]
        name = f"doc_{stem}_{slug(e.heading) or 'top'}"
        if len(same) > 1:
            name += f"_{same.index(e) + 1}"
        names.append(name)
    return names


def run_logged(command, work, log, encoding="cp1252"):
    """Runs a command with its output in a file: Wine's background services inherit the
    standard handles of the first program of a session and would hold a pipe open."""
    with open(log, "wb") as out:
        result = subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, timeout=300)
    return result.returncode, Path(log).read_bytes().decode(encoding, "replace")


def windows_path(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def prepare_cpp(example, work, include_dirs, compiler_prefix):
    compile_lines = [m.group(1) for m in map(COMPILE_LINE.match, example.body) if m]
    if len(compile_lines) != 1:
        raise Failure("a C++ example needs exactly one compile line comment "
                      f"(// {DEFAULT_PREFIX}g++-posix ...), found {len(compile_lines)}")
    command = shlex.split(compile_lines[0])
    command[0] = command[0].replace(DEFAULT_PREFIX, compiler_prefix, 1)
    sources = [a for a in command if a.endswith(".cpp")]
    outputs = [command[i + 1] for i, a in enumerate(command[:-1]) if a == "-o"]
    if len(sources) != 1 or len(outputs) != 1:
        raise Failure("the compile line must name one .cpp source and one -o program")
    kit_include = work / "include"
    kit_include.mkdir()
    for folder in include_dirs:
        for item in Path(folder).iterdir():
            if item.suffix in (".h", ".c") and item.name.startswith("Quorvale"):
                shutil.copy(item, kit_include / item.name)
    (work / sources[0]).write_text("\n".join(example.body) + "\n", encoding="utf-8")
    code, text = run_logged(command, work, work / "compile.log", "utf-8")
    if code != 0:
        raise Failure(f"the compile line failed ({code}):\n$ {shlex.join(command)}\n{text}")
    return [str(work / outputs[0])]


class Failure(Exception):
    pass


def run(args):
    examples = examples_in(args.file)
    matches = [e for e in examples if e.line == args.line]
    if not matches:
        raise Failure(f"no example opens at {args.file}:{args.line}")
    example = matches[0]
    expected = example.expected()
    if not expected:
        raise Failure("the example states no output (no '->' comment)")

    work = Path(args.work).resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    if example.language == "vb":
        script = work / "example.vbs"
        script.write_text("\r\n".join(example.body) + "\r\n", encoding="cp1252")
        program = ["cscript", "//nologo", windows_path(script)]
    else:
        program = prepare_cpp(example, work, args.include or [], args.compiler_prefix)
    code, text = run_logged(shlex.split(args.run) + program, work, work / "output.log")
    actual = text.replace("\r", "").split("\n")
    while actual and actual[-1] == "":
        actual.pop()
    if code != 0 or actual != expected:
        width = max(len(x) for x in expected + actual + ["expected"])
        rows = [f"  {'expected':<{width}}  | printed"]
        for i in range(max(len(expected), len(actual))):
            want = expected[i] if i < len(expected) else "(nothing)"
            got = actual[i] if i < len(actual) else "(nothing)"
            rows.append(f"{'  ' if want == got else '! '}{want:<{width}}  | {got}")
        raise Failure(f"exit code {code}; output differs from the '->' comments:\n"
                      + "\n".join(rows))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    listing = sub.add_parser("list")
    listing.add_argument("files", nargs="+")
    running = sub.add_parser("run")
    running.add_argument("--file", required=True)
    running.add_argument("--line", required=True, type=int)
    running.add_argument("--work", required=True)
    running.add_argument("--run", required=True, help="command line that runs a Windows program")
    running.add_argument("--include", action="append")
    running.add_argument("--compiler-prefix", default=DEFAULT_PREFIX)
    args = parser.parse_args()

    if args.command == "list":
        for path in args.files:
            examples = examples_in(path)
            for name, e in zip(test_names(path, examples), examples):
                print(f"{name}\t{e.language}\t{os.path.abspath(path)}\t{e.line}")
        return 0
    try:
        run(args)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"{args.file}:{args.line}: {failure}")
        return 1
    print(f"{args.file}:{args.line}: output as stated")
    return 0


if __name__ == "__main__":
    sys.exit(main())
