# Zips a folder at build time and compiles the archive into a target as a function
#   std::string_view <function>();
# that returns the archive's bytes. The archive is made afresh whenever a file of the folder
# changes, is added or is removed.
function(kv_embed_folder_zip target folder function)
  find_program(KV_ZIP zip REQUIRED)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${folder}/*")
  set(zip_file "${CMAKE_BINARY_DIR}/generated/${function}.zip")
  set(source "${CMAKE_BINARY_DIR}/generated/${function}.cpp")
  # The list of files, rewritten when it changes, so that a removed file remakes the archive too.
  set(manifest "${CMAKE_BINARY_DIR}/generated/${function}.files")
  string(REPLACE ";" "\n" listing "${files}")
  if(EXISTS "${manifest}")
    file(READ "${manifest}" old_listing)
  endif()
  if(NOT "${old_listing}" STREQUAL "${listing}")
    file(WRITE "${manifest}" "${listing}")
  endif()
  # zip adds to an existing archive, so a removed file would linger: start from nothing.
  add_custom_command(OUTPUT "${zip_file}"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${zip_file}"
    COMMAND ${KV_ZIP} -q -r -X -D "${zip_file}" .
    WORKING_DIRECTORY "${folder}"
    DEPENDS ${files} "${manifest}"
    COMMENT "Zipping ${folder}")
  add_custom_command(OUTPUT "${source}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${zip_file} -DOUTPUT=${source} -DFUNCTION=${function}
            -P "${CMAKE_SOURCE_DIR}/cmake/EmbedBytes.cmake"
    DEPENDS "${zip_file}" "${CMAKE_SOURCE_DIR}/cmake/EmbedBytes.cmake")
  target_sources(${target} PRIVATE "${source}")
endfunction()
