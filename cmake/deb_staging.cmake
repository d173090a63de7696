# CPack runs this after installing into its staging directory and before it
# makes the Debian package. It does there what Debian's tools do for a
# package: the binary, in /usr/games, without the compiler's .comment and
# .note sections (as dh_strip leaves it); the manual pages and the
# package's changelog gzip'd with no name or time stamp in the header
# (gzip -9n), so that two builds of the same source give the same package;
# and lintian's overrides. The changelog and the overrides are the
# package's only: `cmake --install` into a prefix installs neither.
set(usr "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(source "${CPACK_QX_SOURCE_DIR}")

# A package of section games has its game in /usr/games.
if(NOT EXISTS "${usr}/games/quandelmorix" OR EXISTS "${usr}/bin")
  message(FATAL_ERROR "the package's game belongs in ${CPACK_PACKAGING_INSTALL_PREFIX}/games: "
                      "configure with -DCMAKE_INSTALL_BINDIR=games, as tools/package does")
endif()
execute_process(COMMAND "${CPACK_QX_STRIP}" --remove-section=.comment --remove-section=.note "${usr}/games/quandelmorix"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${CPACK_QX_STRIP} --remove-section=.comment ${usr}/games/quandelmorix failed")
endif()

file(GLOB_RECURSE pages "${usr}/share/man/man*/*.[0-9]")
if(NOT pages)
  message(FATAL_ERROR "no manual page in ${usr}/share/man")
endif()
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip -9n ${page} failed")
  endif()
endforeach()

set(doc "${usr}/share/doc/quandelmorix")
file(MAKE_DIRECTORY "${doc}")
execute_process(COMMAND gzip -9nc "${source}/assets/changelog.Debian" OUTPUT_FILE "${doc}/changelog.Debian.gz"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip -9n ${source}/assets/changelog.Debian failed")
endif()
file(MAKE_DIRECTORY "${usr}/share/lintian/overrides")
file(COPY_FILE "${source}/assets/quandelmorix.lintian-overrides" "${usr}/share/lintian/overrides/quandelmorix"
     RESULT failed)
if(failed)
  message(FATAL_ERROR "cannot copy the lintian overrides: ${failed}")
endif()
file(CHMOD "${doc}/changelog.Debian.gz" "${usr}/share/lintian/overrides/quandelmorix"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
