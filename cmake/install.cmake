# Installation (cmake --install BUILD --prefix P) and the Debian packages
# (cpack -G DEB in BUILD). Components: Lib (libzrv.so.0), Dev (headers, the
# development link, zrv.pc, the CMake package), Tool (zrv and its man page),
# Vlc (the VLC module under VLC's plugin folder of the prefix).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(NOT TARGET libzrv)
  return()
endif()

install(TARGETS libzrv EXPORT zrvTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Lib NAMELINK_COMPONENT Dev)
set_target_properties(libzrv PROPERTIES EXPORT_NAME zrv)
install(FILES ${CMAKE_SOURCE_DIR}/include/zrv/zrv.h ${CMAKE_SOURCE_DIR}/include/zrv/zrv.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zrv COMPONENT Dev)

# zrv.pc finds its prefix from its own place, so that a tree installed with
# any --prefix (or unpacked anywhere) works.
file(RELATIVE_PATH ZRV_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" ZRV_PC_UP "${ZRV_PC_UP}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/zrv.pc.in ${CMAKE_BINARY_DIR}/zrv.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zrv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT Dev)

if(TARGET libzrvavi)
  install(TARGETS libzrvavi EXPORT zrvTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Avi NAMELINK_COMPONENT Dev)
  install(FILES ${CMAKE_SOURCE_DIR}/include/zrv/avi.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zrv
    COMPONENT Dev)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/zrv-avi.pc.in ${CMAKE_BINARY_DIR}/zrv-avi.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/zrv-avi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT Dev)
endif()

set(ZRV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zrv)
install(EXPORT zrvTargets NAMESPACE zrv:: DESTINATION ${ZRV_CMAKE_DIR} COMPONENT Dev)
configure_file(${CMAKE_SOURCE_DIR}/cmake/zrvConfig.cmake.in ${CMAKE_BINARY_DIR}/zrvConfig.cmake
  @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zrvConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zrvConfig.cmake ${CMAKE_BINARY_DIR}/zrvConfigVersion.cmake
  DESTINATION ${ZRV_CMAKE_DIR} COMPONENT Dev)

if(TARGET zrv)
  install(TARGETS zrv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tool)
  install(FILES ${CMAKE_SOURCE_DIR}/tools/zrv/zrv.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tool)
endif()

if(TARGET zrv_vlc_plugin)
  # VLC's plugin folder, relative to VLC's own prefix, under this prefix.
  pkg_get_variable(ZRV_VLC_PLUGINS vlc-plugin pluginsdir)
  pkg_get_variable(ZRV_VLC_PREFIX vlc-plugin prefix)
  file(RELATIVE_PATH ZRV_VLC_PLUGINS_REL "${ZRV_VLC_PREFIX}" "${ZRV_VLC_PLUGINS}")
  if(NOT ZRV_VLC_PLUGINS_REL OR ZRV_VLC_PLUGINS_REL MATCHES "^\\.\\.")
    set(ZRV_VLC_PLUGINS_REL ${CMAKE_INSTALL_LIBDIR}/vlc/plugins)
  endif()
  install(TARGETS zrv_vlc_plugin LIBRARY DESTINATION ${ZRV_VLC_PLUGINS_REL}/codec COMPONENT Vlc)
  # The package refreshes VLC's plugin cache, which lists the modules VLC loads.
  configure_file(${CMAKE_SOURCE_DIR}/cmake/vlc-cache.sh.in ${CMAKE_BINARY_DIR}/deb/postinst @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/vlc-cache.sh.in ${CMAKE_BINARY_DIR}/deb/postrm @ONLY)
  set(CPACK_DEBIAN_VLC_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/deb/postinst ${CMAKE_BINARY_DIR}/deb/postrm)
  set(CPACK_DEBIAN_VLC_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

# ---- Debian packages ------------------------------------------------------------
set(CPACK_PACKAGE_NAME zrv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "zrv")
set(CPACK_PACKAGE_CONTACT "zrv maintainers <zrv@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lossless video codec")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libzrv-avi needs libzrv.so.0 of this build; its package depends on libzrv0.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENTS_ALL Lib Dev Tool)
set(CPACK_DEBIAN_LIB_PACKAGE_NAME libzrv0)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIB_DESCRIPTION "lossless video codec - library\n The zrv encoder and decoder as a C library.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzrv-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS Lib)
set(CPACK_COMPONENT_DEV_DESCRIPTION "lossless video codec - development files\n Headers, pkg-config file and CMake package of libzrv.")
if(TARGET libzrvavi)
  list(APPEND CPACK_COMPONENTS_ALL Avi)
  set(CPACK_DEBIAN_AVI_PACKAGE_NAME libzrv-avi0)
  set(CPACK_DEBIAN_AVI_PACKAGE_SECTION libs)
  set(CPACK_COMPONENT_AVI_DEPENDS Lib)
  set(CPACK_COMPONENT_AVI_DESCRIPTION "lossless video codec - AVI files\n Reading and writing zrv AVI files, over libavformat.")
  list(APPEND CPACK_COMPONENT_DEV_DEPENDS Avi)
endif()
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME zrv)
set(CPACK_COMPONENT_TOOL_DESCRIPTION "lossless video codec - command-line tool\n Encodes videos to zrv AVI files and decodes them again.")
if(TARGET zrv_vlc_plugin)
  list(APPEND CPACK_COMPONENTS_ALL Vlc)
  set(CPACK_DEBIAN_VLC_PACKAGE_NAME vlc-plugin-zrv)
  set(CPACK_COMPONENT_VLC_DESCRIPTION "lossless video codec - VLC module\n Lets VLC 3 play zrv streams.")
endif()
if(TARGET gstzrv)
  list(APPEND CPACK_COMPONENTS_ALL Gst)
  set(CPACK_DEBIAN_GST_PACKAGE_NAME gstreamer1.0-zrv)
  set(CPACK_COMPONENT_GST_DEPENDS Lib)
  set(CPACK_COMPONENT_GST_DESCRIPTION "lossless video codec - GStreamer plugin\n zrvdec and zrvenc: GStreamer programs play and write zrv streams.")
endif()
include(CPack)
