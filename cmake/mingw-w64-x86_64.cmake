# Cross-compiling the Windows core for 64-bit Windows with Debian's mingw-w64 (the -posix
# compilers, whose std::thread and std::mutex are winpthreads'), linked statically so that the test
# programs run under Wine without the toolchain's DLLs beside them. ctest runs them under Wine
# through scripts/wine-run, which starts the Wine server first.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ULVETRA_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ULVETRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ULVETRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ULVETRA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ULVETRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

get_filename_component(ULVETRA_TOOLCHAIN_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ULVETRA_TOOLCHAIN_ROOT}/scripts/wine-run)
