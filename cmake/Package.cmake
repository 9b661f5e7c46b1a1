# The Debian package, ovixupload_<version>_<arch>.deb: what cmake --install
# installs, below /usr, with its dependencies found by dpkg-shlibdeps.
#   cpack -G DEB --config build/CPackConfig.cmake     (after a build)
#   cmake --build build --target package              (builds first)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ovixupload)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "OvixUpload maintainers <dev@ovix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FTP upload control: command, C++ libraries, Qt widget and web element")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The ovixupload command uploads a media file to an FTP server with its MD5,
from the command line, as a line protocol for other programs (host), as the
native messaging host of the <ovix-upload> web element (native-host), or in
a window of its own (gui).
.
For C++ hosts the package has the control and its headless face as static
libraries with their headers, a CMake package and a pkg-config file, and the
control as a Qt 6 widget; for web pages the element and its browser
extension under /usr/share/ovixupload.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A C++ host links libcrypto; the widget's CMake target needs Qt's.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libssl-dev, qt6-base-dev")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The install rules write the installation's absolute paths into what they
# install (the launcher, the manifests): they must see /usr, not the stage.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# What Debian asks of a package beyond the install: the copyright and the
# changelog, compressed manual pages, the files in /etc as conffiles, the
# shared library's ldconfig trigger.
set(CPACK_OVIX_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
set(CPACK_OVIX_VERSION ${PROJECT_VERSION})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/stage.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
include(CPack)
