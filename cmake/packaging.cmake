# Packages. Besides the program and its manual page (src/platform/linux),
# `cmake --install` puts the copyright file and the changelog in the
# documentation folder; `cpack` (or the `package` target) makes a Debian
# package of the same install, prunall_<version>_<arch>.deb; and the build
# makes prunall-dos.zip for DOS users, PRUNALL.COM with its manual as a DOS
# text file.
include(GNUInstallDirs)
set(PRUNALL_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(PRUNALL_PACKAGING_BINARY ${CMAKE_BINARY_DIR}/packaging)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# --- The documentation folder -------------------------------------------------

find_program(PRUNALL_GZIP gzip REQUIRED)
set(prunall_changelog ${PRUNALL_PACKAGING_BINARY}/changelog.gz)
add_custom_command(
  OUTPUT ${prunall_changelog}
  COMMAND ${CMAKE_COMMAND} -E copy ${PRUNALL_PACKAGING}/changelog ${PRUNALL_PACKAGING_BINARY}/changelog
  COMMAND ${PRUNALL_GZIP} -9nf ${PRUNALL_PACKAGING_BINARY}/changelog
  DEPENDS ${PRUNALL_PACKAGING}/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(prunall_changelog ALL DEPENDS ${prunall_changelog})
install(FILES ${PRUNALL_PACKAGING}/copyright ${prunall_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# --- The Debian package ---------------------------------------------------------

set(PRUNALL_PACKAGE_MAINTAINER "prunall developers <prunall@example.org>"
  CACHE STRING "Name and address for the Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME prunall)
set(CPACK_PACKAGE_VENDOR "the prunall developers")
set(CPACK_PACKAGE_CONTACT ${PRUNALL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "count a directory tree, ask once, then delete all of it")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PRUNALL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Depends line from the libraries the program links (the C library only).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The summary goes first on its own; this is the extended description.
set(CPACK_PACKAGE_DESCRIPTION "prunall walks a directory tree once and counts its files, subdirectories
and bytes, shows these figures and asks for a single key. Only then does it
delete, depth first, asking once more before each read-only file. It ends
with an exit status that a shell script can test.

It is the Linux build of an MS-DOS program and sees the system as a DOS
machine with one drive, C:, so the dialogue and the messages are those of
the DOS program. Symbolic links are deleted, never followed, and no walk
leaves the tree.")
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/")
include(CPack)

# --- prunall-dos.zip --------------------------------------------------------------

if(TARGET prunall_com)
  find_program(PRUNALL_ZIP zip)
  if(PRUNALL_ZIP)
    # src/platform/dos writes PRUNALL.COM at the top of the build folder.
    set(prunall_zip ${CMAKE_BINARY_DIR}/prunall-dos.zip)
    add_custom_command(
      OUTPUT ${prunall_zip}
      COMMAND ${CMAKE_COMMAND}
        -DCOM=${CMAKE_BINARY_DIR}/PRUNALL.COM
        -DMANUAL=${PRUNALL_PACKAGING}/PRUNALL.TXT
        -DZIP=${PRUNALL_ZIP}
        -DWORK=${PRUNALL_PACKAGING_BINARY}/dos
        -DOUT=${prunall_zip}
        -P ${PROJECT_SOURCE_DIR}/cmake/make_zip.cmake
      DEPENDS prunall_com ${CMAKE_BINARY_DIR}/PRUNALL.COM ${PRUNALL_PACKAGING}/PRUNALL.TXT
        ${PROJECT_SOURCE_DIR}/cmake/make_zip.cmake
      COMMENT "Writing prunall-dos.zip"
      VERBATIM)
    add_custom_target(prunall_zip ALL DEPENDS ${prunall_zip})
  else()
    message(STATUS "zip not found: prunall-dos.zip will not be made")
  endif()
endif()

# --- Checks -------------------------------------------------------------------------

if(PRUNALL_BUILD_TESTS)
  # An install into a scratch DESTDIR with the default prefix: the program
  # where the PATH finds it, its manual page where man finds it, and the
  # documentation folder.
  find_program(PRUNALL_MAN man)
  add_test(NAME install_puts_prunall_on_the_path
    COMMAND ${CMAKE_COMMAND}
      -DBINARY_DIR=${CMAKE_BINARY_DIR}
      -DSTAGE=${PRUNALL_PACKAGING_BINARY}/install-check
      -DMAN=${PRUNALL_MAN}
      -P ${PROJECT_SOURCE_DIR}/cmake/check_install.cmake)
  # tools/check-package on a machine where a prunall package is installed
  # already, with stand-ins for dpkg-query and apt-get: the package is left
  # alone and checked unpacked, and nothing is left in the temporary folder.
  # In the builds as shipped only: the package of a sanitized build is none
  # that anyone installs.
  if(NOT PRUNALL_SANITIZE AND NOT PRUNALL_TSAN AND NOT PRUNALL_FUZZ)
    add_test(NAME check_package_leaves_an_installed_prunall_alone
      COMMAND sh ${PROJECT_SOURCE_DIR}/tests/tools/check_package_test.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(check_package_leaves_an_installed_prunall_alone PROPERTIES
      TIMEOUT 300 LABELS package FAIL_REGULAR_EXPRESSION "FAILED")
  endif()
  if(TARGET prunall_zip)
    add_test(NAME dos_zip_holds_the_program_and_its_manual
      COMMAND ${CMAKE_COMMAND}
        -DZIP_FILE=${prunall_zip}
        -DCOM=${CMAKE_BINARY_DIR}/PRUNALL.COM
        -DMANUAL=${PRUNALL_PACKAGING}/PRUNALL.TXT
        -DWORK=${PRUNALL_PACKAGING_BINARY}/zip-check
        -P ${PROJECT_SOURCE_DIR}/cmake/check_zip.cmake)
  endif()
endif()
