# Shared build helpers: one static library per source folder, sources found by glob so that a new
# file needs no edit here.

set(VELKARO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion -Wformat=2 -Werror
    # GCC 12 reports std::string internals as overlapping copies: a known false alarm.
    -Wno-restrict)
# The fuzz build is clang's: its warnings differ from the gcc builds that gate the code.
if(VELKARO_BUILD_FUZZ)
  list(APPEND VELKARO_WARNINGS -Wno-error)
endif()

function(velkaro_warnings target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${VELKARO_WARNINGS}>)
endfunction()

# Leak reports name the GL driver libraries only while they stay loaded: sanitizer builds pin them.
function(velkaro_keep_drivers_loaded target)
  if(VELKARO_SANITIZE)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/KeepDriversLoaded.cpp)
    target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  endif()
endfunction()

# velkaro_module(name dir [RECURSE] [EXCLUDE file...] [PUBLIC_DEPS dep...])
function(velkaro_module name dir)
  cmake_parse_arguments(M "RECURSE" "" "EXCLUDE;PUBLIC_DEPS" ${ARGN})
  if(M_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  endif()
  foreach(ex IN LISTS M_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_PUBLIC_DEPS})
    velkaro_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_PUBLIC_DEPS})
  endif()
endfunction()

# velkaro_test(name dir dep...): every *.cpp of tests/<dir> in one GoogleTest executable.
function(velkaro_test name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  velkaro_keep_drivers_loaded(${name})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  velkaro_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=offscreen;SDL_AUDIODRIVER=dummy;VELKARO_TEST=1"
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
