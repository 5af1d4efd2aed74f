# The Windows row: every program and DLL in one folder, as the Windows loader finds a program's
# DLLs beside it, with the GCC runtime DLLs copied in (linking the runtime statically into each of
# our DLLs would define its unwinder once per DLL).
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# Our DLLs are named as the programs look for them ("zolcard.dll", not "libzolcard.dll").
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "lib")
# Tests are listed when ctest runs them, under Wine, not while building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
# Windows Vista's API and later (what this toolchain's runtime needs anyway); Unicode off, so the
# system's "A" functions take our UTF-8 paths through the code page we set.
add_compile_definitions(_WIN32_WINNT=0x0600 WINVER=0x0600 WIN32_LEAN_AND_MEAN NOMINMAX)

set(ZOLARIA_WIN32_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    find_file(found_${dll} ${dll} PATHS /usr/${ZOLARIA_MINGW_TRIPLET}/lib NO_DEFAULT_PATH)
    set(found ${found_${dll}})
  endif()
  if(NOT EXISTS "${found}")
    message(FATAL_ERROR "the GCC runtime DLL ${dll} was not found")
  endif()
  list(APPEND ZOLARIA_WIN32_RUNTIME_DLLS ${found})
  file(COPY ${found} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()

# Wine for the tests: its own prefix in the build folder, quiet, and no window for its first start.
set(ZOLARIA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${ZOLARIA_WINEPREFIX} WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml=,winemenubuilder.exe=d ${ZOLARIA_WINE})
