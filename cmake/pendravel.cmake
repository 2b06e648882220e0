# Project-wide compiler settings and helpers.

set(PENDRAVEL_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers -Werror=unused-result)

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 only offers <expected> when __cpp_concepts says C++20 concepts are complete;
  # clang 16 implements everything <expected> needs but still reports the older value.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-builtin-macro-redefined>)
endif()

if(PENDRAVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(PENDRAVEL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# pendravel_library(<name> SOURCES <file>... [DEPS <target>...]): a static library of the clock
# library with core/src as its include root. Every source is listed: a missing file fails the
# configure step instead of being skipped.
function(pendravel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PENDRAVEL_ROOT}/core/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()
