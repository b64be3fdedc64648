# Builds xpand, the self-extractor stub, and its twin sfx. The stub links only the shared code it
# needs, compiled for size, and must run with nothing but the C library.
set(XPAND_SHARED_SOURCES
  # Exactly what the stub calls: the block reader and CRC-32, file information and directories,
  # the decoder, the console writers with the error exit and break handling, and the host layer
  # beneath them (no directory search, no upper-casing, no overwrite question).
  ${PROJECT_SOURCE_DIR}/archive/block_read.cpp
  ${PROJECT_SOURCE_DIR}/archive/block_write.cpp
  ${PROJECT_SOURCE_DIR}/archive/crc32.cpp
  ${PROJECT_SOURCE_DIR}/archive/fileinfo.cpp
  ${PROJECT_SOURCE_DIR}/archive/format.cpp
  ${PROJECT_SOURCE_DIR}/archive/make_dirs.cpp
  ${PROJECT_SOURCE_DIR}/archive/signature.cpp
  ${PROJECT_SOURCE_DIR}/archive/streams.cpp
  ${PROJECT_SOURCE_DIR}/codec/decode.cpp
  ${PROJECT_SOURCE_DIR}/codec/stream_tables.cpp
  ${PROJECT_SOURCE_DIR}/codec/workspace.cpp
  ${PROJECT_SOURCE_DIR}/console/brk.cpp
  ${PROJECT_SOURCE_DIR}/console/conout.cpp
  ${PROJECT_SOURCE_DIR}/console/fatal.cpp
  ${PROJECT_SOURCE_DIR}/console/textout.cpp
  ${PROJECT_SOURCE_DIR}/dos/attr.cpp
  ${PROJECT_SOURCE_DIR}/dos/console_io.cpp
  ${PROJECT_SOURCE_DIR}/dos/country.cpp
  ${PROJECT_SOURCE_DIR}/dos/cp437.cpp
  ${PROJECT_SOURCE_DIR}/dos/dir.cpp
  ${PROJECT_SOURCE_DIR}/dos/file.cpp
  ${PROJECT_SOURCE_DIR}/dos/names.cpp
)
include(GNUInstallDirs)  # the install rules below need the directory names now
# The stub directory of an installed tuk, and the way to it from tuk's own directory.
set(TUK_INSTALL_STUBDIR ${CMAKE_INSTALL_LIBEXECDIR}/tuk)
file(RELATIVE_PATH TUK_STUB_DIR_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_LIBEXECDIR}/tuk)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/frontend/sfx_create.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS TUK_STUB_DIR_FROM_BIN="${TUK_STUB_DIR_FROM_BIN}")
file(GLOB XPAND_OWN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/xpand/*.cpp)
if(XPAND_OWN_SOURCES)
  add_executable(xpand ${XPAND_OWN_SOURCES} ${XPAND_SHARED_SOURCES})
  target_include_directories(xpand PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(xpand PRIVATE ${TUK_LEAN_FLAGS} -fno-asynchronous-unwind-tables
    -ffunction-sections -fdata-sections)
  if(NOT TUK_SANITIZE AND NOT TUK_FUZZ)
    # Linked as C, so that nothing of the C++ runtime can come in. Sanitized builds link as C++:
    # parts of the sanitizer runtimes (clang's UBSan function-type check) come only with that.
    set_target_properties(xpand PROPERTIES LINKER_LANGUAGE C)
    target_compile_options(xpand PRIVATE -Os)
    # -z now: full RELRO, which also spares the padding of partial RELRO; --as-needed keeps the
    # C++ runtime that CMake names for C++ objects out of the program.
    target_link_options(xpand PRIVATE -s -Wl,--gc-sections -Wl,-z,noseparate-code -Wl,-z,now
      -Wl,--as-needed -Wl,--build-id=none)
  endif()
  add_custom_command(TARGET xpand POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:xpand> $<TARGET_FILE_DIR:xpand>/sfx)
  # The stubs are no commands of their own: they go into tuk's stub directory under libexec,
  # where an installed tuk looks for them (sfx is also a name other packages use in bin/).
  install(TARGETS xpand RUNTIME DESTINATION ${TUK_INSTALL_STUBDIR})
  install(PROGRAMS $<TARGET_FILE_DIR:xpand>/sfx DESTINATION ${TUK_INSTALL_STUBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/doc/xpand.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
endif()
