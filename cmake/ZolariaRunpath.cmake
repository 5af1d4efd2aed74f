# Where the installed files look for our shared libraries. The card library and the user-space
# transport (libzolcard, libzolpipe) are the public ones, in the system's library folder; every
# other library of ours is private, in its zolaria folder (ZOLARIA_PRIVATE_LIBDIR), where no
# other program's search finds it:
#   programs in bin/          $ORIGIN/../LIBDIR/zolaria (and $ORIGIN/../LIBDIR off the system's folders)
#   libzolcard, libzolpipe    $ORIGIN/zolaria
#   private libraries         $ORIGIN (each other), $ORIGIN/.. (the public ones)
set(ZOLARIA_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/zolaria")
list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" ZOLARIA_LIBDIR_IMPLICIT)
if(ZOLARIA_LIBDIR_IMPLICIT GREATER -1)
  set(CMAKE_INSTALL_RPATH "$ORIGIN/../${ZOLARIA_PRIVATE_LIBDIR}")
else()
  set(CMAKE_INSTALL_RPATH "$ORIGIN/../${ZOLARIA_PRIVATE_LIBDIR}:$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()
set(ZOLARIA_PUBLIC_LIBRARY_RPATH "$ORIGIN/zolaria")
set(ZOLARIA_PRIVATE_LIBRARY_RPATH "$ORIGIN:$ORIGIN/..")
# The public libraries' names: only these two are in the system's folder.
set(ZOLARIA_PUBLIC_LIBRARIES zol_card zol_shim)

# Called once every library exists: every shared library of the build, whichever folder made it.
function(zolaria_set_library_runpath dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      if(target IN_LIST ZOLARIA_PUBLIC_LIBRARIES)
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "${ZOLARIA_PUBLIC_LIBRARY_RPATH}")
      else()
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "${ZOLARIA_PRIVATE_LIBRARY_RPATH}")
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zolaria_set_library_runpath("${sub}")
  endforeach()
endfunction()
