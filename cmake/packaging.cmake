# Installation, and the packages CPack makes of it: a .deb on Linux, a zip on Windows.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_VENDOR "Tavrin developers")
set(CPACK_PACKAGE_CONTACT "Tavrin developers <tavrin@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "send one command to a networked video switcher and print its answer")
set(CPACK_PACKAGE_DESCRIPTION
    "tavrin-cli sends one text command line to a live-production video switcher over TCP and\n\
prints the switcher's answer, with bounded waits and an exit status that tells a delivered\n\
command from one that never left. tavrin-sim is a stand-in switcher to try it against.")

if(WIN32)
  # The zip holds the program and a copy of the README that Windows editors open.
  install(TARGETS cli RUNTIME DESTINATION .)
  configure_file(README.md README.txt COPYONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TAVRIN_MUSL)
    install(PROGRAMS ${cli_file} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  install(FILES man/tavrin-cli.1 man/tavrin-sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  if(NOT TAVRIN_STATIC)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()

include(CPack)
