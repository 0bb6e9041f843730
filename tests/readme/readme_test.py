#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the README's shell commands and compiles (and runs) its C++ and CMake snippets, against
an installation of the build in a scratch prefix, from a scratch folder, as a user would.

What is taken from README.md, read at test time so that every section is covered:
  - fenced ```cpp blocks: a block with main() is a program; any other is a fragment, whose
    #include lines go first and whose other lines become the body of main(), after the code
    of a "context" marker if there is one. Each is built with g++ and the installed pkg-config
    files (kelvara kelvara-sim kelvara-hw), no standard of its own, and run.
  - fenced ```cmake blocks: the project of an application whose main.cpp is the README's first
    program; configured against the prefix, with no standard set, built and run.
  - fenced ```sh/```bash blocks and indented blocks: one command a line (a trailing backslash
    continues it), each run with bash in the run folder, with the installed tool on PATH;
    each must exit 0.
  - fenced ```console blocks: "$ command" lines, each followed by the output it must print.
Markers, an HTML comment on its own line before a block:
  <!-- readme-test: text -->               an indented block that is not commands
  <!-- readme-test: file NAME -->          the block is the content of NAME in the run folder
  <!-- readme-test: context CODE -->       code a fragment's main() starts with
  <!-- readme-test: not run: REASON -->    needs hardware, root or a long run: shell is only
                                           syntax-checked (bash -n), C++ and CMake only built
Usage: readme_test.py SOURCE BUILD
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

COMMAND_TIMEOUT = 120


class Block:
    def __init__(self, kind, lang, lines, line, marker):
        self.kind = kind  # "fenced" or "indented"
        self.lang = lang
        self.lines = lines
        self.line = line  # 1-based line of the block's first content line
        self.marker = marker  # (key, value) or None

    def where(self):
        return "README.md:%d" % self.line


MARKER = re.compile(r"^\s*<!--\s*readme-test:\s*(.*?)\s*-->\s*$")


def parse_marker(text):
    for key in ("text", "file", "context", "not run"):
        if text == key or text.startswith(key + " ") or text.startswith(key + ":"):
            value = text[len(key):].lstrip(": ").strip()
            return key, value
    raise ValueError("unknown readme-test marker: " + text)


def blocks_of(readme):
    lines = readme.split("\n")
    blocks = []
    marker = None
    i = 0
    previous_blank = True
    while i < len(lines):
        line = lines[i]
        m = MARKER.match(line)
        if m:
            marker = parse_marker(m.group(1))
            i += 1
            continue
        fence = re.match(r"^(\s*)(```+)\s*([\w+-]*)\s*$", line)
        if fence:
            indent, ticks, lang = fence.group(1), fence.group(2), fence.group(3).lower()
            body = []
            i += 1
            while i < len(lines) and not re.match(r"^\s*" + ticks + r"\s*$", lines[i]):
                body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
                i += 1
            blocks.append(Block("fenced", lang, body, i - len(body) + 1, marker))
            marker = None
            i += 1
            previous_blank = False
            continue
        if previous_blank and re.match(r"^ {4,}\S", line):
            start = i
            indent = len(line) - len(line.lstrip(" "))
            body = []
            while i < len(lines) and (lines[i].strip() == "" or lines[i].startswith(" " * indent)):
                body.append(lines[i][indent:])
                i += 1
            while body and body[-1].strip() == "":
                body.pop()
            blocks.append(Block("indented", "", body, start + 1, marker))
            marker = None
            previous_blank = True
            continue
        if line.strip() != "" and marker is not None:
            raise ValueError("README.md:%d: a readme-test marker not followed by a block" % (i + 1))
        previous_blank = line.strip() == ""
        i += 1
    return blocks


def commands_of(lines):
    """Command lines, continuation lines joined; blank lines dropped."""
    commands = []
    pending = ""
    for line in lines:
        if line.rstrip().endswith("\\"):
            pending += line.rstrip()[:-1] + " "
            continue
        line = pending + line
        pending = ""
        if line.strip():
            commands.append(line.strip())
    if pending.strip():
        commands.append(pending.strip())
    return commands


