#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# The packages on a clean system: a minimal system of a Debian release made with debootstrap
# (variant minbase, from the archive this machine's apt uses), by default this machine's own
# release. There it installs vostrel-convert alone, then vostrel, runs them, runs the source
# package's autopkgtest (debian/tests, with autopkgtest's chroot runner), removes and purges them,
# checking on the way that the converter pulls in nothing, converts the sample as the build does,
# `vostrel --version` runs, the MIME type claims assembler sources and no one else's, and purge
# leaves no file behind; and it builds the packages there from the source package, with its build
# dependencies alone, tests included.
#   For this machine's release the .debs given are installed, and the build comes after.
#   For another release (unstable) those .debs cannot be installed there: the build comes first,
#   its .changes goes through that release's lintian, and the packages it made are installed on a
#   second clean system of that release.
# Needs root. One line per check, "PASS: what" or "FAIL: what", then the counts and the times.
#   tests/package/CleanSystem.sh <folder with the .debs and the source package> <scratch folder>
#                                <sample> <reference converter> [<suite>]
# VOSTREL_PACKAGE_JOBS sets the build's parallel jobs (default: the processor count).
# The scratch folder is emptied first and removed at the end. The debootstrapped base system is
# kept as a tarball in VOSTREL_PACKAGE_CACHE (default /var/cache/vostrel-package-checks), one per
# release and architecture, made again when the archive's Release file changes.
set -uo pipefail

debs=$(realpath "$1")
scratch=$(realpath -m "$2")
sample=$3
reference=$4
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
suite=${5:-$codename}
jobs=${VOSTREL_PACKAGE_JOBS:-$(nproc)}
arch=$(dpkg --print-architecture)
cache=${VOSTREL_PACKAGE_CACHE:-/var/cache/vostrel-package-checks}
root=$scratch/root
export root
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
  rm -rf "$scratch"
  echo "clean system ($suite): $passed passed, $failed failed, $((SECONDS - started)) s ($(paste -sd, "$times" | sed 's/,/, /g'))"
  rm -f "$times"
  ((failed == 0))
  exit
}

# The release and the archive this machine's apt uses: the entries of /etc/apt/sources.list and
# sources.list.d for the release's own suites (codename, -updates, -security), in either format.
# Prints "URI SUITE COMPONENTS..." lines.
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
  fail "$suite: this machine's apt names an archive for its release '${codename:-unknown}'"
  finish
fi
# Another release comes from the same archive, with the same components, and has no -updates or
# -security of its own (unstable has neither).
if [[ $suite != "$codename" ]]; then
  components=$(printf '%s\n' "${entries[@]}" | awk -v c="$codename" '$2 == c { $1 = $2 = ""; print; exit }')
  entries=("$main $suite ${components# }")
fi
pass "$suite: the archive is $main, as this machine's apt has it"

# The debootstrapped base system, from the cache when the archive's Release file is still the one
# it was made from (or, where that file cannot be read, made today).
release_date=$(curl -fsS --max-time 60 "$main/dists/$suite/Release" 2>/dev/null | sed -n 's/^Date: //p')
key=$(printf '%s|%s|%s|%s' "$suite" "$arch" "$main" "${release_date:-$(date -u +%F)}" | sha256sum | cut -c1-16)
tarball=$cache/$suite-$arch-$key.tar
debootstrapped() {
  local made=$scratch/debootstrap
  rm -rf "$made"
  mkdir -p "$made" "$cache"
  unshare --mount debootstrap --variant=minbase --arch="$arch" "$suite" "$made" "$main" >"$scratch/debootstrap.log" 2>&1 ||
    { tail -n 30 "$scratch/debootstrap.log"; return 1; }
  tar -C "$made" --numeric-owner -cpf "$tarball.part" . && mv "$tarball.part" "$tarball" || return 1
  rm -rf "$made"
  # Older bases of this release are of no more use.
  find "$cache" -maxdepth 1 -name "$suite-$arch-*.tar" ! -name "$(basename "$tarball")" -delete
}
rm -rf "$scratch"
mkdir -p "$scratch"
if [[ -f "$tarball" ]]; then
  pass "$suite: the debootstrapped base is in the cache ($tarball)"
else
  check "$suite: debootstrap --variant=minbase $suite makes a clean system (kept in $cache)" \
    timed debootstrap debootstrapped
