# Included by the top-level CMakeLists.txt once the executables are defined: the Windows
# executable's resources, the install rules and cpack's settings.
include(GNUInstallDirs)

# The changelog's top entry is the version's: a version bumped without it would ship a package
# whose changelog and manual page name the old one.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog changelog_top LIMIT_COUNT 1)
string(REGEX REPLACE "^objects2d \\(([^)]*)\\) .*" "\\1" changelog_version "${changelog_top}")
if(NOT changelog_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog's top entry, \"${changelog_top}\", is not of "
                      "version ${PROJECT_VERSION}: give the version its entry")
endif()

if(WIN32)
  # The version that Explorer shows, and the manifest: run as invoker, on Windows 7 to 11.
  enable_language(RC)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/objects2d.exe.manifest
                 objects2d.exe.manifest @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/objects2d.rc.in objects2d.rc @ONLY)
  target_sources(objects2d PRIVATE ${PROJECT_BINARY_DIR}/objects2d.rc)
  set_property(SOURCE ${PROJECT_BINARY_DIR}/objects2d.rc APPEND PROPERTY OBJECT_DEPENDS
               ${PROJECT_BINARY_DIR}/objects2d.exe.manifest)
endif()

install(TARGETS objects2d RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
if(NOT WIN32)
  # Stripped as Debian strips its programs: without the compilers' names either.
  set(strip_comments "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND ${CMAKE_STRIP} --remove-section=.comment --remove-section=.note
                            \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/objects2d
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
  install(CODE "${strip_comments}" COMPONENT program)
endif()

# The notices of what a static program holds besides its own code: a header of the project's
# (packaging/notices/*.in), then the texts as Debian's packages of those parts carry them. Read
# when configuring, which an edit of any of them makes the next build do again.
function(objects2d_notice output template)
  set(notices ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/notices)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${notices}/${template})
  file(READ ${notices}/${template} content)
  string(CONFIGURE "${content}" content @ONLY)
  foreach(text IN LISTS ARGN)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${notices}/${text})
    file(READ ${notices}/${text} part)
    string(APPEND content "${part}\n")
  endforeach()
  if(WIN32)
    string(REPLACE "\n" "\r\n" content "${content}")
  endif()
  # Rewritten only where it changed.
  file(WRITE ${PROJECT_BINARY_DIR}/notices/${output}.new "${content}")
  configure_file(${PROJECT_BINARY_DIR}/notices/${output}.new ${PROJECT_BINARY_DIR}/${output}
                 COPYONLY)
endfunction()

# cpack: on Windows a zip of the executable, the README and the licence; on Linux a tarball of
# the static executable, which runs on any Linux, with the README and the licence, and a .deb of
# the one linked as Debian links its programs (objects2d_deb), with the README, the copyright
# file and the changelog as Debian ships them; both with the manual page.
set(CPACK_PACKAGE_VENDOR "objects2d developers")
set(CPACK_PACKAGE_CONTACT "objects2d developers <maintainers@users.noreply.c-seed-807a01a3.example>")
set(CPACK_STRIP_FILES ON)
# Each package rewritten once made, so that its bytes do not follow the builder (repack.py):
# Python is cpack's need, not the build's.
find_package(Python3 COMPONENTS Interpreter)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/repack.cmake)
set(CPACK_OBJECTS2D_PYTHON ${Python3_EXECUTABLE})
set(CPACK_OBJECTS2D_SOURCE_DIR ${PROJECT_SOURCE_DIR})
if(WIN32)
  # The documents as Windows opens them: text files, with CR LF.
  foreach(document README.md LICENSE)
    string(REGEX REPLACE "[.]md$" "" name ${document})
    configure_file(${document} ${name}.txt NEWLINE_STYLE CRLF @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${name}.txt DESTINATION . COMPONENT program)
  endforeach()
  # mingw-w64's runtime, winpthreads (which the runtime of GCC's POSIX-threads compilers calls)
  # and GCC's runtime libraries.
  objects2d_notice(NOTICE.txt windows.in mingw-w64.copyright gcc-runtime-exception)
  install(FILES ${PROJECT_BINARY_DIR}/NOTICE.txt DESTINATION . COMPONENT program)
  # strip stamps the time of stripping into the PE header, where the linker wrote 0: strip once
  # more at time 0.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_STRIP}
                            \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:objects2d>
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT program)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME objects2d-${PROJECT_VERSION}-win32)
else()
  install(TARGETS objects2d_deb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT deb EXCLUDE_FROM_ALL)

  install(CODE "${strip_comments}" COMPONENT deb EXCLUDE_FROM_ALL)

  # The manual page (its footer naming this version), the changelog and, for the .deb, the
  # README, compressed as Debian does, with no time in the header; built with the program,
  # since installing it installs them too.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/objects2d.1 objects2d.1 @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright deb/copyright @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog deb/changelog @ONLY)
  configure_file(README.md deb/README.md COPYONLY)
  set(documents)
  foreach(document objects2d.1 deb/changelog deb/README.md)
    add_custom_command(OUTPUT ${document}.gz
      COMMAND gzip -9n --stdout ${document} > ${document}.gz
      DEPENDS ${PROJECT_BINARY_DIR}/${document})
    list(APPEND documents ${PROJECT_BINARY_DIR}/${document}.gz)
  endforeach()
  add_custom_target(objects2d_documents ALL DEPENDS ${documents})
  add_dependencies(objects2d objects2d_documents)

  install(FILES ${PROJECT_BINARY_DIR}/objects2d.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT documentation)
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)
  # The static program's: the GNU C Library, under the LGPL 2.1 or later, and GCC's runtime
  # libraries. The .deb's program holds only GCC's, which its copyright file names.
  execute_process(COMMAND getconf GNU_LIBC_VERSION OUTPUT_VARIABLE OBJECTS2D_GLIBC_VERSION
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "^glibc " "" OBJECTS2D_GLIBC_VERSION "${OBJECTS2D_GLIBC_VERSION}")
  objects2d_notice(NOTICE linux.in glibc.copyright gcc-runtime-exception)
  install(FILES ${PROJECT_BINARY_DIR}/NOTICE ${CMAKE_CURRENT_LIST_DIR}/notices/LGPL-2.1
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)
  install(FILES ${PROJECT_BINARY_DIR}/deb/README.md.gz ${PROJECT_BINARY_DIR}/deb/copyright
                ${PROJECT_BINARY_DIR}/deb/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME objects2d
          COMPONENT deb EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/contents.cmake)
  set(CPACK_OBJECTS2D_BINARY_DIR ${PROJECT_BINARY_DIR})
  set(CPACK_PACKAGE_FILE_NAME objects2d-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "class hierarchy of 2D objects that show, move and hide themselves")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
objects2d is a small console program that demonstrates a class hierarchy of 2D
objects: GrObject, an object with an integer position that shows, hides and
moves itself, and Rectangle and Circle, derived from it. It puts one object of
each class through the same script, writes each step as a line of a fixed
twelve-line transcript, and waits for Enter after each object and once more at
the end.]])
endif()
include(CPack)
# No source package: cpack's would hold all that lies in the source folder, builds and their
# packages among them (`git archive` makes the sources' archive). Without its configuration
# there is no package_source target.
file(REMOVE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)
