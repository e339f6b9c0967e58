# qz_library(<name> [DEPS <targets>...])
# One static library per subsystem folder: every .cpp below the folder except tests/ and tools/.
# Headers are included by their path from the repository root: "coreutils/log/QZLogger.h".
# With INSTALL the library, its headers (include/palvoren/<folder>/...) and its link options
# are installed and exported as palvoren::<name> (cmake/QzPackage.cmake).
function(qz_library name)
  cmake_parse_arguments(QL "INSTALL" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/(tests|tools|bench)/")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                            $<INSTALL_INTERFACE:${QZ_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PUBLIC ${QL_DEPS} Threads::Threads)
  if(QL_INSTALL)
    qz_install_library(${name})
  endif()
endfunction()

# qz_tests(<name> [DEPS <targets>...]): one GoogleTest binary from <folder>/tests/*.cpp.
# Tests get their own registry root and object namespace through the fixture helpers in
# platform/testing; every test case is discovered so that ctest -j runs them in parallel.
function(qz_tests name)
  if(NOT QZ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(QT "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${QT_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  find_program(QZ_CCACHE ccache)
  target_compile_definitions(${name} PRIVATE QZ_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                             QZ_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             QZ_TEST_CMAKE="${CMAKE_COMMAND}"
                                             QZ_TEST_CCACHE="$<$<BOOL:${QZ_CCACHE}>:${QZ_CCACHE}>")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
