#!/usr/bin/env bash
# Builds the Debian package from BUILD_DIR, checks it with lintian, installs
# it with apt-get into a fresh Debian root (a chroot, in a mount namespace of
# its own), runs `ovixupload --version` and an upload to an FTP server on
# 127.0.0.1 there, then removes and purges it and checks nothing is left.
# The minimal root (debootstrap) and the packages apt fetches are cached in
# BUILD_DIR/deb-root (or OVIX_DEB_CACHE), so that only the first run of a
# build tree downloads them.
# Needs root (or sudo without a password); exits 77 (skipped) without.
# Usage: deb_check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

if [[ $(id -u) -ne 0 ]]; then
  if sudo -n true 2>/dev/null; then
    exec sudo -n --preserve-env=OVIX_DEB_CACHE "$0" "$@"
  fi
  echo "deb_check: needs root for the chroot; skipped" >&2
  exit 77
fi

# The root is of this machine's release, from the Debian mirror its apt uses.
. /etc/os-release
suite=${VERSION_CODENAME:?}
mirror_of() {  # PATH_SUFFIX DEFAULT
  local uri
  uri=$(grep -hsoE '^[^#]*(URIs:|deb) +https?://[^ ]+/'"$1"'/?( |$)' \
          /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources |
        grep -oE 'https?://[^ ]+' | head -n1 || true)
  echo "${uri:-$2}"
}
mirror=$(mirror_of debian http://deb.debian.org/debian)
security=$(mirror_of debian-security http://deb.debian.org/debian-security)

cache=${OVIX_DEB_CACHE:-$build/deb-root}
root_cache=$cache/$suite-minbase
mkdir -p "$cache/archives/partial"
work=$(mktemp -d /tmp/ovix-deb-XXXXXX)
source "$source_dir/scripts/ftp-server.sh"
cleanup() {
  stop_ftp_server
  rm -rf "$work"
}
trap cleanup EXIT

echo "deb_check: cpack" >&2
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
debs=("$work"/pkg/ovixupload_*_"$(dpkg --print-architecture)".deb)
[[ -f ${debs[0]} && ${#debs[@]} -eq 1 ]] || { echo "no single ovixupload_*.deb made" >&2; ls "$work/pkg" >&2; exit 1; }
deb=${debs[0]}
echo "deb_check: $(basename "$deb")" >&2

# lintian reports nothing above a warning.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; echo "lintian found errors in $(basename "$deb")" >&2; exit 1; }
grep -v '^running with root privileges' "$work/lintian.log" | sed 's/^/lintian: /' >&2 || true

# One root per machine, made once, and one run in it at a time: the runs
# share apt's downloads.
exec {lock}>"$cache/lock"
flock "$lock"
if [[ ! -e $root_cache/.complete ]]; then
  echo "deb_check: making a $suite root from $mirror (once)" >&2
  rm -rf "$root_cache" "$root_cache.new"
  # In a mount namespace of its own: what debootstrap mounts in the root
  # goes away with it, whatever way it ends.
  timeout 900 unshare --mount --propagation private \
    debootstrap --variant=minbase "$suite" "$root_cache.new" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 30 "$work/debootstrap.log" >&2; exit 1; }
  cat >"$root_cache.new/etc/apt/sources.list" <<SOURCES
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
SOURCES
  timeout 300 chroot "$root_cache.new" apt-get update -qq
  chroot "$root_cache.new" apt-get clean
  touch "$root_cache.new/.complete"
  mv "$root_cache.new" "$root_cache"
fi
# The root for this run: a copy, so that the cache stays fresh.
root=$work/root
cp -a "$root_cache" "$root"
cp "$deb" "$root/tmp/"
mkdir -p "$root/srv/upload"
printf 'media bytes %s\n' {1..2000} >"$root/srv/upload/clip.mp4"
mkdir -p "$work/ftp"
# Below 32768: the Para port field is a 16-bit signed integer.
start_ftp_server "$work/ftp" deb 32768

# Inside the chroot, in a mount namespace that takes its mounts away when it
# ends: apt's downloads go to the cache, the password arrives on stdin.
cat >"$root/tmp/inside.sh" <<'INSIDE'
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin
deb=$1 port=$2
read -r password
install() { (cd /tmp && apt-get install -y -qq --no-install-recommends "./$deb") >/tmp/apt.log 2>&1; }
if ! install; then
  # The cached lists may name packages the mirror no longer has.
  apt-get update -qq && install || { cat /tmp/apt.log >&2; exit 1; }
fi
dpkg -L ovixupload >/tmp/files.txt
cp /var/lib/dpkg/info/ovixupload.conffiles /tmp/conffiles.txt
ovixupload --version | grep -q "1.0.0.1" || { echo "ovixupload --version does not tell 1.0.0.1" >&2; exit 1; }
for f in /usr/share/man/man1/ovixupload.1.gz /usr/share/man/man1/ovixupload-register-native-host.1.gz \
         /usr/share/bash-completion/completions/ovixupload \
         /usr/include/ovixupload/control/uc_ftpupload.h /usr/lib/cmake/OvixUpload/OvixUploadConfig.cmake \
         /usr/share/ovixupload/web/ovix-upload.mjs /usr/share/ovixupload/extension/manifest.json \
         /etc/chromium/native-messaging-hosts/com.ovixupload.native_host.json \
         /usr/lib/mozilla/native-messaging-hosts/com.ovixupload.native_host.json; do
  [[ -s $f ]] || { echo "not installed: $f" >&2; exit 1; }
done
launcher=$(sed -n 's/.*"path": *"\([^"]*\)".*/\1/p' /etc/chromium/native-messaging-hosts/com.ovixupload.native_host.json)
[[ $launcher == /usr/libexec/ovixupload/ovixupload-native-host && -x $launcher ]] ||
  { echo "the Chromium manifest names \"$launcher\", not the installed launcher" >&2; exit 1; }
para=$(printf '%s' "127.0.0.1#$port#deb#$password#media" | ovixupload para encode -)
printf '%s\n' "$para" |
  ovixupload upload --para-file - --mediafile-id 1 /srv/upload/clip.mp4 >/tmp/events.jsonl 2>/tmp/status.txt ||
  { echo "the upload failed:" >&2; cat /tmp/events.jsonl /tmp/status.txt >&2; exit 1; }
grep -q '"UploadSuccess"' /tmp/events.jsonl || { echo "no UploadSuccess:" >&2; cat /tmp/events.jsonl >&2; exit 1; }
grep -o '"CrcString":"[0-9A-F]*"' /tmp/events.jsonl | cut -d'"' -f4 >/tmp/md5.txt

apt-get remove -y -qq ovixupload >/tmp/apt.log 2>&1 || { cat /tmp/apt.log >&2; exit 1; }
left=()
while read -r f; do
  [[ -e $f && ! -d $f ]] || continue
  grep -qxF "$f" /tmp/conffiles.txt || left+=("$f")
done </tmp/files.txt
((${#left[@]} == 0)) || { echo "left after apt-get remove: ${left[*]}" >&2; exit 1; }
apt-get purge -y -qq ovixupload >/tmp/apt.log 2>&1 || { cat /tmp/apt.log >&2; exit 1; }
while read -r f; do
  [[ -e $f && ! -d $f ]] && left+=("$f")
done </tmp/files.txt
((${#left[@]} == 0)) || { echo "left after apt-get purge: ${left[*]}" >&2; exit 1; }
! dpkg -s ovixupload >/dev/null 2>&1 || { echo "dpkg still knows ovixupload" >&2; exit 1; }
INSIDE

echo "deb_check: apt-get install, --version, upload, remove in the root" >&2
printf '%s\n' "$FTP_PASSWORD" |
  timeout 600 unshare --mount --propagation private bash -c '
    set -e
    root=$1 archives=$2
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --bind "$archives" "$root/var/cache/apt/archives"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    exec chroot "$root" /bin/bash /tmp/inside.sh "$3" "$4"' \
    _ "$root" "$cache/archives" "$(basename "$deb")" "$FTP_PORT"

flock -u "$lock"

reported=$(cat "$root/tmp/md5.txt")
copy=$work/ftp/media/clip.mp4
actual=$(md5sum "$copy" | cut -d' ' -f1 | tr a-f A-F)
cmp -s "$root/srv/upload/clip.mp4" "$copy" ||
  { echo "the server's copy differs from the file uploaded in the root" >&2; exit 1; }
[[ $reported == "$actual" ]] ||
  { echo "the root's ovixupload reported MD5 $reported, the copy has $actual" >&2; exit 1; }
echo "deb_check: installed, ran, uploaded and removed $(basename "$deb")" >&2
