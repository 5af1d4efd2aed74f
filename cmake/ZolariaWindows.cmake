# The Windows row: every program and DLL in one folder, as the Windows loader finds a program's
# DLLs beside it, with the GCC runtime DLLs copied in (linking the runtime statically into each of
# our DLLs would define its unwinder once per DLL).
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# Our DLLs are named as the programs look for them ("zolcard.dll", not "libzolcard.dll").
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "lib")
# Tests are listed when ctest runs them, under Wine (with its server kept up, CTestCustom.cmake),
# not while building.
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
# The template is the pristine prefix the others are copies of (scripts/build-windows.sh).
set(ZOLARIA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(ZOLARIA_WINEPREFIX_TEMPLATE ${CMAKE_BINARY_DIR}/wineprefix-template)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${ZOLARIA_WINEPREFIX} WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml=,winemenubuilder.exe=d ${ZOLARIA_WINE})

# Tests that rest on techniques only POSIX systems have. On Windows their sources are left out of
# their test programs, and each stands in ctest as a skipped test that says why.
set(ZOLARIA_POSIX_ONLY_TEST_SOURCES
  "cardlib/image/tests/card_image_reader_test.cpp=FIFOs in a card image's place"
  "cardlib/records/tests/card_identity_test.cpp=FIFOs in the record file's place"
  "cardlib/records/tests/disk_files_test.cpp=FIFOs and file modes"
  "cardlib/exports/tests/exports_test.cpp=dlopen of the library"
  "cli/tests/analyse_test.cpp=popen of a shell pipeline"
  "cli/tests/card_create_test.cpp=block counts of sparse files and private mount namespaces"
  "cli/tests/card_show_test.cpp=FIFOs in a card image's place"
  "cli/tests/library_test.cpp=a POSIX shell running ffmpeg and the fixture script"
  "cli/tests/interrupt_test.cpp=signals sent to the program (SIGINT, SIGTERM)"
  "cardlib/update/tests/update_test.cpp=FIFOs in the record file's place"
  "cardlib/records/tests/kept_record_files_test.cpp=fork and waitpid"
  "cli/tests/dock_control_test.cpp=FIFOs as the control file"
  "cli/tests/pattern_test.cpp=FIFOs in a pattern's place"
  "dock/bus/tests/dock_service_retry_test.cpp=fork and kill of a second program"
  "dock/emulator/tests/card_image_test.cpp=FIFOs and block counts of sparse files"
  "dock/emulator/tests/control_file_test.cpp=FIFOs as the control file"
  "dock/emulator/tests/throughput_benchmark.cpp=block counts of sparse files"
  "patterneditor/tests/pattern_file_test.cpp=resource limits (setrlimit)"
  "platform/tests/append_file_test.cpp=FIFOs"
  "platform/tests/bounded_file_test.cpp=sockets and FIFOs"
  "platform/tests/confined_path_test.cpp=FIFOs and symbolic links"
  "platform/tests/file_space_test.cpp=resource limits (setrlimit)"
  "platform/tests/file_version_test.cpp=resource limits (setrlimit)"
  "platform/tests/image_file_test.cpp=mounts, fork and mmap"
  "platform/tests/profile_test.cpp=FIFOs and O_NONBLOCK"
  "platform/tests/read_only_file_test.cpp=mmap and page residency"
  "platform/tests/replace_file_test.cpp=resource limits (setrlimit)"
  "platform/tests/folders_xdg_test.cpp=the XDG folders of a freedesktop system"
  "remover/tests/driver_remover_test.cpp=FIFOs and the effective user id"
  "remover/tests/registry_file_test.cpp=FIFOs in the registry's place"
  "remover/tests/zolremove_program_test.cpp=fork and waitpid"
  "songmanager/tests/folder_tree_test.cpp=the effective user id and folder modes"
  "songmanager/tests/song_analyser_test.cpp=FIFOs, utimes and the effective user id")
# Programs of such techniques (benchmarks, fuzz replays, the fault matrix), and their ctest runs.
set(ZOLARIA_POSIX_ONLY_PROGRAMS
  "zolcard_c_host=dlopen of the library: zolcard_c_host,zolcard_c_host_valgrind"
  "fault_matrix=fork, mount namespaces and dlopen: fault_matrix_quick,fault_matrix_quick_zoldock"
  "transport_throughput=mkdtemp: transport_throughput_smoke,transport_throughput_help"
  "shim_throughput=mkdtemp: shim_throughput_smoke"
  "emulator_throughput=block counts of sparse files:"
  "card_file_fuzz_replay=O_CLOEXEC descriptors: card_file_fuzz_replay"
  "profile_fuzz_replay=mkdtemp: profile_fuzz_replay"
  "removal_bench=resource limits (getrusage): removal_bench_smoke"
  "folder_tree_bench=mkdtemp: folder_tree_bench_smoke"
  "song_analysis_bench=fork and mmap: song_analysis_bench_smoke")

