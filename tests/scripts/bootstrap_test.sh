#!/usr/bin/env bash
# Runs the real scripts/bootstrap against stand-ins for dpkg-query, apt-get and sudo placed first
# on PATH: dpkg-query reports one package as never installed (as the real one does, with exit
# status 1), apt-get records its arguments. Checks that the package is installed, that the
# script says so, and that a failing apt-get ends it with a message naming the command.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
failures=0
check() {  # <description> <command...>
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

missing_package=libspdlog-dev
cat >"$work/bin/dpkg-query" <<STUB
#!/usr/bin/env bash
# Every package is installed but $missing_package, which dpkg has never heard of.
status=0
for a in "\$@"; do
  case "\$a" in
    -W|-f=*) ;;
    $missing_package) echo "dpkg-query: no packages found matching \$a" >&2; status=1 ;;
    *) echo "\$a install ok installed" ;;
  esac
done
exit \$status
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "$*" >>"$APT_LOG"
if [ "${APT_FAIL:-}" = "$1" ]; then exit 100; fi
exit 0
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/usr/bin/env bash
exec "$@"
STUB
chmod +x "$work/bin/"*

export APT_LOG=$work/apt.log
PATH="$work/bin:$PATH" "$root/scripts/bootstrap" >"$work/out" 2>&1
status=$?
check "bootstrap succeeds when a package was never installed" test "$status" -eq 0
check "apt-get update runs" grep -qx "update -qq" "$APT_LOG"
check "apt-get installs exactly the missing package" \
  grep -qE "^install .* $missing_package\$" "$APT_LOG"
check "bootstrap names what it installs" grep -q "installing $missing_package" "$work/out"

: >"$APT_LOG"
APT_FAIL=install PATH="$work/bin:$PATH" "$root/scripts/bootstrap" >"$work/out" 2>&1
status=$?
check "a failing apt-get fails bootstrap" test "$status" -ne 0
check "the message names the failed command" \
  grep -q "'apt-get install $missing_package' failed" "$work/out"

cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
for a in "$@"; do case "$a" in -W|-f=*) ;; *) echo "$a install ok installed" ;; esac; done
STUB
: >"$APT_LOG"
PATH="$work/bin:$PATH" "$root/scripts/bootstrap" >"$work/out" 2>&1
status=$?
check "with everything present bootstrap succeeds" test "$status" -eq 0
check "with everything present apt-get is not called" test ! -s "$APT_LOG"

if [ "$failures" -ne 0 ]; then
  echo "--- last bootstrap output:"
  cat "$work/out"
  exit 1
fi
