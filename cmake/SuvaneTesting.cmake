# suvane_add_test(NAME SOURCES src... [LIBS lib...] [LABELS label...] [QT])
# QT: the test runs with a QApplication (offscreen), from tests/support.
# Outside engine-only and ThreadSanitizer builds every test program fails when it ends with a
# GStreamer element still alive (tests/support/gst_element_check.h).
# One GoogleTest executable per unit. Label "tsan" marks tests of our own threading that also
# run under ThreadSanitizer; tests that run GStreamer pipelines must not carry it.
function(suvane_add_test name)
  cmake_parse_arguments(T "QT" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_definitions(${name} PRIVATE SUVANE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  if(T_QT)
    target_link_libraries(${name} PRIVATE ${T_LIBS} suvane_qt_test_main GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  endif()
  # Not under ThreadSanitizer, whose suite runs no pipelines.
  if(TARGET suvane_gst_element_check AND NOT SUVANE_SANITIZE STREQUAL "thread")
    target_link_libraries(${name} PRIVATE suvane_gst_element_check)
  endif()
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(suvane_tsan_tests ${name})
  endif()
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      LABELS "${labels}"
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      TIMEOUT 300)
endfunction()
