# `make package`: a Debian package of the installed files. Its dependencies are read from the
# shared libraries the programs link (dpkg-shlibdeps), so they follow the build machine's
# libraries instead of a hand-kept list.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvel developers")
set(CPACK_PACKAGE_CONTACT "Quorvel developers <developers@quorvel.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "clean up the names of files collected from Usenet postings")
# The long description: lines of at most 79 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "Quorvel lists a folder, proposes a cleaned name for every file that carries
the expected extension (part counters, underscores, doubled separators, dashes
and case tidied, plus the user's own rules) and renames the ticked files
without ever overwriting one. Files its rules delete go to the Trash.
This package holds the Qt window quorvel and the command line program
quorvel-cli.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvel.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's fixed layout is drawn in a face with the narrow metrics of the classic desktop
# sans serif (Liberation Sans); in a wider one its captions are cut off. dpkg-shlibdeps adds
# the libraries to this.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
# hicolor-icon-theme owns the icon folders the icon goes into.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme")

include(CPack)
