# Install locations (GNUInstallDirs) and the helpers that every folder's install rules use.
# The documentation folder is named after the Debian package that holds it.
set(CMAKE_INSTALL_DOCDIR share/doc/vimbo-sdk CACHE PATH "Documentation of the kit (DATAROOTDIR/doc/vimbo-sdk)")
include(GNUInstallDirs)

# Public headers of the installed libraries go to one folder of their own, which is also the
# include folder of the installed targets.
set(VIMBO_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vimbo)
set(VIMBO_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/vimbo)
set(VIMBO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vimbo)

# Paths from the program folder to the others, so that an install under any prefix finds its
# own libraries and data, wherever it was moved.
file(RELATIVE_PATH VIMBO_LIBDIR_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH VIMBO_DATADIR_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/vimbo)
file(RELATIVE_PATH VIMBO_DOCDIR_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DOCDIR})

# vimbo_install_library(<target> HEADERS <files...>)
# Installs a shared or static library into the export set and its public headers into the kit's
# include folder, which becomes the installed target's include folder.
function(vimbo_install_library target)
  cmake_parse_arguments(L "" "" "HEADERS" ${ARGN})
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${VIMBO_INSTALL_INCLUDEDIR}>)
  install(TARGETS ${target} EXPORT VimboTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${L_HEADERS} DESTINATION ${VIMBO_INSTALL_INCLUDEDIR})
endfunction()

# vimbo_install_program(<targets...>)
# Installs programs with a run path relative to their own folder.
function(vimbo_install_program)
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${VIMBO_LIBDIR_FROM_BIN}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endforeach()
endfunction()
