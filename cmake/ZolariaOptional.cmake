# The build's optional pieces, found once here; modules test these variables and never whether
# another module's folder or target exists.
#   ZOLARIA_WITH_QT        Qt 6 Widgets, Test and Network: the windows and their tests
#   ZOLARIA_WITH_UMOCKDEV  umockdev and its wrapper: the tests of the real USB path
# With ZOLARIA_REQUIRE_OPTIONAL (the test command sets it) a piece that is missing stops the
# configuration: the tests it carries would otherwise be left out without a word.
option(ZOLARIA_REQUIRE_OPTIONAL "Fail when Qt 6 or umockdev is missing instead of leaving their tests out" OFF)
set(ZOLARIA_WITH_QT OFF)
if(ZOLARIA_BUILD_GUI)
  find_package(Qt6 COMPONENTS Widgets Test Network)
  if(Qt6_FOUND)
    set(ZOLARIA_WITH_QT ON)
  elseif(ZOLARIA_REQUIRE_OPTIONAL)
    message(FATAL_ERROR "Qt 6 Widgets, Test and Network not found (qt6-base-dev): the Qt programs and their tests cannot be built")
  else()
    message(STATUS "Qt 6 Widgets not found: the Qt programs are not built")
  endif()
endif()

set(ZOLARIA_WITH_UMOCKDEV OFF)
pkg_check_modules(UMOCKDEV IMPORTED_TARGET umockdev-1.0)
find_program(UMOCKDEV_WRAPPER umockdev-wrapper)
if(UMOCKDEV_FOUND AND UMOCKDEV_WRAPPER)
  set(ZOLARIA_WITH_UMOCKDEV ON)
elseif(ZOLARIA_REQUIRE_OPTIONAL)
  message(FATAL_ERROR "umockdev not found (umockdev, libumockdev-dev): the tests over emulated USB device files cannot be built")
else()
  message(STATUS "umockdev not found: the tests over emulated USB device files are not built")
endif()
