# A throw-away ProFTPD on 127.0.0.1 for the benchmarks, with mod_digest's
# HASH and XMD5: the same unpacked Debian packages (under
# ~/.cache/ovixupload/proftpd, shared with the test fixtures, unpacked here
# when missing) and the same configuration as the tests' server. Needs root,
# and a DIR whose parents the login (nobody) can walk.
# Source it, then:
#   start_proftpd_server DIR USER   # root DIR/root; sets FTP_PORT, FTP_PASSWORD, FTP_PID, FTP_ROOT
#   stop_proftpd_server             # from the script's EXIT trap
# The password is random for this run and is never printed.

FTP_PID=""
PROFTPD_CACHE=${HOME:-/root}/.cache/ovixupload/proftpd
PROFTPD_ROOT=$PROFTPD_CACHE/root
PROFTPD_PACKAGES=(proftpd-core proftpd-mod-crypto libhiredis0.14 libmemcached11
                  libmemcachedutil2 libhashkit2 libpcre2-posix3 libsodium23)

# Unpacks the packages once, under the fixtures' lock; renamed into place
# whole, so that a stopped unpack leaves nothing that looks complete.
unpack_proftpd() {
  [[ -x $PROFTPD_ROOT/usr/sbin/proftpd && -f $PROFTPD_ROOT/usr/lib/proftpd/mod_digest.so ]] && return 0
  mkdir -p "$PROFTPD_CACHE"
  (
    flock -w 600 9 || exit 1
    [[ -x $PROFTPD_ROOT/usr/sbin/proftpd && -f $PROFTPD_ROOT/usr/lib/proftpd/mod_digest.so ]] && exit 0
    rm -rf "$PROFTPD_CACHE/download" "$PROFTPD_CACHE/unpacked"
    mkdir -p "$PROFTPD_CACHE/download"
    cd "$PROFTPD_CACHE/download" || exit 1
    if ! timeout 120 apt-get download -qq "${PROFTPD_PACKAGES[@]}" >/dev/null 2>&1; then
      flock /tmp/apt.lock timeout 300 apt-get update -qq >/dev/null 2>&1
      timeout 120 apt-get download -qq "${PROFTPD_PACKAGES[@]}" >/dev/null 2>&1 || exit 1
    fi
    for deb in *.deb; do dpkg -x "$deb" "$PROFTPD_CACHE/unpacked" || exit 1; done
    rm -rf "$PROFTPD_ROOT"
    mv "$PROFTPD_CACHE/unpacked" "$PROFTPD_ROOT"
    rm -rf "$PROFTPD_CACHE/download"
  ) 9>"$PROFTPD_CACHE/lock"
}

proftpd_library_path() {
  local dirs=() d
  for d in "$PROFTPD_ROOT"/usr/lib/*-linux-gnu "$PROFTPD_ROOT"/lib/*-linux-gnu; do
    [[ -d $d ]] && dirs+=("$d")
  done
  local IFS=:
  echo "${dirs[*]}"
}

start_proftpd_server() {
  local dir=$1 user=$2 port hash attempt
  [[ $(id -u) == 0 ]] || { echo "proftpd changes to its login's user, which needs root" >&2; return 1; }
  unpack_proftpd || { echo "cannot download and unpack ${PROFTPD_PACKAGES[*]}" >&2; return 1; }
  local nobody_uid nobody_gid
  nobody_uid=$(id -u nobody) && nobody_gid=$(id -g nobody) || { echo "no user nobody" >&2; return 1; }
  FTP_ROOT=$dir/root
  mkdir -p "$FTP_ROOT"
  chmod 755 "$dir" "$FTP_ROOT"
  chown nobody:"$nobody_gid" "$FTP_ROOT"
  FTP_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  # The hash from a file of root's: the password shows in no process list.
  (umask 077 && printf '%s\n' "$FTP_PASSWORD" >"$dir/password")
  hash=$(openssl passwd -6 -in "$dir/password")
  rm -f "$dir/password"
  (umask 077 && printf '%s:%s:%s:%s::%s:/bin/sh\n' "$user" "$hash" "$nobody_uid" "$nobody_gid" \
    "$FTP_ROOT" >"$dir/passwd" && printf '%s:x:%s:\n' "$user" "$nobody_gid" >"$dir/group")
  for attempt in 1 2 3 4 5; do
    port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    cat >"$dir/proftpd.conf" <<EOF
ModulePath $PROFTPD_ROOT/usr/lib/proftpd
LoadModule mod_digest.c
ServerType standalone
ServerName "ovix bench"
DefaultAddress 127.0.0.1
SocketBindTight on
UseIPv6 off
Port $port
User root
Group root
PidFile $dir/proftpd.pid
ScoreboardFile $dir/proftpd.scoreboard
DelayTable none
WtmpLog off
UseReverseDNS off
UseFtpUsers off
AuthOrder mod_auth_file.c
AuthUserFile $dir/passwd
AuthGroupFile $dir/group
RequireValidShell off
DefaultRoot ~
Umask 022
AllowOverwrite on
AllowStoreRestart on
TransferLog none
SystemLog $dir/system.log
${PROFTPD_EXTRA_CONFIG:-}
EOF
    env LD_LIBRARY_PATH="$(proftpd_library_path)" "$PROFTPD_ROOT/usr/sbin/proftpd" -n -c "$dir/proftpd.conf" \
      >"$dir/server.log" 2>&1 &
    FTP_PID=$!
    local tries
    for tries in $(seq 100); do
      if timeout 1 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port && head -c 4 <&3" 2>/dev/null | grep -q '^220'; then
        FTP_PORT=$port
        return 0
      fi
      kill -0 "$FTP_PID" 2>/dev/null || break
      sleep 0.1
    done
    stop_proftpd_server
  done
  echo "proftpd did not start:" >&2
  tail -5 "$dir/server.log" "$dir/system.log" >&2 2>/dev/null
  return 1
}

stop_proftpd_server() {
  if [[ -n $FTP_PID ]]; then
    kill "$FTP_PID" 2>/dev/null || true
    wait "$FTP_PID" 2>/dev/null || true
    FTP_PID=""
  fi
  return 0
}
