# Strips the debugging information from every program and DLL in FOLDER (not below it): what a
# zip of the Windows row ships, whichever DLLs its programs brought along.
#   cmake -DSTRIP=... -DFOLDER=... -P strip-folder.cmake
file(GLOB binaries "${FOLDER}/*.exe" "${FOLDER}/*.dll")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND ${STRIP} --strip-debug "${binary}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip-folder: ${STRIP} --strip-debug ${binary} failed")
  endif()
endforeach()
