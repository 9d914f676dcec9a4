# GoogleTest and GoogleMock built from Debian's sources (package googletest) with the project's
# compiler, for a cross build that cannot use the build machine's libraries.
set(ULVETRA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
if(NOT EXISTS ${ULVETRA_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "${ULVETRA_GOOGLETEST_SOURCE} is missing: scripts/install-deps installs googletest")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
# Its sources are not held to the project's warnings.
get_directory_property(ulvetra_saved_compile_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory(${ULVETRA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${ulvetra_saved_compile_options}")
foreach(target gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${target})
    add_library(GTest::${target} ALIAS ${target})
  endif()
endforeach()
