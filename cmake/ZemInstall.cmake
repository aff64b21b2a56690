# `cmake --install` puts the SDK where a host application finds it: the shared library, the public
# headers, a CMake package (`find_package(zem)` gives the imported target zem::zem) and a
# pkg-config file (`pkg-config --cflags --libs zem`). Nothing else of the build is installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZEM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zem)

install(TARGETS zem EXPORT zemTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zem DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(EXPORT zemTargets NAMESPACE zem:: DESTINATION ${ZEM_INSTALL_CMAKEDIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zemConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zemConfig.cmake
  INSTALL_DESTINATION ${ZEM_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zemConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zemConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/zemConfigVersion.cmake
  DESTINATION ${ZEM_INSTALL_CMAKEDIR})

# Paths relative to the file itself, so that it stays right under any `--prefix` or DESTDIR.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ZEM_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(ZEM_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(ZEM_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH ZEM_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" ZEM_PC_UP "${ZEM_PC_UP}")
  set(ZEM_PC_PREFIX "\${pcfiledir}/${ZEM_PC_UP}")
  set(ZEM_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(ZEM_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/zem.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zem.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zem.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
