# libtuk: the public C interface (include/tuk/tuk.h) over the layers below the front end, as a
# shared library (only the tuk_ functions visible) and a static one, both named tuk, with a
# pkg-config file and a CMake package: find_package(tuk) gives tuk::tuk (shared) and
# tuk::tuk_static.
include(GNUInstallDirs)
file(GLOB TUK_API_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/api/*.cpp)
set(TUK_API_LAYERS tuk_dos tuk_console tuk_codec tuk_archive)

function(tuk_api_library target kind)
  add_library(${target} ${kind} ${TUK_API_SOURCES} ${ARGN})
  target_include_directories(${target}
    PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(${target} PRIVATE ${TUK_LEAN_FLAGS})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME tuk POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/tuk/tuk.h)
endfunction()

# The shared library takes from the layers what the interface calls.
tuk_api_library(tuk_shared SHARED)
target_link_libraries(tuk_shared PRIVATE ${TUK_API_LAYERS})
# --as-needed: the interface needs the C library alone. Sanitized builds leave the sanitizer
# runtime to the program (clang links it into executables only).
target_link_options(tuk_shared PRIVATE -Wl,--as-needed
  $<$<NOT:$<OR:$<BOOL:${TUK_SANITIZE}>,$<BOOL:${TUK_FUZZ}>>>:-Wl,--no-undefined>)
set_target_properties(tuk_shared PROPERTIES EXPORT_NAME tuk VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
# The static library carries the layers' objects, so that it stands alone once installed.
set(layer_objects)
foreach(layer ${TUK_API_LAYERS})
  list(APPEND layer_objects $<TARGET_OBJECTS:${layer}>)
endforeach()
tuk_api_library(tuk_static STATIC ${layer_objects})
set_target_properties(tuk_static PROPERTIES EXPORT_NAME tuk_static)

install(TARGETS tuk_shared tuk_static EXPORT tukTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tuk)
install(EXPORT tukTargets NAMESPACE tuk:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tuk)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tukConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
file(WRITE ${PROJECT_BINARY_DIR}/tukConfig.cmake
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/tukTargets.cmake\")\n")
install(FILES ${PROJECT_BINARY_DIR}/tukConfig.cmake ${PROJECT_BINARY_DIR}/tukConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tuk)
# tuk.pc finds the prefix from its own place, so that the tree may be installed anywhere.
file(RELATIVE_PATH TUK_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/tuk.pc.in ${PROJECT_BINARY_DIR}/tuk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tuk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
