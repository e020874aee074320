# Include layering of the client. Every source under src/ belongs to one layer, and a layer
# includes only the layers it is allowed to see. Run as:
#   cmake -DSRC=<path to src> -P cmake/CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT SRC OR NOT IS_DIRECTORY "${SRC}")
    message(FATAL_ERROR "CheckLayers: pass -DSRC=<path to src>")
endif()
get_filename_component(SRC "${SRC}" ABSOLUTE)

# The core is whatever pelirow_core builds, so this list and the library cannot drift apart.
file(READ "${SRC}/core.cmake" core_cmake)
string(REGEX MATCH "add_library\\(pelirow_core[^)]*\\)" core_block "${core_cmake}")
string(REGEX MATCHALL "PELIROW_SRC}/[^ \t\r\n)]+" core_files "${core_block}")
list(TRANSFORM core_files REPLACE "^PELIROW_SRC}/" "")
if(NOT core_files)
    message(FATAL_ERROR "CheckLayers: no pelirow_core files found in ${SRC}/core.cmake")
endif()

# The layers above the core, by path without extension (a header and its .cpp share a layer).
set(layers window helper engine operation command wiring)
set(window_files    "^app/TForm1$")
set(helper_files    "^(app/(Accessible|AppTitle|ArmTimer|ClickLabel|ClickListBox|ErrorReport|Look|MemoText)|bridge/Browser)$")
set(engine_files    "^bridge/(WebEngineBrowser|WebEngineMailPage)$")
set(operation_files "^(bridge/(Receiving|Sending)|mailbox/(ListLine|MailboxViews|DeleteMail)|web/(BodyLink|NewMailAlert|WebPageView))$")
set(command_files   "^app/Commands$")
set(wiring_files    "^app/(Wiring|DesktopServices|Language|main)$")

# What each layer may include from src/, by layer or by file, besides its own header.
# The core sits below the window: Qt Core and the standard library only (core_qt below).
set(core_may      core)
# The window sees the core and the widget helpers (the browser seam among them), never what drives it.
set(window_may    core helper)
set(helper_may    core helper)
# The engines put Qt WebEngine behind the core's seams; they know nothing of the window.
set(engine_may    core bridge/Browser.h)
# Operations act on the window; they never reach the engines, only the seams.
set(operation_may core helper window operation)
set(command_may   core helper window operation)
set(wiring_may    core helper window engine operation command wiring)

# Qt headers the core may include: Qt Core only, so no widget, gui or web engine header.
set(core_qt
    QByteArray QChar QCoreApplication QDateTime QDebug QDir QEventLoop QFile QFileDevice
    QFileInfo QHash QIODevice QList QLocale QMap QObject QPointer QRegularExpression QSet
    QString QStringList QStringView QTimer QUrl QVariant QVariantMap QVector QtCore QtGlobal)

function(layer_of rel out)
    set(found "")
    string(REGEX REPLACE "\\.[^./]+$" "" stem "${rel}")
    if(rel IN_LIST core_files)
        set(found core)
    else()
        foreach(layer IN LISTS layers)
            if(stem MATCHES "${${layer}_files}")
                set(found ${layer})
                break()
            endif()
        endforeach()
    endif()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Resolves an include as the compiler would (quoted: next to the file first), to a path under src/.
function(resolve name quoted dir out)
    set(candidates "${SRC}/${name}")
    if(quoted)
        list(PREPEND candidates "${dir}/${name}")
    endif()
    foreach(candidate IN LISTS candidates)
        get_filename_component(candidate "${candidate}" ABSOLUTE)
        file(RELATIVE_PATH rel "${SRC}" "${candidate}")
        if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}" AND NOT rel MATCHES "^\\.\\./")
            set(${out} "${rel}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${out} "" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SRC}"
    "${SRC}/*.h" "${SRC}/*.hpp" "${SRC}/*.cpp" "${SRC}/*.cc" "${SRC}/*.cxx")
list(SORT sources)
set(problems "")
foreach(rel IN LISTS sources)
    layer_of("${rel}" layer)
    if(NOT layer)
        list(APPEND problems "${rel}: unclassified file, place it in a layer in cmake/CheckLayers.cmake")
        continue()
    endif()
    get_filename_component(dir "${SRC}/${rel}" DIRECTORY)
    string(REGEX REPLACE "\\.[^./]+$" ".h" own "${rel}")
    file(STRINGS "${SRC}/${rel}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        string(REGEX MATCH "([<\"])([^>\"]+)[>\"]" _ "${line}")
        set(name "${CMAKE_MATCH_2}")
        set(quoted OFF)
        if(CMAKE_MATCH_1 STREQUAL "\"")
            set(quoted ON)
        endif()
        resolve("${name}" ${quoted} "${dir}" inc)
        if(inc)
            if(inc STREQUAL own)
                continue()
            endif()
            layer_of("${inc}" inc_layer)
            if(NOT inc_layer IN_LIST ${layer}_may AND NOT inc IN_LIST ${layer}_may)
                list(APPEND problems "${rel}: ${line}  (${layer} may not include ${inc_layer} ${inc})")
            endif()
        elseif(quoted)
            # A quoted name outside src/ would escape the layering; moc output is the one exception.
            if(NOT name MATCHES "(^moc_[^/]*\\.cpp|\\.moc)$")
                list(APPEND problems "${rel}: ${line}  (no such file under src/)")
            endif()
        elseif(layer STREQUAL "core" AND name MATCHES "^Q")
            string(REGEX REPLACE "/.*" "" module "${name}")
            if(NOT module IN_LIST core_qt)
                list(APPEND problems "${rel}: ${line}  (core includes Qt Core only)")
            endif()
        endif()
    endforeach()
endforeach()

list(LENGTH sources count)
if(problems)
    list(LENGTH problems failed)
    string(JOIN "\n  " listing ${problems})
    message(FATAL_ERROR "Include layering broken, ${failed} problem(s) in ${count} files:\n  ${listing}")
endif()
message(STATUS "Include layering holds: ${count} files under ${SRC} checked")
