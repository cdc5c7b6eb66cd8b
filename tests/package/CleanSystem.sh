#!/usr/bin/env bash
# The packages on a clean system: makes a minimal system of this machine's Debian release with
# debootstrap (variant minbase, from the archive this machine's apt uses), and in it installs
# vostrel-convert alone, then vostrel, runs them, removes and purges them, checking on the way
# that the converter pulls in nothing, converts the sample as the build does, `vostrel --version`
# runs, xdg-mime gives text/x-asm for assembler sources, and purge leaves no file behind; then
# builds the packages there from the source package, with its build dependencies alone. Needs
# root. One line per check, "PASS: what" or "FAIL: what", then the counts and the time it took.
#   tests/package/CleanSystem.sh <folder with the .debs and the source package> <scratch folder>
#                                <sample> <reference converter>
# VOSTREL_PACKAGE_JOBS sets the build's parallel jobs (default: the processor count).
# The scratch folder is emptied first and removed at the end.
set -uo pipefail

debs=$(realpath "$1")
root=$(realpath -m "$2")
sample=$3
reference=$4
jobs=${VOSTREL_PACKAGE_JOBS:-$(nproc)}
arch=$(dpkg --print-architecture)
started=$SECONDS

# shellcheck source=tests/package/Checks.sh
source "$(dirname "$0")/Checks.sh"

# timed NAME COMMAND...: runs the command and notes how long it took (in a file, since checks run
# in subshells).
times=$(mktemp)
timed() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  echo "$name $((SECONDS - start)) s" >>"$times"
  return $status
}
finish() {
  rm -rf "$root"
  echo "clean system: $passed passed, $failed failed, $((SECONDS - started)) s ($(paste -sd, "$times" | sed 's/,/, /g'))"
  rm -f "$times"
  ((failed == 0))
  exit
}

# The release and the archive this machine's apt uses: the entries of /etc/apt/sources.list and
# sources.list.d for the release's own suites (codename, -updates, -security), in either format.
# Prints "URI SUITE COMPONENTS..." lines.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
archive_entries() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$file" ]] || continue
    sed -nE 's/^deb( \[[^]]*\])? +([^ ]+) +([^ ]+) +(.*)$/\2 \3 \4/p' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$file" ]] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
      { types = uris = suites = comps = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/) types = substr($i, 7)
          else if ($i ~ /^URIs:/) uris = substr($i, 6)
          else if ($i ~ /^Suites:/) suites = substr($i, 8)
          else if ($i ~ /^Components:/) comps = substr($i, 12)
          else if ($i ~ /^Enabled: *no/) types = ""
        }
        if (types !~ /(^| )deb( |$)/) next
        nu = split(uris, u, " "); ns = split(suites, s, " ")
        for (a = 1; a <= nu; a++) for (b = 1; b <= ns; b++) print u[a], s[b], comps }' "$file"
  done
}
mapfile -t entries < <(archive_entries | awk -v c="$codename" '$2 == c || $2 == c "-updates" || $2 == c "-security"' | sort -u)
main=$(printf '%s\n' "${entries[@]}" | awk -v c="$codename" '$2 == c { print $1; exit }')
if [[ -z "$codename" || -z "$main" ]]; then
  fail "this machine's apt names an archive for its release '${codename:-unknown}'"
  finish
fi
pass "the archive is $main ($codename), as this machine's apt has it"

rm -rf "$root"
mkdir -p "$root"
check "debootstrap --variant=minbase $codename makes a clean system" \
  timed debootstrap unshare --mount debootstrap --variant=minbase --arch="$arch" "$codename" "$root" "$main"
[[ -x "$root/usr/bin/apt-get" ]] || finish

# The same suites as here, and no services started by the packages' scripts.
printf 'deb %s\n' "${entries[@]}" >"$root/etc/apt/sources.list"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
mkdir -p "$root/tmp/check"
cp "$debs"/vostrel_*_"$arch".deb "$debs"/vostrel-convert_*_"$arch".deb "$sample" "$root/tmp/check/"
printf '\tmov\tax,0FFh\n' >"$root/tmp/check/x.asm"
cp "$root/tmp/check/x.asm" "$root/tmp/check/x.inc"
cp "$root/tmp/check/x.asm" "$root/tmp/check/x.mac"

