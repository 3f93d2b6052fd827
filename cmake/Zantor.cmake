# zantor_library(NAME SOURCES...) : a static library whose headers are reached as
# "folder/Header.h" from the project root.
function(zantor_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
endfunction()

# zantor_test(NAME [LINK_BOUND] SOURCES... LIBS libs...) : a GoogleTest program registered
# with CTest. LINK_BOUND marks a program whose cases spend minutes waiting out a lossy
# link's time-outs: they run in the plain build only (the sanitizers add nothing to waiting)
# and start first, so they do not end a parallel run alone.
find_package(GTest REQUIRED)
include(GoogleTest)
function(zantor_test name)
  cmake_parse_arguments(ZT "LINK_BOUND" "" "SOURCES;LIBS" ${ARGN})
  if(ZT_LINK_BOUND AND (ZANTOR_SANITIZE OR ZANTOR_TSAN))
    return()
  endif()
  add_executable(${name} ${ZT_SOURCES})
  target_link_libraries(${name} PRIVATE ${ZT_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  set(cost 0)
  if(ZT_LINK_BOUND)
    set(cost 100000)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1" COST ${cost})
endfunction()
