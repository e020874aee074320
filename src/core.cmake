# pelirow_core: the client's core below the window, on Qt Core alone (the reply reader, the
# mail box, the start address rules, the school's settings file, the date text, the error type
# and the mail page protocol).
# Its files stay in their subsystems' folders. Included by src/ and by the fuzz project.
set(PELIROW_SRC ${CMAKE_CURRENT_LIST_DIR})
add_library(pelirow_core STATIC
    ${PELIROW_SRC}/app/PlatformError.h
    ${PELIROW_SRC}/app/SchoolSettings.cpp ${PELIROW_SRC}/app/SchoolSettings.h
    ${PELIROW_SRC}/app/StartAddress.cpp ${PELIROW_SRC}/app/StartAddress.h
    ${PELIROW_SRC}/bridge/DateText.cpp ${PELIROW_SRC}/bridge/DateText.h
    ${PELIROW_SRC}/bridge/MailPage.cpp ${PELIROW_SRC}/bridge/MailPage.h
    ${PELIROW_SRC}/bridge/MailPageEngine.h
    ${PELIROW_SRC}/bridge/ReplyReader.cpp ${PELIROW_SRC}/bridge/ReplyReader.h
    ${PELIROW_SRC}/mailbox/MailBox.h
)
set_target_properties(pelirow_core PROPERTIES AUTOMOC ON)
target_include_directories(pelirow_core PUBLIC ${PELIROW_SRC})
target_link_libraries(pelirow_core PUBLIC Qt6::Core)
target_compile_options(pelirow_core PRIVATE -Wall -Wextra)

# The core stays below the window: its link line holds Qt Core and nothing else.
get_target_property(pelirow_core_links pelirow_core LINK_LIBRARIES)
if(NOT pelirow_core_links STREQUAL "Qt6::Core")
    message(FATAL_ERROR "pelirow_core links ${pelirow_core_links}: Qt Core only")
endif()
