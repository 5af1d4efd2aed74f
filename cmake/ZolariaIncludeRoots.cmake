# Include roots. No target sees the whole source tree. Each target of ours gets a folder in the
# build tree that holds links to the headers of its own source folders only, under the paths
# every file includes them by ("cardlib/access/card_access.hpp"); a library publishes its folder
# to whatever links it, a program or test uses its own. A module's headers are therefore reached
# only by linking the module, and an include of a floor above fails to build (include_floors).
#
# Where several libraries share a source folder, a header named as one of their source files is
# that library's alone (card_identity.hpp is zol_card_identity's, not zol_card_records'); the
# folder's other headers belong to each of them. Programs and tests see every header of their
# folders. The headers of the test folders (tests/, bench/, fuzz/) and the temporary folder of
# platform/testing form one more root, zol_test_support, which every test, benchmark and fuzz
# program uses.
#
# A folder of headers without a source file of the target in it (a header-only library, an
# INTERFACE one too) is named on the target:
#   set_property(TARGET zol_x APPEND PROPERTY ZOLARIA_HEADER_FOLDERS dock/x/forms)
#
# The roots are made once every target exists (zolaria_make_include_roots at the end of the top
# CMakeLists.txt); a header added to a folder is linked on the next build, as the folders are
# listed with CONFIGURE_DEPENDS.
set(ZOLARIA_INCLUDE_ROOTS "${PROJECT_BINARY_DIR}/include_roots")
set(ZOLARIA_TEST_SUPPORT_ROOT "${ZOLARIA_INCLUDE_ROOTS}/zol_test_support")

add_library(zol_test_support INTERFACE)
target_include_directories(zol_test_support INTERFACE "$<BUILD_INTERFACE:${ZOLARIA_TEST_SUPPORT_ROOT}>")

function(zolaria_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zolaria_collect_targets("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The folders (relative to the source tree) of a target's own source files, and their stems.
function(zolaria_source_folders target out_dirs out_stems)
  get_target_property(sources ${target} SOURCES)
  get_target_property(base ${target} SOURCE_DIR)
  get_target_property(named ${target} ZOLARIA_HEADER_FOLDERS)
  set(dirs)
  if(named)
    set(dirs ${named})
  endif()
  set(stems)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${base}" NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_tree)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE in_build)
    if(NOT in_tree OR in_build)
      continue()
    endif()
    cmake_path(GET path PARENT_PATH parent)
    cmake_path(RELATIVE_PATH parent BASE_DIRECTORY "${PROJECT_SOURCE_DIR}")
    cmake_path(GET path STEM stem)
    list(APPEND dirs "${parent}")
    list(APPEND stems "${parent}/${stem}")
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(${out_dirs} ${dirs} PARENT_SCOPE)
  set(${out_stems} ${stems} PARENT_SCOPE)
endfunction()

function(zolaria_link_header root relative)
  cmake_path(GET relative PARENT_PATH parent)
  file(MAKE_DIRECTORY "${root}/${parent}")
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${relative}" "${root}/${relative}" SYMBOLIC)
endfunction()

function(zolaria_make_include_roots)
  zolaria_collect_targets("${PROJECT_SOURCE_DIR}" all)
  set(kinds STATIC_LIBRARY SHARED_LIBRARY MODULE_LIBRARY OBJECT_LIBRARY INTERFACE_LIBRARY EXECUTABLE)
  set(targets)
  set(libraries)
  foreach(target IN LISTS all)
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(imported OR NOT type IN_LIST kinds)
      continue()
    endif()
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(includes ${target} ${property})
      foreach(include IN LISTS includes)
        string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" include "${include}")
        cmake_path(COMPARE "${include}/" EQUAL "${PROJECT_SOURCE_DIR}/" whole)
        if(whole)
          message(FATAL_ERROR "${target} has the whole source tree as an include folder: drop that "
            "target_include_directories; each target has its own include root (cmake/ZolariaIncludeRoots.cmake)")
        endif()
      endforeach()
    endforeach()
    zolaria_source_folders(${target} dirs stems)
    if(NOT dirs)
      continue()
    endif()
    list(APPEND targets ${target})
    set(dirs_${target} ${dirs})
    if(NOT type STREQUAL "EXECUTABLE")
      list(APPEND libraries ${target})
      foreach(stem IN LISTS stems)
        list(APPEND owners_${stem} ${target})
      endforeach()
    endif()
  endforeach()

  file(REMOVE_RECURSE "${ZOLARIA_INCLUDE_ROOTS}")
  zolaria_link_header("${ZOLARIA_TEST_SUPPORT_ROOT}" platform/testing/temp_folder.hpp)
  # Every test has always named it so.
  file(MAKE_DIRECTORY "${ZOLARIA_TEST_SUPPORT_ROOT}/testing")
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/platform/testing/temp_folder.hpp"
    "${ZOLARIA_TEST_SUPPORT_ROOT}/testing/temp_folder.hpp" SYMBOLIC)
  set(support_dirs)

  foreach(target IN LISTS targets)
    set(root "${ZOLARIA_INCLUDE_ROOTS}/${target}")
    set(is_library OFF)
    if(target IN_LIST libraries)
      set(is_library ON)
    endif()
    set(test_program OFF)
    foreach(dir IN LISTS dirs_${target})
      if(dir MATCHES "(^|/)(tests|bench|fuzz)$")
        set(test_program ON)
        list(APPEND support_dirs "${dir}")
      endif()
      file(GLOB headers CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}"
        "${PROJECT_SOURCE_DIR}/${dir}/*.hpp" "${PROJECT_SOURCE_DIR}/${dir}/*.h")
      foreach(header IN LISTS headers)
        string(REGEX REPLACE "\\.[^./]*$" "" stem "${header}")
        if(is_library AND DEFINED owners_${stem} AND NOT target IN_LIST owners_${stem})
          continue()
        endif()
        zolaria_link_header("${root}" "${header}")
      endforeach()
    endforeach()
    file(MAKE_DIRECTORY "${root}")
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      set_property(TARGET ${target} APPEND PROPERTY INCLUDE_DIRECTORIES "${root}")
    endif()
    if(is_library)
      set_property(TARGET ${target} APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES "$<BUILD_INTERFACE:${root}>")
    endif()
    if(test_program AND NOT is_library)
      set_property(TARGET ${target} APPEND PROPERTY INCLUDE_DIRECTORIES "${ZOLARIA_TEST_SUPPORT_ROOT}")
    endif()
  endforeach()

  list(REMOVE_DUPLICATES support_dirs)
  foreach(dir IN LISTS support_dirs)
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}"
      "${PROJECT_SOURCE_DIR}/${dir}/*.hpp" "${PROJECT_SOURCE_DIR}/${dir}/*.h")
    foreach(header IN LISTS headers)
      zolaria_link_header("${ZOLARIA_TEST_SUPPORT_ROOT}" "${header}")
    endforeach()
  endforeach()
endfunction()
