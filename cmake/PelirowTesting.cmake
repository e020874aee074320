# Qt's test library gives each test its folders' absolute paths (for QFINDTESTDATA; the tests
# here find their data with the server kit's sourcePath): without them a test's file compiles
# the same in every clone of the tree, and ccache finds it compiled already.
get_target_property(pelirow_qttest_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
list(FILTER pelirow_qttest_definitions EXCLUDE REGEX "^QT_TESTCASE_")
set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${pelirow_qttest_definitions}")

# pelirow_add_test(NAME SOURCES file... [LIBS lib...] [LABELS label...] [TIMEOUT seconds]
#                  [COST seconds] [ASAN_OPTIONS options] [LSAN_SUPPRESSIONS file]
#                  [LAUNCHER command...])
# One executable per test file, registered with CTest and run headless. With PELIROW_SANITIZE
# it runs through RunSanitized.cmake; ASAN_OPTIONS (name=value:...) and LSAN_SUPPRESSIONS are
# for this test alone, and are ignored without PELIROW_SANITIZE. LAUNCHER runs the test inside
# it (dbus-run-session --, for a D-Bus session of the test's own). COST, about the seconds the
# test takes, lets a parallel first run of a new build folder start the longest tests first
# (CTest orders later runs by the times it measured).
function(pelirow_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT;COST;ASAN_OPTIONS;LSAN_SUPPRESSIONS" "SOURCES;LIBS;LABELS;LAUNCHER" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
    if(PELIROW_SANITIZE)
        target_link_libraries(${name} PRIVATE pelirow_ubsan_report)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(environment
        "QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1;QT_LOGGING_RULES=qt.webenginecontext.debug=false")
    if(PELIROW_SANITIZE)
        add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} ${CMAKE_COMMAND}
            -DPROGRAM=$<TARGET_FILE:${name}>
            -DREPORTS=${CMAKE_CURRENT_BINARY_DIR}/sanitizer-reports/${name}
            -DTIMEOUT=${ARG_TIMEOUT}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/RunSanitized.cmake)
        set(asan_options "halt_on_error=1:print_stacktrace=1:detect_leaks=1")
        if(ARG_ASAN_OPTIONS)
            string(APPEND asan_options ":${ARG_ASAN_OPTIONS}")
        endif()
        list(APPEND environment
            "ASAN_OPTIONS=${asan_options}"
            "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
        if(ARG_LSAN_SUPPRESSIONS)
            get_filename_component(ARG_LSAN_SUPPRESSIONS "${ARG_LSAN_SUPPRESSIONS}" ABSOLUTE)
            list(APPEND environment
                "LSAN_OPTIONS=suppressions=${ARG_LSAN_SUPPRESSIONS}:print_suppressions=0")
        endif()
    else()
        add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${name}>)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${environment}")
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    if(ARG_COST)
        set_tests_properties(${name} PROPERTIES COST ${ARG_COST})
    endif()
endfunction()
