        .section ".text"
        .global dis_start, dis_leaf
dis_start:
        save  %sp, -96, %sp
        call  dis_leaf
        nop
        call  .+8
        add   %o7, 8, %o0
        or    %g0, 5, %o0
        sethi %hi(0x12345400), %g1
        or    %g1, 0x3ff, %g1
        sethi %hi(dis_data), %l0
        ld    [%l0 + %lo(dis_data)], %l1
        sra   %l1, 31, %l2
        sll   %l1, 3, %l3
        srl   %l1, 5, %l4
        sub   %l1, 1, %l5
        subcc %l1, 1, %l6
        add   %o1, %o2, %o3
        and   %o1, %o2, %o3
        or   %o1, %o2, %o3
        xor   %o1, %o2, %o3
        sub   %o1, %o2, %o3
        andn   %o1, %o2, %o3
        orn   %o1, %o2, %o3
        xnor   %o1, %o2, %o3
        addx   %o1, %o2, %o3
        umul   %o1, %o2, %o3
        smul   %o1, %o2, %o3
        subx   %o1, %o2, %o3
        udiv   %o1, %o2, %o3
        sdiv   %o1, %o2, %o3
        addcc   %o1, %o2, %o3
        andcc   %o1, %o2, %o3
        orcc   %o1, %o2, %o3
        xorcc   %o1, %o2, %o3
        subcc   %o1, %o2, %o3
        andncc   %o1, %o2, %o3
        orncc   %o1, %o2, %o3
        xnorcc   %o1, %o2, %o3
        addxcc   %o1, %o2, %o3
        umulcc   %o1, %o2, %o3
        smulcc   %o1, %o2, %o3
        subxcc   %o1, %o2, %o3
        udivcc   %o1, %o2, %o3
        sdivcc   %o1, %o2, %o3
        taddcc   %o1, %o2, %o3
        tsubcc   %o1, %o2, %o3
        taddcctv   %o1, %o2, %o3
        tsubcctv   %o1, %o2, %o3
        mulscc   %o1, %o2, %o3
        sll   %o1, %o2, %o3
        srl   %o1, %o2, %o3
        sra   %o1, %o2, %o3
        save   %o1, %o2, %o3
        restore   %o1, %o2, %o3
        add   %l1, -17, %l2
        and   %l1, -17, %l2
        xor   %l1, -17, %l2
        sub   %l1, -17, %l2
        addx   %l1, -17, %l2
        smul   %l1, -17, %l2
        udiv   %l1, -17, %l2
        rd    %y, %o0
        rd    %psr, %o1
        rd    %wim, %o2
        rd    %tbr, %o3
        wr    %o0, 3, %y
        wr    %o1, %o2, %psr
        wr    %o1, 0, %wim
        wr    %o1, 0, %tbr
        jmpl  %l1 + 12, %o7
        jmpl  %o1 + %o2, %g0
        rett  %i7 + 8
        flush %o1 + 4
        tn   %o1 + 3
        te   %o1 + 3
        tle   %o1 + 3
        tl   %o1 + 3
        tleu   %o1 + 3
        tcs   %o1 + 3
        tneg   %o1 + 3
        tvs   %o1 + 3
        ta   %o1 + 3
        tne   %o1 + 3
        tg   %o1 + 3
        tge   %o1 + 3
        tgu   %o1 + 3
        tcc   %o1 + 3
        tpos   %o1 + 3
        tvc   %o1 + 3
        ta    5
        tne   %o1 + %o2
        bn   dis_start
        be   dis_start
        ble   dis_start
        bl   dis_start
        bleu   dis_start
        bcs   dis_start
        bneg   dis_start
        bvs   dis_start
        ba   dis_start
        bne   dis_start
        bg   dis_start
        bge   dis_start
        bgu   dis_start
        bcc   dis_start
        bpos   dis_start
        bvc   dis_start
        be,a  dis_leaf
        fbn  dis_leaf
        fbne  dis_leaf
        fblg  dis_leaf
        fbul  dis_leaf
        fbl  dis_leaf
        fbug  dis_leaf
        fbg  dis_leaf
        fbu  dis_leaf
        fba  dis_leaf
        fbe  dis_leaf
        fbue  dis_leaf
        fbge  dis_leaf
        fbuge  dis_leaf
        fble  dis_leaf
        fbule  dis_leaf
        fbo  dis_leaf
        fbe,a dis_start
        ld  [%o0 + -8], %o1
        ldub  [%o0 + -8], %o1
        lduh  [%o0 + -8], %o1
        ldsb  [%o0 + -8], %o1
        ldsh  [%o0 + -8], %o1
        ldstub  [%o0 + -8], %o1
        swap  [%o0 + -8], %o1
        ldd   [%o0 + 16], %o2
        ld    [%o0], %o1
        ld    [%o0 + %o2], %o1
        ld    [%g0 + 100], %o1
        ld    [%o0 + 0], %o1
        lda  [%o0 + %o2] 10, %o1
        lduba  [%o0 + %o2] 10, %o1
        lduha  [%o0 + %o2] 10, %o1
        ldsba  [%o0 + %o2] 10, %o1
        ldsha  [%o0 + %o2] 10, %o1
        ldstuba  [%o0 + %o2] 10, %o1
        swapa  [%o0 + %o2] 10, %o1
        ldda  [%o0 + %o2] 10, %o2
        st   %o1, [%o0 + 4]
        stb   %o1, [%o0 + 4]
        sth   %o1, [%o0 + 4]
        std   %o2, [%o0 + -16]
        sta  %o1, [%o0 + %o2] 11
        stba  %o1, [%o0 + %o2] 11
        stha  %o1, [%o0 + %o2] 11
        stda  %o2, [%o0 + %o2] 11
        ld    [%o0 + 8], %f3
        ldd   [%o0 + 8], %f4
        ld    [%o0 + 8], %fsr
        st    %f5, [%o0 + 12]
        std   %f6, [%o0 + 16]
        st    %fsr, [%o0 + 4]
        std   %fq, [%o0 + 8]
        ld    [%o0 + 8], %c3
        ldd   [%o0 + 8], %c4
        ld    [%o0 + 8], %csr
        st    %c5, [%o0 + 12]
        std   %c6, [%o0 + 16]
        st    %csr, [%o0 + 4]
        std   %cq, [%o0 + 8]
        fmovs %f4, %f8
        fnegs %f4, %f8
        fabss %f4, %f8
        fsqrts %f4, %f8
        fsqrtd %f4, %f8
        fsqrtq %f4, %f8
        fitos %f4, %f8
        fdtos %f4, %f8
        fqtos %f4, %f8
        fitod %f4, %f8
        fstod %f4, %f8
        fqtod %f4, %f8
        fitoq %f4, %f8
        fstoq %f4, %f8
        fdtoq %f4, %f8
        fstoi %f4, %f8
        fdtoi %f4, %f8
        fqtoi %f4, %f8
        fadds %f4, %f8, %f12
        faddd %f4, %f8, %f12
        faddq %f4, %f8, %f12
        fsubs %f4, %f8, %f12
        fsubd %f4, %f8, %f12
        fsubq %f4, %f8, %f12
        fmuls %f4, %f8, %f12
        fmuld %f4, %f8, %f12
        fmulq %f4, %f8, %f12
        fdivs %f4, %f8, %f12
        fdivd %f4, %f8, %f12
        fdivq %f4, %f8, %f12
        fsmuld %f4, %f8, %f12
        fdmulq %f4, %f8, %f12
        fcmps %f4, %f8
        fcmpd %f4, %f8
        fcmpq %f4, %f8
        fcmpes %f4, %f8
        fcmped %f4, %f8
        fcmpeq %f4, %f8
        unimp 0x1234
        .word 0x81b00000
        .word 0x1fc00004
dis_leaf:
        retl
        nop
        ret
        restore
        .section ".data"
        .global dis_data
dis_data:
        .word 0x80000000
