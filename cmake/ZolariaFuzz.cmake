# Fuzz targets. Every target is built as NAME_fuzz_replay (linked with the one replay driver)
# and replayed by ctest over its corpus, so the corpus keeps passing in every build. With
# ZOLARIA_FUZZ (clang only) every library is instrumented for coverage and the sanitizers, and
# NAME_fuzzer links libFuzzer over the same library targets.
#
# zolaria_fuzz(NAME SOURCE file.cpp [LIBS targets...] CORPUS dirs-or-files... [DEFINITIONS defs...])
option(ZOLARIA_FUZZ "Build libFuzzer targets (needs clang)" OFF)
if(ZOLARIA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZOLARIA_FUZZ needs clang (found ${CMAKE_CXX_COMPILER_ID}): configure with "
                        "-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  # Instrumented but not linked with libFuzzer's main: only the fuzzers link that.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fsanitize=fuzzer-no-link,address,undefined>
                      $<$<COMPILE_LANGUAGE:CXX>:-fno-sanitize-recover=undefined>
                      $<$<COMPILE_LANGUAGE:CXX>:-fno-omit-frame-pointer>)
  add_link_options(-fsanitize=address,undefined)
endif()

add_library(zolaria_fuzz_replay_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/../tools/fuzz/replay_main.cpp)
target_link_libraries(zolaria_fuzz_replay_main PRIVATE zolaria_warnings)

function(zolaria_fuzz name)
  cmake_parse_arguments(F "" "SOURCE" "LIBS;CORPUS;DEFINITIONS" ${ARGN})
  if(NOT F_SOURCE OR NOT F_CORPUS OR F_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zolaria_fuzz(${name}): needs SOURCE and CORPUS (LIBS and DEFINITIONS optional)")
  endif()
  set(corpus)
  foreach(entry IN LISTS F_CORPUS)
    cmake_path(ABSOLUTE_PATH entry BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE absolute)
    if(NOT EXISTS ${absolute})
      message(FATAL_ERROR "zolaria_fuzz(${name}): no corpus at ${absolute}")
    endif()
    list(APPEND corpus ${absolute})
  endforeach()

  add_executable(${name}_fuzz_replay ${F_SOURCE})
  target_link_libraries(${name}_fuzz_replay PRIVATE zolaria_fuzz_replay_main ${F_LIBS} zol_test_support zolaria_warnings)
  target_compile_definitions(${name}_fuzz_replay PRIVATE ${F_DEFINITIONS})
  add_test(NAME ${name}_fuzz_replay COMMAND ${name}_fuzz_replay ${corpus})

  if(ZOLARIA_FUZZ)
    add_executable(${name}_fuzzer ${F_SOURCE})
    target_link_libraries(${name}_fuzzer PRIVATE ${F_LIBS} zol_test_support zolaria_warnings)
    target_compile_definitions(${name}_fuzzer PRIVATE ${F_DEFINITIONS})
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()
