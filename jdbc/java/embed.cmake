# cmake -P script: writes OUT, a C++ source holding each class file of DIR
# named in NAMES (quillmar/support/<name>.class) as a byte array
# qmr_class_<name> with its size qmr_class_<name>_size.
set(body "// Generated from the carried Java classes; do not edit.\n#include <cstddef>\n\n")
foreach(name IN LISTS NAMES)
  file(READ ${DIR}/quillmar/support/${name}.class hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
  string(APPEND body "extern const unsigned char qmr_class_${name}[] = {\n  ${bytes}\n};\n")
  string(APPEND body "extern const size_t qmr_class_${name}_size = ${size};\n\n")
endforeach()
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
