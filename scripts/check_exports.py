#!/usr/bin/env python3
"""Checks that every package declares what it defines.

An interface of the module world is a namespace (`Rope` in Rope.h, called as
`Rope::Concat`), and a package's install steps declare the interfaces its
modules export (ZM::DeclareProgram("RopeImpl", {"Rope", ...}), ZM::Install's
Export<Foo::Interface>() and Exports({...}); ZM_LAZY_PROGRAM(Foo, ...) a
program that exports nothing), so that the load state, the
shell's load commands and the loader see them.  This check compares the two
for every package of the packages file (the one the layering check reads,
with each library's sources as the build has them):

  - a namespace in which the package's sources define a function out of line
    (in the namespace's block or qualified, `ROPE Rope::Concat(...) {`) must be
    declared as an export of one of the package's programs;
  - a declared export must be an interface of the package: such a namespace,
    a header of its directory (Foo.h is interface Foo) or a namespace one
    opens, or an interface record it exports (Export<Foo::Interface>).

A module (a source file) that is a program itself (its file's name is a
declared program's, or the file declares programs) must export what it
defines from one of those programs; a module that is a part of a program of
several files needs some program of its package to.

Packages that declare no program (the kernel's) are not checked, nor
namespaces that are no interface of the module world: those no header of the
tree opens (a module's own namespace), and the runtime's C++ layer ("ZM").

Usage: check_exports.py <src-dir> <packages-file>
"""
import collections
import os
import re
import sys

NOT_INTERFACES = {'ZM', 'std'}
DECLARE = re.compile(r'\bZM::DeclareProgram\s*\(\s*"(\w+)"\s*,\s*\{([^}]*)\}')
LAZY = re.compile(r'^[ \t]*ZM_LAZY_PROGRAM\s*\(\s*(\w+)\s*,', re.M)
INSTALL = re.compile(r'\bZM::Install\s+\w+\s*\(\s*"(\w+)"')
EXPORT_RECORD = re.compile(r'\bExport\s*<\s*([A-Za-z_]\w*)::Interface\s*>')
EXPORTS = re.compile(r'\bExports\s*\(\s*\{([^}]*)\}')
NAMESPACE_OPEN = re.compile(r'\bnamespace\s+([A-Za-z_]\w*(?:::[A-Za-z_]\w*)*)\s*\{')
NAME = re.compile(r'"(\w+)"')


