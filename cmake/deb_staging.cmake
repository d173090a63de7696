# CPack runs this after installing into its staging directory and before it
# makes the Debian packages. It does there what Debian's tools do for a
# package: the binary, the game's in /usr/games and the board's server in
# /usr/bin, without the compiler's .comment and .note sections (as
# dh_strip leaves it); the manual pages and the package's changelog gzip'd
# with no name or time stamp in the header (gzip -9n), so that two builds
# of the same source give the same package; and lintian's overrides. The
# changelogs and the overrides are the packages' only: `cmake --install`
# into a prefix installs none of them.
set(source "${CPACK_QX_SOURCE_DIR}")

# One package of each component, staged in a folder of the component's
# name: PACKAGE, its binary's folder under /usr, and the one it must not
# have (a package of section games has its game in /usr/games; a server is
# no game), its changelog and its overrides in assets/.
set(qx_game quandelmorix games bin changelog.Debian quandelmorix.lintian-overrides)
set(qx_board quandelmorix-board bin games quandelmorix-board.changelog.Debian quandelmorix-board.lintian-overrides)

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  if(NOT DEFINED qx_${component})
    message(FATAL_ERROR "cmake/deb_staging.cmake knows no package of the component ${component}")
  endif()
  list(GET qx_${component} 0 package)
  list(GET qx_${component} 1 bindir)
  list(GET qx_${component} 2 wrong_bindir)
  list(GET qx_${component} 3 changelog)
  list(GET qx_${component} 4 overrides)
  set(usr "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}")

  set(binary "${usr}/${bindir}/${package}")
  if(NOT EXISTS "${binary}" OR EXISTS "${usr}/${wrong_bindir}")
    if(component STREQUAL "game")
      message(FATAL_ERROR "the package's game belongs in ${CPACK_PACKAGING_INSTALL_PREFIX}/games: "
                          "configure with -DCMAKE_INSTALL_BINDIR=games, as tools/package does")
    endif()
    message(FATAL_ERROR "the package ${package} has its program in ${CPACK_PACKAGING_INSTALL_PREFIX}/${bindir} only, "
                        "not in ${usr}")
  endif()
  execute_process(COMMAND "${CPACK_QX_STRIP}" --remove-section=.comment --remove-section=.note "${binary}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${CPACK_QX_STRIP} --remove-section=.comment ${binary} failed")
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

  set(doc "${usr}/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  execute_process(COMMAND gzip -9nc "${source}/assets/${changelog}" OUTPUT_FILE "${doc}/changelog.Debian.gz"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip -9n ${source}/assets/${changelog} failed")
  endif()
  file(MAKE_DIRECTORY "${usr}/share/lintian/overrides")
  file(COPY_FILE "${source}/assets/${overrides}" "${usr}/share/lintian/overrides/${package}" RESULT failed)
  if(failed)
    message(FATAL_ERROR "cannot copy the lintian overrides: ${failed}")
  endif()
  file(CHMOD "${doc}/changelog.Debian.gz" "${usr}/share/lintian/overrides/${package}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
