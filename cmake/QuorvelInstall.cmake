# What `cmake --install` puts where (GNUInstallDirs): the two programs, the desktop entry, the
# icon (SVG and PNGs drawn from it), the AppStream metainfo, the manual pages (compressed, as
# Debian keeps them) and the documents.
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
# The icon drawn at the sizes menus and docks ask for, made from the SVG at build time.
find_program(QUORVEL_RSVG_CONVERT rsvg-convert REQUIRED)
set(quorvel_icons)
foreach(size 16 32 48 64 128 256)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/${quorvel_app_id}.png)
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}
        COMMAND ${QUORVEL_RSVG_CONVERT} --width=${size} --height=${size} --format=png
                --output=${out} ${quorvel_share}/icons/hicolor/scalable/apps/${quorvel_app_id}.svg
        DEPENDS ${quorvel_share}/icons/hicolor/scalable/apps/${quorvel_app_id}.svg
        COMMENT "Drawing the icon at ${size} px"
        VERBATIM)
    list(APPEND quorvel_icons ${out})
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(quorvel_icons ALL DEPENDS ${quorvel_icons})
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

# What Debian looks for in every package's documents: the copyright in its machine-readable
# form and the changelog in Debian's format (made from CHANGELOG.md), compressed.
set(quorvel_debian_changelog ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz)
add_custom_command(
    OUTPUT ${quorvel_debian_changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/doc
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/debian-changelog.sh ${PROJECT_SOURCE_DIR}/CHANGELOG.md
            quorvel "Quorvel developers <developers@quorvel.org>" > ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog
    COMMAND ${QUORVEL_GZIP} -9 -n -f ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/scripts/debian-changelog.sh
    COMMENT "Writing the Debian changelog"
    VERBATIM)
add_custom_target(quorvel_debian_changelog ALL DEPENDS ${quorvel_debian_changelog})
install(FILES ${quorvel_share}/doc/copyright ${quorvel_debian_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The downloaders' post-processing entries (an NZBGet extension folder, a SABnzbd script), tiny
# wrappers that run quorvel-cli post-process. The package's run the installed quorvel-cli and go
# to share/quorvel; the build tree's (post-process/ in the build folder, for the tests and for
# trying them out) run the program just built.
function(quorvel_post_process_entries out_dir cli)
    set(QUORVEL_CLI ${cli})
    set(source ${PROJECT_SOURCE_DIR}/share/post-process)
    set(executable FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                   GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    configure_file(${source}/nzbget/Quorvel.sh.in ${out_dir}/nzbget/Quorvel/Quorvel.sh @ONLY
                   ${executable})
    configure_file(${source}/nzbget/manifest.json.in ${out_dir}/nzbget/Quorvel/manifest.json
                   @ONLY)
    configure_file(${source}/sabnzbd/quorvel.sh.in ${out_dir}/sabnzbd/quorvel.sh @ONLY
                   ${executable})
endfunction()
quorvel_post_process_entries(${PROJECT_BINARY_DIR}/post-process
                             ${PROJECT_BINARY_DIR}/cli/quorvel-cli)
quorvel_post_process_entries(${PROJECT_BINARY_DIR}/post-process-installed
                             ${CMAKE_INSTALL_FULL_BINDIR}/quorvel-cli)
install(DIRECTORY ${PROJECT_BINARY_DIR}/post-process-installed/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvel USE_SOURCE_PERMISSIONS)
