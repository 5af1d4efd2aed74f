# The one way a test program joins the build.
#
# zolaria_test(NAME SOURCES files... [LIBS targets...]
#              [QT] [UMOCKDEV] [DOCK_RIG] [RUN_SERIAL]
#              [ENVIRONMENT VAR=value...] [RESOURCE_LOCK names...] [DEFINITIONS defs...]
#              [DEPENDS targets...] [HEADERS libraries...] [FILTER gtest-filter])
#
#   (default)   a GoogleTest program (gtest, gmock and their main), each case a ctest test
#   QT          a Qt Test program with its own QTEST_MAIN: moc, Qt Test, one ctest test;
#               left out of a build without Qt
#   UMOCKDEV    runs under umockdev-wrapper, which stands in for the kernel's USB device files,
#               with the usbdevfs handler linked and ZOLARIA_WITH_UMOCKDEV=1; left out of a build
#               without umockdev
#   DOCK_RIG    the card library's dock rig (cardlib/testing): zolpipe on the emulated dock,
#               through libusb under umockdev when UMOCKDEV is given too
#   RUN_SERIAL  never beside another test
#   HEADERS     the headers of these libraries, without their code
#   FILTER      only the GoogleTest cases the filter picks become tests
#
# Every test runs with Qt's offscreen platform and the sanitizer settings of the build
# (ZOLARIA_TEST_PROPERTIES), and sees the test headers of every module (zol_test_support).
function(zolaria_test name)
  cmake_parse_arguments(T "QT;UMOCKDEV;DOCK_RIG;RUN_SERIAL" "FILTER"
    "SOURCES;LIBS;ENVIRONMENT;RESOURCE_LOCK;DEFINITIONS;DEPENDS;HEADERS" ${ARGN})
  if(NOT T_SOURCES OR T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zolaria_test(${name}): needs SOURCES; unknown arguments: ${T_UNPARSED_ARGUMENTS}")
  endif()
  if((T_QT AND NOT ZOLARIA_WITH_QT) OR (T_UMOCKDEV AND NOT ZOLARIA_WITH_UMOCKDEV))
    return()
  endif()

  if(T_UMOCKDEV)
    # Under the address sanitizer the preload library comes before its runtime; let it.
    if(ZOLARIA_SANITIZE OR ZOLARIA_FUZZ)
      set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env ASAN_OPTIONS=verify_asan_link_order=0 ${UMOCKDEV_WRAPPER})
    else()
      set(CMAKE_CROSSCOMPILING_EMULATOR ${UMOCKDEV_WRAPPER})
    endif()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zol_test_support zolaria_warnings)
  target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  if(T_UMOCKDEV)
    target_link_libraries(${name} PRIVATE zol_usb_umockdev)
    target_compile_definitions(${name} PRIVATE ZOLARIA_WITH_UMOCKDEV=1)
  endif()
  if(T_DOCK_RIG AND T_UMOCKDEV)
    target_link_libraries(${name} PRIVATE zol_card_dock_rig_umockdev)
  elseif(T_DOCK_RIG)
    target_link_libraries(${name} PRIVATE zol_card_dock_rig)
  endif()
  foreach(library IN LISTS T_HEADERS)
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()

  set(environment "QT_QPA_PLATFORM=offscreen" ${T_ENVIRONMENT})
  set(properties ${ZOLARIA_TEST_PROPERTIES})
  if(T_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL ON)
  endif()

  if(T_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE Qt6::Test)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" ${properties})
    if(T_RESOURCE_LOCK)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
    set(filter)
    if(T_FILTER)
      set(filter TEST_FILTER "${T_FILTER}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${filter} PROPERTIES ${properties})
    # gtest_discover_tests splits a list value in two: the environment and the locks are set on
    # the discovered cases afterwards, from a script the folder's test file includes next.
    set(lists "ENVIRONMENT [==[${environment}]==]")
    if(T_RESOURCE_LOCK)
      string(APPEND lists " RESOURCE_LOCK [==[${T_RESOURCE_LOCK}]==]")
    endif()
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    file(CONFIGURE OUTPUT "${script}" CONTENT "if(${name}_TESTS)
  set_tests_properties(\${${name}_TESTS} PROPERTIES ${lists})
endif()
" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endif()
endfunction()

# The names tests were added by before there was one; branches under way still call them.
function(zolaria_umockdev_test name)
  zolaria_test(${name} ${ARGN} UMOCKDEV)
endfunction()
function(zol_card_dock_test name)
  zolaria_test(${name} ${ARGN} DOCK_RIG)
endfunction()