def strip(text):
    """The text without comments, string and character literals (kept as
    empty literals) and preprocessor lines, positions kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == '/' and text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif c == '/' and text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = ')' + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append('""' + re.sub(r'[^\n]', ' ', text[i + 2:j]))
            i = j
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            j = min(j + 1, n)
            out.append(c + ' ' * max(0, j - i - 2) + c)
            i = j
        elif c == '#' and (i == 0 or text[i - 1] == '\n' or text[:i].rsplit('\n', 1)[-1].strip() == ''):
            j = i
            while True:
                k = text.find('\n', j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] != '\\':
                    break
                j = k + 1
            out.append(re.sub(r'[^\n]', ' ', text[i:k]))
            i = k
        else:
            out.append(c)
            i += 1
    return ''.join(out)


FUNCTION_HEAD = re.compile(r'(?:^|[\s*&>:])((?:[A-Za-z_]\w*::)*~?[A-Za-z_]\w*|operator\s*\S+)\s*\($')


def defined_namespaces(code):
    """The outermost named namespaces in which the code defines functions out
    of line: in the namespace's block (not an anonymous one) or qualified."""
    found = set()
    stack = []  # one entry per open brace: ('ns', name), ('anon',), ('link',) or ('block',)
    start = 0   # where the current declaration began
    i, n = 0, len(code)
    while i < n:
        c = code[i]
        if c in ';}':
            if c == '}' and stack:
                stack.pop()
            start = i + 1
        elif c == '{':
            head = code[start:i]
            kind = ('block',)
            at_namespace_scope = all(s[0] in ('ns', 'link') for s in stack)
            m = re.search(r'\bnamespace\s*([A-Za-z_][\w:]*)?\s*$', head)
            if m and at_namespace_scope:
                kind = ('ns', m.group(1)) if m.group(1) else ('anon',)
            elif re.search(r'\bextern\s+""\s*$', head):
                kind = ('link',)
            elif at_namespace_scope and ')' in head and not re.match(r'\s*(?:template\s*<[^>]*>\s*)?(?:struct|class|union|enum)\b', head):
                # A function definition: the name before the parameter list.
                depth, j = 0, len(head) - 1
                while j >= 0:
                    if head[j] == ')':
                        depth += 1
                    elif head[j] == '(':
                        depth -= 1
                        if depth == 0:
                            break
                    j -= 1
                # Skip past trailing qualifiers such as const, noexcept, -> T, : init lists.
                name = None
                k = head.find('(')
                while k >= 0:
                    mm = FUNCTION_HEAD.search(head[:k + 1])
                    if mm and not re.search(r'=\s*$', head[:mm.start(1)]):
                        name = mm.group(1)
                        break
                    k = head.find('(', k + 1)
                if name and not name.startswith('operator') and '=' not in head[:head.find('(')]:
                    spaces = [s[1] for s in stack if s[0] == 'ns']
                    if spaces:
                        found.add(spaces[0].split('::')[0])
                    elif '::' in name:
                        found.add(name.split('::')[0])
            stack.append(kind)
            start = i + 1
        i += 1
    return found


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    src, packages_file = os.path.normpath(argv[1]), argv[2]
    packages = collections.OrderedDict()  # target -> source files
    for line in open(packages_file):
        fields = line.rstrip('\n').split('\t')
        if not line.strip() or len(fields) < 5:
            continue
        target, directory = fields[0], os.path.normpath(fields[1])
        rel = os.path.relpath(directory, src) if os.path.isabs(directory) else directory
        files = []
        for f in fields[4].split():
            full = os.path.normpath(f if os.path.isabs(f) else os.path.join(src, rel, f))
            if os.path.exists(full) and not os.path.relpath(full, src).startswith('..'):
                files.append(full)
        packages[target] = (rel, files)

    # Namespaces that some header of the tree opens: the interfaces.
    interfaces = set()
    headers_by_dir = collections.defaultdict(set)
    for dirpath, _, names in os.walk(src):
        for name in names:
            if name.endswith(('.h', '.hpp')):
                code = strip(open(os.path.join(dirpath, name), errors='replace').read())
                opened = {m.group(1).split('::')[0] for m in NAMESPACE_OPEN.finditer(code)}
                opened |= {m.group(1) for m in re.finditer(r'\bZM_INTERFACE\s*\(\s*(\w+)', code)}
                interfaces |= opened
                headers_by_dir[os.path.relpath(dirpath, src)] |= opened | {os.path.splitext(name)[0]}
    interfaces -= NOT_INTERFACES

    problems = []
    checked = 0
    for target, (directory, files) in packages.items():
        programs = collections.OrderedDict()  # program -> (exports, where declared)
        records = set()
        defined = []  # (module, namespace, file)
        declared_in = collections.defaultdict(set)  # module -> programs its file declares
        for f in files:
            text = open(f, errors='replace').read()
            rel = os.path.relpath(f, src)
            for m in DECLARE.finditer(text):
                programs.setdefault(m.group(1), (set(), rel))[0].update(NAME.findall(m.group(2)))
            lazy = LAZY.findall(text)
            for p in lazy:
                programs.setdefault(p, (set(), rel))
            installs = INSTALL.findall(text)
            for p in installs:
                programs.setdefault(p, (set(), rel))
            if installs:
                # A module with a record: its Install's exports.
                exports = programs[installs[0]][0]
                for m in EXPORT_RECORD.finditer(text):
                    records.add(m.group(1))
                    exports.add(m.group(1))
                for m in EXPORTS.finditer(text):
                    exports.update(NAME.findall(m.group(1)))
            module = os.path.splitext(os.path.basename(f))[0]
            declared_in[module] |= {m.group(1) for m in DECLARE.finditer(text)} | set(installs) | set(lazy)
            for ns in sorted(defined_namespaces(strip(text))):
                if ns in interfaces:
                    defined.append((module, ns, rel))
        if not programs:
            continue
        checked += 1
        exported = set()
        for exports, _ in programs.values():
            exported |= exports
        # A module that is a program exports what it defines; a module that is
        # none (a part of a program of several files) needs the package to.
        for module, ns, rel in defined:
            own_programs = ({module} if module in programs else set()) | declared_in[module]
            if own_programs and not any(ns in programs[p][0] for p in own_programs):
                problems.append('%s: module %s defines %s (%s); its program exports it not'
                                % (target, module, ns, rel))
            elif not own_programs and ns not in exported:
                problems.append('%s: module %s defines %s (%s); no program of the package exports it'
                                % (target, module, ns, rel))
        # An export is an interface of the package: a namespace its sources
        # define out of line, a header of its directory (Foo.h is interface
        # Foo, also one of declarations and inline calls only) or a namespace
        # such a header opens, or an interface record it exports.
        own = {ns for _, ns, _ in defined} | records | headers_by_dir.get(directory, set())
        for program, (exports, rel) in programs.items():
            for e in sorted(exports - own):
                problems.append('%s: program %s exports %s (%s), which the package does not define'
                                % (target, program, e, rel))

    for p in problems:
        print(p)
    if problems:
        print('export check: %d problem(s)' % len(problems))
        return 1
    print('export check: %d packages, every definition exported, every export defined' % checked)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
