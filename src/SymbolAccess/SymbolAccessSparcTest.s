        .section ".text"
        .global symtest_entry, symtest_other
symtest_entry:
        save  %sp, -96, %sp
        call  symtest_other
        nop
symtest_local:
        ret
        restore
symtest_other:
        retl
        nop
        .section ".data"
        .global symtest_data
symtest_data:
        .word 1
        .word 2
