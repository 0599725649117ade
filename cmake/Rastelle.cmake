# Helpers shared by every package's CMakeLists.txt.
#
#   rastelle_library(<target> SOURCES <files...> [DEPS <targets...>])
#     One package = one static library named after its directory (src/KRTX/th -> KRTX_th).
#     The directory itself is the public include directory. The library joins rastelle_all,
#     which the executable links.  DEPS are the packages whose headers the
#     package's own code includes: the layering check (scripts/check_layering.py,
#     run by ctest) fails on an include that the DEPS do not reach, on an
#     include cycle between packages and on a loop in the DEPS.
#
#   rastelle_deliberate_faults(<test sources...>)
#     Sources that fault on purpose, built without the sanitizer checks of those
#     faults in a RASTELLE_SANITIZE build.
#
#   rastelle_headers(<target> HEADERS <files...> [DEPS <targets...>])
#     A header-only package inside another package's directory: the headers
#     listed belong to it, the directory's other files to the directory's
#     library.  For definitions that the packages the library builds on need too.
#
#   rastelle_test(<name> SOURCES <files...> [LIBS <targets...>]
#                 [NO_MAIN | WORLD | RUNTIME | MODULES] [WHOLE_FILTER <tests>])
#     A GoogleTest executable; each TEST becomes one ctest case, and the
#     binary's whole run one more (whole.<name>, see rastelle_whole_test).
#     WORLD runs the tests inside a kernel thread world (threads, tick,
#     descriptors, I/O daemon) with the shared main of tests/support; RUNTIME
#     also starts the module runtime there, then the binary's table of
#     packages (tests/support/ZM_TestPackages.h).  MODULES runs them on the
#     host's main thread after the collector and the table.  WHOLE_FILTER: a
#     gtest pattern of the tests the whole run leaves out, with a comment at
#     the call saying why each needs a process of its own.
#
#   rastelle_whole_test(<name> <filter>)
#     Adds whole.<name>: every test of the binary in one process, in an order
#     shuffled by RASTELLE_TEST_SEED (the binary prints the seed), but those
#     matching filter.  A test that changes process-wide state for the tests
#     after it passes alone and fails here.
#
#   rastelle_test_order(<target>)
#     Gives a test, benchmark or fuzz binary the client-run order as its start-up
#     reads it: a generated source with the order's units of the packages the
#     binary links and those packages' DEPS (written by
#     rastelle_finish_test_orders, which the top CMakeLists.txt calls last).

add_library(rastelle_all INTERFACE)

function(rastelle_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
  target_link_libraries(rastelle_all INTERFACE ${name})
  rastelle_record_package(${name} "${A_DEPS}" "")
endfunction()

function(rastelle_headers name)
  cmake_parse_arguments(A "" "" "HEADERS;DEPS" ${ARGN})
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
  if(A_DEPS)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  rastelle_record_package(${name} "${A_DEPS}" "${A_HEADERS}")
endfunction()

# Test sources that fault on purpose (nil loads, division by zero, nil
# arguments to the C library) to test the runtime's trap path: in a sanitizer
# build they are compiled without the checks of exactly those faults.
function(rastelle_deliberate_faults)
  if(RASTELLE_SANITIZE)
    set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES COMPILE_OPTIONS
      "-fno-sanitize=null,nonnull-attribute,integer-divide-by-zero")
  endif()
endfunction()

# One line of the packages file the layering check reads:
# target, directory, DEPS and the headers of a header-only package (the
# check's writer adds the library's sources).
function(rastelle_record_package name deps headers)
  string(REPLACE ";" " " deps "${deps}")
  string(REPLACE ";" " " headers "${headers}")
  set_property(GLOBAL APPEND PROPERTY RASTELLE_PACKAGE_LINES
               "${name}\t${CMAKE_CURRENT_SOURCE_DIR}\t${deps}\t${headers}")
endfunction()

