# Installed layout (paths relative to the prefix, GNUInstallDirs names):
#   LIBDIR/skiffline/            the module folder: libskiffline.so, channel/, config/, data/, Deamon.ini
#   INCLUDEDIR/skiffline/        the public headers
#   BINDIR/                      skiffline-host, skiffline-sim, skiffline-proxypass
#   DATADIR/skiffline/scenarios/ the simulator's scenarios
#   LIBDIR/cmake/Skiffline/      SkifflineConfig.cmake and its version file
#   LIBDIR/pkgconfig/            skiffline.pc
include(CMakePackageConfigHelpers)

install(TARGETS skiffline LIBRARY DESTINATION ${SKIFFLINE_MODULE_INSTALL_DIR} RUNTIME DESTINATION ${SKIFFLINE_MODULE_INSTALL_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/skiffline DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# A deployment's proxy key never leaves the machine it was written on.
install(DIRECTORY ${SKIFFLINE_MODULE_DIR}/ DESTINATION ${SKIFFLINE_MODULE_INSTALL_DIR}
  PATTERN "libskiffline.so" EXCLUDE
  PATTERN "Skiffline.dll" EXCLUDE
  PATTERN "proxy.key" EXCLUDE)

install(TARGETS skiffline_headers EXPORT SkifflineTargets)
set_target_properties(skiffline_headers PROPERTIES EXPORT_NAME headers)
install(EXPORT SkifflineTargets NAMESPACE Skiffline:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Skiffline)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/SkifflineConfig.cmake.in
  ${PROJECT_BINARY_DIR}/SkifflineConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Skiffline
  PATH_VARS SKIFFLINE_MODULE_INSTALL_DIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/SkifflineConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/SkifflineConfig.cmake ${PROJECT_BINARY_DIR}/SkifflineConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Skiffline)

# skiffline.pc names its prefix relative to its own folder (${pcfiledir}),
# so it is right wherever the tree is installed (cmake --install --prefix) or moved.
file(RELATIVE_PATH PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" PC_TO_PREFIX "${PC_TO_PREFIX}")
set(PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/skiffline.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/skiffline.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/skiffline.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# uninstall: removes what the last install put down (install_manifest.txt of
# this build folder), then the folders of the project it left empty.
configure_file(${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake.in ${PROJECT_BINARY_DIR}/cmake_uninstall.cmake @ONLY)
if(NOT TARGET uninstall)
  add_custom_target(uninstall COMMAND ${CMAKE_COMMAND} -P ${PROJECT_BINARY_DIR}/cmake_uninstall.cmake
    COMMENT "Removing the installed files")
endif()
