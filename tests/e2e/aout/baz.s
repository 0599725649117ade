	.global baz, bsmall
	.set baz, 0x4567
	.set bsmall, 0x12
	.section ".text"
	nop
