# Helpers shared by every library and test folder.

# Unity builds: a target's sources are compiled in batches, each batch one translation unit, so the headers they
# share are parsed once a batch. A file that cannot join a batch says so with SKIP_UNITY_BUILD_INCLUSION.
option(KORVA_UNITY "Compile libraries and test programs in batches of sources (unity builds)" ON)
set(KORVA_UNITY_LIBRARY_BATCH 8 CACHE STRING "Sources per translation unit in a library's unity build")
set(KORVA_UNITY_ENGINE_BATCH 16 CACHE STRING "Sources per translation unit in the engine's unity build")
set(KORVA_UNITY_TEST_BATCH 16 CACHE STRING "Test files per translation unit in a test program's unity build")
# Sources outside PlatformDependent/ and Classes/ that call into the engine's device layer: batched, they would pull
# it, and through it the shell's functions, into programs that need only a neighbour of theirs.
set(KORVA_UNITY_BOUNDARY_FILES
  "${PROJECT_SOURCE_DIR}/Platform/Services/Services.cpp"
  "${PROJECT_SOURCE_DIR}/Runtime/GfxDevice/GfxDeviceSetup.cpp"
  # The player itself (start-up, level loading, the frame loop), which script bindings reach by weak references:
  # a program that does not call it must not get it through a batch.
  "${PROJECT_SOURCE_DIR}/Runtime/Misc/Player.cpp"
  "${PROJECT_SOURCE_DIR}/Runtime/Misc/PlayerLoop.cpp"
  "${PROJECT_SOURCE_DIR}/Runtime/Misc/PlayerLoopCallbacks.cpp"
  "${PROJECT_SOURCE_DIR}/Runtime/Misc/LevelLoading.cpp"
  "${PROJECT_SOURCE_DIR}/Runtime/Misc/LevelLoadingLoop.cpp"
  "${PROJECT_SOURCE_DIR}/Runtime/Misc/LevelLoadingState.cpp"
  "${PROJECT_SOURCE_DIR}/Runtime/Misc/LoadLevelOperation.cpp"
  "${PROJECT_SOURCE_DIR}/Runtime/Utilities/ModuleManager.cpp"
  "${PROJECT_SOURCE_DIR}/Tools/DataBuilder/DataBuilderRuntime.cpp")
