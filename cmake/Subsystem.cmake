# One static library per subsystem folder, made of every *.cpp / *.c in it
# (files listed in EXCLUDE stay out), and one GoogleTest executable per
# tests/*_test.cpp beside it. Extra rules of a folder live in *.cmake files
# in that folder, which are included after the library exists.
function(qmr_subsystem name)
  cmake_parse_arguments(A "" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT srcs)
    # A folder whose code has not landed yet still gives a linkable library.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

# qmr_tests(<lib> [EXTRA libs...]): one test binary per tests/*_test.cpp.
function(qmr_tests lib)
  if(QMR_FUZZ)
    return()  # the fuzz build makes only the fuzz targets' libraries
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(t IN LISTS tests)
    get_filename_component(tn ${t} NAME_WE)
    add_executable(${tn} ${t})
    target_link_libraries(${tn} PRIVATE ${lib} ${ARGN} GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_definitions(${tn} PRIVATE
      QMR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QMR_BINARY_DIR="${PROJECT_BINARY_DIR}")
    qmr_gtest(${tn})
  endforeach()
endfunction()

# qmr_gtest(<test executable> [TIMEOUT seconds]): registers a GoogleTest
# program with ctest as one test that runs all its cases in one process, so
# that a program hosting the Java VM starts it once, not once per case.
# Programs named in QMR_PER_CASE_TESTS (top-level CMakeLists.txt), whose
# cases each need a process of their own, get one ctest test per case.
# Executables named in QMR_TSAN_TESTS get the label "tsan", which selects
# the threaded set that the TSan pass builds and runs, and join the target
# tsan_tests that builds exactly that set; those in QMR_JNI_CHECKED_TESTS get
# the label "jnicheck" (the end-to-end JDBC suites run under -Xcheck:jni).
function(qmr_gtest tn)
  cmake_parse_arguments(A "" "TIMEOUT" "" ${ARGN})
  target_compile_definitions(${tn} PRIVATE QMR_TEST_WAIT_FACTOR=${QMR_TEST_WAIT_FACTOR})
  # Test sources are built without optimisation: they compile in half the
  # time, and the code under test keeps the build type's flags. In the
  # ASan+UBSan build they keep ASan but leave out UBSan's checks, which
  # cost a third of their compile time and would check only the test code:
  # the code under test keeps both.
  set(_test_opts -O0)
  if(NOT QMR_TEST_DEBUG_INFO)
    list(APPEND _test_opts -g0)
  endif()
  if(QMR_SANITIZE STREQUAL "address")
    list(APPEND _test_opts -fno-sanitize=undefined)
  endif()
  get_target_property(_srcs ${tn} SOURCES)
  foreach(_s IN LISTS _srcs)
    if(_s MATCHES "_test\\.cpp$")
      set_source_files_properties(${_s} TARGET_DIRECTORY ${tn} PROPERTIES COMPILE_OPTIONS "${_test_opts}")
    endif()
  endforeach()
  set(labels "")
  if(tn IN_LIST QMR_TSAN_TESTS)
    list(APPEND labels tsan)
    add_dependencies(tsan_tests ${tn})
  endif()
  if(tn IN_LIST QMR_JNI_CHECKED_TESTS)
    list(APPEND labels jnicheck)
    # The sanitizer passes do not run the end-to-end JDBC suites (the test
    # run gives them their pass under JNI checking in the plain build), so
    # their builds do not make them either.
    if(QMR_SANITIZE)
      set_target_properties(${tn} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endif()
  if(tn IN_LIST QMR_PER_CASE_TESTS)
    if(NOT A_TIMEOUT)
      set(A_TIMEOUT 300)
    endif()
    set(props TIMEOUT ${A_TIMEOUT})
    if(labels)
      list(APPEND props LABELS "${labels}")
    endif()
    gtest_discover_tests(${tn} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 1200)
  endif()
  add_test(NAME ${tn} COMMAND ${tn} --gtest_brief=1)
  set_tests_properties(${tn} PROPERTIES TIMEOUT ${A_TIMEOUT})
  if(labels)
    set_tests_properties(${tn} PROPERTIES LABELS "${labels}")
  endif()
endfunction()

# Include a folder's extra rules (*.cmake), each owned by whoever writes it.
macro(qmr_local_rules)
  file(GLOB _qmr_local CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(_f IN LISTS _qmr_local)
    include(${_f})
  endforeach()
endmacro()

# qmr_fuzz(<name> <source> libs...): a libFuzzer target named fuzz_<name>;
# its seed corpus, when any, lives in fuzz/corpus/<name>/.
function(qmr_fuzz name src)
  add_executable(fuzz_${name} ${src})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${ARGN} Threads::Threads)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  add_dependencies(fuzz_targets fuzz_${name})
endfunction()
