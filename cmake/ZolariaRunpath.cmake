# Where installed binaries look for our shared libraries. Programs in bin/ look in ../lib/...
# beside them (CMAKE_INSTALL_RPATH); our libraries lie in one folder and look beside themselves
# ($ORIGIN), or nowhere of their own when that folder is one the loader searches anyway.
list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" ZOLARIA_LIBDIR_IMPLICIT)
if(ZOLARIA_LIBDIR_IMPLICIT GREATER -1)
  set(ZOLARIA_LIBRARY_RPATH "")
else()
  set(ZOLARIA_LIBRARY_RPATH "$ORIGIN")
endif()

# Called once every library exists: every shared library of the build, whichever folder made it.
function(zolaria_set_library_runpath dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "${ZOLARIA_LIBRARY_RPATH}")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zolaria_set_library_runpath("${sub}")
  endforeach()
endfunction()
