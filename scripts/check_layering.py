#!/usr/bin/env python3
"""Checks the package layering of the source tree.

Every package is one library target (see cmake/Rastelle.cmake), which CMake
describes in a packages file, one line per package:

    <target> <TAB> <directory> <TAB> <declared DEPS, blank-separated> [<TAB> <headers>]

The last field, when present, names the only headers of the directory that
belong to the target (a header-only package sharing a directory with another
one); the directory's other files belong to the directory's other target.

The check reads every #include "..." of the packages' own code (files whose
names contain "Test" or "Probe" are test code and are not checked) and fails
when
  - the packages include each other in a cycle,
  - the declared DEPS of the packages form a loop, or
  - a package includes a header of a package that its DEPS do not reach
    (an upward include, or a dependency that is not declared).

Usage: check_layering.py <src-dir> <packages-file> [--add-include FILE:HEADER ...]
--add-include adds one include line to a file before checking (for tests).
"""
import collections
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = ('.h', '.hpp', '.inc', '.cpp', '.cc', '.c')


def is_test_code(name):
    return 'Test' in name or 'Probe' in name


def read_packages(path, src):
    packages = {}   # target -> (dir, deps, headers or None)
    for line in open(path):
        line = line.rstrip('\n')
        if not line.strip():
            continue
        fields = line.split('\t')
        target, directory = fields[0], os.path.normpath(fields[1])
        deps = fields[2].split() if len(fields) > 2 else []
        headers = set(fields[3].split()) if len(fields) > 3 and fields[3].strip() else None
        rel = os.path.relpath(directory, src) if os.path.isabs(directory) else directory
        packages[target] = (rel, deps, headers)
    return packages


def owner_of(rel_dir, name, by_dir):
    """The target a file of the directory belongs to, or None."""
    owners = by_dir.get(rel_dir, [])
    for target, headers in owners:
        if headers is not None and name in headers:
            return target
    for target, headers in owners:
        if headers is None:
            return target
    return None


def find_cycle(graph):
    """One cycle of the graph as a list of nodes (first == last), or None."""
    WHITE, GREY, BLACK = 0, 1, 2
    colour = collections.defaultdict(int)
    stack = []

    def visit(v):
        colour[v] = GREY
        stack.append(v)
        for w in sorted(graph.get(v, ())):
            if colour[w] == GREY:
                return stack[stack.index(w):] + [w]
            if colour[w] == WHITE:
                found = visit(w)
                if found:
                    return found
        stack.pop()
        colour[v] = BLACK
        return None

    sys.setrecursionlimit(100000)
    for v in sorted(graph):
        if colour[v] == WHITE:
            found = visit(v)
            if found:
                return found
    return None


def main(argv):
    args, added = [], collections.defaultdict(list)
    i = 1
    while i < len(argv):
        if argv[i] == '--add-include':
            f, h = argv[i + 1].split(':', 1)
            added[os.path.normpath(f)].append(h)
            i += 2
        else:
            args.append(argv[i])
            i += 1
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    src, packages_file = os.path.normpath(args[0]), args[1]
    packages = read_packages(packages_file, src)
    by_dir = collections.defaultdict(list)
    for target, (d, _, headers) in packages.items():
        by_dir[d].append((target, headers))

    # Where each header lives.
    header_dirs = collections.defaultdict(set)
    files = []
    for dirpath, _, names in os.walk(src):
        rel = os.path.relpath(dirpath, src)
        for n in names:
            if n.endswith(SOURCE_SUFFIXES):
                files.append((rel, n))
                if not n.endswith(('.cpp', '.cc', '.c')):
                    header_dirs[n].add(rel)

    problems = []
    # includes[a][b] = example include lines of package a reaching package b
    includes = collections.defaultdict(lambda: collections.defaultdict(list))
    for rel, name in sorted(files):
        if is_test_code(name):
            continue
        source = owner_of(rel, name, by_dir)
        if source is None:
            continue  # not part of any package (a program's own sources)
        path = os.path.join(src, rel, name)
        wanted = [m.group(1) for m in map(INCLUDE.match, open(path, errors='replace')) if m]
        wanted += added.get(os.path.normpath(os.path.join(rel, name)), [])
        for inc in wanted:
            local = os.path.normpath(os.path.join(src, rel, inc))
            if os.path.exists(local):
                d, base = os.path.relpath(os.path.dirname(local), src), os.path.basename(local)
            else:
                base = os.path.basename(inc)
                dirs = header_dirs.get(base)
                if not dirs:
                    continue  # outside the tree (generated, system, libraries)
                if rel in dirs:
                    d = rel
                elif len(dirs) == 1:
                    d = next(iter(dirs))
                else:
                    problems.append('%s/%s includes "%s", which several packages have: %s'
                                    % (rel, name, inc, ', '.join(sorted(dirs))))
                    continue
            target = owner_of(d, base, by_dir)
            if target is None or target == source:
                continue
            includes[source][target].append('%s/%s includes "%s"' % (rel, name, inc))

    include_graph = {a: set(bs) for a, bs in includes.items()}
    cycle = find_cycle(include_graph)
    if cycle:
        lines = ['include cycle: ' + ' -> '.join(cycle)]
        for a, b in zip(cycle, cycle[1:]):
            lines.append('  ' + includes[a][b][0])
        problems.append('\n'.join(lines))

    known = set(packages)
    deps_graph = {t: {d for d in deps if d in known} for t, (_, deps, _) in packages.items()}
    loop = find_cycle(deps_graph)
    if loop:
        problems.append('DEPS loop: ' + ' -> '.join(loop))
    else:
        reach = {}

        def closure(t):
            if t not in reach:
                reach[t] = set()
                for d in deps_graph.get(t, ()):
                    reach[t] |= {d} | closure(d)
            return reach[t]

        for a in sorted(includes):
            for b in sorted(includes[a]):
                if b not in closure(a):
                    problems.append('%s includes %s, which its DEPS do not reach (upward or undeclared):\n  %s'
                                    % (a, b, includes[a][b][0]))

    for p in problems:
        print(p)
    if problems:
        print('layering check: %d problem(s)' % len(problems))
        return 1
    print('layering check: %d packages, no cycle, every include declared' % len(packages))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
