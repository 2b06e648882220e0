# Run by `cmake --install` with PENDRAVEL_BIN and PENDRAVEL_HACK (the program's installed path and
# its path in the screensaver programs' folder, both without DESTDIR), PENDRAVEL_DATADIR, and
# PENDRAVEL_ENTRY (the screensaver entry's template, made into PENDRAVEL_ENTRY_DIR): makes the
# program's second name in that folder and the entry that names it. Both depend on the prefix
# given at install time, so they are made here, not when the build is configured.

# A hard link: the same program under a second name, whatever the folders' places (a copy where
# they lie on different file systems). A symbolic link would break where the daemon's folder is
# bound elsewhere, as the relative target is then read from there.
set(hack "$ENV{DESTDIR}${PENDRAVEL_HACK}")
get_filename_component(hack_dir "${hack}" DIRECTORY)
file(MAKE_DIRECTORY "${hack_dir}")
file(REMOVE "${hack}")
message(STATUS "Installing: ${hack}")
file(CREATE_LINK "$ENV{DESTDIR}${PENDRAVEL_BIN}" "${hack}" COPY_ON_ERROR)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${hack}")

configure_file("${PENDRAVEL_ENTRY}" "${PENDRAVEL_ENTRY_DIR}/pendravel.desktop" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${PENDRAVEL_DATADIR}/applications/screensavers"
  TYPE FILE FILES "${PENDRAVEL_ENTRY_DIR}/pendravel.desktop")
