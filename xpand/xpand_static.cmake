# The stub linked statically against musl, where musl-gcc is there (Debian: musl-tools): a
# program that runs on any x86-64 Linux whatever its C library. It takes the names xpand and
# sfx beside tuk and in the install; the glibc build stays as xpand-dynamic. Sets
# XPAND_STATIC when it is used.
option(TUK_STATIC_STUB "Link the self-extractor stub statically against musl when musl-gcc is found" ON)
set(XPAND_STATIC OFF)
find_program(TUK_MUSL_GCC musl-gcc)
if(TUK_STATIC_STUB AND TUK_MUSL_GCC AND NOT TUK_SANITIZE AND NOT TUK_FUZZ
    AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set(XPAND_STATIC ON)
  # musl-gcc drives the same gcc with musl's C headers; the C++ headers the stub uses (cstring,
  # cstdint and the like, no library code) come from the host compiler. musl has no glibc
  # version macro, which libstdc++'s configuration asks for.
  set(xpand_static_includes)
  foreach(dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    if(dir MATCHES "/c\\+\\+/")
      list(APPEND xpand_static_includes -isystem ${dir})
    endif()
  endforeach()
  set(xpand_static_warnings -Wall -Wextra)
  if(TUK_WERROR)
    list(APPEND xpand_static_warnings -Werror)
  endif()
  # Linked as xpand-static, then copied to the two names tuk looks for (a file named like the
  # target xpand cannot be a custom command's output).
  set(xpand_static_out ${CMAKE_CURRENT_BINARY_DIR}/xpand-static)
  # The sources of the layers the stub links; the linker keeps only what the stub calls.
  set(xpand_static_sources)
  foreach(layer dos console codec archive)
    get_target_property(layer_sources tuk_${layer} SOURCES)
    list(APPEND xpand_static_sources ${layer_sources})
  endforeach()
  # CRC-32 by the byte tables alone (TUK_CRC_TABLE_ONLY below), the unsqueezer without its fast
  # loop (TUK_DECODE_SMALL), console text written at once (TUK_CONSOLE_DIRECT) and no table of
  # time conversions (TUK_DOS_SMALL).
  file(GLOB_RECURSE xpand_static_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/*.h)
  list(FILTER xpand_static_headers EXCLUDE REGEX "/build/")
  # The stub's own C library services replace musl's allocator, locale and time-zone code and
  # two stat wrappers; without them the stub does not fit its size limit. No RELRO, and a small
  # common page size, so that the data segment follows the code without padding in the file.
  add_custom_command(OUTPUT ${xpand_static_out}
    COMMAND ${TUK_MUSL_GCC} -x c++ -std=c++20 -Oz -flto ${TUK_LEAN_FLAGS} -fno-asynchronous-unwind-tables
      -ffunction-sections -fdata-sections ${xpand_static_warnings} "-D__GLIBC_PREREQ(a,b)=0"
      -DTUK_CRC_TABLE_ONLY -DTUK_DECODE_SMALL -DTUK_CONSOLE_DIRECT -DTUK_DOS_SMALL
      ${xpand_static_includes} -I${PROJECT_SOURCE_DIR}
      ${XPAND_OWN_SOURCES} ${xpand_static_sources} ${PROJECT_SOURCE_DIR}/xpand/musl/stub_libc.cpp
      -x none -Oz -flto -static -s -Wl,--gc-sections -Wl,--build-id=none -Wl,-z,noseparate-code
      -Wl,-z,norelro -Wl,-z,common-page-size=64 -o ${xpand_static_out}
    COMMAND ${CMAKE_COMMAND} -E copy ${xpand_static_out} ${CMAKE_CURRENT_BINARY_DIR}/xpand
    COMMAND ${CMAKE_COMMAND} -E copy ${xpand_static_out} ${CMAKE_CURRENT_BINARY_DIR}/sfx
    DEPENDS ${XPAND_OWN_SOURCES} ${xpand_static_sources}
      ${PROJECT_SOURCE_DIR}/xpand/musl/stub_libc.cpp ${xpand_static_headers}
    COMMENT "Linking the static stub xpand (musl)"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(xpand_static ALL DEPENDS ${xpand_static_out})
  set_target_properties(xpand PROPERTIES OUTPUT_NAME xpand-dynamic)
  install(PROGRAMS ${xpand_static_out} DESTINATION ${TUK_INSTALL_STUBDIR} RENAME xpand)
  install(PROGRAMS ${xpand_static_out} DESTINATION ${TUK_INSTALL_STUBDIR} RENAME sfx)
endif()
# The name exists either way, so that one target builds the stub that tuk uses.
if(NOT XPAND_STATIC)
  add_custom_target(xpand_static DEPENDS xpand)
endif()
