# rastelle_startup_files(<target> <namespace> <files...>): compiles the
# start-up files into <target> as the table <namespace>::kTable
# (StartupFiles.h), written again when a file or the embedder changes.
set(RASTELLE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/Embed.cmake)
function(rastelle_startup_files target namespace)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${namespace}.cpp)
  string(TIMESTAMP stamp "%s" UTC)
  file(RELATIVE_PATH from ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/PostScript)
  add_custom_command(OUTPUT ${out}
                     COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DSTAMP=${stamp} -DNAMESPACE=${namespace} -DFROM=${from}
                             "-DFILES=${ARGN}" -P ${RASTELLE_EMBED_SCRIPT}
                     DEPENDS ${ARGN} ${RASTELLE_EMBED_SCRIPT} VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
