# Launchers for bench/roundtrips/run: a delayed link between two network
# namespaces, and the servers it measures against. Source it as root, with
# $work set to a fresh directory; bench_cleanup (from the EXIT trap) stops
# everything these started, by pid, and removes the namespaces.
#   link_up                  # client namespace $ns_client (192.0.2.2), server $ns_server (192.0.2.1)
#   link_delay MS            # each direction held back by MS (RTT = 2 MS)
#   start_pyftpd NS ADDR ROOT USER PASSWORD        # sets server_port
#   start_proftpd_tls ADDR ROOT USER PASSWORD CERT KEY   # in $ns_server; sets server_port
#   start_pureftpd ROOT USER PASSWORD              # on 127.0.0.1, pure-pw's own hash; sets server_port

readonly link_server=192.0.2.1 link_client=192.0.2.2  # TEST-NET-1, inside our namespaces only
bench_pids=()
ns_server="" ns_client="" wirefilter_pid="" wirefilter_hold=""

bench_cleanup() {
  set +e  # everything is tried, whatever is already gone
  local p
  [[ -n $wirefilter_pid ]] && kill "$wirefilter_pid" 2>/dev/null
  for p in "${bench_pids[@]}"; do kill "$p" 2>/dev/null; done
  [[ -f $work/switch.pid ]] && kill "$(cat "$work/switch.pid")" 2>/dev/null
  sleep 0.2
  for p in "${bench_pids[@]}" $wirefilter_pid; do wait "$p" 2>/dev/null; done
  [[ -n $ns_server ]] && ip netns del "$ns_server" 2>/dev/null
  [[ -n $ns_client ]] && ip netns del "$ns_client" 2>/dev/null
  return 0
}

