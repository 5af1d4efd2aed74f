# Reads zolcard.dll's export table (objdump -p) and fails unless it names exactly the functions
# the public headers declare, each by its plain name.
#   cmake -DOBJDUMP=... -DDLL=... -DHEADERS=a.h;b.h -P check_export_table.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump -p ${DLL} failed")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[[ 0-9]+\\] [^\n]+\n)*)" table "${dump}")
# Brackets group list elements in CMake: the names are taken out of the rows before listing.
string(REGEX REPLACE "[ \t]+\\[[ 0-9]+\\] ([^\n]+)\n" "\\1;" exported "${CMAKE_MATCH_1}")
list(REMOVE_ITEM exported "")

set(declared)
foreach(header IN LISTS HEADERS)
  file(READ ${header} text)
  string(REGEX MATCHALL "ZOLCARD_CALL [A-Za-z0-9_]+\\(" calls "${text}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "ZOLCARD_CALL ([A-Za-z0-9_]+)\\(" "\\1" name "${call}")
    list(APPEND declared ${name})
  endforeach()
endforeach()
list(LENGTH declared declared_count)
if(declared_count LESS 40)
  message(FATAL_ERROR "only ${declared_count} exports found in the headers: the check cannot read them")
endif()

set(extra ${exported})
list(REMOVE_ITEM extra ${declared})
set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
if(extra OR missing)
  message(FATAL_ERROR "zolcard.dll exports names the headers do not declare: [${extra}]; "
                      "declared but not exported by that name: [${missing}]")
endif()
list(LENGTH exported count)
message(STATUS "zolcard.dll exports exactly the ${count} declared names")