fi

# in_root COMMAND: runs the shell command in the clean system, in a mount namespace of its own
# with its own /proc, so that nothing stays mounted whatever happens.
in_root() {
  unshare --mount --pid --fork --mount-proc="$root/proc" \
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive /bin/sh -c "$1"
}
export -f in_root
apt_get='apt-get -q -y --no-install-recommends -o APT::Sandbox::User=root'

# fresh_root: the clean system, unpacked anew from the base, with the release's suites and no
# services started by the packages' scripts.
fresh_root() {
  rm -rf "$root"
  mkdir -p "$root"
  tar -C "$root" --numeric-owner -xpf "$tarball" || return 1
  printf 'deb %s\n' "${entries[@]}" >"$root/etc/apt/sources.list"
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"
}
# apt_update: apt-get update there. The archive this machine reaches may be a copy older than
# its Release files' Valid-Until (unstable's is a week); apt then refuses it as expired, and is
# told to take it as it is, which is said here.
apt_update() {
  local output
  output=$(in_root 'apt-get -q update' 2>&1)
  if grep -q 'is expired' <<<"$output"; then
    echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/50expired-archive"
    output=$(in_root 'apt-get -q update' 2>&1)
  fi
  if grep -qE '^(E|W):' <<<"$output"; then
    echo "$output"
    return 1
  fi
}
# fresh_system WHAT: a clean system unpacked and its package lists read, as one check.
fresh_and_update() { fresh_root && apt_update; }
fresh_system() {
  check "$suite: $1 is unpacked and apt-get update reads the archive" fresh_and_update
  [[ ! -f "$root/etc/apt/apt.conf.d/50expired-archive" ]] ||
    echo "    (the archive's Release file is past its Valid-Until: taken as it is)"
  [[ -x "$root/usr/bin/apt-get" ]] || finish
}

# build_there: the source package built in the clean system, with nothing installed but what its
# Build-Depends name (and build-essential): a dependency missing from them fails the build or its
# tests here. The results stay in $root/tmp/source.
build_there() {
  local what=$1
  shift
  mkdir -p "$root/tmp/source"
  cp "$debs"/vostrel_*.dsc "$debs"/vostrel_*.orig.tar.* "$debs"/vostrel_*.debian.tar.* "$root/tmp/source/"
  check "$suite: apt-get build-dep installs the source package's build dependencies" \
    timed build-dep in_root "$apt_get build-dep /tmp/source/vostrel_*.dsc"
  check "$suite: dpkg-buildpackage $* builds $what there, and their tests pass" \
    timed build in_root "cd /tmp/source && dpkg-source --no-check -x vostrel_*.dsc tree >/dev/null &&
      cd tree && DEB_BUILD_OPTIONS=parallel=$jobs dpkg-buildpackage -us -uc $* >../build.log 2>&1 ||
      { tail -n 80 ../build.log; exit 1; }"
  check "$suite: the build there ran the tests" \
    grep -qE '^100% tests passed, 0 tests failed out of [1-9]' "$root/tmp/source/build.log"
}

# The files the MIME checks look at: assembler sources under each name, a PHP include, and a
# program for PHP sources, as a desktop with PHP tools has one (made here, outside the packages).
mime_files() {
  mkdir -p "$root/tmp/check" "$root/usr/local/share/applications"
  printf '\tmov\tax,0FFh\n' >"$root/tmp/check/x.asm"
  cp "$root/tmp/check/x.asm" "$root/tmp/check/x.inc"
  cp "$root/tmp/check/x.asm" "$root/tmp/check/x.mac"
  printf '<?php\n$limit = 0xFF;\n' >"$root/tmp/check/config.inc"
  printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=PHP editor' 'Exec=true %f' \
    'MimeType=application/x-php;' >"$root/usr/local/share/applications/php-editor.desktop"
}
# What xdg-mime and GLib say there: the type of a file, the program for a type.
file_type() { in_root "cd /tmp/check && xdg-mime query filetype $1"; }
glib_type() { in_root "cd /tmp/check && gio info -a standard::content-type $1" | sed -n 's/^ *standard::content-type: //p'; }
default_program() { in_root "xdg-mime query default $1"; }
glib_program() { in_root "gio mime $1" | sed -nE 's/^Default application for .*: (.*)$/\1/p'; }
export -f file_type glib_type default_program glib_program

