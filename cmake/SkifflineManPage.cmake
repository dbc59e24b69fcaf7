# skiffline_man_page(TARGET SUMMARY SEE_ALSO): the tool's section 1 man page,
# made from its --help after it is built, installed under MANDIR/man1.
function(skiffline_man_page target summary see_also)
  if(CMAKE_CROSSCOMPILING)
    return()  # the tool cannot run here to say its help
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:${target}> -DNAME=${target} "-DSUMMARY=${summary}"
      "-DSEE_ALSO=${see_also}" -DVERSION=${PROJECT_VERSION} -DOUT=${page} -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    COMMENT "Writing the man page of ${target}"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
