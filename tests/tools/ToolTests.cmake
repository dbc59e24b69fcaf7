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

# The scripts run a program as one word: a Windows build gives them small
# wrappers that start it under the emulator (Wine). Wine ends a program at
# once on SIGTERM, so the wrapper runs Wine itself (in the prefix of
# cmake/wine-run.sh) and passes a TERM on as INT, which the program gets as
# Ctrl+C and stops on as it does on Linux; what is left 5 s later is killed.
function(skiffline_tool_program out target)
  if(CMAKE_CROSSCOMPILING_EMULATOR AND SKIFFLINE_WINE)
    set(wrapper ${CMAKE_CURRENT_BINARY_DIR}/emulated/${target})
    file(GENERATE OUTPUT ${wrapper}
      CONTENT "#!/bin/sh
export WINEPREFIX=\"\${SKIFFLINE_WINEPREFIX:-\${WINEPREFIX:-${PROJECT_SOURCE_DIR}/build-windows/wine}}\"
export WINEDEBUG=\"\${WINEDEBUG:--all}\"
\"${SKIFFLINE_WINE}\" \"$<TARGET_FILE:${target}>\" \"$@\" <&0 &
child=$!
trap 'kill -INT $child 2>/dev/null; (sleep 5; kill -KILL $child 2>/dev/null) >/dev/null 2>&1 &' TERM
wait $child
code=$?
while kill -0 $child 2>/dev/null; do wait $child; code=$?; done
exit $code
"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(${out} ${wrapper} PARENT_SCOPE)
  else()
    set(${out} $<TARGET_FILE:${target}> PARENT_SCOPE)
  endif()
endfunction()
foreach(tool skiffline-host skiffline-sim minimal_host)
  if(TARGET ${tool})
    skiffline_tool_program(${tool}_program ${tool})
  endif()
endforeach()
set(host_program ${skiffline-host_program})
set(sim_program ${skiffline-sim_program})
set(example_program ${minimal_host_program})

if(TARGET skiffline-host AND TARGET skiffline-sim)
  foreach(name host_usage host_sync host_fail host_doctor)
    add_test(NAME tools.${name} COMMAND ${BASH_PROGRAM} ${tool_tests}/${name}_test.sh
      ${host_program} ${sim_program} ${SKIFFLINE_MODULE_DIR} ${PROJECT_SOURCE_DIR})
  endforeach()
  set_tests_properties(tools.host_sync PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
if(TARGET skiffline-sim)
  add_test(NAME tools.sim_cli COMMAND ${BASH_PROGRAM} ${tool_tests}/sim_cli_test.sh
    ${sim_program} ${SKIFFLINE_MODULE_DIR} ${PROJECT_SOURCE_DIR})
endif()
if(TARGET minimal_host AND TARGET skiffline-sim)
  add_test(NAME tools.example COMMAND ${BASH_PROGRAM} ${tool_tests}/example_test.sh
    ${example_program} ${sim_program} ${SKIFFLINE_MODULE_DIR} ${PROJECT_SOURCE_DIR})
  set_tests_properties(tools.example PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
# The module and the tools say their version in a Windows version resource.
if(WIN32)
  add_test(NAME tools.version_resource COMMAND ${BASH_PROGRAM} ${tool_tests}/version_resource_test.sh
    ${PROJECT_VERSION} "${skiffline_copyright}" $<TARGET_FILE:skiffline> $<TARGET_FILE:skiffline-host>
    $<TARGET_FILE:skiffline-sim> $<TARGET_FILE:skiffline-proxypass>)
endif()

# The host developer's reference covers every slot of the public interfaces.
add_test(NAME tools.reference COMMAND ${BASH_PROGRAM} ${tool_tests}/reference_test.sh ${PROJECT_SOURCE_DIR})

# The installed package is the Linux one (find_package from a host project);
# a Windows build is checked through its module folder instead.
if(NOT WIN32)
  add_test(NAME tools.package COMMAND ${BASH_PROGRAM} ${tool_tests}/package_test.sh
    ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${sanitized})
  set_tests_properties(tools.package PROPERTIES TIMEOUT 300)
endif()
set_tests_properties(tools.host_fail tools.host_doctor PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# A stand-in module for the host's own tests, in a folder of its own.
add_library(fake_module SHARED ${tool_tests}/fake/FakeModule.cpp)
target_link_libraries(fake_module PRIVATE Skiffline::headers Threads::Threads)
set_target_properties(fake_module PROPERTIES OUTPUT_NAME skiffline
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fake_module)
if(WIN32)
  # Named as the real module, in a folder of its own (a DLL is a runtime output there).
  set_target_properties(fake_module PROPERTIES OUTPUT_NAME Skiffline PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fake_module)
endif()
if(TARGET skiffline-host)
  add_test(NAME tools.host_fake COMMAND ${BASH_PROGRAM} ${tool_tests}/host_fake_test.sh
    ${host_program} ${CMAKE_CURRENT_BINARY_DIR}/fake_module ${PROJECT_SOURCE_DIR})
  add_dependencies(skiffline-host fake_module)
endif()

if(wine_fixture)
  foreach(name host_usage host_sync host_fail host_doctor sim_cli example host_fake)
    if(TEST tools.${name})
      set_tests_properties(tools.${name} PROPERTIES ${wine_fixture})
    endif()
  endforeach()
endif()