# install_checks FOLDER: the packages of FOLDER installed, run, tested, removed and purged.
install_checks() {
  local folder=$1
  mkdir -p "$root/tmp/check"
  cp "$folder"/vostrel_*_"$arch".deb "$folder"/vostrel-convert_*_"$arch".deb "$sample" "$root/tmp/check/"
  mime_files
  # What xdg-mime and GLib need to answer on a system without a desktop: shared-mime-info's
  # database, the mimetype program (xdg-utils recommends it), the desktop entries' cache and gio,
  # installed before the first look at the files.
  check "$suite: apt-get installs xdg-utils, shared-mime-info, libfile-mimeinfo-perl, desktop-file-utils and libglib2.0-bin" \
    timed tools in_root "$apt_get install xdg-utils shared-mime-info libfile-mimeinfo-perl desktop-file-utils libglib2.0-bin &&
      update-desktop-database /usr/local/share/applications"
  # Every file and folder outside the package manager's own records and caches, and /tmp.
  list_files() {
    in_root 'find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
      -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache/apt -o -path /var/cache/debconf \
      -o -path /var/log \) -prune -o -print | sort'
  }
  list_files >"$scratch/files-before" || fail "$suite: the clean system's files can be listed"
  installed_packages() { in_root "dpkg-query -W -f '\${Package}\n'" | sort; }
  packages_before=$(installed_packages)

  check "$suite: apt-get installs vostrel-convert alone" \
    timed convert in_root "$apt_get install /tmp/check/vostrel-convert_*.deb"
  check "$suite: vostrel-convert brings in no other package (libc6, libgcc-s1 and libstdc++6 are there)" \
    diff <(printf '%s\n' $packages_before vostrel-convert | sort) <(installed_packages)
  converted=$(basename "$sample")
  check "$suite: the installed vostrel-convert writes the build's bytes for the sample" \
    cmp <(in_root "vostrel-convert /tmp/check/$converted") <("$reference" "$sample")
  check "$suite: the installed vostrel-convert changes the sample" \
    bash -c "! in_root 'vostrel-convert /tmp/check/$converted' | cmp -s - '$sample'"

  check "$suite: apt-get installs vostrel and the libraries it depends on" \
    timed window in_root "$apt_get install /tmp/check/vostrel_*.deb"
  check "$suite: the installed vostrel --version runs" \
    bash -c "[[ \$(in_root 'vostrel --version') == 'vostrel '* ]]"
  check "$suite: xdg-mime query filetype x.asm gives text/x-asm, and Vostrel is its program" \
    bash -c '[[ $(file_type x.asm) == text/x-asm && $(default_program text/x-asm) == vostrel.desktop ]]'
  # *.inc and *.mac are also other languages' includes: plain text unless their content says more.
  for file in x.inc x.mac; do
    check "$suite: $file is plain text, not text/x-asm, for xdg-mime and for GLib" \
      bash -c "[[ \$(file_type $file) == text/plain && \$(glib_type $file) == text/plain ]]"
  done
  check "$suite: a PHP include config.inc is application/x-php for xdg-mime and for GLib" \
    bash -c '[[ $(file_type config.inc) == application/x-php && $(glib_type config.inc) == application/x-php ]]'
  check "$suite: xdg-mime and GLib pick the PHP editor, not Vostrel, for config.inc" \
    bash -c '[[ $(default_program "$(file_type config.inc)") == php-editor.desktop &&
      $(glib_program "$(glib_type config.inc)") == php-editor.desktop ]]'

  # debian/tests from an unpacked source package, on the installed packages.
  packages_with_window=$(installed_packages)
  local tests_source=$scratch/autopkgtest-source
  rm -rf "$tests_source" "$scratch/autopkgtest"
  dpkg-source --no-check -x "$debs"/vostrel_*.dsc "$tests_source" >/dev/null
  check "$suite: autopkgtest (chroot runner) passes debian/tests on the installed packages" \
    timed autopkgtest bash -c "unshare --mount --pid --fork --mount-proc='$root/proc' \
      autopkgtest -q --output-dir '$scratch/autopkgtest' '$folder'/vostrel_*_$arch.deb \
      '$folder'/vostrel-convert_*_$arch.deb '$tests_source' -- chroot '$root' >'$scratch/autopkgtest.log' 2>&1 ||
      { tail -n 60 '$scratch/autopkgtest.log'; exit 1; }"
  [[ -f "$scratch/autopkgtest/summary" ]] && sed 's/^/    autopkgtest: /' "$scratch/autopkgtest/summary"
  # The chroot runner leaves installed what it brought in for the tests and for itself (dpkg-dev,
  # apt-utils, which apt's Suggests keep from autoremove): purged here, before the packages'.
  local brought
  brought=$(comm -13 <(echo "$packages_with_window") <(installed_packages) | tr '\n' ' ')
  if [[ -n ${brought// /} ]]; then
    check "$suite: apt-get purge of what autopkgtest brought in ($(wc -w <<<"$brought") packages)" \
      in_root "$apt_get purge $brought"
  fi

  check "$suite: apt-get remove vostrel vostrel-convert" \
    timed remove in_root "$apt_get remove vostrel vostrel-convert"
  check "$suite: once removed, xdg-mime no longer knows text/x-asm" \
    bash -c '[[ $(file_type x.asm) != text/x-asm ]]'
  # Removed packages are known to dpkg alone (they came from files, not from the archive); what
  # they brought in goes with autoremove, also what an installed package only recommends (apt
  # keeps that by default: unstable's libc6 recommends libidn2-0, which Qt's libraries bring).
  check "$suite: dpkg --purge vostrel vostrel-convert, then apt-get autoremove --purge of what they brought in" \
    timed purge in_root "dpkg --purge vostrel vostrel-convert &&
      $apt_get -o APT::AutoRemove::RecommendsImportant=false autoremove --purge"
  check "$suite: no trace of either package is left in dpkg's records" \
    bash -c "! in_root 'dpkg-query -W vostrel vostrel-convert' >/dev/null 2>&1"
  check "$suite: after the purge the system holds exactly the packages it held before the install" \
    diff <(echo "$packages_before") <(installed_packages)
  list_files >"$scratch/files-after" || fail "$suite: the clean system's files can be listed again"
  check "$suite: after the purge the system holds exactly the files it held before the install" \
    diff "$scratch/files-before" "$scratch/files-after"
}

if [[ $suite == "$codename" ]]; then
  fresh_system "the clean system"
  install_checks "$debs"
  build_there "the binary packages" -b
else
  fresh_system "the clean system"
  build_there "the source and binary packages" -F
  built=$scratch/built
  mkdir -p "$built"
  cp "$root"/tmp/source/*.deb "$root"/tmp/source/*.changes "$root"/tmp/source/*.dsc \
    "$root"/tmp/source/*.tar.* "$built/" 2>/dev/null
  # That release's lintian on what was built there: its own view of fields, policy and tags.
  check "$suite: apt-get installs that release's lintian" \
    timed lintian-install in_root "$apt_get install lintian"
  lintian_output=$(in_root "cd /tmp/source && lintian --pedantic --display-info --display-experimental vostrel_*_$arch.changes" 2>&1)
  lintian_status=$?
  # AppStream 1.x wants a homepage in the metainfo, which can name one only once there is a
  # public address: that warning, and no other, may come through lintian's AppStream tag.
  appstream=$(in_root "mkdir -p /tmp/appstream && dpkg-deb -x /tmp/source/vostrel_*_$arch.deb /tmp/appstream &&
    appstreamcli validate-tree --no-net /tmp/appstream" 2>&1)
  echo "$appstream" | grep -E '^ *[EWI]: ' | sed 's/^ */    appstreamcli: /'
  expected=("${lintian_expected[@]}")
  if ! grep -E '^ *[EW]: ' <<<"$appstream" | grep -qv 'W: org.vostrel.vostrel:~: url-homepage-missing'; then
    expected+=("appstream-metadata-validation-failed=appstreamcli finds nothing but the missing homepage")
  fi
  lintian_verdict "$suite: $(in_root 'lintian --version')" "$lintian_output" "$lintian_status" "${expected[@]}"
  # A second clean system, without the build dependencies, for the packages built there.
  fresh_system "a second clean system"
  if compgen -G "$built/vostrel_*_$arch.deb" >/dev/null; then
    install_checks "$built"
  else
    fail "$suite: the build there left the packages to install"
  fi
fi

finish