# in_root COMMAND: runs the shell command in the clean system, in a mount namespace of its own
# with its own /proc, so that nothing stays mounted whatever happens.
in_root() {
  unshare --mount --pid --fork --mount-proc="$root/proc" \
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive /bin/sh -c "$1"
}
export root
export -f in_root
apt_get='apt-get -q -y --no-install-recommends -o APT::Sandbox::User=root'

# What xdg-mime needs to answer on a system without a desktop: shared-mime-info's database and
# the mimetype program (xdg-utils recommends it), installed before the first look at the files.
check "apt-get installs xdg-utils, shared-mime-info and libfile-mimeinfo-perl" \
  timed tools in_root "apt-get -q update && $apt_get install xdg-utils shared-mime-info libfile-mimeinfo-perl"
# Every file and folder outside the package manager's own records and caches, and /tmp.
list_files() {
  in_root 'find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
    -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache/apt -o -path /var/cache/debconf \
    -o -path /var/log \) -prune -o -print | sort'
}
list_files >"$root/../files-before" || fail "the clean system's files can be listed"
installed_packages() { in_root "dpkg-query -W -f '\${Package}\n'" | sort; }
packages_before=$(installed_packages)

check "apt-get installs vostrel-convert alone" \
  timed convert in_root "$apt_get install /tmp/check/vostrel-convert_*.deb"
check "vostrel-convert brings in no other package (libc6, libgcc-s1 and libstdc++6 are there)" \
  diff <(printf '%s\n' $packages_before vostrel-convert | sort) <(installed_packages)
converted=$(basename "$sample")
check "the installed vostrel-convert writes the build's bytes for the sample" \
  cmp <(in_root "vostrel-convert /tmp/check/$converted") <("$reference" "$sample")
check "the installed vostrel-convert changes the sample" \
  bash -c "! in_root 'vostrel-convert /tmp/check/$converted' | cmp -s - '$sample'"

check "apt-get installs vostrel and the libraries it depends on" \
  timed window in_root "$apt_get install /tmp/check/vostrel_*.deb"
check "the installed vostrel --version runs" \
  bash -c "[[ \$(in_root 'vostrel --version') == 'vostrel '* ]]"
for file in x.asm x.inc x.mac; do
  check "xdg-mime query filetype $file gives text/x-asm" \
    bash -c "[[ \$(in_root 'cd /tmp/check && xdg-mime query filetype $file') == text/x-asm ]]"
done

check "apt-get remove vostrel vostrel-convert" timed remove in_root "$apt_get remove vostrel vostrel-convert"
check "once removed, xdg-mime no longer knows text/x-asm" \
  bash -c "[[ \$(in_root 'cd /tmp/check && xdg-mime query filetype x.asm') != text/x-asm ]]"
# Removed packages are known to dpkg alone (they came from files, not from the archive).
check "dpkg --purge vostrel vostrel-convert, then apt-get autoremove --purge of what they brought in" \
  timed purge in_root "dpkg --purge vostrel vostrel-convert && $apt_get autoremove --purge"
check "no trace of either package is left in dpkg's records" \
  bash -c "! in_root 'dpkg-query -W vostrel vostrel-convert' >/dev/null 2>&1"
list_files >"$root/../files-after" || fail "the clean system's files can be listed again"
check "after the purge the system holds exactly the files it held before the install" \
  diff "$root/../files-before" "$root/../files-after"
rm -f "$root/../files-before" "$root/../files-after"

# The source package built there too, with nothing installed but what its Build-Depends name (and
# build-essential): a dependency missing from them fails the build or its tests here.
mkdir -p "$root/tmp/source"
cp "$debs"/vostrel_*.dsc "$debs"/vostrel_*.orig.tar.* "$debs"/vostrel_*.debian.tar.* "$root/tmp/source/"
check "apt-get build-dep installs the source package's build dependencies" \
  timed build-dep in_root "$apt_get build-dep /tmp/source/vostrel_*.dsc"
check "dpkg-buildpackage builds the binary packages there, and their tests pass" \
  timed build in_root "cd /tmp/source && dpkg-source --no-check -x vostrel_*.dsc tree >/dev/null &&
    cd tree && DEB_BUILD_OPTIONS=parallel=$jobs dpkg-buildpackage -us -uc -b >../build.log 2>&1 ||
    { tail -n 80 ../build.log; exit 1; }"
check "the build there ran the tests" \
  grep -qE '^100% tests passed, 0 tests failed out of [1-9]' "$root/tmp/source/build.log"

finish
