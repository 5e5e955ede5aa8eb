# Script mode: runs GENERATOR into OUT_DIR and compares its two files with those of
# COMMITTED_DIR. Fails on the first difference, naming the file and how to bring it up to date.
file(MAKE_DIRECTORY ${OUT_DIR})
execute_process(COMMAND ${GENERATOR} ${OUT_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${status}")
endif()
foreach(name font.pgm glyph_tables.cpp)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT_DIR}/${name} ${COMMITTED_DIR}/${name}
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${COMMITTED_DIR}/${name} differs from what fontgen writes (${OUT_DIR}/${name}); "
                        "run the target regenerate_font")
  endif()
endforeach()
