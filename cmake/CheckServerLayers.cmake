# Include layering of the server, the twin of CheckLayers.cmake: every file under server/ belongs
# to one layer, a layer includes only the layers below it that it is allowed to see, and no
# include circle runs among the files (a file and its header counted as one unit). Run as:
#   cmake -DSERVER=<path to server> -P cmake/CheckServerLayers.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT SERVER OR NOT IS_DIRECTORY "${SERVER}")
    message(FATAL_ERROR "CheckServerLayers: pass -DSERVER=<path to server>")
endif()
get_filename_component(SERVER "${SERVER}" ABSOLUTE)

# The layers from the bottom, by file name without extension.
set(layers base domain store classroom pages handlers routes transport assembly)
# Text, tokens and hashes, HTTP messages and refusals, bounds, options, counting and logging,
# the load balancer's PROXY header:
# no state of the school's.
set(base_files "^(result|text|catalog|secrets|recent_events|room_limits|options|http_message|refusals|metrics|request_log|service_notify|proxy_protocol)$")
# The classroom's parts in memory: rooms and their mail, the lesson's boards, addresses pinned
# to computers, and the changes of them that the store records; teachers' accounts, their
# sessions, and the directory that signs them in.
set(domain_files "^(changes|audit|mailrooms|lesson|pins|accounts|sessions|directory)$")
# The database (SQLite or PostgreSQL): the schema, the writer, the teacher's reader, backup and
# restore; the accounts' file.
set(store_files "^(store|store_schema|store_statements|sql_statement|sql_database|sqlite_database|postgres_database|lesson_store|store_leases|mail_reader|backup|account_book)$")
# The use cases: every change to the rooms, the lesson and the pins, recorded in the store.
set(classroom_files "^(classroom)$")
# What the pages say, and the teacher's passwords and sessions.
set(pages_files "^(pages|teacher_pages|teacher_auth)$")
# Read the request, call one use case, render the page: the pupils' pages, the teacher's door,
# its three areas, and the page of what the server stores.
set(handlers_files "^(pupil_pages|teacher_door|teacher_sign_in|teacher_boards|teacher_rooms|teacher_mail|teacher_privacy|teacher_accounts)$")
# The one table of every page of the server.
set(routes_files "^(routes)$")
# HTTP on the network: the front, and the metrics' own listener.
set(transport_files "^(http_front|metrics_listener)$")
# Who makes what: the server and main().
set(assembly_files "^(server|main)$")

set(base_may base)
set(domain_may base domain)
set(store_may base domain store)
set(classroom_may base domain store classroom)
set(pages_may base domain store pages)
set(handlers_may base domain store classroom pages handlers)
set(routes_may base domain store classroom pages handlers routes)
# The transport knows requests and responses, never what answers them.
set(transport_may base transport)
set(assembly_may ${layers})
# The one include against the layers: the front's default Content-Security-Policy names the
# hash of the pages' style, which the pages own.
set(exceptions "http_front.cpp -> pages.h")

function(layer_of rel out)
    set(found "")
    string(REGEX REPLACE "\\.[^./]+$" "" stem "${rel}")
    foreach(layer IN LISTS layers)
        if(stem MATCHES "${${layer}_files}")
            set(found ${layer})
            break()
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(GLOB sources RELATIVE "${SERVER}" "${SERVER}/*.h" "${SERVER}/*.cpp")
list(SORT sources)
set(problems "")
set(units "")
foreach(rel IN LISTS sources)
    string(REGEX REPLACE "\\.[^./]+$" "" unit "${rel}")
    list(APPEND units ${unit})
    layer_of("${rel}" layer)
    if(NOT layer)
        list(APPEND problems
            "${rel}: unclassified file, place it in a layer in cmake/CheckServerLayers.cmake")
        continue()
    endif()
    file(STRINGS "${SERVER}/${rel}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
        string(REGEX MATCH "\"([^\"]+)\"" _ "${line}")
        set(name "${CMAKE_MATCH_1}")
        if(NOT EXISTS "${SERVER}/${name}")
            if(NOT name MATCHES "\\.moc$")
                list(APPEND problems "${rel}: #include \"${name}\"  (no such file in server/)")
            endif()
            continue()
        endif()
        string(REGEX REPLACE "\\.[^./]+$" "" target "${name}")
        if(target STREQUAL unit)
            continue()
        endif()
        # The include graph between units, for the circle check below.
        list(APPEND edges_${unit} ${target})
        layer_of("${name}" target_layer)
        if(NOT target_layer IN_LIST ${layer}_may AND NOT "${rel} -> ${name}" IN_LIST exceptions)
            list(APPEND problems
                "${rel}: #include \"${name}\"  (${layer} may not include ${target_layer})")
        endif()
    endforeach()
endforeach()
list(REMOVE_DUPLICATES units)

# No circle: take away, again and again, the units that include no unit still left; whatever
# cannot be taken away lies on a circle.
set(left ${units})
set(progress TRUE)
while(progress)
    set(progress FALSE)
    foreach(unit IN LISTS left)
        set(blocked FALSE)
        foreach(target IN LISTS edges_${unit})
            if(target IN_LIST left)
                set(blocked TRUE)
                break()
            endif()
        endforeach()
        if(NOT blocked)
            list(REMOVE_ITEM left ${unit})
            set(progress TRUE)
        endif()
    endforeach()
endwhile()
# Of those, take away the ones no unit left includes: what stays is the circles themselves.
set(progress TRUE)
while(progress)
    set(progress FALSE)
    foreach(unit IN LISTS left)
        set(included FALSE)
        foreach(other IN LISTS left)
            if(unit IN_LIST edges_${other})
                set(included TRUE)
                break()
            endif()
        endforeach()
        if(NOT included)
            list(REMOVE_ITEM left ${unit})
            set(progress TRUE)
        endif()
    endforeach()
endwhile()
if(left)
    string(JOIN ", " circle ${left})
    list(APPEND problems "an include circle runs through these units: ${circle}")
endif()

list(LENGTH sources count)
if(problems)
    list(LENGTH problems failed)
    string(JOIN "\n  " listing ${problems})
    message(FATAL_ERROR
        "Server include layering broken, ${failed} problem(s) in ${count} files:\n  ${listing}")
endif()
message(STATUS "Server include layering holds: ${count} files under ${SERVER} checked, no circle")
