# Turns the built server program into a C++ array: -DIN=<binary> -DOUT=<file.cpp>
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" n)
math(EXPR count "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" body "${body}")
file(WRITE "${OUT}.tmp" "// Generated from the exec server program.\n#include \"KRT_Exec.h\"\n"
  "const unsigned char KRT_ExecServer_bytes[] = {\n${body}0};\n"
  "const unsigned int KRT_ExecServer_count = ${count};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
