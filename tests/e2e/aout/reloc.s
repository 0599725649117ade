        .section ".text"
        .global start, gfun
start:  sethi %hi(gdata), %o0
        or    %o0, %lo(gdata), %o0
        call  gfun
        nop
        call  baz
        nop
        ba    gfun
        nop
        add   %g0, bsmall, %o1
        add   %g0, 12, %o2
lab:    sethi %hi(baz), %o3
        or    %o3, %lo(baz), %o3
gfun:   retl
        nop
        .section ".data"
        .global dstart, gdata
dstart: .word baz
        .word ldata
gdata:  .word gfun
ldata:  .word lab
        .word 0x11223344
