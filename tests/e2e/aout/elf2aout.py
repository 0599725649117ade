#!/usr/bin/env python3
"""Turns a 32-bit SPARC ELF relocatable object into a SunOS 4 a.out (OMAGIC)
object: .text and .data, .bss size, the symbols (globals with a leading "_")
and the RELA entries (a.out type = ELF type - 1; PC-relative kinds carry
A - r_address; section-relative entries name the segment and carry the link
address in the addend)."""
import struct
import sys

N_UNDF, N_ABS, N_TEXT, N_DATA, N_BSS, N_EXT = 0, 2, 4, 6, 8, 1


def main(src, dst):
    b = open(src, "rb").read()
    assert b[:4] == b"\x7fELF" and b[4] == 1 and b[5] == 2, "not ELF32 big-endian"
    shoff, = struct.unpack_from(">I", b, 32)
    shentsize, shnum, shstrndx = struct.unpack_from(">HHH", b, 46)
    secs = [struct.unpack_from(">IIIIIIIIII", b, shoff + i * shentsize) for i in range(shnum)]
    names = secs[shstrndx]

    def sname(s):
        o = names[4] + s[0]
        return b[o:b.index(b"\0", o)].decode()

    byname = {sname(s): i for i, s in enumerate(secs)}

    def contents(n):
        if n not in byname:
            return b""
        s = secs[byname[n]]
        return b[s[4]:s[4] + s[5]]

    text, data = contents(".text"), contents(".data")
    bss = secs[byname[".bss"]][5] if ".bss" in byname else 0
    link = {byname.get(".text"): (N_TEXT, 0), byname.get(".data"): (N_DATA, len(text)),
            byname.get(".bss"): (N_BSS, len(text) + len(data))}
    symtab = next(s for s in secs if s[1] == 2)
    strtab = secs[symtab[6]]
    syms, strings, index = [], b"", {}
    for i in range(symtab[5] // 16):
        st_name, st_value, st_size, st_info, st_other, st_shndx = struct.unpack_from(
            ">IIIBBH", b, symtab[4] + i * 16)
        o = strtab[4] + st_name
        name = b[o:b.index(b"\0", o)]
        bind, kind = st_info >> 4, st_info & 15
        if i == 0 or kind in (3, 4):  # the null symbol, sections, files
            continue
        ext = N_EXT if bind != 0 else 0
        if ext:
            name = b"_" + name
        if st_shndx == 0:
            t, v = N_UNDF, 0
        elif st_shndx == 0xfff1:
            t, v = N_ABS, st_value
        elif st_shndx == 0xfff2:
            t, v = N_UNDF, st_size
        else:
            t, base = link[st_shndx]
            v = base + st_value
        index[i] = len(syms)
        syms.append(struct.pack(">IBBHI", len(strings) + 4, t | ext, 0, 0, v))
        strings += name + b"\0"

    def relocs(secname):
        out = b""
        for s in secs:
            if s[1] != 4 or sname(secs[s[7]]) != secname:
                continue
            for k in range(s[5] // 12):
                off, info, add = struct.unpack_from(">IIi", b, s[4] + k * 12)
                si, et = info >> 8, info & 255
                at = et - 1
                st_name, st_value, st_size, st_info, st_other, st_shndx = struct.unpack_from(
                    ">IIIBBH", b, symtab[4] + si * 16)
                if st_info & 15 == 3:  # a section: the segment and its link address
                    seg, base = link[st_shndx]
                    word, add = (seg << 8), add + base
                else:
                    word = (index[si] << 8) | 0x80
                if 3 <= at <= 7:
                    add -= off
                out += struct.pack(">IIi", off, word | at, add)
        return out

    tr, dr = relocs(".text"), relocs(".data")
    nl = b"".join(syms)
    header = struct.pack(">IIIIIIII", (3 << 16) | 0o407, len(text), len(data), bss, len(nl), 0, len(tr), len(dr))
    open(dst, "wb").write(header + text + data + tr + dr + nl + struct.pack(">I", len(strings) + 4) + strings)


main(sys.argv[1], sys.argv[2])
