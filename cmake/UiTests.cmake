# The page's own tests run under CTest too, so that `make test` ends with
# ctest's summary whatever runs.
if(NOT QUORVANE_WITH_UI_TESTS OR NOT EXISTS ${CMAKE_SOURCE_DIR}/ui/package.json)
  return()
endif()
find_program(NPM_EXECUTABLE npm REQUIRED)
add_test(NAME ui.unit
  COMMAND ${NPM_EXECUTABLE} test --silent
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
set_tests_properties(ui.unit PROPERTIES TIMEOUT 600)
if(TARGET quorvane-devserver)
  add_test(NAME ui.e2e
    COMMAND ${CMAKE_COMMAND} -E env QUORVANE_DEVSERVER=$<TARGET_FILE:quorvane-devserver>
            ${NPM_EXECUTABLE} run --silent e2e
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui.e2e PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE)
  add_test(NAME ui.e2e.own-files
    COMMAND ${CMAKE_COMMAND} -E env QUORVANE_DEVSERVER=$<TARGET_FILE:quorvane-devserver>
            ${NPM_EXECUTABLE} run --silent e2e:own-files
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  set_tests_properties(ui.e2e.own-files PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
endif()
