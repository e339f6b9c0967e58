# Install rules and the exported CMake package: find_package(palvoren) gives one target per
# library (palvoren::platform ... palvoren::plvsource) with its headers, the libraries it
# needs and the link options that keep every record class's start-up registration.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(QZ_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/palvoren)
set(QZ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/palvoren)

# The library target and the headers of its folder.
function(qz_install_library name)
  # A program built against a sanitized build must link the sanitizer runtimes too.
  if(QZ_SANITIZE)
    target_link_options(${name} INTERFACE $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
  endif()
  if(QZ_TSAN)
    target_link_options(${name} INTERFACE $<INSTALL_INTERFACE:-fsanitize=thread>)
  endif()
  install(TARGETS ${name} EXPORT palvorenTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/ DESTINATION ${QZ_INSTALL_INCLUDEDIR}/${folder}
          FILES_MATCHING PATTERN "*.h"
          PATTERN tests EXCLUDE PATTERN tools EXCLUDE PATTERN bench EXCLUDE PATTERN testing EXCLUDE)
endfunction()

# The package files, the programs, the systemd units (with the install's bin folder) and the
# site's samples.
function(qz_install_package)
  install(EXPORT palvorenTargets NAMESPACE palvoren:: DESTINATION ${QZ_INSTALL_CMAKEDIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/palvorenConfig.cmake.in
                                ${CMAKE_BINARY_DIR}/palvorenConfig.cmake INSTALL_DESTINATION ${QZ_INSTALL_CMAKEDIR})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/palvorenConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/palvorenConfig.cmake ${CMAKE_BINARY_DIR}/palvorenConfigVersion.cmake
          DESTINATION ${QZ_INSTALL_CMAKEDIR})
  install(TARGETS palvoren qzmd qzmrd qzreg qzscm qzsc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(units lib/systemd/system)
  install(CODE "
    set(bindir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    foreach(unit qzmd palvoren)
      configure_file(\"${PROJECT_SOURCE_DIR}/systemd/\${unit}.service.in\"
                     \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${units}/\${unit}.service\" @ONLY)
      message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${units}/\${unit}.service\")
    endforeach()")
  install(FILES ${PROJECT_SOURCE_DIR}/systemd/palvoren.env ${PROJECT_SOURCE_DIR}/examples/site/aconfig.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/palvoren)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/peer DESTINATION ${CMAKE_INSTALL_DATADIR}/palvoren/examples)
endfunction()
