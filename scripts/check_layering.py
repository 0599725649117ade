#!/usr/bin/env python3
"""Checks the package layering of the source tree.

Every package is one library target (see cmake/Rastelle.cmake), which CMake
describes in a packages file, one line per package:

    <target> <TAB> <directory> <TAB> <declared DEPS> <TAB> <headers> <TAB> <sources>

(lists blank-separated).  The headers field, when not empty, names the only
headers of the directory that belong to the target (a header-only package
sharing a directory with another one); the directory's other headers belong
to the directory's library.  The sources field lists the source files the
build compiles into the library (its SOURCES, relative to the directory or
absolute).

A file's package is taken from the build, never from its name: a source file
belongs to the library whose sources list it, and a header to its directory's
package.  The library graph is what the libraries compile: their sources and
every header of the tree those reach through includes.  Files of test targets
and programs (sources no library lists, headers only they include) are outside
it.  The check reads every #include "..." of the library graph and fails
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


def read_packages(path, src):
    packages = {}   # target -> (dir, deps, headers or None)
    sources = {}    # source file, relative to src -> target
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
        for f in (fields[4].split() if len(fields) > 4 else []):
            full = f if os.path.isabs(f) else os.path.join(src, rel, f)
            r = os.path.relpath(os.path.normpath(full), src)
            if not r.startswith('..'):
                sources[r] = target   # generated sources outside the tree are left out
    return packages, sources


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
    packages, library_sources = read_packages(packages_file, src)
    by_dir = collections.defaultdict(list)
    for target, (d, _, headers) in packages.items():
        by_dir[d].append((target, headers))

    # Where each header lives.
    header_dirs = collections.defaultdict(set)
    for dirpath, _, names in os.walk(src):
        rel = os.path.relpath(dirpath, src)
        for n in names:
            if n.endswith(SOURCE_SUFFIXES) and not n.endswith(('.cpp', '.cc', '.c')):
                header_dirs[n].add(rel)

    def owner(f):
        """The package of a file of the library graph (relative to src)."""
        if f in library_sources:
            return library_sources[f]
        return owner_of(os.path.dirname(f) or '.', os.path.basename(f), by_dir)

    problems = []
    # includes[a][b] = example include lines of package a reaching package b
    includes = collections.defaultdict(lambda: collections.defaultdict(list))
    # The library graph: the libraries' sources, then every header of the tree
    # they reach.
    todo = sorted(f for f in library_sources if os.path.exists(os.path.join(src, f)))
    seen = set(todo)
    while todo:
        f = todo.pop()
        source = owner(f)
        if source is None:
            continue  # a header outside every package
        rel, name = os.path.dirname(f) or '.', os.path.basename(f)
        path = os.path.join(src, f)
        wanted = [m.group(1) for m in map(INCLUDE.match, open(path, errors='replace')) if m]
        wanted += added.get(os.path.normpath(f), [])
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
            g = os.path.normpath(os.path.join(d, base))
            if g not in seen:
                seen.add(g)
                todo.append(g)
            target = owner(g)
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
