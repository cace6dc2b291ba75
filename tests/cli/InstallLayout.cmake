# Installs the build into a scratch prefix and checks that lumora-edit lands beside the
# application, where the tool looks for it, and the supervisor of assistant runs beside the
# application, where it looks for it. Run with -DBUILD_DIR=... -DPREFIX=... -DBINDIR=...
# and -DWITH_APP=ON when the application is part of the build.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
if(NOT EXISTS "${PREFIX}/${BINDIR}/lumora-edit")
  message(FATAL_ERROR "lumora-edit is not installed in ${BINDIR}")
endif()
if(WITH_APP AND NOT EXISTS "${PREFIX}/${BINDIR}/lumora")
  message(FATAL_ERROR "lumora is not installed beside lumora-edit in ${BINDIR}")
endif()
# The application looks for the supervisor of its assistant runs beside itself.
if(WITH_APP AND NOT EXISTS "${PREFIX}/${BINDIR}/lumora-supervisor")
  message(FATAL_ERROR "lumora-supervisor is not installed beside lumora in ${BINDIR}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "lumora-edit installed in ${BINDIR}")
