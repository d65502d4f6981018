# The case tables in utf8_case_tables.cpp are generated and committed; the
# build does not run python. This test re-runs the generator and checks that
# the committed file is what it writes (skipped without a Python 3 that has
# the Unicode 3.2.0 database).
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  add_test(NAME Utf8CaseTablesMatchGenerator
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/gen_case_tables.py --check
            ${PROJECT_SOURCE_DIR}/support/utf8_case_tables.cpp)
  set_tests_properties(Utf8CaseTablesMatchGenerator PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
