# Fuzz targets over bytes received from peers, built with clang's libFuzzer and the address and
# undefined-behaviour sanitizers. The main build uses g++, so every fuzz target is built in one
# clang build tree of its own (an external project over this source tree); each target runs as
# a test of the main build. Skipped where clang or its fuzzer runtime is missing.
option(QZ_BUILD_FUZZ "Build and run the fuzz targets when clang's libFuzzer is available" ON)
set_property(GLOBAL PROPERTY QZ_FUZZ_TARGETS "")

# qz_fuzz_target(<name> SOURCES <files>... DEPS <targets>... [MAX_LEN <bytes>] [FIXTURES <dir>]):
# a fuzz target of the current folder, whose corpus and regression inputs are in
# <dir>/corpus and <dir>/regressions (dir default tests/fuzz, for a folder with several targets
# that read different messages e.g. tests/fuzz/<kind>). MAX_LEN (default 4096) bounds the inputs
# of its test runs: large enough to reach the bounds of what it reads.
function(qz_fuzz_target name)
  cmake_parse_arguments(QF "" "MAX_LEN;FIXTURES" "SOURCES;DEPS" ${ARGN})
  if(NOT QF_MAX_LEN)
    set(QF_MAX_LEN 4096)
  endif()
  if(NOT QF_FIXTURES)
    set(QF_FIXTURES tests/fuzz)
  endif()
  if(QZ_FUZZ_INNER)
    add_executable(${name} ${QF_SOURCES})
    target_link_libraries(${name} PRIVATE ${QF_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  elseif(QZ_BUILD_FUZZ AND QZ_BUILD_TESTS)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY QZ_FUZZ_TARGETS ${name})
    set_property(GLOBAL PROPERTY QZ_FUZZ_${name}_FOLDER ${rel})
    set_property(GLOBAL PROPERTY QZ_FUZZ_${name}_MAX_LEN ${QF_MAX_LEN})
    set_property(GLOBAL PROPERTY QZ_FUZZ_${name}_FIXTURES ${rel}/${QF_FIXTURES})
  endif()
endfunction()

# Called once at the top level, after every folder declared its targets.
function(qz_fuzz_build)
  get_property(targets GLOBAL PROPERTY QZ_FUZZ_TARGETS)
  if(NOT targets)
    return()
  endif()
  find_program(QZ_CLANGXX NAMES clang++-14 clang++)
  find_program(QZ_CLANG NAMES clang-14 clang)
  set(runtime "")
  if(QZ_CLANGXX AND QZ_CLANG)
    execute_process(COMMAND ${QZ_CLANGXX} -print-file-name=libclang_rt.fuzzer-x86_64.a
                    OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT runtime OR NOT EXISTS "${runtime}")
    message(STATUS "clang with libFuzzer not found; the fuzz targets are skipped")
    return()
  endif()
  include(ExternalProject)
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  # An undefined-behaviour report ends the run as a crash does (libFuzzer keeps the input), as
  # the sanitizer build of the tests has it.
  set(flags "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1")
  set(dir ${CMAKE_BINARY_DIR}/fuzz)
  ExternalProject_Add(fuzz_build
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${QZ_CLANGXX} -DCMAKE_C_COMPILER=${QZ_CLANG}
               -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_FUZZ_INNER=ON -DQZ_BUILD_TESTS=OFF
               -DQZ_BUILD_BENCH=OFF -DQZ_SANITIZE=OFF
               "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_C_FLAGS=${flags}"
               "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
    # Configured again first: a fuzz target added since the last build is known to it then.
    # The inner build does not share the outer make's job slots: it is given the host's cores.
    BUILD_COMMAND ${CMAKE_COMMAND} ${dir}
          COMMAND ${CMAKE_COMMAND} --build ${dir} --parallel ${cores} --target ${targets}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  # Each target has a working folder of its own: the runs of one folder's targets overlap.
  foreach(name ${targets})
    get_property(folder GLOBAL PROPERTY QZ_FUZZ_${name}_FOLDER)
    get_property(maxlen GLOBAL PROPERTY QZ_FUZZ_${name}_MAX_LEN)
    get_property(fixtures GLOBAL PROPERTY QZ_FUZZ_${name}_FIXTURES)
    add_test(NAME ${name}
             COMMAND ${PROJECT_SOURCE_DIR}/cmake/run_fuzz.sh ${dir}/${folder}/${name}
                     ${PROJECT_SOURCE_DIR}/${fixtures}/corpus
                     ${PROJECT_SOURCE_DIR}/${fixtures}/regressions
                     ${CMAKE_BINARY_DIR}/${folder}/fuzz-run/${name} 45 ${maxlen})
    set_tests_properties(${name} PROPERTIES TIMEOUT 120)
  endforeach()
endfunction()