# Writes the packages file and adds the layering check to ctest: the tree
# itself, and fixtures that show it fails on a cycle, a DEPS loop and an
# include the DEPS do not declare.
function(rastelle_layering_check)
  get_property(lines GLOBAL PROPERTY RASTELLE_PACKAGE_LINES)
  # Each line gets the library's sources as the build has them (a file's
  # package is the library whose sources list it).
  set(text "")
  foreach(line ${lines})
    string(REGEX MATCH "^[^\t]*" target "${line}")
    get_target_property(type ${target} TYPE)
    set(sources "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(sources ${target} SOURCES)
      string(REPLACE ";" " " sources "${sources}")
    endif()
    string(APPEND text "${line}\t${sources}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/rastelle_packages.txt "${text}")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(check ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check_layering.py)
  set(fixtures ${CMAKE_SOURCE_DIR}/tests/layering)
  add_test(NAME layering.tree
           COMMAND ${check} ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/rastelle_packages.txt)
  # The fixtures pass when the check reports the fault they hold.
  add_test(NAME layering.fixture.cycle
           COMMAND ${check} ${fixtures}/cycle/src ${fixtures}/cycle/packages.txt)
  set_tests_properties(layering.fixture.cycle PROPERTIES
                       PASS_REGULAR_EXPRESSION "include cycle: A -> B -> A")
  add_test(NAME layering.fixture.deps_loop
           COMMAND ${check} ${fixtures}/deps_loop/src ${fixtures}/deps_loop/packages.txt)
  set_tests_properties(layering.fixture.deps_loop PROPERTIES
                       PASS_REGULAR_EXPRESSION "DEPS loop: A -> B -> A")
  # The tree with one upward include added: the runtime's signals including
  # the client run closes a cycle through every layer between them.
  add_test(NAME layering.fixture.tree_with_cycle
           COMMAND ${check} ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/rastelle_packages.txt
                   --add-include RuntimeSupport/SignalsImpl.cpp:ClientRun.h)
  set_tests_properties(layering.fixture.tree_with_cycle PROPERTIES
                       PASS_REGULAR_EXPRESSION "include cycle: [^\n]*RuntimeSupport -> ClientRun")
  # A file's package comes from the build, not from its name: a library source
  # named like a test closes a cycle (Imager -> Rastelle -> ... -> Imager) ...
  add_test(NAME layering.fixture.tree_with_cycle_from_library_test_file
           COMMAND ${check} ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/rastelle_packages.txt
                   --add-include Imager/ImagerSelfTestImpl.cpp:RastelleMain.h)
  set_tests_properties(layering.fixture.tree_with_cycle_from_library_test_file PROPERTIES
                       PASS_REGULAR_EXPRESSION "include cycle: Imager -> Rastelle")
  # ... while a file of a test target is outside the library graph.
  add_test(NAME layering.fixture.tree_with_test_target_include
           COMMAND ${check} ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/rastelle_packages.txt
                   --add-include Imager/ImagerColorTest.cpp:RastelleMain.h)
  set_tests_properties(layering.fixture.tree_with_test_target_include PROPERTIES
                       PASS_REGULAR_EXPRESSION "no cycle, every include declared")
  # An include without a cycle that the DEPS do not declare.
  add_test(NAME layering.fixture.tree_with_undeclared
           COMMAND ${check} ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/rastelle_packages.txt
                   --add-include RasterOp/RasterOpForwardImpl.cpp:IO.h)
  set_tests_properties(layering.fixture.tree_with_undeclared PROPERTIES
                       PASS_REGULAR_EXPRESSION "RasterOp includes IO, which its DEPS do not reach")
  # The export check over the same file: every namespace a package defines out
  # of line is declared as an export, every declared export is the package's
  # (scripts/check_exports.py); fixtures: a defined name left unexported, an
  # export of a name the package lacks and a definition in a lazy program
  # (ZM_LAZY_PROGRAM, which exports nothing) fail.
  set(exports ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check_exports.py)
  set(xfixtures ${CMAKE_SOURCE_DIR}/tests/exports)
  add_test(NAME exports.tree COMMAND ${exports} ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/rastelle_packages.txt)
  add_test(NAME exports.fixture.unexported
           COMMAND ${exports} ${xfixtures}/unexported/src ${xfixtures}/unexported/packages.txt)
  set_tests_properties(exports.fixture.unexported PROPERTIES
                       PASS_REGULAR_EXPRESSION "module AlphaImpl defines AlphaExtras [^\n]*its program exports it not")
  add_test(NAME exports.fixture.missing
           COMMAND ${exports} ${xfixtures}/missing/src ${xfixtures}/missing/packages.txt)
  set_tests_properties(exports.fixture.missing PROPERTIES
                       PASS_REGULAR_EXPRESSION "program BetaImpl exports BetaGhost [^\n]*which the package does not define")
  add_test(NAME exports.fixture.lazy
           COMMAND ${exports} ${xfixtures}/lazy/src ${xfixtures}/lazy/packages.txt)
  set_tests_properties(exports.fixture.lazy PROPERTIES
                       PASS_REGULAR_EXPRESSION "module GammaCommands defines Gamma [^\n]*its program exports it not")
endfunction()

# The order of the whole runs; 0 lets each run pick one from the clock.
set(RASTELLE_TEST_SEED 1 CACHE STRING "Seed of the shuffled order of the tests' whole runs (whole.*); 0: random")

function(rastelle_whole_test name filter)
  # A directory of its own: the binary's single-test runs may run meanwhile.
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/whole/${name})
  file(MAKE_DIRECTORY ${dir})
  set(args --gtest_shuffle --gtest_random_seed=${RASTELLE_TEST_SEED})
  if(filter)
    list(APPEND args "--gtest_filter=-${filter}")
  endif()
  add_test(NAME whole.${name} COMMAND ${name} ${args} WORKING_DIRECTORY ${dir})
  # Started before the single tests (the COST), with room for a slow machine.
  set_tests_properties(whole.${name} PROPERTIES TIMEOUT 900 COST 1000 LABELS whole
                       ENVIRONMENT RASTELLE_DEBUGGER_WAIT=20)
endfunction()

function(rastelle_test name)
  cmake_parse_arguments(A "NO_MAIN;WORLD;RUNTIME;MODULES;NO_DISCOVER" "WHOLE_FILTER" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  if(A_RUNTIME OR A_MODULES)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/ZM_TestPackages.cpp)
    rastelle_test_order(${name})
  endif()
  if(A_MODULES)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/ZM_TestMain.cpp)
    target_link_libraries(${name} PRIVATE MorvaCore)
  elseif(A_WORLD OR A_RUNTIME)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/KRT_TestWorldMain.cpp)
    target_link_libraries(${name} PRIVATE KRTX_io KRTX_sig KRTX_th KRTX_gc KRTX_base)
    if(A_RUNTIME)
      target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/ZM_TestRuntime.cpp)
      target_link_libraries(${name} PRIVATE RuntimeSupport)
    endif()
  elseif(NOT A_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  # NO_DISCOVER: the caller registers the binary's runs itself (a wrapper
  # that sets up a peer first), each a whole run of its suites shuffled as
  # the whole.* runs are.
  if(A_NO_DISCOVER)
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                       PROPERTIES TIMEOUT 120 ENVIRONMENT RASTELLE_DEBUGGER_WAIT=20)
  rastelle_whole_test(${name} "${A_WHOLE_FILTER}")
