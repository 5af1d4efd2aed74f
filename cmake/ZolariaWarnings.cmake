# Warnings for our own targets; third-party code is never built here.
add_library(zolaria_warnings INTERFACE)
target_compile_options(zolaria_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough)
if(ZOLARIA_WERROR)
  target_compile_options(zolaria_warnings INTERFACE -Werror)
endif()
if(ZOLARIA_SANITIZE)
  # GCC's flow analysis gives false maybe-uninitialized warnings inside the standard library
  # (std::regex, std::function) when the sanitizers instrument it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(zolaria_warnings INTERFACE -Wno-maybe-uninitialized)
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
set(ZOLARIA_TEST_PROPERTIES)
if(ZOLARIA_SANITIZE)
  # What the leak sanitizer finds kept by system libraries at exit is left out
  # (tools/sanitizers/lsan-suppressions.txt).
  set(ZOLARIA_TEST_PROPERTIES ENVIRONMENT_MODIFICATION
      "LSAN_OPTIONS=string_append: suppressions=${PROJECT_SOURCE_DIR}/tools/sanitizers/lsan-suppressions.txt")
endif()
if(ZOLARIA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Qt, GLib, libudev and umockdev are not built with the sanitizer; what it reports between
  # their own threads is left out (tools/sanitizers/tsan-suppressions.txt).
  set(ZOLARIA_TEST_PROPERTIES ENVIRONMENT_MODIFICATION
      "TSAN_OPTIONS=string_append: suppressions=${PROJECT_SOURCE_DIR}/tools/sanitizers/tsan-suppressions.txt")
endif()
