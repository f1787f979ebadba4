# Install locations (GNUInstallDirs) and the helpers that every folder's install rules use.
# The documentation folder of a plain install is named after the kit.
set(CMAKE_INSTALL_DOCDIR share/doc/vimbo-sdk CACHE PATH "Documentation of the kit (DATAROOTDIR/doc/vimbo-sdk)")
include(GNUInstallDirs)

# Public headers of the installed libraries go to one folder of their own, which is also the
# include folder of the installed targets.
set(VIMBO_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vimbo)
set(VIMBO_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/vimbo)
set(VIMBO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vimbo)
# The manual that VimboTool opens. A distribution that keeps what programs read out of its
# documentation folder puts it elsewhere (the Debian package: share/vimbotool).
set(VIMBO_INSTALL_MANUALDIR ${CMAKE_INSTALL_DOCDIR} CACHE STRING
    "Folder of the manual VimboTool opens, under the prefix unless absolute")

# Paths from the program folder to the others, so that an install under any prefix finds its
# own libraries and data, wherever it was moved.
file(RELATIVE_PATH VIMBO_LIBDIR_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH VIMBO_DATADIR_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/vimbo)
GNUInstallDirs_get_absolute_install_dir(VIMBO_INSTALL_FULL_MANUALDIR VIMBO_INSTALL_MANUALDIR MANUALDIR)
file(RELATIVE_PATH VIMBO_MANUALDIR_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${VIMBO_INSTALL_FULL_MANUALDIR})

# A library folder that the dynamic linker searches anyway (/usr/lib/<multiarch>) needs no run
# path in the programs.
if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
  set(VIMBO_INSTALL_RPATH "")
else()
  set(VIMBO_INSTALL_RPATH "$ORIGIN/${VIMBO_LIBDIR_FROM_BIN}")
endif()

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
# Installs programs with a run path relative to their own folder, where one is needed.
function(vimbo_install_program)
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${VIMBO_INSTALL_RPATH}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endforeach()
endfunction()