function(korva_unity target batch)
  if(KORVA_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endfunction()

# korva_library(NAME [DIRS dir...] [FLAT_DIRS dir...] [FILES file...] [EXCLUDE file...] [DEPS lib...]
#               [PUBLIC_DEPS lib...])
# Collects the .cpp/.c files below the DIRS (recursively) and in the FLAT_DIRS (not below) into one static library,
# less the excluded ones. FILES names single files; only the foundation uses it (the few platform files it calls
# itself). Each library's folders and sources are recorded for the layout check (tests/layout).
function(korva_library name)
  cmake_parse_arguments(K "" "" "DIRS;FLAT_DIRS;FILES;EXCLUDE;DEPS;PUBLIC_DEPS" ${ARGN})
  set(sources)
  foreach(dir ${K_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${PROJECT_SOURCE_DIR}/${dir}/*.cpp" "${PROJECT_SOURCE_DIR}/${dir}/*.c")
    list(APPEND sources ${found})
  endforeach()
  foreach(dir ${K_FLAT_DIRS})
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
  list(SORT sources)
  set(manifest_sources)
  foreach(f ${sources})
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${f}")
    list(APPEND manifest_sources "${rel}")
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
  korva_unity(${name} ${KORVA_UNITY_LIBRARY_BATCH})
  # The shell/engine boundary keeps one object a source: a program links one side over a test double of the other,
  # and a batch pulled in for one function would bring the boundary functions of its neighbours along.
  foreach(f ${sources})
    if(f MATCHES "/(PlatformDependent|Classes)/" OR f IN_LIST KORVA_UNITY_BOUNDARY_FILES)
      set_source_files_properties("${f}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${K_PUBLIC_DEPS} Threads::Threads PRIVATE ${K_DEPS})
  string(REPLACE ";" "," dirs_text "${K_DIRS}")
  string(REPLACE ";" "," flat_text "${K_FLAT_DIRS}")
  string(REPLACE ";" "," files_text "${K_FILES}")
  string(REPLACE ";" "," sources_text "${manifest_sources}")
  set_property(GLOBAL APPEND PROPERTY KORVA_LAYOUT_MANIFEST
    "library ${name}\ndirs ${dirs_text}\nflat ${flat_text}\nfiles ${files_text}\nsources ${sources_text}\n")
endfunction()

# korva_module(NAME REGISTRATION function... DIRS dir... [DEPS lib...])
# A module library above the engine. The engine reaches it only through the module manager's slots, filled by its
# RegisterModule_<Name> functions, which the engine's module list calls when the program links the module. Nothing
# in the engine names them strongly, so a link option pulls each registration in.
function(korva_module name)
  cmake_parse_arguments(K "" "" "REGISTRATION;DIRS;DEPS" ${ARGN})
  korva_library(${name} DIRS ${K_DIRS} PUBLIC_DEPS korva_engine DEPS ${K_DEPS})
  foreach(function ${K_REGISTRATION})
    # The mangled name of `void function()`.
    string(LENGTH "${function}" length)
    target_link_options(${name} INTERFACE "LINKER:--undefined=_Z${length}${function}v")
  endforeach()
endfunction()

# korva_link_shell_and_engine(TARGET [lib...])
# The app shell and the engine call each other through the Korva* functions (the shell starts and drives the engine,
# the engine asks the shell for its view, frame rate, keyboard and surfaces): the one cycle between libraries, so the
# linker takes the two as one group. Further libraries (modules, the script runtime) follow the group.
function(korva_link_shell_and_engine target)
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,korva_shell,korva_engine>" ${ARGN})
endfunction()

# korva_with_shell_device_double(TARGET...)
# Test programs that compile tests/fakes/ShellDeviceDouble.cpp: the double's device queries and keyboard replace the
# foundation's device settings and the headless keyboard, whose definitions are weak. Nothing more to set.
function(korva_with_shell_device_double)
endfunction()

# Writes the libraries' folders and sources for the layout check; called once, after every library exists.
function(korva_write_layout_manifest path)
  get_property(entries GLOBAL PROPERTY KORVA_LAYOUT_MANIFEST)
  string(REPLACE ";" "" text "${entries}")
  file(WRITE "${path}" "${text}")
endfunction()

# Test code (test files, support files, their precompiled header) is compiled once and run once: unoptimised, it
# builds two to three times faster under the sanitizers. The libraries it tests keep the build type's level. The
# foundation's public code-generation flag is given to every test file, so that programs testing a library below
# the foundation can use the shared precompiled header too.
set(KORVA_TEST_COMPILE_OPTIONS -O0 -mcx16)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Test code is compiled once and run once: the address checks as calls rather than inline (the same checks, less
  # code to compile), and the compiler's collector run less often. Together about an eighth off a test file's time.
  list(APPEND KORVA_TEST_COMPILE_OPTIONS --param=asan-instrumentation-with-call-threshold=0
    --param=ggc-min-expand=400 --param=ggc-min-heapsize=1048576)
endif()
if(KORVA_UNITY)
  # A fixture in a test file's anonymous namespace is not a fault when the file is batched with others.
  list(APPEND KORVA_TEST_COMPILE_OPTIONS -Wno-subobject-linkage)
endif()

# korva_precompile_headers(TARGET HEADER...)
# The target's C++ sources get the headers precompiled: <standard> headers, and the project's by their paths from the
# project's root.
function(korva_precompile_headers target)
  set(pch)
  foreach(header ${ARGN})
    if(header MATCHES "^<")
      string(REPLACE ">" "$<ANGLE-R>" header "${header}")
    else()
      set(header "${PROJECT_SOURCE_DIR}/${header}")
    endif()
    list(APPEND pch "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${pch})
endfunction()

# The standard headers every test file's precompiled header holds.
set(KORVA_TEST_PCH_STANDARD_HEADERS
  <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <deque>
  <filesystem> <fstream> <functional> <limits> <list> <map> <memory> <mutex> <optional> <set> <sstream> <string>
  <string_view> <thread> <unordered_map> <unordered_set> <utility> <vector>)
# The precompiled headers of the test files: GoogleTest and the standard headers most tests use, compiled once (the
# test programs and support files reuse them); outside the script API's test folders, whose tests name the script
# API's classes of the engine's names, the engine's most included headers too. A file's own includes still name
# what it uses.
set(KORVA_SCRIPT_API_TEST_FOLDERS "/tests/KorvaEngine")
function(korva_test_precompiled_headers out)
  set(headers ${KORVA_TEST_PCH_STANDARD_HEADERS})
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "${KORVA_SCRIPT_API_TEST_FOLDERS}" OR NOT TARGET korva_engine)
    set(target test_precompiled_headers)
    set(libs korva_foundation)
  else()
    set(target test_precompiled_engine_headers)
    set(libs korva_engine)
    list(APPEND headers ${KORVA_ENGINE_PCH_HEADERS})
  endif()
  if(NOT TARGET ${target})
    set(stub "${CMAKE_BINARY_DIR}/${target}.cpp")
    if(NOT EXISTS "${stub}")
      file(WRITE "${stub}" "// the precompiled header's own unit\n")
    endif()
    add_library(${target} OBJECT "${stub}")
    target_compile_options(${target} PRIVATE ${KORVA_TEST_COMPILE_OPTIONS})
    # The public flags of the libraries tested (every test program gets them through those libraries) must match.
    target_link_libraries(${target} PRIVATE ${libs} GTest::gtest Threads::Threads)
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
    korva_precompile_headers(${target} ${headers})
  endif()
  set(${out} ${target} PARENT_SCOPE)
endfunction()

# korva_test_support(OUT FILE [LIB...])
# The object library that compiles one test support file (a fixture, a fake, a double) once for every test program
# that names it, with the headers of every library those programs link; its name goes to OUT.
function(korva_test_support out path)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${path}")
  string(MAKE_C_IDENTIFIER "test_support_${rel}" target)
  if(NOT TARGET ${target})
    korva_test_precompiled_headers(pch)
    add_library(${target} OBJECT "${path}")
    target_compile_options(${target} PRIVATE ${KORVA_TEST_COMPILE_OPTIONS})
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
    target_link_libraries(${target} PRIVATE korva_foundation GTest::gtest Threads::Threads)
    if(NOT path MATCHES "\\.c$")
      target_precompile_headers(${target} REUSE_FROM ${pch})
    endif()
  endif()
  if(ARGN)
    target_link_libraries(${target} PRIVATE ${ARGN})
  endif()
  set(${out} ${target} PARENT_SCOPE)
endfunction()

# Merged test programs. Every test program links most of the engine, and most hold one or two test files: the
# test programs of one folder that link the same libraries, support files and link options are built as one program
# (its test files batched like any program's). Each plain program's CTest entry runs the merged program filtered to
# its own test suites; each ISOLATED program's tests are discovered in the merged program filtered the same way, one
# entry and one process a test as before. What the folder's CMakeLists.txt does to a program after korva_test (compile
# definitions, include folders, compile and link options, libraries, dependencies, the shell device double) is read
# from the target at the end of the folder and carried to the merged program: definitions go to the program's own
# test files, the rest must be the same across the group. A program stays on its own when its folder's list names it
# in any other command (other entries running it, other settings), when a test file sets the process up or its
# suites cannot be read, or when two programs of a group share a suite name.
option(KORVA_MERGE_TESTS "Build the test programs of a folder with the same libraries as one program" ON)

# A GoogleTest program of the given sources (test files and support objects) over the given libraries, compiled
# with the test options and the shared precompiled header.
function(korva_test_executable name sources libs)
  korva_test_precompiled_headers(pch)
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${KORVA_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${name} REUSE_FROM ${pch})
  target_link_libraries(${name} PRIVATE ${libs} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
endfunction()

# One CTest entry a test of an ISOLATED program NAME, found in TARGET (the program or the merged program holding it)
# through the filter (empty: every test).
function(korva_test_discover target name labels filter)
  set(filter_args)
  if(filter)
    set(filter_args TEST_FILTER "${filter}")
  endif()
  gtest_discover_tests(${target}
    ${filter_args}
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT 300
    DISCOVERY_TIMEOUT 60)
  # Labels are set once the tests are known: a list cannot pass through the discovery's properties.
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${labels_file}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()

function(korva_test_merge_candidate name own support libs)
  set_property(DIRECTORY APPEND PROPERTY KORVA_TEST_CANDIDATES ${name})
  # A folder that switches merging off before a program keeps it on its own.
  set_target_properties(${name} PROPERTIES KORVA_MERGE_OWN "${own}" KORVA_MERGE_SUPPORT "${support}"
    KORVA_MERGE_LIBS "${libs}" KORVA_MERGE_ENABLED ${KORVA_MERGE_TESTS})
  get_property(deferred DIRECTORY PROPERTY KORVA_TEST_MERGE_DEFERRED)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY KORVA_TEST_MERGE_DEFERRED ON)
    cmake_language(DEFER CALL korva_test_merge_folder)
  endif()
endfunction()

# The test suites a test file defines, or nothing when a test macro's suite cannot be read.
function(korva_test_file_suites out path)
  file(READ "${path}" text)
  string(REGEX MATCHALL "(^|\n)[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\([ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*,"
    found "${text}")
  string(REGEX MATCHALL "(^|\n)[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\(" all "${text}")
  list(LENGTH found n_found)
  list(LENGTH all n_all)
  set(suites)
  if(n_found EQUAL n_all)
    foreach(m ${found})
      string(REGEX REPLACE ".*\\([ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*,$" "\\1" suite "${m}")
      list(APPEND suites ${suite})
    endforeach()
    list(REMOVE_DUPLICATES suites)
  endif()
  set(${out} "${suites}" PARENT_SCOPE)
endfunction()

# The batches of a merged program. A test file that opens namespaces into file scope (`using namespace`) is batched
# only with files that open the same ones, whose code then reads the same; the files of programs with settings of
# their own or ISOLATED ones are batched among themselves; the rest are batched across programs. (A file given
# compile definitions of its own is compiled alone.)
function(korva_test_merged_batches group members)
  if(NOT KORVA_UNITY)
    return()
  endif()
  set_target_properties(${group} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  foreach(name ${members})
    get_target_property(own ${name} KORVA_MERGE_OWN)
    get_target_property(shares ${name} KORVA_MERGE_SHARED_BATCHES)
    foreach(f ${own})
      file(STRINGS "${f}" opens REGEX "^using namespace ")
      if(opens)
        list(SORT opens)
        list(REMOVE_DUPLICATES opens)
        string(MD5 opened "${opens}")
        string(SUBSTRING "${opened}" 0 8 opened)
        set(pool "ns${opened}_")
      elseif(shares)
        set(pool "")
      else()
        set(pool "own_")
      endif()
      if(NOT DEFINED count_${pool})
        set(count_${pool} 0)
      endif()
      math(EXPR batch "${count_${pool}} / ${KORVA_UNITY_TEST_BATCH}")
      math(EXPR count_${pool} "${count_${pool}} + 1")
      set_source_files_properties("${f}" PROPERTIES UNITY_GROUP "${group}_${pool}${batch}")
    endforeach()
  endforeach()
endfunction()

# The commands that define a test program, its name their first argument: korva_test and the functions over it (a
# folder's list may add its own). One that gives the program settings of its own marks it KORVA_MERGE_OWN_SETTINGS,
# which batches its files with its own only, as settings named in the list do.
set(KORVA_TEST_DEFINERS korva_test korva_gles_test korva_game_test)

# The commands of a folder's list file that may name a test program after its korva_test and still let it merge:
# their effect is read from the target. The program must be their first argument (korva_with_shell_device_double
# takes programs only).
set(KORVA_TEST_MERGE_SETTINGS target_compile_definitions target_include_directories target_compile_options
  target_link_options target_link_libraries add_dependencies korva_link_shell_and_engine)

# Whether every mention of the program NAME in the list file TEXT is its korva_test or a setting read from the target.
function(korva_test_named_for_settings out name text)
  set(word "(^|[^A-Za-z0-9_])${name}($|[^A-Za-z0-9_])")
  string(REGEX MATCHALL "${word}" uses "${text}")
  list(LENGTH uses n_uses)
  # Commands with at most one level of parentheses inside; a command that does not parse leaves its mentions
  # uncounted, which keeps the program on its own.
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*[ \t]*\\(([^()]|\\([^()]*\\))*\\)" commands "${text}")
  set(n_settled 0)
  foreach(command ${commands})
    if(NOT command MATCHES "${word}")
      continue()
    endif()
    string(REGEX MATCHALL "${word}" mentions "${command}")
    list(LENGTH mentions n_mentions)
    if(NOT n_mentions EQUAL 1)
      continue()
    endif()
    string(REGEX MATCH "^([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\([ \t\r\n]*([^ \t\r\n()]*)" head "${command}")
    set(command_name "${CMAKE_MATCH_1}")
    set(first "${CMAKE_MATCH_2}")
    if(command_name IN_LIST KORVA_TEST_DEFINERS AND first STREQUAL name)
      math(EXPR n_settled "${n_settled} + 1")
    elseif(command_name STREQUAL "korva_with_shell_device_double")
      math(EXPR n_settled "${n_settled} + 1")
    elseif(command_name IN_LIST KORVA_TEST_MERGE_SETTINGS AND first STREQUAL name)
      math(EXPR n_settled "${n_settled} + 1")
    endif()
  endforeach()
  if(n_settled EQUAL n_uses)
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

# The suite filter of a program's tests in a merged program.
function(korva_test_suite_filter out suites)
  set(patterns)
  foreach(suite ${suites})
    list(APPEND patterns "${suite}.*" "*/${suite}.*" "${suite}/*")
  endforeach()
  string(REPLACE ";" ":" filter "${patterns}")
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()

# The programs of NAMES whose suites no earlier one of them has: a suite name met twice in a group keeps the later
# program on its own.
function(korva_test_unclashed out names)
  set(members)
  set(seen)
  foreach(name ${names})
    get_target_property(suites ${name} KORVA_MERGE_SUITES)
    set(clash OFF)
    foreach(suite ${suites})
      if(suite IN_LIST seen)
        set(clash ON)
      endif()
    endforeach()
    if(NOT clash)
      list(APPEND seen ${suites})
      list(APPEND members ${name})
    endif()
  endforeach()
  set(${out} "${members}" PARENT_SCOPE)
endfunction()

# The merged program GROUP of the programs MEMBERS (the same libraries, support objects and options): it takes their
# test files, and each member's CTest entries run it filtered to the member's suites.
function(korva_test_merge_group group members)
  list(GET members 0 first)
  set(sources)
  set(dependencies)
  set(same_definitions ON)
  get_target_property(first_definitions ${first} COMPILE_DEFINITIONS)
  if(NOT first_definitions)
    set(first_definitions)
  endif()
  foreach(name ${members})
    get_target_property(own ${name} KORVA_MERGE_OWN)
    list(APPEND sources ${own})
    get_target_property(deps ${name} MANUALLY_ADDED_DEPENDENCIES)
    if(deps)
      list(APPEND dependencies ${deps})
    endif()
    get_target_property(definitions ${name} COMPILE_DEFINITIONS)
    if(NOT definitions)
      set(definitions)
    endif()
    if(NOT "${definitions}" STREQUAL "${first_definitions}")
      set(same_definitions OFF)
    endif()
  endforeach()
  get_target_property(support ${first} KORVA_MERGE_SUPPORT)
  korva_test_executable(${group} "${sources};${support}" "")
  foreach(property LINK_LIBRARIES LINK_OPTIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES)
    get_target_property(value ${first} ${property})
    if(value)
      set_target_properties(${group} PROPERTIES ${property} "${value}")
    endif()
  endforeach()
  if(dependencies)
    list(REMOVE_DUPLICATES dependencies)
    add_dependencies(${group} ${dependencies})
  endif()
  # Compile definitions: the same for every program, the merged program's; otherwise each program's on its own
  # test files.
  if(same_definitions AND first_definitions)
    set_target_properties(${group} PROPERTIES COMPILE_DEFINITIONS "${first_definitions}")
  elseif(NOT same_definitions)
    foreach(name ${members})
      get_target_property(definitions ${name} COMPILE_DEFINITIONS)
      get_target_property(own ${name} KORVA_MERGE_OWN)
      if(definitions)
        set_property(SOURCE ${own} APPEND PROPERTY COMPILE_DEFINITIONS "${definitions}")
      endif()
    endforeach()
  endif()
  korva_test_merged_batches(${group} "${members}")
  foreach(name ${members})
    get_target_property(suites ${name} KORVA_MERGE_SUITES)
    korva_test_suite_filter(filter "${suites}")
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON KORVA_MERGED_INTO ${group})
    get_target_property(isolated ${name} KORVA_TEST_ISOLATED)
    if(isolated)
      get_target_property(labels ${name} KORVA_TEST_LABELS)
      korva_test_discover(${group} ${name} "${labels}" "${filter}")
    else()
      set_target_properties(${name} PROPERTIES KORVA_TEST_RUNNER "$<TARGET_FILE:${group}>"
        KORVA_TEST_FILTER "--gtest_filter=${filter}")
    endif()
  endforeach()
endfunction()

# Programs of different folders with the same libraries, support objects and options, each left alone in its folder
# and with no settings of its own, built as one program in the tests folder; called once every folder is read. A
# program's entry still runs in its own folder.
function(korva_test_merge_across)
  get_property(candidates GLOBAL PROPERTY KORVA_TEST_ACROSS_CANDIDATES)
  set(keys)
  foreach(name ${candidates})
    get_target_property(key ${name} KORVA_MERGE_KEY)
    list(APPEND keys ${key})
    list(APPEND members_${key} ${name})
  endforeach()
  list(REMOVE_DUPLICATES keys)
  foreach(key IN LISTS keys)
    korva_test_unclashed(members "${members_${key}}")
    list(LENGTH members n)
    if(n GREATER 1)
      list(GET members 0 first)
      korva_test_merge_group("${first}_across" "${members}")
    endif()
  endforeach()
endfunction()

function(korva_test_merge_folder)
  get_property(candidates DIRECTORY PROPERTY KORVA_TEST_CANDIDATES)
  file(READ "${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt" listfile)
  set(keys)
  foreach(name ${candidates})
    get_target_property(enabled ${name} KORVA_MERGE_ENABLED)
    if(NOT enabled)
      continue()
    endif()
    # Named again in the folder's list file for anything but settings read from the target, or given entries of its
    # own by the function that defined it: the program has uses of its own.
    korva_test_named_for_settings(settled ${name} "${listfile}")
    get_target_property(own_entries ${name} KORVA_MERGE_OWN_ENTRIES)
    if(NOT settled OR own_entries)
      continue()
    endif()
    # Test files of programs merged with settings of their own, or ISOLATED, are batched only with their own
    # program's files: they were not written to share a translation unit with their neighbours.
    string(REGEX MATCHALL "(^|[^A-Za-z0-9_])${name}($|[^A-Za-z0-9_])" uses "${listfile}")
    list(LENGTH uses n_uses)
    get_target_property(isolated ${name} KORVA_TEST_ISOLATED)
    get_target_property(own_settings ${name} KORVA_MERGE_OWN_SETTINGS)
    if(n_uses EQUAL 1 AND NOT isolated AND NOT own_settings)
      set_target_properties(${name} PROPERTIES KORVA_MERGE_SHARED_BATCHES ON)
    else()
      set_target_properties(${name} PROPERTIES KORVA_MERGE_SHARED_BATCHES OFF)
    endif()
    get_target_property(own ${name} KORVA_MERGE_OWN)
    set(program_suites)
    set(readable ON)
    foreach(f ${own})
      # A file that sets the process up (its own main, sanitizer options, a global environment) keeps its program.
      file(STRINGS "${f}" process_wide REGEX "_default_options|AddGlobalTestEnvironment|InitGoogleTest|int main\\(")
      if(process_wide)
        set(readable OFF)
      endif()
      korva_test_file_suites(suites "${f}")
      if(NOT suites)
        set(readable OFF)
      endif()
      list(APPEND program_suites ${suites})
    endforeach()
    if(NOT readable OR NOT program_suites)
      continue()
    endif()
    set_target_properties(${name} PROPERTIES KORVA_MERGE_SUITES "${program_suites}")
    # What must be the same across a group: libraries, support objects, link options, compile options and include
    # folders (as the target holds them now, after the folder's settings).
    get_target_property(libs ${name} LINK_LIBRARIES)
    get_target_property(support ${name} KORVA_MERGE_SUPPORT)
    get_target_property(link_options ${name} LINK_OPTIONS)
    get_target_property(compile_options ${name} COMPILE_OPTIONS)
    get_target_property(includes ${name} INCLUDE_DIRECTORIES)
    list(SORT libs)
    list(SORT support)
    string(MD5 key "${libs}|${support}|${link_options}|${compile_options}|${includes}")
    list(APPEND keys ${key})
    list(APPEND members_${key} ${name})
  endforeach()
  list(REMOVE_DUPLICATES keys)
  foreach(key ${keys})
    korva_test_unclashed(members "${members_${key}}")
    list(LENGTH members n)
    if(n EQUAL 1)
      # Alone in its folder, a program with no settings of its own may still join programs of other folders (whose
      # merged program, in the tests folder, takes the engine's precompiled headers).
      get_target_property(isolated ${members} KORVA_TEST_ISOLATED)
      get_target_property(shares ${members} KORVA_MERGE_SHARED_BATCHES)
      if(NOT isolated AND shares AND NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "${KORVA_SCRIPT_API_TEST_FOLDERS}")
        set_target_properties(${members} PROPERTIES KORVA_MERGE_KEY ${key})
        set_property(GLOBAL APPEND PROPERTY KORVA_TEST_ACROSS_CANDIDATES ${members})
      endif()
    endif()
    if(n LESS 2)
      continue()
    endif()
    list(GET members 0 first)
    korva_test_merge_group("${first}_merged" "${members}")
  endforeach()
  # The ISOLATED programs left on their own are discovered in themselves.
  foreach(name ${candidates})
    get_target_property(isolated ${name} KORVA_TEST_ISOLATED)
    get_target_property(merged ${name} KORVA_MERGED_INTO)
    if(isolated AND NOT merged)
      get_target_property(labels ${name} KORVA_TEST_LABELS)
      korva_test_discover(${name} ${name} "${labels}" "")
    endif()
  endforeach()
endfunction()

# korva_test(NAME [ISOLATED] LABELS label... SOURCES file... [LIBS lib...])
# One GoogleTest executable; every test in it carries the labels. Its test files (*Tests.cpp) are its own; its other
# sources (support files, fakes) come compiled once for every program that names them.
# The program is one CTest entry that runs all its tests in one process. ISOLATED programs (whole-player start-ups
# and other tests that need a fresh process) get one entry and one process per test instead, made at the end of the
# folder (once it is known whether the program is merged).
function(korva_test name)
  cmake_parse_arguments(K "ISOLATED" "" "LABELS;SOURCES;LIBS" ${ARGN})
  set(own)
  set(support)
  foreach(source ${K_SOURCES})
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(path MATCHES "Tests\\.(cpp|c)$")
      list(APPEND own "${path}")
    else()
      korva_test_support(objects "${path}" ${K_LIBS})
      list(APPEND support "$<TARGET_OBJECTS:${objects}>")
    endif()
  endforeach()
  korva_test_executable(${name} "${own};${support}" "${K_LIBS}")
  korva_unity(${name} ${KORVA_UNITY_TEST_BATCH})
  set_target_properties(${name} PROPERTIES KORVA_TEST_LABELS "${K_LABELS}" KORVA_TEST_ISOLATED ${K_ISOLATED})
  if(NOT K_ISOLATED)
    # The entry runs the program through two properties, so that a merged program (above) can take its place.
    set_target_properties(${name} PROPERTIES KORVA_TEST_RUNNER "$<TARGET_FILE:${name}>"
      KORVA_TEST_FILTER "--gtest_filter=*")
    # Through the folder's emulator (the sanitizer build's leak-checker retry), as discovered tests run.
    add_test(NAME ${name}
      COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR}
              "$<TARGET_GENEX_EVAL:${name},$<TARGET_PROPERTY:${name},KORVA_TEST_RUNNER>>"
              "$<TARGET_PROPERTY:${name},KORVA_TEST_FILTER>")
    set_tests_properties(${name} PROPERTIES LABELS "${K_LABELS}" TIMEOUT 1500)
  endif()
  korva_test_merge_candidate(${name} "${own}" "${support}" "${K_LIBS}")
endfunction()

# The support files of test programs that draw on the headless OpenGL ES context (the context and the shell's
# doubles), and of those that run whole player frames there (the player fixtures and the recording device besides).
set(KORVA_TEST_GLES_SUPPORT
  "${PROJECT_SOURCE_DIR}/tests/Runtime/GfxDevice/opengles/GLESTestSupport.cpp"
  "${PROJECT_SOURCE_DIR}/tests/fakes/ShellDeviceDouble.cpp" "${PROJECT_SOURCE_DIR}/tests/fakes/ShellInputDouble.cpp"
  "${PROJECT_SOURCE_DIR}/tests/fakes/ShellGraphicsDouble.cpp")
set(KORVA_TEST_PLAYER_FRAME_SUPPORT
  "${PROJECT_SOURCE_DIR}/tests/Tools/DataBuilder/PlayerFrameSupport.cpp"
  "${PROJECT_SOURCE_DIR}/tests/Runtime/Misc/PlayerTestSupport.cpp" ${KORVA_TEST_GLES_SUPPORT}
  "${PROJECT_SOURCE_DIR}/tests/fakes/RecordingGfxDevice.cpp")

# Support files that many test programs share: the object fixtures with the small script runtime, the camera and
# light fixtures on the recording device, the persistent manager's fixture files, and the shell's input double, the
# recording device and the player fixture of whole players over built data.
set(KORVA_TEST_OBJECT_SUPPORT "${PROJECT_SOURCE_DIR}/tests/Runtime/BaseClasses/ObjectTestSupport.cpp"
  "${PROJECT_SOURCE_DIR}/tests/Runtime/BaseClasses/TestScriptRuntime.cpp")
set(KORVA_TEST_CAMERA_SUPPORT "${PROJECT_SOURCE_DIR}/tests/Runtime/Camera/CameraTestSupport.cpp" ${KORVA_TEST_OBJECT_SUPPORT}
  "${PROJECT_SOURCE_DIR}/tests/fakes/RecordingGfxDevice.cpp")
set(KORVA_TEST_LIGHT_SUPPORT "${PROJECT_SOURCE_DIR}/tests/Runtime/Camera/LightTestSupport.cpp"
  "${PROJECT_SOURCE_DIR}/tests/Runtime/Camera/CameraTestSupport.cpp"
  "${PROJECT_SOURCE_DIR}/tests/Runtime/Camera/RenderLoops/RenderLoopTestSupport.cpp" ${KORVA_TEST_OBJECT_SUPPORT}
  "${PROJECT_SOURCE_DIR}/tests/fakes/RecordingGfxDevice.cpp")
set(KORVA_TEST_FILE_SUPPORT "${PROJECT_SOURCE_DIR}/tests/Runtime/Serialize/PersistentManager/PersistentTestSupport.cpp"
  "${PROJECT_SOURCE_DIR}/tests/fakes/RecordingGfxDevice.cpp")
set(KORVA_TEST_PLAYER_SUPPORT "${PROJECT_SOURCE_DIR}/tests/fakes/ShellInputDouble.cpp"
  "${PROJECT_SOURCE_DIR}/tests/fakes/RecordingGfxDevice.cpp" "${PROJECT_SOURCE_DIR}/tests/Runtime/Misc/PlayerTestSupport.cpp")

# korva_gles_test(NAME [ISOLATED] [PLAYER_FRAMES] [KEYBOARD] [ES2] LABELS label... SOURCES file... [LIBS lib...]
#                 [FRAMES folder])
# A korva_test program on the headless OpenGL ES context: its files, then the context's support files (with
# PLAYER_FRAMES those of whole player frames), then the headless keyboard with KEYBOARD; the shell's device
# double answers the device queries. With FRAMES the frames it writes go to that folder of the build's test folder
# (KORVA_TEST_OUTPUT_DIR). With ES2 a second entry, NAME_es2, runs the program on an OpenGL ES 2.0 context; the
# program then stays on its own, as a program with entries of its own does.
function(korva_gles_test name)
  cmake_parse_arguments(K "ISOLATED;PLAYER_FRAMES;KEYBOARD;ES2" "FRAMES" "LABELS;SOURCES;LIBS" ${ARGN})
  set(isolated)
  if(K_ISOLATED)
    set(isolated ISOLATED)
  endif()
  set(support ${KORVA_TEST_GLES_SUPPORT})
  if(K_PLAYER_FRAMES)
    set(support ${KORVA_TEST_PLAYER_FRAME_SUPPORT})
  endif()
  if(K_KEYBOARD)
    list(APPEND support ${KORVA_HEADLESS_KEYBOARD})
  endif()
  korva_test(${name} ${isolated} LABELS ${K_LABELS} SOURCES ${K_SOURCES} ${support} LIBS ${K_LIBS})
  korva_with_shell_device_double(${name})
  if(K_FRAMES)
    target_compile_definitions(${name} PRIVATE KORVA_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}/${K_FRAMES}")
  endif()
  set_target_properties(${name} PROPERTIES KORVA_MERGE_OWN_SETTINGS ON)
  if(K_ES2)
    korva_test_on_es2(${name} LABELS ${K_LABELS})
    set_target_properties(${name} PROPERTIES KORVA_MERGE_OWN_ENTRIES ON)
  endif()
endfunction()

# korva_game_test(NAME LABELS label... SOURCES file... LIBS lib... [FRAMES folder])
# A korva_test program that runs the game program (KORVA_GAME_PATH) as a child process, built before it; with FRAMES
# the frames go to that folder of the build's test folder (KORVA_TEST_OUTPUT_DIR).
function(korva_game_test name)
  cmake_parse_arguments(K "" "FRAMES" "LABELS;SOURCES;LIBS" ${ARGN})
  korva_test(${name} LABELS ${K_LABELS} SOURCES ${K_SOURCES} LIBS ${K_LIBS})
  set(frames)
  if(K_FRAMES)
    set(frames KORVA_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}/${K_FRAMES}")
  endif()
  target_compile_definitions(${name} PRIVATE KORVA_GAME_PATH="$<TARGET_FILE:KorvaGame>" ${frames})
  add_dependencies(${name} KorvaGame)
  set_target_properties(${name} PROPERTIES KORVA_MERGE_OWN_SETTINGS ON)
endfunction()

# korva_test_on_es2(NAME LABELS label...)
# A second entry, NAME_es2, that runs the test program on an OpenGL ES 2.0 context. Named here, the program keeps
# entries of its own and is not merged with others.
function(korva_test_on_es2 name)
  cmake_parse_arguments(K "" "" "LABELS" ${ARGN})
  add_test(NAME ${name}_es2 COMMAND ${name})
  set_tests_properties(${name}_es2 PROPERTIES LABELS "${K_LABELS}" TIMEOUT 300
    ENVIRONMENT "MESA_GLES_VERSION_OVERRIDE=2.0")
endfunction()

# korva_bench(NAME SOURCES file... [LIBS lib...])
# One Google Benchmark program (built with -DKORVA_BUILD_BENCH=ON).
function(korva_bench name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()
