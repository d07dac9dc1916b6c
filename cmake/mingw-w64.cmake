# Cross build for 64-bit Windows with mingw-w64 (the posix-thread compilers: the win32 ones lack
# std::thread). Executables link statically, so they run under Wine without the compiler's DLLs.
# Libraries built by tools/setup-windows-deps.sh are found in KV_WIN_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KV_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KV_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KV_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${KV_MINGW_HOST}-windres)

if(NOT KV_WIN_PREFIX)
  if(DEFINED ENV{KV_WIN_PREFIX})
    set(KV_WIN_PREFIX "$ENV{KV_WIN_PREFIX}")
  else()
    set(KV_WIN_PREFIX /opt/kavro-mingw)
  endif()
endif()
set(KV_WIN_PREFIX "${KV_WIN_PREFIX}" CACHE PATH "prefix of the mingw-w64 libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KV_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${KV_MINGW_HOST} ${KV_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The manifest that makes UTF-8 the programs' code page, linked into every executable.
set(KV_UTF8_MANIFEST_OBJECT "${CMAKE_BINARY_DIR}/kv-utf8-manifest.o")
if(NOT EXISTS "${KV_UTF8_MANIFEST_OBJECT}")
  execute_process(COMMAND ${KV_MINGW_HOST}-windres "${CMAKE_CURRENT_LIST_DIR}/windows/utf8-manifest.rc"
                          -O coff -o "${KV_UTF8_MANIFEST_OBJECT}"
                  WORKING_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}/windows" RESULT_VARIABLE kv_windres_result)
  if(NOT kv_windres_result EQUAL 0)
    message(FATAL_ERROR "windres could not compile the UTF-8 manifest")
  endif()
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ \"${KV_UTF8_MANIFEST_OBJECT}\"")
# Tests and test discovery run the executables under Wine, through a private prefix.
get_filename_component(KV_TOOLCHAIN_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${KV_TOOLCHAIN_ROOT}/tools/windows/wine-run.sh")
# The libraries' pkg-config files, read for static linking.
set(ENV{KV_WIN_PREFIX} "${KV_WIN_PREFIX}")
set(PKG_CONFIG_EXECUTABLE "${KV_TOOLCHAIN_ROOT}/tools/windows/pkg-config.sh" CACHE FILEPATH "pkg-config for the mingw-w64 libraries")
set(OPENSSL_ROOT_DIR "${KV_WIN_PREFIX}" CACHE PATH "")
set(OPENSSL_USE_STATIC_LIBS TRUE CACHE BOOL "")
# Code that meets windows.h through a library's header (curl.h) sees no min/max macros and none of
# the rarely used headers, whose macros (SetForm, ...) would rename the project's own functions.
set(CMAKE_C_FLAGS_INIT "-DWIN32_LEAN_AND_MEAN -DNOMINMAX")
set(CMAKE_CXX_FLAGS_INIT "-DWIN32_LEAN_AND_MEAN -DNOMINMAX")
set(CMAKE_PROJECT_INCLUDE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-static.cmake")
