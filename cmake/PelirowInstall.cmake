# What `cmake --install` puts where: the programs, the desktop entry, the icon, the AppStream
# metadata, the start page file, the monitoring files and the manual pages. Debian's packaging (debian/) splits this
# into pelirow and pelirow-server; the systemd unit and its defaults file live there.
include(GNUInstallDirs)

option(PELIROW_MANPAGES "Build the manual pages from docs/man with pandoc" OFF)

set(PELIROW_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS pelirow-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PELIROW_PACKAGING_DIR}/addresses
    DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/pelirow)
install(PROGRAMS ${PELIROW_PACKAGING_DIR}/pelirow-server-set-password
    DESTINATION ${CMAKE_INSTALL_SBINDIR})
# For the school's monitor: alert rules, a dashboard and the scrape job of the metrics page.
install(FILES ${PELIROW_PACKAGING_DIR}/monitoring/pelirow-alerts.yml
    ${PELIROW_PACKAGING_DIR}/monitoring/pelirow-dashboard.json
    ${PELIROW_PACKAGING_DIR}/monitoring/prometheus-scrape.yml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/pelirow-server/monitoring)
set(manpages pelirow-server.8 pelirow-server-set-password.8)

if(NOT PELIROW_SERVER_ONLY)
    install(TARGETS pelirow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PELIROW_PACKAGING_DIR}/pelirow.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PELIROW_PACKAGING_DIR}/io.github.pelirow.Pelirow.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/pelirow.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps)
    install(FILES ${PELIROW_PACKAGING_DIR}/url.txt
        DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/pelirow)
    list(APPEND manpages pelirow.1)
endif()

if(PELIROW_MANPAGES)
    find_program(PANDOC pandoc REQUIRED)
    set(built)
    foreach(page IN LISTS manpages)
        string(REGEX MATCH "[0-9]$" section ${page})
        set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.md)
        set(output ${CMAKE_CURRENT_BINARY_DIR}/man/${page})
        add_custom_command(OUTPUT ${output}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
            COMMAND ${PANDOC} --standalone --from markdown --to man
                --metadata "footer=Pelirow ${PROJECT_VERSION}"
                --output ${output} ${source}
            DEPENDS ${source}
            COMMENT "Manual page ${page}"
            VERBATIM)
        list(APPEND built ${output})
        install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    endforeach()
    add_custom_target(manpages ALL DEPENDS ${built})
endif()

# The server's manual names the options that --help names, and no others.
if(BUILD_TESTING)
    add_test(NAME server-manual COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-manual.sh
        $<TARGET_FILE:pelirow-server> ${PROJECT_SOURCE_DIR}/docs/man/pelirow-server.8.md)
endif()
