# dv_embed(<target> <symbol> <file> [DEPENDS ...]): an object library holding
# the bytes of <file> between the symbols dv_blob_<symbol> and
# dv_blob_<symbol>_end. The assembler's .incbin embeds even large files in
# seconds and keeps them in read-only data, read in place at run time.
function(dv_embed target symbol file)
  cmake_parse_arguments(E "" "" "DEPENDS" ${ARGN})
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/${symbol}_blob.S)
  file(WRITE ${asm}.in "
#if defined(_WIN32)
    .section .rdata,\"dr\"
#else
    .section .rodata
#endif
    .global dv_blob_${symbol}
    .global dv_blob_${symbol}_end
    .balign 16
dv_blob_${symbol}:
    .incbin \"${file}\"
dv_blob_${symbol}_end:
    .byte 0
#if !defined(_WIN32)
    .section .note.GNU-stack,\"\",@progbits
#endif
")
  configure_file(${asm}.in ${asm} COPYONLY)
  add_library(${target} OBJECT ${asm})
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS "${file};${E_DEPENDS}")
endfunction()
