# Builds xpand, the self-extractor stub, and its twin sfx. The stub links the layers below the
# front end in a variant compiled for size (tuk_<layer>_small); it takes from them only what it
# calls, and must run with nothing but the C library.
# Link-time optimisation lets the size-optimised stub drop and fold what whole-program sight
# shows unused (about 2 KB); sanitized and fuzzing builds keep their own instrumentation.
include(CheckIPOSupported)
check_ipo_supported(RESULT TUK_STUB_LTO OUTPUT ipo_output LANGUAGES CXX)
if(TUK_SANITIZE OR TUK_FUZZ)
  set(TUK_STUB_LTO OFF)
endif()
foreach(layer dos console codec archive)
  get_target_property(sources tuk_${layer} SOURCES)
  add_library(tuk_${layer}_small STATIC ${sources})
  target_include_directories(tuk_${layer}_small PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(tuk_${layer}_small PRIVATE ${TUK_LEAN_FLAGS}
    -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections
    $<$<NOT:$<OR:$<BOOL:${TUK_SANITIZE}>,$<BOOL:${TUK_FUZZ}>>>:-Os>)
  # The same links as the layer itself, to the small variants.
  get_target_property(below tuk_${layer} INTERFACE_LINK_LIBRARIES)
  if(below)
    list(TRANSFORM below APPEND _small)
    target_link_libraries(tuk_${layer}_small PUBLIC ${below})
  endif()
  if(TUK_STUB_LTO)
    set_target_properties(tuk_${layer}_small PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
  endif()
endforeach()
# CRC-32 by the byte tables alone: no code for carry-less multiplication in the stub; the
# unsqueezer without its fast loop (the general loop decodes the same bytes in less code).
target_compile_definitions(tuk_archive_small PRIVATE TUK_CRC_TABLE_ONLY)
target_compile_definitions(tuk_codec_small PRIVATE TUK_DECODE_SMALL)
# No table of time conversions made lately: the stub sets few times.
target_compile_definitions(tuk_dos_small PRIVATE TUK_DOS_SMALL)
# Console text written at once, without holding it back until its line ends.
target_compile_definitions(tuk_console_small PRIVATE TUK_CONSOLE_DIRECT)
include(GNUInstallDirs)  # the install rules below need the directory names now
# The stub directory of an installed tuk, and the way to it from tuk's own directory.
set(TUK_INSTALL_STUBDIR ${CMAKE_INSTALL_LIBEXECDIR}/tuk)
file(RELATIVE_PATH TUK_STUB_DIR_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_LIBEXECDIR}/tuk)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/frontend/sfx_create.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS TUK_STUB_DIR_FROM_BIN="${TUK_STUB_DIR_FROM_BIN}")
file(GLOB XPAND_OWN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/xpand/*.cpp)
if(XPAND_OWN_SOURCES)
  add_executable(xpand ${XPAND_OWN_SOURCES})
  target_link_libraries(xpand PRIVATE tuk_archive_small)
  target_compile_options(xpand PRIVATE ${TUK_LEAN_FLAGS} -fno-asynchronous-unwind-tables
    -ffunction-sections -fdata-sections)
  if(NOT TUK_SANITIZE AND NOT TUK_FUZZ)
    # Linked as C, so that nothing of the C++ runtime can come in. Sanitized builds link as C++:
    # parts of the sanitizer runtimes (clang's UBSan function-type check) come only with that.
    set_target_properties(xpand PROPERTIES LINKER_LANGUAGE C)
    if(TUK_STUB_LTO)
      # The code is generated at link time: the size options must be given there too.
      set_target_properties(xpand PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
      target_link_options(xpand PRIVATE -Os -fno-asynchronous-unwind-tables)
    endif()
    target_compile_options(xpand PRIVATE -Os)
    # -z now: full RELRO, which also spares the padding of partial RELRO; --as-needed keeps the
    # C++ runtime that CMake names for C++ objects out of the program.
    target_link_options(xpand PRIVATE -s -Wl,--gc-sections -Wl,-z,noseparate-code -Wl,-z,now
      -Wl,--as-needed -Wl,--build-id=none)
  endif()
  # The stubs are no commands of their own: they go into tuk's stub directory under libexec,
  # where an installed tuk looks for them (sfx is also a name other packages use in bin/).
  include(${PROJECT_SOURCE_DIR}/xpand/xpand_static.cmake)
  if(NOT XPAND_STATIC)
    add_custom_command(TARGET xpand POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:xpand> $<TARGET_FILE_DIR:xpand>/sfx)
    install(TARGETS xpand RUNTIME DESTINATION ${TUK_INSTALL_STUBDIR})
    install(PROGRAMS $<TARGET_FILE_DIR:xpand>/sfx DESTINATION ${TUK_INSTALL_STUBDIR})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/doc/xpand.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
endif()
