# Script tests of the simulator, the command-line host, the example host and
# the installed package. The ones that need the synchronization engine exit
# with 77 (skipped) when the module says it has none.
find_program(BASH_PROGRAM bash REQUIRED)
set(tool_tests ${CMAKE_CURRENT_LIST_DIR})
if(SKIFFLINE_ASAN OR SKIFFLINE_TSAN)
  set(sanitized 1)
else()
  set(sanitized 0)
endif()

if(TARGET skiffline-host AND TARGET skiffline-sim)
  foreach(name host_usage host_sync host_fail)
    add_test(NAME tools.${name} COMMAND ${BASH_PROGRAM} ${tool_tests}/${name}_test.sh
      $<TARGET_FILE:skiffline-host> $<TARGET_FILE:skiffline-sim> ${SKIFFLINE_MODULE_DIR} ${PROJECT_SOURCE_DIR})
  endforeach()
endif()
if(TARGET skiffline-sim)
  add_test(NAME tools.sim_cli COMMAND ${BASH_PROGRAM} ${tool_tests}/sim_cli_test.sh
    $<TARGET_FILE:skiffline-sim> ${SKIFFLINE_MODULE_DIR} ${PROJECT_SOURCE_DIR})
endif()
if(TARGET minimal_host AND TARGET skiffline-sim)
  add_test(NAME tools.example COMMAND ${BASH_PROGRAM} ${tool_tests}/example_test.sh
    $<TARGET_FILE:minimal_host> $<TARGET_FILE:skiffline-sim> ${SKIFFLINE_MODULE_DIR} ${PROJECT_SOURCE_DIR})
endif()
add_test(NAME tools.package COMMAND ${BASH_PROGRAM} ${tool_tests}/package_test.sh
  ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${sanitized})
set_tests_properties(tools.host_sync tools.host_fail tools.example PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
set_tests_properties(tools.package PROPERTIES TIMEOUT 300)

# A stand-in module for the host's own tests, in a folder of its own.
add_library(fake_module SHARED ${tool_tests}/fake/FakeModule.cpp)
target_link_libraries(fake_module PRIVATE Skiffline::headers Threads::Threads)
set_target_properties(fake_module PROPERTIES OUTPUT_NAME skiffline
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fake_module)
if(TARGET skiffline-host)
  add_test(NAME tools.host_fake COMMAND ${BASH_PROGRAM} ${tool_tests}/host_fake_test.sh
    $<TARGET_FILE:skiffline-host> ${CMAKE_CURRENT_BINARY_DIR}/fake_module ${PROJECT_SOURCE_DIR})
  add_dependencies(skiffline-host fake_module)
endif()
