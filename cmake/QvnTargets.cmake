# Shared compile settings and the helpers every subsystem folder uses.

add_library(qvn_warnings INTERFACE)
# -Wshadow and -Wconversion (narrowing and int-to-float conversions; not the sign-conversion
# clang would add) cost the tree a handful of explicit casts and catch real slips.
target_compile_options(qvn_warnings INTERFACE -Wall -Wextra -Wshadow -Wconversion
                       -Wno-sign-conversion $<$<BOOL:${QVN_WERROR}>:-Werror>)

if(QVN_SANITIZE)
  # GCC leaves float-to-integer overflow out of "undefined"; a time or a size read as a float
  # and cast to an index is where this engine would meet it.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

if(QVN_FUZZ)
  # Coverage for every library the fuzz targets reach, not only the targets themselves.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# qvn_library(NAME SOURCES... [DEPS libs...]): a subsystem's static library.
# Headers are included by folder from the source root: #include "app/file_layer.h".
function(qvn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE qvn_warnings ${ARG_PRIVATE_DEPS})
endfunction()

# The time limit of each test, in seconds, by its label: a hung test fails within minutes instead
# of holding CI for CTest's default 25. Each is ten or more times the slowest test of its label
# under the sanitizer build (several times slower than a release build) pinned to one core, so a
# slow or busy machine never reaches it: 2 s (cpu), 4 s (gl), 7 s (studio), 45 s (e2e) there.
# The clean-root release tests set their own.
set(QVN_TEST_TIMEOUT_cpu 60)
set(QVN_TEST_TIMEOUT_gl 120)
set(QVN_TEST_TIMEOUT_studio 240)
set(QVN_TEST_TIMEOUT_e2e 600)

# qvn_test_properties(LABEL OUT): the properties every test under LABEL is registered with.
function(qvn_test_properties label out)
  if(NOT DEFINED QVN_TEST_TIMEOUT_${label})
    message(FATAL_ERROR "no time limit for tests labelled ${label}")
  endif()
  set(${out} LABELS ${label} TIMEOUT ${QVN_TEST_TIMEOUT_${label}} PARENT_SCOPE)
endfunction()

# qvn_test(NAME LABEL SOURCES... DEPS libs...): a GoogleTest program whose cases
# are registered with CTest under LABEL (cpu, gl, studio, e2e).
function(qvn_test name label)
  if(NOT QVN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qvn_test_support GTest::gtest_main qvn_warnings)
  qvn_test_properties(${label} properties)
  gtest_discover_tests(${name} PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
endfunction()

# qvn_check_headers(FOLDER LIBS...): one translation unit per header of FOLDER that includes
# only that header, built with LIBS' include folders. A header that leans on something its
# includer happened to include first fails here, not in the next file that includes it.
function(qvn_check_headers folder)
  file(GLOB headers RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  set(sources)
  foreach(header ${headers})
    string(MAKE_C_IDENTIFIER ${header} id)
    set(source ${CMAKE_BINARY_DIR}/header_check/${id}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
    list(APPEND sources ${source})
  endforeach()
  string(MAKE_C_IDENTIFIER ${folder} folder_id)
  add_library(header_check_${folder_id} OBJECT ${sources})
  target_link_libraries(header_check_${folder_id} PRIVATE ${ARGN} qvn_warnings)
  add_dependencies(qvn_header_check header_check_${folder_id})
endfunction()
