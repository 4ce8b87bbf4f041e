# Shared by the project's scripts: packages, Wine prefixes and the X display.
# Source it; it defines functions only.

CEPHLINK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
WINE64=/usr/lib/wine/wine64
WINE32=/usr/lib/wine/wine

# Debian packages every build and test needs; the machine has g++, cmake,
# googletest and python3 already.
CEPHLINK_PACKAGES=(
  cmake g++ googletest libgtest-dev python3
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  mingw-w64-x86-64-dev mingw-w64-i686-dev
  wine64 wine fonts-wine xvfb x11-utils imagemagick dcmtk util-linux
  wixl msitools python3-olefile python3-pefile clang-format pyflakes3 osslsigncode openssl
  mono-mcs mono-runtime fp-compiler softhsm2 libengine-pkcs11-openssl
  clang libclang-rt-14-dev
)

log() { printf '%s\n' "$*" >&2; }

_apt_updated=0
apt_install() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  if [ "$_apt_updated" = 0 ]; then
    apt-get update -qq >/dev/null || return 1
    _apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

ensure_packages() {
  apt_install "${CEPHLINK_PACKAGES[@]}"
}

# True when this kernel runs 32-bit x86 programs. Some machines here do not
# (the loader fails with "Exec format error"), so ask with a tiny static i386
# ELF that only calls exit(0).
can_run_i386() {
  local probe
  probe=$(mktemp) || return 1
  python3 - "$probe" <<'PY'
import struct, sys
code = bytes.fromhex("b801000000" "31db" "cd80")  # mov eax,1; xor ebx,ebx; int 0x80
base = 0x08048000
hdr_size, ph_size = 52, 32
entry = base + hdr_size + ph_size
elf = b"\x7fELF" + bytes([1, 1, 1, 0]) + bytes(8)
elf += struct.pack("<HHIIIIIHHHHHH", 2, 3, 1, entry, hdr_size, 0, 0,
                   hdr_size, ph_size, 1, 0, 0, 0)
total = hdr_size + ph_size + len(code)
elf += struct.pack("<IIIIIIII", 1, 0, base, base, total, total, 5, 0x1000)
open(sys.argv[1], "wb").write(elf + code)
PY
  chmod +x "$probe"
  local ok=1
  "$probe" 2>/dev/null && ok=0
  rm -f "$probe"
  return $ok
}

ensure_wine32() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    _apt_updated=0
  fi
  apt_install wine32:i386
}

# start_xvfb: sets DISPLAY to a fresh Xvfb unless one is usable already, and
# XVFB_PID to the server it started (empty when it started none).
XVFB_PID=
start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  # -displayfd picks a free display itself; fixed numbers collide.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  local num
  read -r -t 20 num <"$fifo" || { rm -f "$fifo"; log "Xvfb did not start"; return 1; }
  rm -f "$fifo"
  export DISPLAY=":$num"
}

stop_xvfb() {
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
    XVFB_PID=
  fi
}

# Under a locale that is not UTF-8 (LANG unset, as in a container) Wine maps
# file names through ASCII, and a patient directory such as "Bilder åäö"
# cannot even be created. C.UTF-8 is always there on Debian.
wine_locale() {
  case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
    *[Uu][Tt][Ff]-8* | *[Uu][Tt][Ff]8*) ;;
    *) export LC_ALL=C.UTF-8 ;;
  esac
}

# wine_env PREFIX LOADER ARCH: exports what every Wine call of ours needs.
wine_env() {
  export WINEPREFIX=$1 CEPHLINK_WINE_LOADER=$2 WINEARCH=$3
  export WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
  wine_locale
}

# throwaway_signing_certificate DIR: a CA and a code-signing certificate of
# its own in DIR, for tests only (ca.pem, sign.p12 with a random password in
# password, mode 600), and the environment that makes scripts/release sign
# with it. Nothing of it is trusted outside DIR.
throwaway_signing_certificate() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir" && chmod 700 "$dir" || return 1
  (
    cd "$dir" || exit 1
    umask 077
    openssl rand -hex 16 >password
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 \
      -subj "/CN=cephlink test CA (throwaway)" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign &&
      openssl req -newkey rsa:2048 -nodes -keyout sign.key -out sign.csr -subj "/CN=cephlink test signer (throwaway)" &&
      printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=codeSigning >sign.ext &&
      openssl x509 -req -in sign.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile sign.ext -out sign.pem &&
      openssl pkcs12 -export -inkey sign.key -in sign.pem -certfile ca.pem -out sign.p12 -passout file:password &&
      rm -f ca.key sign.csr
  ) >"$dir/openssl.log" 2>&1 || { cat "$dir/openssl.log" >&2; return 1; }
  export CEPHLINK_SIGN_PKCS12="$dir/sign.p12" CEPHLINK_SIGN_PASSWORD_FILE="$dir/password"
}