# Debian's unpacked servers, shared with the tests' cache (the packages
# themselves would conflict with vsftpd).
unpacked_root() {
  local name=$1 program=$2
  shift 2
  local cache=${HOME:-/root}/.cache/ovixupload/$name
  if [[ ! -x $cache/root/$program ]]; then
    mkdir -p "$cache/download"
    (cd "$cache/download" && timeout 120 apt-get download -qq "$@" >/dev/null 2>&1) || return 1
    rm -rf "$cache/unpacked"
    for deb in "$cache"/download/*.deb; do dpkg -x "$deb" "$cache/unpacked" || return 1; done
    rm -rf "$cache/root" "$cache/download"
    mv "$cache/unpacked" "$cache/root"
  fi
  printf '%s\n' "$cache/root"
}

library_path() {
  local root=$1 path="" d
  for d in "$root"/usr/lib/*-linux-gnu "$root"/lib/*-linux-gnu; do [[ -d $d ]] && path+="$d:"; done
  printf '%s\n' "${path%:}"
}

link_up() {
  ns_server=ovixbench-s-$$
  ns_client=ovixbench-c-$$
  ip netns add "$ns_server"
  ip netns add "$ns_client"
  ip -n "$ns_server" link set lo up
  ip -n "$ns_client" link set lo up
  ip -n "$ns_client" tuntap add dev ovixa mode tap
  ip -n "$ns_server" tuntap add dev ovixb mode tap
  ip -n "$ns_client" addr add "$link_client/24" dev ovixa
  ip -n "$ns_server" addr add "$link_server/24" dev ovixb
  ip -n "$ns_client" link set ovixa up
  ip -n "$ns_server" link set ovixb up
  # No ARP on the slow link: the first connection would pay for it.
  ip -n "$ns_client" neigh add "$link_server" lladdr \
    "$(ip netns exec "$ns_server" cat /sys/class/net/ovixb/address)" dev ovixa nud permanent
  ip -n "$ns_server" neigh add "$link_client" lladdr \
    "$(ip netns exec "$ns_client" cat /sys/class/net/ovixa/address)" dev ovixb nud permanent
  ip netns exec "$ns_client" vde_switch --daemon --hub --tap ovixa --sock "$work/switch" \
    --pidfile "$work/switch.pid" </dev/null >"$work/switch.log" 2>&1
  mkfifo "$work/wirefilter.in"
  exec {wirefilter_hold}<>"$work/wirefilter.in"  # its console stays open while we run
}

link_delay() {
  local ms=$1
  if [[ -n $wirefilter_pid ]]; then
    kill "$wirefilter_pid" 2>/dev/null
    wait "$wirefilter_pid" 2>/dev/null
  fi
  ip netns exec "$ns_server" wirefilter -v "$work/switch:tap://ovixb" -d "$ms" \
    <"$work/wirefilter.in" >"$work/wirefilter.log" 2>&1 &
  wirefilter_pid=$!
  # Up once a connection gets its refusal across (a hang is a link that is not).
  local _
  for _ in $(seq 50); do
    if [[ $(cat "$work/wirefilter.log") == *starting* ]]; then
      local status=0
      ip netns exec "$ns_client" timeout 3 bash -c "exec 3<>/dev/tcp/$link_server/9" 2>/dev/null || status=$?
      ((status != 124)) && return 0
    fi
    sleep 0.1
  done
  echo "roundtrips: the link did not come up" >&2
  return 1
}

# The port a server prints as "PORT n" on its first line.
read_port_line() {
  local fd=$1 line
  read -r -t 30 -u "$fd" line && [[ $line == PORT\ * ]] || return 1
  server_port=${line#PORT }
}

start_pyftpd() {
  local ns=$1 address=$2 root=$3 user=$4 password=$5 out
  exec {out}< <(exec ip netns exec "$ns" /usr/bin/python3 tests/fixtures/pyftp_server.py \
    --host "$address" --root "$root" --user "$user" --password "$password" 2>>"$work/pyftpd.log")
  bench_pids+=($!)
  read_port_line "$out" || { echo "roundtrips: pyftpdlib did not start" >&2; cat "$work/pyftpd.log" >&2; return 1; }
}

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

await_port() {
  local ns=$1 address=$2 port=$3 _
  for _ in $(seq 100); do
    ip netns exec "$ns" bash -c "exec 3<>/dev/tcp/$address/$port" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# A virtual user that is nobody on disk, chrooted into the root.
nobody_root() {
  local root=$1
  mkdir -p "$root"
  chmod 755 "$work" "$root"
  chown nobody:"$(id -gn nobody)" "$root"
}

start_proftpd_tls() {
  local address=$1 root=$2 user=$3 password=$4 cert=$5 key=$6 proftpd
  proftpd=$(unpacked_root proftpd usr/sbin/proftpd proftpd-core proftpd-mod-crypto libhiredis0.14 \
    libmemcached11 libmemcachedutil2 libhashkit2 libpcre2-posix3 libsodium23) ||
    { echo "roundtrips: cannot unpack proftpd" >&2; return 1; }
  nobody_root "$root"
  local hash
  hash=$(printf '%s\n' "$password" | openssl passwd -6 -stdin)
  (umask 077
   printf '%s:%s:%s:%s::%s:/bin/sh\n' "$user" "$hash" "$(id -u nobody)" "$(id -g nobody)" "$root" >"$work/proftpd.passwd"
   printf '%s:x:%s:\n' "$user" "$(id -g nobody)" >"$work/proftpd.group")
  server_port=$(free_port)
  cat >"$work/proftpd.conf" <<CONF
ModulePath $proftpd/usr/lib/proftpd
LoadModule mod_tls.c
ServerType standalone
ServerName "ovix bench"
DefaultAddress $address
SocketBindTight on
UseIPv6 off
Port $server_port
User root
Group root
PidFile $work/proftpd.pid
ScoreboardFile $work/proftpd.scoreboard
DelayTable none
WtmpLog off
UseReverseDNS off
UseFtpUsers off
AuthOrder mod_auth_file.c
AuthUserFile $work/proftpd.passwd
AuthGroupFile $work/proftpd.group
RequireValidShell off
DefaultRoot ~
Umask 022
AllowOverwrite on
TransferLog none
SystemLog $work/proftpd.system.log
TLSEngine on
TLSRequired on
TLSRSACertificateFile $cert
TLSRSACertificateKeyFile $key
TLSLog $work/proftpd.tls.log
CONF
  ip netns exec "$ns_server" env LD_LIBRARY_PATH="$(library_path "$proftpd")" \
    "$proftpd/usr/sbin/proftpd" -n -c "$work/proftpd.conf" >"$work/proftpd.log" 2>&1 &
  bench_pids+=($!)
  await_port "$ns_server" "$address" "$server_port" ||
    { echo "roundtrips: proftpd did not start" >&2; cat "$work/proftpd.log" >&2; return 1; }
}

start_pureftpd() {
  local root=$1 user=$2 password=$3 pure
  pure=$(unpacked_root pure-ftpd usr/sbin/pure-ftpd pure-ftpd libsodium23) ||
    { echo "roundtrips: cannot unpack pure-ftpd" >&2; return 1; }
  nobody_root "$root"
  local lib
  lib=$(library_path "$pure")
  # pure-pw's own hash, as a real installation has: it takes the server
  # seconds to check, at every login.
  printf '%s\n%s\n' "$password" "$password" | LD_LIBRARY_PATH=$lib "$pure/usr/bin/pure-pw" useradd \
    "$user" -u nobody -g "$(id -gn nobody)" -d "$root" -f "$work/pureftpd.passwd" \
    -m -F "$work/pureftpd.pdb" >/dev/null
  server_port=$(free_port)
  LD_LIBRARY_PATH=$lib "$pure/usr/sbin/pure-ftpd" -S "127.0.0.1,$server_port" -4 \
    -l "puredb:$work/pureftpd.pdb" -E -H -A -u 1 -U 133:022 -f none >"$work/pureftpd.log" 2>&1 &
  bench_pids+=($!)
  local _
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$server_port") 2>/dev/null && return 0; sleep 0.1; done
  echo "roundtrips: pure-ftpd did not start" >&2
  cat "$work/pureftpd.log" >&2
  return 1
}
