# Runs one test built with PELIROW_SANITIZE:
#   cmake -DPROGRAM=<test program> -DREPORTS=<folder> -DTIMEOUT=<seconds> -P RunSanitized.cmake
# The sanitizers write their reports into files in REPORTS, so a report from any process the
# test starts (pelirow-server above all, whose standard error the tests read themselves) is seen
# here. Any report fails the test, and is printed.
cmake_minimum_required(VERSION 3.25)

if(NOT PROGRAM OR NOT REPORTS OR NOT TIMEOUT)
    message(FATAL_ERROR "RunSanitized: pass -DPROGRAM=<program> -DREPORTS=<folder> -DTIMEOUT=<seconds>")
endif()

file(REMOVE_RECURSE "${REPORTS}")
file(MAKE_DIRECTORY "${REPORTS}")
# ASan and LeakSanitizer write report.<pid>; UBSan's reports come as ubsan.<pid> (UbsanReport.cpp).
# The UBSan runtime hands its log_path on to ASan's, so all three get the same one.
set(ENV{PELIROW_SANITIZER_REPORTS} "${REPORTS}")
foreach(variable ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS)
    if(DEFINED ENV{${variable}} AND NOT "$ENV{${variable}}" STREQUAL "")
        set(ENV{${variable}} "$ENV{${variable}}:log_path=${REPORTS}/report")
    else()
        set(ENV{${variable}} "log_path=${REPORTS}/report")
    endif()
endforeach()

# Stops a little before CTest would, so the test program itself is killed too.
math(EXPR timeout "${TIMEOUT} - 10")
execute_process(COMMAND "${PROGRAM}" TIMEOUT ${timeout} RESULT_VARIABLE result)

file(GLOB reports "${REPORTS}/*")
foreach(report IN LISTS reports)
    file(READ "${report}" text)
    message("---- sanitizer report ${report}\n${text}")
endforeach()
list(LENGTH reports count)
if(count GREATER 0)
    message(FATAL_ERROR "${PROGRAM}: ${count} sanitizer report(s), above")
endif()
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM}: ${result}")
endif()
