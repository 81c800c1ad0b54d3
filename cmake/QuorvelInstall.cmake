# What `cmake --install` puts where (GNUInstallDirs): the two programs, the desktop entry, the
# icon, the AppStream metainfo, the manual pages (compressed, as Debian keeps them) and the
# documents.
set(quorvel_share ${PROJECT_SOURCE_DIR}/share)
set(quorvel_app_id org.quorvel.Quorvel)

install(TARGETS quorvel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quorvel)
    install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${quorvel_share}/applications/${quorvel_app_id}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${quorvel_share}/icons/hicolor/scalable/apps/${quorvel_app_id}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${quorvel_share}/metainfo/${quorvel_app_id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

find_program(QUORVEL_GZIP gzip REQUIRED)
set(quorvel_man_pages)
foreach(page quorvel.1 quorvel-cli.1)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
        COMMAND ${QUORVEL_GZIP} -9 -n -c ${quorvel_share}/man/${page} > ${out}
        DEPENDS ${quorvel_share}/man/${page}
        COMMENT "Compressing the manual page ${page}"
        VERBATIM)
    list(APPEND quorvel_man_pages ${out})
endforeach()
add_custom_target(quorvel_man ALL DEPENDS ${quorvel_man_pages})
install(FILES ${quorvel_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
