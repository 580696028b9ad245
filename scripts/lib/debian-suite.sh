# shellcheck shell=bash
# Sourced by the setup scripts: another suite of the machine's own Debian
# archive as an apt source (for example bookworm-backports). Packages of
# such a suite are never picked by default; they are installed by explicit
# release ("name/suite") or fetched by exact name.

# Adds SUITE as an apt source unless it is there. Returns 0 when it added it
# (the caller then runs apt-get update), 1 when it was there already.
debian_suite_source() {
  local suite="$1"
  local file="/etc/apt/sources.list.d/quenta-$suite.sources"
  local uri
  [ ! -e "$file" ] || return 1
  uri="$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
         grep -v -- -security | head -n1 || true)"
  [ -n "$uri" ] || uri="http://deb.debian.org/debian"
  printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" "$suite" | ${SUDO:-} tee "$file" >/dev/null
}

# True when package NAME is installed in the version SUITE offers or newer.
debian_suite_installed() {
  local name="$1" suite="$2" have want
  have="$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null)" || return 1
  case "$have" in
    "install ok installed "*) have="${have##* }" ;;
    *) return 1 ;;
  esac
  want="$(apt-cache madison "$name" 2>/dev/null |
          awk -F' [|] ' -v s=" $suite/" 'index($3, s) { print $2; exit }')"
  [ -n "$want" ] && dpkg --compare-versions "$have" ge "$want"
}
