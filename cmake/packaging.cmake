# Installation, and the packages CPack makes of it: a .deb on Linux, a zip on Windows.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_VENDOR "Tavrin developers")
set(CPACK_PACKAGE_CONTACT "Tavrin developers <tavrin@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "send commands to a networked video switcher and print its answers")
set(CPACK_PACKAGE_DESCRIPTION
    "tavrin-cli sends text commands to a live-production video switcher over TCP\n\
and prints the switcher's answers, one command per run or a whole show file\n\
over one connection, with bounded waits and an exit status that tells a\n\
delivered command from one that never left. tavrin-sim is a stand-in switcher\n\
to rehearse against.")

if(WIN32)
  # The zip holds both programs, a README that starts with the quick start in a command
  # prompt, and the licence, as text files that Windows editors open.
  install(TARGETS cli tavrin-sim RUNTIME DESTINATION .)
  file(READ packaging/windows/quick-start.txt quick_start)
  file(READ README.md readme)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/README.txt "${quick_start}${readme}")
  configure_file(LICENSE LICENSE.txt COPYONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
          DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TAVRIN_MUSL)
    install(PROGRAMS ${cli_file} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  # Debian's policy: man pages and the changelog compressed, reproducibly.
  set(compressed)
  foreach(file man/tavrin-cli.1 man/tavrin-sim.1 packaging/deb/changelog)
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}.gz
      COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/${file} > ${CMAKE_BINARY_DIR}/${name}.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/${file} VERBATIM)
    list(APPEND compressed ${CMAKE_BINARY_DIR}/${name}.gz)
  endforeach()
  add_custom_target(compressed-docs ALL DEPENDS ${compressed})
  install(FILES ${CMAKE_BINARY_DIR}/tavrin-cli.1.gz ${CMAKE_BINARY_DIR}/tavrin-sim.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/tavrin)
  install(FILES packaging/deb/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${doc})
  install(FILES packaging/deb/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME tavrin)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_STRIP_FILES ON)
  if(NOT TAVRIN_STATIC)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()

include(CPack)
