# The connection tests also connect through the test-only driver under the
# Presto driver's class name (compiled by catalog.cmake into the same test
# class directory).
if(NOT QMR_FUZZ AND TARGET jdbc_conn_test)
  add_dependencies(jdbc_conn_test qjdbc_presto_standin)
endif()
