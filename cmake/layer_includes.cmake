# The wall between the bridge and the layers above it: a source of the
# cursor layer or of the multi-threaded layer (their tests aside) includes
# no header of the bridge but jdbc/j-layer.h. Run as a test:
#   cmake -DQMR_SOURCE_DIR=<tree> -P cmake/layer_includes.cmake
file(GLOB_RECURSE _sources
  ${QMR_SOURCE_DIR}/cursor/*.cpp ${QMR_SOURCE_DIR}/cursor/*.h
  ${QMR_SOURCE_DIR}/mt/*.cpp ${QMR_SOURCE_DIR}/mt/*.h)
list(FILTER _sources EXCLUDE REGEX "/tests/")
if(NOT _sources)
  message(FATAL_ERROR "no layer sources under ${QMR_SOURCE_DIR}")
endif()
set(_wrong "")
foreach(_f IN LISTS _sources)
  file(STRINGS ${_f} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]jdbc/")
  foreach(_l IN LISTS _lines)
    if(NOT _l MATCHES "[<\"]jdbc/j-layer\\.h[>\"]")
      file(RELATIVE_PATH _rel ${QMR_SOURCE_DIR} ${_f})
      string(APPEND _wrong "\n  ${_rel}: ${_l}")
    endif()
  endforeach()
endforeach()
if(_wrong)
  message(FATAL_ERROR "layer sources include bridge headers other than jdbc/j-layer.h:${_wrong}")
endif()
