# Run by cmake --install: the launcher, the native messaging manifests and
# the per-user registration script, with this installation's absolute paths.
set(_prefix "${CMAKE_INSTALL_PREFIX}")
set(OVIX_COMMAND "${_prefix}/${OVIX_BINDIR}/ovixupload")
set(OVIX_LAUNCHER "${_prefix}/${OVIX_LIBEXECDIR}/ovixupload/ovixupload-native-host")
set(OVIX_HOST_NAME "com.ovixupload.native_host")
set(OVIX_CHROME_ORIGIN "chrome-extension://dkimlfligpmknnpgbibdcecfgbbkobpm/")
set(OVIX_FIREFOX_ID "ovix-upload@ovixupload.org")
# The paths go into shell quotes and JSON texts unescaped.
if(OVIX_LAUNCHER MATCHES "[\"'\\\\]")
  message(FATAL_ERROR "the install prefix holds a quote or a backslash: ${_prefix}")
endif()

# A stage of this installation's own: installs into other prefixes may run
# at the same time from the same build tree.
string(RANDOM LENGTH 16 _tag)
set(_stage "${OVIX_NATIVE_STAGE}/${_tag}")
foreach(_t launcher.sh register.sh)
  configure_file("${OVIX_NATIVE_TEMPLATES}/${_t}.in" "${_stage}/${_t}" @ONLY)
endforeach()
foreach(_browser chromium firefox)
  configure_file("${OVIX_NATIVE_TEMPLATES}/${_browser}.json.in" "${_stage}/${_browser}/${OVIX_HOST_NAME}.json" @ONLY)
endforeach()

set(_exec OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_read OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${_stage}/launcher.sh" DESTINATION "${_prefix}/${OVIX_LIBEXECDIR}/ovixupload"
  RENAME ovixupload-native-host FILE_PERMISSIONS ${_exec})
file(INSTALL "${_stage}/register.sh" DESTINATION "${_prefix}/${OVIX_BINDIR}"
  RENAME ovixupload-register-native-host FILE_PERMISSIONS ${_exec})
# Chromium, Google Chrome and Firefox look for system-wide hosts here (below /).
# Below /usr, as a distribution's package installs, /etc is the system's.
set(_etc "${_prefix}/etc")
if(_prefix STREQUAL "/usr")
  set(_etc "/etc")
endif()
foreach(_dir chromium/native-messaging-hosts opt/chrome/native-messaging-hosts)
  file(INSTALL "${_stage}/chromium/${OVIX_HOST_NAME}.json" DESTINATION "${_etc}/${_dir}"
    FILE_PERMISSIONS ${_read})
endforeach()
file(INSTALL "${_stage}/firefox/${OVIX_HOST_NAME}.json" DESTINATION "${_prefix}/lib/mozilla/native-messaging-hosts"
  FILE_PERMISSIONS ${_read})
file(REMOVE_RECURSE "${_stage}")
