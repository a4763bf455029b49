# The Debian package (scripts/package runs cpack on a release tree): everything the install rules put
# under the prefix, installed under /usr, with the shared libraries' packages found by
# dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrelbustool)
set(CPACK_PACKAGE_VENDOR "KestrelBusTool")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop tool for the QM5172-x USB to CAN bus bridge")
# One string (dpkg wraps it); separate strings would be a CMake list, joined by semicolons.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Picks the bridge's port, bit rate and mode, connects, and traces every frame live; composes and "
    "sends frames once or in counted loops, runs batch files of commands, sets the acceptance filter, "
    "reads status, registers and firmware, and saves the trace. Comes with kestrelbus-cli, the same "
    "without a display, and kestrelbus-sim, a simulated bridge on a pseudo-terminal.")
set(CPACK_PACKAGE_CONTACT "KestrelBusTool maintainers <maintainers@kestrelbus.invalid>"
    CACHE STRING "The Debian package's Maintainer field")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt finds its display plugins (xcb, wayland) at run time; no library links them, so dpkg-shlibdeps
# cannot see them.
if(KESTREL_BUILD_GUI)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
endif()
# udev applies the rule; without it the package still works on ports the user may already open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS udev)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/deb/postinst
                                       ${PROJECT_SOURCE_DIR}/packaging/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
