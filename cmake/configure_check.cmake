# Configures the source tree afresh as on a machine that lacks what the tests
# need (GoogleTest, then libvterm) and checks that the configure step still
# succeeds, so that the programs build there, and says that the tests are not
# built.
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -P configure_check.cmake
set(problems "")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/no-pkg-config-files)
set(cases "GoogleTest" "libvterm")
foreach(missing IN LISTS cases)
  set(build ${WORK_DIR}/without-${missing})
  set(command ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DCMAKE_CXX_COMPILER=${CXX})
  if(missing STREQUAL "GoogleTest")
    list(APPEND command -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
  else()
    # pkg-config then finds no package at all, libvterm among them.
    set(command ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${WORK_DIR}/no-pkg-config-files ${command})
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(APPEND problems "without ${missing}: the configure step failed:\n${err}\n")
  elseif(NOT out MATCHES "${missing} not found: the tests are not built")
    string(APPEND problems "without ${missing}: the configure step does not say that the tests are not built:\n${out}\n")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
