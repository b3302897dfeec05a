# Helpers that keep each folder's CMakeLists short. Every folder is one library
# target, quendrel::<name>, built from the sources that sit in it.

set(QUENDREL_ROOT_DIR ${CMAKE_CURRENT_LIST_DIR}/.. CACHE INTERNAL "")

# quendrel_warnings(<target>): the warnings every library and program of src/
# is built with; with QUENDREL_WERROR (CI) any of them fails the build.
function(quendrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${QUENDREL_WERROR}>:-Werror>)
endfunction()

# quendrel_library(<name> [DEPS <public deps>...] [PRIVATE_DEPS <deps>...])
function(quendrel_library name)
  cmake_parse_arguments(Q "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(quendrel_${name} STATIC ${sources})
  add_library(quendrel::${name} ALIAS quendrel_${name})
  target_include_directories(quendrel_${name} PUBLIC ${QUENDREL_ROOT_DIR}/src)
  target_compile_features(quendrel_${name} PUBLIC cxx_std_20)
  quendrel_warnings(quendrel_${name})
  target_link_libraries(quendrel_${name} PUBLIC ${Q_DEPS} PRIVATE ${Q_PRIVATE_DEPS})
endfunction()

# quendrel_tests(<name> DEPS <libraries>...): one test program per folder, from
# its *_test.cpp files. Tests run on Qt's offscreen platform with our fonts.
function(quendrel_tests name)
  cmake_parse_arguments(Q "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources MATCHES "_test\\.cpp")
    return()
  endif()
  add_executable(quendrel_${name}_tests ${sources})
  target_link_libraries(quendrel_${name}_tests PRIVATE ${Q_DEPS} GTest::gtest GTest::gmock quendrel_test_main)
  target_include_directories(quendrel_${name}_tests PRIVATE ${QUENDREL_ROOT_DIR}/tests)
  gtest_discover_tests(quendrel_${name}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUENDREL_TEST_DATA=${QUENDREL_ROOT_DIR}/tests/data")
  # Tests that start a real LibreOffice carry "LibreOffice" in their name and
  # run one at a time: several at once have crashed it. Discovery happens at
  # test time, so the lock is set by a script CTest reads after the discovered
  # list (quendrel_<name>_tests_TESTS).
  set(lock_script ${CMAKE_CURRENT_BINARY_DIR}/quendrel_${name}_tests_soffice_lock.cmake)
  file(WRITE ${lock_script}
    "foreach(test IN LISTS quendrel_${name}_tests_TESTS)\n"
    "  if(test MATCHES \"LibreOffice\")\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK soffice)\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${lock_script})
endfunction()

# quendrel_benchmark(<name> DEPS <libraries>...): the *.cpp files of the folder.
function(quendrel_benchmark name)
  cmake_parse_arguments(Q "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(quendrel_${name}_bench ${sources})
  target_link_libraries(quendrel_${name}_bench PRIVATE ${Q_DEPS} benchmark::benchmark)
endfunction()

# quendrel_fuzz_target(<name> DEPS <libraries>...): the folder's *.cpp files
# define LLVMFuzzerTestOneInput. Every build makes a replay program that CTest
# runs over the folder's corpus/ (the inputs that once found a fault, and a few
# seeds); a build with QUENDREL_FUZZ=ON (clang) also makes the libFuzzer
# program quendrel_<name>_fuzz, which scripts/fuzz.sh runs.
function(quendrel_fuzz_target name)
  cmake_parse_arguments(Q "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(quendrel_${name}_replay ${sources} ${QUENDREL_ROOT_DIR}/tests/fuzz/ReplayMain.cpp)
  target_link_libraries(quendrel_${name}_replay PRIVATE ${Q_DEPS})
  target_include_directories(quendrel_${name}_replay PRIVATE ${QUENDREL_ROOT_DIR}/tests)
  add_test(NAME fuzz.${name}.replay
           COMMAND quendrel_${name}_replay ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  if(QUENDREL_FUZZ)
    add_executable(quendrel_${name}_fuzz ${sources})
    target_link_libraries(quendrel_${name}_fuzz PRIVATE ${Q_DEPS})
    target_include_directories(quendrel_${name}_fuzz PRIVATE ${QUENDREL_ROOT_DIR}/tests)
    target_link_options(quendrel_${name}_fuzz PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()
