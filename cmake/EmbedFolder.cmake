# Zips a folder at build time and compiles the archive into a target as a function
#   std::string_view <function>();
# that returns the archive's bytes. The archive is made afresh whenever a file of the folder
# changes (files added or removed are seen at the next configure).
function(kv_embed_folder_zip target folder function)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${folder}/*")
  set(zip_file "${CMAKE_BINARY_DIR}/generated/${function}.zip")
  set(source "${CMAKE_BINARY_DIR}/generated/${function}.cpp")
  # zip adds to an existing archive, so a removed file would linger: start from nothing.
  add_custom_command(OUTPUT "${zip_file}"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${zip_file}"
    COMMAND zip -q -r -X -D "${zip_file}" .
    WORKING_DIRECTORY "${folder}"
    DEPENDS ${files}
    COMMENT "Zipping ${folder}")
  add_custom_command(OUTPUT "${source}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${zip_file} -DOUTPUT=${source} -DFUNCTION=${function}
            -P "${CMAKE_SOURCE_DIR}/cmake/EmbedBytes.cmake"
    DEPENDS "${zip_file}" "${CMAKE_SOURCE_DIR}/cmake/EmbedBytes.cmake")
  target_sources(${target} PRIVATE "${source}")
endfunction()
