# Warnings for every target of the project; keep the build clean of them. CI builds with
# LUMORA_WERROR (scripts/build turns it on when CI is set), so a new warning fails the run.
option(LUMORA_WERROR "Treat the project's compiler warnings as errors" OFF)
function(lumora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(LUMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A Qt Test executable from one source file, registered with CTest.
#   lumora_test(NAME name SOURCES a.cpp ... LIBS lib ... [ENV VAR=value ...] [TIMEOUT s] [PRIVATE_BUS])
# Tests run headless (offscreen) unless they ask for the real display with ENV QT_QPA_PLATFORM=xcb.
# PRIVATE_BUS runs the test on a session bus of its own (dbus-run-session), so that it may own
# "zq.lumora" and post notifications while other tests run in parallel. Like the bus of
# scripts/test, it activates no service installed on the machine (tests/support/session-bus.conf).
function(lumora_test)
  cmake_parse_arguments(T "PRIVATE_BUS" "NAME;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  lumora_warnings(${T_NAME})
  if(T_PRIVATE_BUS)
    add_test(NAME ${T_NAME} COMMAND dbus-run-session --config-file=${CMAKE_SOURCE_DIR}/tests/support/session-bus.conf
                                    -- $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(env QT_QPA_PLATFORM=offscreen LUMORA_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}
      LUMORA_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}
      # Qt Test's own watchdog (300 s in Qt 6.4, which counts across a long test's functions)
      # must not end a test that CTest still gives time.
      QTEST_FUNCTION_TIMEOUT=${T_TIMEOUT}000 ${T_ENV})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()
