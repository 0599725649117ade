# cmake -DOUT=file.cpp -DSTAMP=seconds -DNAMESPACE=name -DFROM=dir -DFILES="a;b" -P Embed.cmake:
# writes a C++ source holding each start-up file as a byte array
# (NUL-terminated), with its registration path "/PostScript/<name>", as the
# table NAMESPACE::kTable of StartupFiles.h (FROM names the files' folder in
# the first line).
set(body "// Generated from ${FROM} at build time.\n#include \"StartupFiles.h\"\n\nnamespace ${NAMESPACE} {\n")
set(table "")
set(i 0)
foreach(f IN LISTS FILES)
  get_filename_component(name "${f}" NAME)
  file(READ "${f}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR bytes "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" hex "${hex}")
  string(APPEND body "static const char kFile${i}[] = {\n${hex}0x00};\n")
  string(APPEND table "    {\"/PostScript/${name}\", kFile${i}, ${bytes}},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND body "const StartupFiles::File kFiles[] = {\n${table}};\n")
string(APPEND body "extern const StartupFiles::Table kTable{kFiles, ${i}, ${STAMP}};\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