endfunction()

function(rastelle_test_order target)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/test_order/${target}.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  set_property(GLOBAL APPEND PROPERTY RASTELLE_TEST_ORDER_TARGETS ${target})
endfunction()

# The packages a target links: rastelle packages through their DEPS, other
# targets of the build (rastelle_all, fuzz_world) through what they link.
function(rastelle_linked_packages target out)
  get_property(lines GLOBAL PROPERTY RASTELLE_PACKAGE_LINES)
  set(packages "")
  foreach(line ${lines})
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields 0 pkg)
    list(APPEND packages ${pkg})
  endforeach()
  get_target_property(todo ${target} LINK_LIBRARIES)
  set(seen "")
  set(found "")
  while(todo)
    list(POP_FRONT todo t)
    if(t MATCHES "^\\$<" OR t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    if(t IN_LIST packages)
      list(APPEND found ${t})
    endif()
    get_target_property(more ${t} INTERFACE_LINK_LIBRARIES)
    if(more)
      list(APPEND todo ${more})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Writes each recorded binary's order source: ZM_LINKED_<package>(...) for
# every package (its arguments when the binary links the package) and the
# DEPS of the linked packages, then the order itself (tests/support/ZM_TestOrder.h).
function(rastelle_finish_test_orders)
  get_property(lines GLOBAL PROPERTY RASTELLE_PACKAGE_LINES)
  get_property(targets GLOBAL PROPERTY RASTELLE_TEST_ORDER_TARGETS)
  foreach(target ${targets})
    rastelle_linked_packages(${target} linked)
    set(text "// Generated by CMake (rastelle_finish_test_orders) for ${target}.\n")
    set(graph "")
    foreach(line ${lines})
      string(REPLACE "\t" ";" fields "${line}")
      list(GET fields 0 pkg)
      list(GET fields 2 deps)
      if(pkg IN_LIST linked)
        string(APPEND text "#define ZM_LINKED_${pkg}(...) __VA_ARGS__\n")
        string(APPEND graph "  {\"${pkg}\", \"${deps}\"}, \\\n")
      else()
        string(APPEND text "#define ZM_LINKED_${pkg}(...)\n")
      endif()
    endforeach()
    string(APPEND text "#define ZM_TEST_PACKAGE_GRAPH \\\n${graph}\n#include \"ZM_TestOrder.h\"\n")
    set(out ${CMAKE_BINARY_DIR}/test_order/${target}.cpp)
    file(WRITE ${out}.new "${text}")
    file(COPY_FILE ${out}.new ${out} ONLY_IF_DIFFERENT)
    file(REMOVE ${out}.new)
  endforeach()
endfunction()
