# Builds xpand, the self-extractor stub, and its twin sfx. The stub links only the shared code it
# needs, compiled for size, and must run with nothing but the C library.
set(XPAND_SHARED_SOURCES
  # The xpand owner keeps this list to exactly what the stub calls.
)
file(GLOB XPAND_OWN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/xpand/*.cpp)
if(XPAND_OWN_SOURCES)
  add_executable(xpand ${XPAND_OWN_SOURCES} ${XPAND_SHARED_SOURCES})
  target_include_directories(xpand PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(xpand PRIVATE ${TUK_LEAN_FLAGS} -fno-asynchronous-unwind-tables
    -ffunction-sections -fdata-sections)
  set_target_properties(xpand PROPERTIES LINKER_LANGUAGE C)
  if(NOT TUK_SANITIZE AND NOT TUK_FUZZ)
    target_compile_options(xpand PRIVATE -Os)
    target_link_options(xpand PRIVATE -s -Wl,--gc-sections -Wl,-z,noseparate-code
      -Wl,--build-id=none)
  endif()
  add_custom_command(TARGET xpand POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:xpand> $<TARGET_FILE_DIR:xpand>/sfx)
  install(TARGETS xpand RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(PROGRAMS $<TARGET_FILE_DIR:xpand>/sfx DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/doc/xpand.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
endif()
