# Helpers shared by every library and test folder.

# korva_library(NAME DIRS dir... [FILES file...] [EXCLUDE file...] [DEPS lib...] [PUBLIC_DEPS lib...])
# Collects the .cpp/.c files of the listed folders (not recursive) into one static library, less the excluded ones.
function(korva_library name)
  cmake_parse_arguments(K "" "" "DIRS;FILES;EXCLUDE;DEPS;PUBLIC_DEPS" ${ARGN})
  set(sources)
  foreach(dir ${K_DIRS})
    file(GLOB found CONFIGURE_DEPENDS
      "${PROJECT_SOURCE_DIR}/${dir}/*.cpp" "${PROJECT_SOURCE_DIR}/${dir}/*.c")
    list(APPEND sources ${found})
  endforeach()
  foreach(f ${K_FILES})
    list(APPEND sources "${PROJECT_SOURCE_DIR}/${f}")
  endforeach()
  foreach(f ${K_EXCLUDE})
    list(REMOVE_ITEM sources "${PROJECT_SOURCE_DIR}/${f}")
  endforeach()
  if(NOT sources)
    # A library whose folders are still empty.
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    if(NOT EXISTS "${stub}")
      file(WRITE "${stub}" "// no sources yet\n")
    endif()
    list(APPEND sources "${stub}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${K_PUBLIC_DEPS} Threads::Threads PRIVATE ${K_DEPS})
endfunction()

# korva_test(NAME LABELS label... SOURCES file... [LIBS lib...])
# One GoogleTest executable; every test in it carries the labels.
function(korva_test name)
  cmake_parse_arguments(K "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
  gtest_discover_tests(${name}
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT 300
    DISCOVERY_TIMEOUT 60)
  # Labels are set once the tests are known: a list cannot pass through the discovery's properties.
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${labels_file}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${K_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()

# korva_bench(NAME SOURCES file... [LIBS lib...])
# One Google Benchmark program (built with -DKORVA_BUILD_BENCH=ON).
function(korva_bench name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()
