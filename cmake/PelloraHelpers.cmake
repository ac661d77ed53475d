# Shared build rules: warnings on our own code, sanitizers, ccache,
# and one way to declare tests and benchmarks.

find_program(PELLORA_CCACHE ccache)
if(PELLORA_CCACHE)
  # ccache caches sources that use a precompiled header only with this
  # sloppiness; our code reads no __DATE__ or __TIME__.
  set(CMAKE_C_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros "${PELLORA_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros "${PELLORA_CCACHE}")
endif()

# lld links our large debug programs several times faster than the default
# linker; without it the default linker does the same job. A versioned lld of
# 15 or later goes first: it can pack relative relocations (below), which the
# plain package's lld 14 cannot.
find_program(PELLORA_LINKER NAMES ld.lld-16 ld.lld-15 ld.lld)
if(PELLORA_LINKER)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_link_options("--ld-path=${PELLORA_LINKER}")
  else()
    add_link_options(-fuse-ld=lld)
  endif()
  execute_process(COMMAND "${PELLORA_LINKER}" --version OUTPUT_VARIABLE PELLORA_LLD_VERSION ERROR_QUIET)
  string(REGEX MATCH "[0-9]+\\.[0-9]+(\\.[0-9]+)?" PELLORA_LLD_VERSION "${PELLORA_LLD_VERSION}")
endif()

# Release builds write their relative relocations (a pointer to a library's
# own data or code: the larger half of libApp's) as a bitmap of a few kB in
# place of a table of 24 bytes each. The loader reads that table through at
# every start, so every page of it counted in the resident memory of every
# window: about a quarter of a megabyte. The loader of glibc 2.36 and later
# reads the bitmap, and the link records that need, so an older loader
# refuses the program instead of misreading it. The sanitized tree keeps its
# build as it is.
if(PELLORA_LLD_VERSION VERSION_GREATER_EQUAL 15 AND NOT PELLORA_SANITIZE AND NOT PELLORA_FUZZ)
  foreach(kind SHARED MODULE EXE)
    string(APPEND CMAKE_${kind}_LINKER_FLAGS_RELEASE " -Wl,-z,pack-relative-relocs")
  endforeach()
endif()

# Our shared libraries and modules: each records only the libraries it calls
# (one listed for a dependency's sake would otherwise load with every program
# that loads it), and binds its calls to its own functions when linked, as
# Qt's libraries do, so the loader looks up only the names of other
# libraries. The programs are position-independent, so a function's address
# is the same seen from a library and from a program. Only the GNU hash table
# of their names is written: the loader reads no other, and the old one
# would sit among the pages it does read.
string(APPEND CMAKE_SHARED_LINKER_FLAGS " -Wl,--as-needed -Wl,-Bsymbolic-functions -Wl,--hash-style=gnu")
string(APPEND CMAKE_MODULE_LINKER_FLAGS " -Wl,--as-needed -Wl,-Bsymbolic-functions -Wl,--hash-style=gnu")

# pellora_startup_order(library objects... LIST file): the functions a start
# runs before the main window shows (the list, made by
# tools/startup_functions.py) go side by side at the front of the library's
# code. Run first, they would otherwise lie spread over all of it, and every
# page they touch (with its neighbours, which the kernel maps along) counts
# in the resident memory of every start. Release builds with lld only: the
# sanitized tree keeps its build as it is. A stale list only orders less.
function(pellora_startup_order library)
  cmake_parse_arguments(A "" "LIST" "OBJECTS" ${ARGN})
  if(PELLORA_SANITIZE OR PELLORA_FUZZ OR NOT PELLORA_LINKER)
    return()
  endif()
  foreach(objects ${library} ${A_OBJECTS})
    target_compile_options(${objects} PRIVATE -ffunction-sections)
  endforeach()
  target_link_options(${library} PRIVATE "LINKER:--symbol-ordering-file=${A_LIST}" "LINKER:--no-warn-symbol-ordering")
  set_property(TARGET ${library} APPEND PROPERTY LINK_DEPENDS "${A_LIST}")
endfunction()

# -fsanitize=function (clang) wants type data our callbacks through C
# interfaces do not carry; GCC has no such check.
if(PELLORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fno-sanitize=function)
  endif()
endif()

# The fuzz targets link libFuzzer's main, so they need clang. In the sanitized
# tree (PELLORA_FUZZ_TARGETS) only the libraries they link are instrumented for
# coverage (fuzz/CMakeLists.txt); the fuzz-only build (PELLORA_FUZZ) instruments
# every library, so a fuzz target sees into whatever it links.
if((PELLORA_FUZZ OR PELLORA_FUZZ_TARGETS) AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the fuzz targets need clang (libFuzzer)")
endif()
if(PELLORA_FUZZ)
  set(PELLORA_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined)
  add_compile_options(-fsanitize=fuzzer-no-link ${PELLORA_FUZZ_SANITIZERS} -fno-omit-frame-pointer)
  add_link_options(${PELLORA_FUZZ_SANITIZERS})
endif()
# Boost.Asio 1.74 looks for clang's coroutines in <experimental/coroutine>
# only; libstdc++ has them in <coroutine>, which it finds on its own once told
# that co_await works.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_definitions(BOOST_ASIO_HAS_CO_AWAIT=1)
endif()

# Applied to every target that holds our own code, never to generated code
# from third-party generators (protoc) which gets its own target. Warnings stop
# the build only where PELLORA_WARNINGS_AS_ERRORS is on (the developers' and
# CI's builds): a user's newer compiler may warn about more.
function(pellora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
  # A unity build compiles several sources as one; GCC then takes a source's
  # file-local types for a header's and warns about coroutine frames using them.
  if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(PELLORA_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# pellora_add_library(name STATIC|SHARED SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [QT])
# Headers live in the module's include/ folder when it has one, else beside the sources.
function(pellora_add_library name kind)
  cmake_parse_arguments(A "QT" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} ${kind} ${A_SOURCES})
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
  else()
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  if(A_QT)
    # moc only finds headers that are sources of the target.
    file(GLOB_RECURSE qt_headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/include/*.h")
    target_sources(${name} PRIVATE ${qt_headers})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  pellora_warnings(${name})
endfunction()

# pellora_add_test(name SOURCES ... LIBS ... [QT] [WIDGETS] [PROCESS_PER_TEST])
# QT: links the Qt test main (QCoreApplication); WIDGETS: QApplication on the
# offscreen platform. Every test main gives its process a HOME and an
# application folder (in place of /tmp/<app>) of its own and ends the
# processes it started with it (test_support/test_process.h), so programs run
# side by side and beside a running Pellora. TMP_APP_LOCK, once a lock on the
# shared /tmp/<app>, is still accepted and does nothing.
# The program is one CTest entry that runs all its tests in one process: under
# the sanitizers a process start costs more than most tests, and the program's
# output (shown on failure) names each test it ran and lists those that failed.
# Run one test with `bin/<program> --gtest_filter=Suite.Name`.
# PROCESS_PER_TEST: one entry, and one process, per test, for tests that change
# process-wide state that can't be reset (what happens once per process).
# COST: about the seconds the program runs on two cores. CTest starts the
# costliest first; without it a fresh tree (CI's) may start its longest program
# last and end the suite on it alone. After a run CTest uses its own figures.
function(pellora_add_test name)
  if(NOT PELLORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "QT;WIDGETS;TMP_APP_LOCK;PROCESS_PER_TEST;NO_UNITY" "COST" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  # NO_UNITY: the program's sources keep file-local helpers under the same
  # names, so a unity build compiles them one by one.
  if(A_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  endif()
  pellora_warnings(${name})
  # The test main of the program's kind, and the precompiled headers of that kind.
  if(A_WIDGETS)
    set(kind _widgets)
  elseif(A_QT)
    set(kind _qt)
  else()
    set(kind "")
  endif()
  target_link_libraries(${name} PRIVATE pellora_test_main${kind} ${A_LIBS})
  target_precompile_headers(${name} REUSE_FROM pellora_pch${kind}_tests)
  if(A_QT OR A_WIDGETS)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  # Where the built programs and the sources are, for tests that start real
  # executables or read fixtures. Compiled in: test properties can't carry lists
  # through test discovery. Qt tests pick the offscreen platform in their main.
  target_compile_definitions(${name} PRIVATE
    PELLORA_BIN_DIR="${CMAKE_BINARY_DIR}/bin" PELLORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  # Every program leaves a GoogleTest report in test-results/, from which
  # .ci/run counts single tests.
  set(results "${CMAKE_BINARY_DIR}/test-results")
  if(A_PROCESS_PER_TEST)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         XML_OUTPUT_DIR "${results}" PROPERTIES ${props})
  else()
    add_test(NAME ${name} COMMAND ${name} "--gtest_output=xml:${results}/${name}.xml")
    if(A_COST)
      list(APPEND props COST ${A_COST})
    endif()
    set_tests_properties(${name} PROPERTIES ${props})
  endif()
endfunction()

# pellora_add_benchmark(name SOURCES ... LIBS ...): built with the tree, run by hand.
function(pellora_add_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  pellora_warnings(${name})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${A_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()

# pellora_module_tests(module [QT] [WIDGETS] [LIBS ...]): one test program from the
# module's tests/*.cpp, and one more per sub-folder tests/<area>/ (named
# <module>_<area>_tests), so areas of one module build and fail apart. A
# sub-folder holding a file named PROCESS_PER_TEST runs each test in a process
# of its own.
function(pellora_module_tests module)
  cmake_parse_arguments(A "QT;WIDGETS" "" "LIBS" ${ARGN})
  set(flags)
  if(A_QT)
    list(APPEND flags QT)
  endif()
  if(A_WIDGETS)
    list(APPEND flags WIDGETS)
  endif()
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}/tests")
  file(GLOB top CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(top)
    pellora_add_test(${module}_tests ${flags} SOURCES ${top} LIBS ${module} ${A_LIBS})
  endif()
  file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true "${dir}/*")
  foreach(child ${children})
    if(IS_DIRECTORY "${child}")
      get_filename_component(area "${child}" NAME)
      file(GLOB_RECURSE area_sources CONFIGURE_DEPENDS "${child}/*.cpp")
      if(area_sources)
        set(area_flags)
        foreach(marker PROCESS_PER_TEST)
          if(EXISTS "${child}/${marker}")
            list(APPEND area_flags ${marker})
          endif()
        endforeach()
        pellora_add_test(${module}_${area}_tests ${flags} ${area_flags} SOURCES ${area_sources}
                         LIBS ${module} ${A_LIBS})
      endif()
    endif()
  endforeach()
endfunction()