# Tests that meet a difference of the Windows forms not settled yet: left out of the run there,
# each named as a skipped windows_pending.* test with what differs.
set(ZOLARIA_WINDOWS_PENDING_TESTS
  "ZolpipeLogTest.AnInstalledOrUnwritableFolderSendsTheLogToTheStateFolder=the state folder there is the library's own folder or %APPDATA%, not $XDG_STATE_HOME, and /usr is no installed folder")

function(zolaria_posix_only_skip name reason)
  zolaria_windows_skip(${name} "POSIX only (${reason})")
endfunction()
function(zolaria_windows_skip name why)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "[  SKIPPED ] ${name}: ${why}")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()

# Called once every module is in: the programs above leave the build, their runs are skipped by
# ctest (CTestCustom.cmake in the build folder), each named with its reason; a fresh wine server of
# the prefix stays up through the run (cmake/wine-server-up.sh, wine-server-down.sh).
function(zolaria_windows_leave_out_posix_programs)
  set(ignored)
  foreach(entry IN LISTS ZOLARIA_POSIX_ONLY_PROGRAMS)
    string(REGEX MATCH "^([^=]+)=([^:]*):(.*)$" _ "${entry}")
    set(target ${CMAKE_MATCH_1})
    set(reason ${CMAKE_MATCH_2})
    string(STRIP "${CMAKE_MATCH_3}" runs)
    string(REPLACE "," ";" runs "${runs}")
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
    zolaria_posix_only_skip(posix_only.${target} "${reason}")
    list(APPEND ignored ${runs})
  endforeach()
  foreach(entry IN LISTS ZOLARIA_WINDOWS_PENDING_TESTS)
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${entry}")
    zolaria_windows_skip(windows_pending.${CMAKE_MATCH_1} "not yet on Windows: ${CMAKE_MATCH_2}")
    list(APPEND ignored ${CMAKE_MATCH_1})
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
       "# Made by the configure step: runs of programs the Windows build leaves out (POSIX only).\n"
       "set(CTEST_CUSTOM_TESTS_IGNORE ${ignored})\n"
       "set(CTEST_CUSTOM_PRE_TEST \"bash \\\"${PROJECT_SOURCE_DIR}/cmake/wine-server-up.sh\\\" \\\"${ZOLARIA_WINEPREFIX}\\\" \\\"${ZOLARIA_WINEPREFIX_TEMPLATE}\\\"\")\n"
       "set(CTEST_CUSTOM_POST_TEST \"bash \\\"${PROJECT_SOURCE_DIR}/cmake/wine-server-down.sh\\\" \\\"${ZOLARIA_WINEPREFIX}\\\"\")\n")
endfunction()

# zolaria-win32.zip: the programs, their DLLs, the card library's headers and import library, the
# data they read beside them (the genre list, the characters, the song manager's manual in help\),
# and the README for Windows users.
function(zolaria_windows_zip)
  set(stage ${CMAKE_BINARY_DIR}/zip/zolaria-win32)
  set(zip ${CMAKE_BINARY_DIR}/zolaria-win32.zip)
  set(dlls)
  foreach(target zolaria zolremove zol_card zol_platform zol_dock_interface zol_usb zol_usb_libusb zol_emulator zol_dock_bus
                 zol_shim zol_driver zol_platform_win32 zolpipe_setupapi)
    if(TARGET ${target})
      list(APPEND dlls $<TARGET_FILE:${target}>)
    endif()
  endforeach()
  # The windowed programs once they are built, with the DLLs of ours they link (the zip is made of
  # whatever of them exists, as the installer is).
  set(programs zolaria zolremove zol_card)
  foreach(target zolsync zolpose)
    if(TARGET ${target})
      list(APPEND programs ${target})
      list(APPEND dlls $<TARGET_FILE:${target}> $<TARGET_RUNTIME_DLLS:${target}>)
    endif()
  endforeach()
  add_custom_command(OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${zip}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/include/zolcard ${stage}/chardata ${stage}/help
    COMMAND ${CMAKE_COMMAND} -E copy ${dlls}
            ${ZOLARIA_WIN32_RUNTIME_DLLS} $<TARGET_LINKER_FILE:zol_card>
            ${PROJECT_SOURCE_DIR}/cardlib/exports/zolcard.def ${PROJECT_SOURCE_DIR}/data/genre.lst ${stage}/
    # Without the debugging information the build keeps for itself.
    COMMAND ${CMAKE_COMMAND} -DSTRIP=${CMAKE_STRIP} -DFOLDER=${stage} -P ${PROJECT_SOURCE_DIR}/cmake/strip-folder.cmake
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/cardlib/exports/include/zolcard ${stage}/include/zolcard
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/data/chardata ${stage}/chardata
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${stage}/README.txt
    # The song manager's manual where its HELP button looks: help\ beside the program.
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/songmanager/window/help/zolsync.html ${stage}/help/
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip zolaria-win32
    DEPENDS ${programs} ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
            ${PROJECT_SOURCE_DIR}/songmanager/window/help/zolsync.html
    COMMENT "zolaria-win32.zip"
    # The runtime DLLs of a windowed program come as a list.
    COMMAND_EXPAND_LISTS)
  add_custom_target(zolaria_win32_zip ALL DEPENDS ${zip})
endfunction()