class Run:
    def __init__(self, source, build, scratch):
        self.source = source
        self.build = build
        self.scratch = scratch
        self.prefix = os.path.join(scratch, "prefix")
        self.folder = os.path.join(scratch, "run")
        self.failures = []
        self.checked = 0
        os.makedirs(self.folder)
        subprocess.run(["cmake", "--install", build, "--prefix", self.prefix], check=True,
                       stdout=subprocess.DEVNULL)
        libdirs = [d for d, _, files in os.walk(self.prefix) if "libkelvara.so.1" in files]
        self.libdir = libdirs[0]
        self.env = dict(os.environ)
        self.env["PATH"] = os.path.join(self.prefix, "bin") + os.pathsep + self.env["PATH"]
        self.env["PKG_CONFIG_PATH"] = os.path.join(self.libdir, "pkgconfig")

    def fail(self, block, what):
        self.failures.append("%s: %s" % (block.where(), what))

    def sh(self, command, cwd=None, stdin=subprocess.DEVNULL):
        return subprocess.run(["bash", "-c", command], cwd=cwd or self.folder, env=self.env,
                              stdin=stdin, capture_output=True, text=True,
                              timeout=COMMAND_TIMEOUT)

    def shell_block(self, block):
        commands = commands_of(block.lines)
        skip = block.marker and block.marker[0] == "not run"
        for command in commands:
            self.checked += 1
            if skip:
                r = subprocess.run(["bash", "-n", "-c", command], capture_output=True, text=True)
                if r.returncode != 0:
                    self.fail(block, "not valid shell: %s\n%s" % (command, r.stderr))
                continue
            r = self.sh(command)
            if r.returncode != 0:
                self.fail(block, "exit %d: %s\n%s%s" % (r.returncode, command, r.stdout, r.stderr))

    def console_block(self, block):
        steps = []
        for line in block.lines:
            if line.startswith("$ "):
                steps.append((line[2:], []))
            elif steps:
                steps[-1][1].append(line.rstrip())
            elif line.strip():
                self.fail(block, "output before any command: " + line)
        for command, expected in steps:
            self.checked += 1
            while expected and expected[-1] == "":
                expected.pop()
            if block.marker and block.marker[0] == "not run":
                continue
            r = self.sh(command)
            got = [l.rstrip() for l in r.stdout.rstrip("\n").split("\n")] if r.stdout else []
            if r.returncode != 0:
                self.fail(block, "exit %d: %s\n%s" % (r.returncode, command, r.stderr))
            elif got != expected:
                self.fail(block, "%s printed\n  %s\nnot\n  %s" %
                          (command, "\n  ".join(got), "\n  ".join(expected)))

    def cpp_source(self, block):
        text = "\n".join(block.lines) + "\n"
        if re.search(r"\bint\s+main\s*\(", text):
            return text
        includes = [l for l in block.lines if l.lstrip().startswith("#include")]
        body = [l for l in block.lines if not l.lstrip().startswith("#include")]
        context = block.marker[1] if block.marker and block.marker[0] == "context" else ""
        return "\n".join(includes) + "\n\nint main() {\n" + context + "\n" + "\n".join(body) + \
            "\n}\n"

    def cpp_block(self, block, index):
        self.checked += 1
        work = os.path.join(self.scratch, "cpp%d" % index)
        os.makedirs(work)
        source = os.path.join(work, "snippet.cpp")
        with open(source, "w") as f:
            f.write(self.cpp_source(block))
        program = os.path.join(work, "snippet")
        r = self.sh('g++ -Wall -Werror -o "%s" "%s" $(pkg-config --cflags --libs kelvara '
                    'kelvara-sim kelvara-hw) -Wl,-rpath,"%s"' % (program, source, self.libdir),
                    cwd=work)
        if r.returncode != 0:
            self.fail(block, "does not compile:\n%s\n%s" % (self.cpp_source(block), r.stderr))
            return
        if block.marker and block.marker[0] == "not run":
            return
        r = subprocess.run([program], cwd=self.folder, env=self.env, capture_output=True,
                           text=True, timeout=COMMAND_TIMEOUT, stdin=subprocess.DEVNULL)
        if r.returncode != 0:
            self.fail(block, "exit %d when run:\n%s%s" % (r.returncode, r.stdout, r.stderr))

    def cmake_block(self, block, program):
        self.checked += 1
        if program is None:
            self.fail(block, "a CMake block but no C++ program in the README to build with it")
            return
        work = os.path.join(self.scratch, "cmake%d" % block.line)
        os.makedirs(work)
        with open(os.path.join(work, "main.cpp"), "w") as f:
            f.write("\n".join(program.lines) + "\n")
        text = "\n".join(block.lines) + "\n"
        head = ""
        if "cmake_minimum_required" not in text:
            head += "cmake_minimum_required(VERSION 3.25)\n"
        if "project(" not in text:
            head += "project(app LANGUAGES CXX)\n"
        if "add_executable" not in text:
            head += "add_executable(app main.cpp)\n"
        with open(os.path.join(work, "CMakeLists.txt"), "w") as f:
            f.write(head + text)
        r = self.sh('cmake -S . -B build -DCMAKE_PREFIX_PATH="%s" >/dev/null && '
                    'cmake --build build >/dev/null && ./build/app' % self.prefix, cwd=work)
        if r.returncode != 0:
            self.fail(block, "the CMake project does not build and run:\n%s%s" %
                      (r.stdout, r.stderr))


def main():
    source, build = sys.argv[1], sys.argv[2]
    with open(os.path.join(source, "README.md")) as f:
        readme = f.read()
    blocks = blocks_of(readme)
    scratch = tempfile.mkdtemp(prefix="kelvara-readme-")
    try:
        run = Run(source, build, scratch)
        for b in blocks:
            if b.marker and b.marker[0] == "file":
                with open(os.path.join(run.folder, b.marker[1]), "w") as f:
                    f.write("\n".join(b.lines) + "\n")
        program = next((b for b in blocks if b.lang in ("cpp", "c++") and
                        re.search(r"\bint\s+main\s*\(", "\n".join(b.lines))), None)
        for index, b in enumerate(blocks):
            key = b.marker[0] if b.marker else None
            if key in ("file", "text"):
                continue
            if b.lang in ("cpp", "c++"):
                run.cpp_block(b, index)
            elif b.lang == "cmake":
                run.cmake_block(b, program)
            elif b.lang == "console":
                run.console_block(b)
            elif b.kind == "indented" or b.lang in ("sh", "bash", "shell"):
                run.shell_block(b)
            elif b.lang not in ("text", ""):
                run.fail(b, "a ```%s block the README test does not know" % b.lang)
        for failure in run.failures:
            print("FAIL " + failure + "\n")
        print("README: %d commands and snippets checked, %d failed" %
              (run.checked, len(run.failures)))
        return 1 if run.failures or run.checked == 0 else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
