# Run by cpack on the staged installation before it is packed: adds what a
# Debian package has beyond `cmake --install` and leaves out what Debian's
# policy forbids there.
set(_root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(_doc "${_root}/usr/share/doc/ovixupload")

# /etc/opt belongs to packages below /opt: Google Chrome finds the host
# through ovixupload-register-native-host (per user) instead.
file(REMOVE_RECURSE "${_root}/etc/opt")

file(MAKE_DIRECTORY "${_doc}")
file(COPY_FILE "${CPACK_OVIX_DEBIAN_DIR}/copyright" "${_doc}/copyright")
string(TIMESTAMP _date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${_doc}/changelog"
"ovixupload (${CPACK_OVIX_VERSION}) unstable; urgency=medium

  * Release ${CPACK_OVIX_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  ${_date}
")

file(GLOB _pages "${_root}/usr/share/man/man*/*.[1-9]")
foreach(_file "${_doc}/changelog" ${_pages})
  execute_process(COMMAND gzip -9nf "${_file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
