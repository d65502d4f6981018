# SQL scanner and grammar: flex and bison generate their sources into the
# build directory; the grammar's conflict counts are checked from bison's
# report on every generation (the table sizes are checked at compile time in
# the grammar itself). Also builds the sqlregen tool and its corpus test.
#
# Run as a script (cmake -P) this file does one of two checks:
#   -DSQLGRAM_CHECK=conflicts -DREPORT=<bison report>
#   -DSQLGRAM_CHECK=corpus -DTOOL=<sqlregen> -DINPUT=<sql> -DEXPECTED=<file> -DOUTPUT=<file>

if(CMAKE_SCRIPT_MODE_FILE)
  if(SQLGRAM_CHECK STREQUAL "conflicts")
    file(STRINGS ${REPORT} lines REGEX "^State [0-9]+ conflicts:")
    set(sr 0)
    set(rr 0)
    foreach(l IN LISTS lines)
      if(l MATCHES "([0-9]+) shift/reduce")
        math(EXPR sr "${sr} + ${CMAKE_MATCH_1}")
      endif()
      if(l MATCHES "([0-9]+) reduce/reduce")
        math(EXPR rr "${rr} + ${CMAKE_MATCH_1}")
      endif()
    endforeach()
    if(NOT sr EQUAL 4 OR NOT rr EQUAL 19)
      message(FATAL_ERROR "SQL grammar: ${sr} shift/reduce and ${rr} reduce/reduce conflicts, expected 4 and 19")
    endif()
  elseif(SQLGRAM_CHECK STREQUAL "corpus")
    execute_process(COMMAND ${TOOL} INPUT_FILE ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "sqlregen exited with ${rc}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED} RESULT_VARIABLE diff)
    if(NOT diff EQUAL 0)
      execute_process(COMMAND diff ${EXPECTED} ${OUTPUT})
      message(FATAL_ERROR "sqlregen output differs from ${EXPECTED}")
    endif()
  endif()
  return()
endif()

find_package(BISON 3.8 REQUIRED)
find_package(FLEX 2.6 REQUIRED)

set(_sqlgram_dir ${CMAKE_CURRENT_BINARY_DIR}/sqlgram)
file(MAKE_DIRECTORY ${_sqlgram_dir})
set(_sqlgram_self ${CMAKE_CURRENT_LIST_FILE})

add_custom_command(
  OUTPUT ${_sqlgram_dir}/sql_gram.cpp ${_sqlgram_dir}/sql_gram.hpp ${_sqlgram_dir}/sql_gram.output
  COMMAND ${BISON_EXECUTABLE} -Wno-conflicts-sr -Wno-conflicts-rr -Wno-precedence
          --defines=${_sqlgram_dir}/sql_gram.hpp -o ${_sqlgram_dir}/sql_gram.cpp
          --report=state --report-file=${_sqlgram_dir}/sql_gram.output
          ${CMAKE_CURRENT_SOURCE_DIR}/sql_gram.y
  COMMAND ${CMAKE_COMMAND} -DSQLGRAM_CHECK=conflicts -DREPORT=${_sqlgram_dir}/sql_gram.output
          -P ${_sqlgram_self}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/sql_gram.y ${_sqlgram_self}
  COMMENT "Generating the SQL parser (bison) and checking its conflicts"
  VERBATIM)

add_custom_command(
  OUTPUT ${_sqlgram_dir}/sql_scan.cpp
  COMMAND ${FLEX_EXECUTABLE} -o ${_sqlgram_dir}/sql_scan.cpp ${CMAKE_CURRENT_SOURCE_DIR}/sql_scan.l
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/sql_scan.l ${_sqlgram_dir}/sql_gram.hpp
  COMMENT "Generating the SQL scanner (flex)"
  VERBATIM)

target_sources(qsql PRIVATE ${_sqlgram_dir}/sql_gram.cpp ${_sqlgram_dir}/sql_scan.cpp)
target_include_directories(qsql PRIVATE ${_sqlgram_dir})
# Generated code: its own warnings are not ours to fix.
set_source_files_properties(${_sqlgram_dir}/sql_gram.cpp ${_sqlgram_dir}/sql_scan.cpp
  PROPERTIES COMPILE_OPTIONS "-Wno-sign-compare;-Wno-unused-function;-Wno-unused-parameter;-Wno-unused-but-set-variable;-Wno-unknown-warning-option")

if(QMR_FUZZ)
  return()  # the fuzz build makes only the fuzz targets' libraries
endif()

# The scanner's tests read the token values the generated header declares.
if(TARGET sql_scan_test)
  target_include_directories(sql_scan_test PRIVATE ${_sqlgram_dir})
endif()

# Makes chosen zeroed allocations fail to reach the parser's out-of-memory
# paths.
if(TARGET sql_alloc_test)
  target_link_options(sql_alloc_test PRIVATE -Wl,--wrap=calloc)
endif()

# Reads statements separated by lines holding only ";;" and prints one line
# per statement: "OK <regenerated text>" or "ERR <status> <message>".
add_executable(sqlregen ${CMAKE_CURRENT_SOURCE_DIR}/tools/sqlregen.cpp)
target_link_libraries(sqlregen PRIVATE qsql)

add_test(NAME SqlRegenCorpus
  COMMAND ${CMAKE_COMMAND} -DSQLGRAM_CHECK=corpus -DTOOL=$<TARGET_FILE:sqlregen>
          -DINPUT=${PROJECT_SOURCE_DIR}/tests/fixtures/sql/corpus.sql
          -DEXPECTED=${PROJECT_SOURCE_DIR}/tests/fixtures/sql/corpus.expected
          -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/sqlregen_corpus.out
          -P ${_sqlgram_self})
