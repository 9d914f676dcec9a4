# The build machine's header-only libraries for a cross build: nlohmann json and tl::expected, each
# linked into a folder of its own so that the cross compiler never sees the rest of /usr/include.
set(ULVETRA_HOST_HEADERS ${CMAKE_BINARY_DIR}/host_headers)
foreach(header_dir nlohmann tl)
  if(NOT EXISTS /usr/include/${header_dir})
    message(FATAL_ERROR "/usr/include/${header_dir} is missing: scripts/install-deps installs it")
  endif()
  file(MAKE_DIRECTORY ${ULVETRA_HOST_HEADERS})
  file(CREATE_LINK /usr/include/${header_dir} ${ULVETRA_HOST_HEADERS}/${header_dir} SYMBOLIC)
endforeach()
add_library(ulvetra_nlohmann_json INTERFACE)
target_include_directories(ulvetra_nlohmann_json SYSTEM INTERFACE ${ULVETRA_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS ulvetra_nlohmann_json)
set(TL_EXPECTED_INCLUDE_DIR ${ULVETRA_HOST_HEADERS})
