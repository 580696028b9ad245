# The socket buffer limits of the installation (the sysctl drop-in
# cmake/sysctl.d/60-quentad.conf) for a run of quentad on this machine.
# They are global, not per network namespace: a run sets them and puts back
# what it found.
#
#   . scripts/lib/socket-limits.sh
#   socket_limits_raise <file>     sets the drop-in's values; what it changed
#                                  is kept in <file>
#   socket_limits_restore <file>   puts back what <file> holds
#
# <file> outlives a run killed outright, so that the next run with the same
# file still puts back what was there before either. Limits that already
# have the drop-in's values (installed, or set by another run) are left to
# whoever set them.

socket_limits_dropin="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/cmake/sysctl.d/60-quentad.conf"

# The drop-in's settings as key=value words.
socket_limits_wanted() {
  sed -n 's/^[[:space:]]*\(net\.[a-z_.]*\)[[:space:]]*=[[:space:]]*\([0-9][0-9]*\)[[:space:]]*$/\1=\2/p' \
    "$socket_limits_dropin"
}

socket_limits_raise() {
  local saved="$1" kv key now
  if [ ! -s "$saved" ]; then
    : >"$saved.new"
    for kv in $(socket_limits_wanted); do
      key="${kv%%=*}"
      now="$(sysctl -n "$key")"
      [ "$now" = "${kv#*=}" ] || echo "$key=$now" >>"$saved.new"
    done
    mv "$saved.new" "$saved"
  fi
  for kv in $(socket_limits_wanted); do
    sysctl -qw "$kv"
  done
}

socket_limits_restore() {
  local saved="$1" kv
  [ -e "$saved" ] || return 0
  while read -r kv; do
    [ -z "$kv" ] || sysctl -qw "$kv" || true
  done <"$saved"
  rm -f "$saved"
}
