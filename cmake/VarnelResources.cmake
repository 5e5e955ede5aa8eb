# varnel_embed_resources(<target> [BITMAPS name=file ...] [ICONS name=file ...])
# Embeds BMP files into <target> at build time and registers them under their names, so that
# LoadImageA, LoadIconA and the texture library find them as resources of the executable.
function(varnel_embed_resources target)
  cmake_parse_arguments(ARG "" "" "BITMAPS;ICONS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  set(entries "")
  set(depends "")
  foreach(kind BITMAPS ICONS)
    foreach(pair ${ARG_${kind}})
      string(REPLACE "=" ";" parts "${pair}")
      list(GET parts 0 name)
      list(GET parts 1 file)
      if(NOT IS_ABSOLUTE "${file}")
        set(file ${CMAKE_CURRENT_SOURCE_DIR}/${file})
      endif()
      list(APPEND entries "${kind}|${name}|${file}")
      list(APPEND depends ${file})
    endforeach()
  endforeach()
  string(REPLACE ";" "," entries_arg "${entries}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DENTRIES=${entries_arg}" -P ${VARNEL_CMAKE_DIR}/EmbedResources.cmake
    DEPENDS ${depends} ${VARNEL_CMAKE_DIR}/EmbedResources.cmake
    COMMENT "Embedding resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
set(VARNEL_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
