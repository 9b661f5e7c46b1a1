# A throw-away pyftpdlib server on 127.0.0.1 for the demo and the benchmarks.
# Source it, then:
#   start_ftp_server ROOT USER [PORT_BELOW]   # sets FTP_PORT, FTP_PASSWORD, FTP_PID
#   stop_ftp_server                           # from the script's EXIT trap
# The password is random for this run and is never printed.

FTP_PID=""

start_ftp_server() {
  local root=$1 user=$2 below=${3:-0} line
  local script
  script="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/fixtures/pyftp_server.py"
  FTP_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  FTP_LOG=$(mktemp "${TMPDIR:-/tmp}/ovix-ftp-server-XXXXXX.log")
  # Debian's interpreter: python3-pyftpdlib is installed for it, not for a
  # python3 that may come earlier on PATH.
  exec {FTP_OUT}< <(exec /usr/bin/python3 "$script" --root "$root" --user "$user" \
                      --password "$FTP_PASSWORD" --port-below "$below" 2>"$FTP_LOG")
  FTP_PID=$!
  # The server prints "PORT n" once it listens.
  if ! read -r -t 30 -u "$FTP_OUT" line || [[ $line != PORT\ * ]]; then
    echo "the FTP server did not start:" >&2
    cat "$FTP_LOG" >&2
    return 1
  fi
  FTP_PORT=${line#PORT }
}

stop_ftp_server() {
  if [[ -n $FTP_PID ]]; then
    kill "$FTP_PID" 2>/dev/null || true
    wait "$FTP_PID" 2>/dev/null || true
    FTP_PID=""
  fi
  [[ -n ${FTP_LOG:-} ]] && rm -f "$FTP_LOG"
  return 0
}
