#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
# The Debian packages as Debian would build them: copies the tree (without build folders) and
# builds the source package and every binary package from it with dpkg-buildpackage (its tests
# run there unless the clean systems below run them), then builds the binary packages again in
# another folder from the source package alone, and checks what came out: the two builds byte for
# byte, each package's files and fields, the compiler flags, the unpacked programs, lintian on the
# .changes, the desktop entry, the AppStream metadata, the MIME type, the manual pages and the
# completion; last, as root, the packages installed, run, removed and purged on a clean system
# (CleanSystem.sh). Nothing is installed on this machine. One line per check, "PASS: what" or
# "FAIL: what" (or "SKIP: what, why"), then the counts.
#   tests/package/CheckPackages.sh <build folder>
# The build folder is the project's own build (its converter is the reference for the packaged
# one); the packages are made under <build folder>/debian-packages, and nothing outside it is kept.
# VOSTREL_PACKAGE_JOBS sets the builds' parallel jobs (default: the processor count).
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
sample=$source_dir/samples/hello.asm
jobs=${VOSTREL_PACKAGE_JOBS:-$(nproc)}
arch=$(dpkg --print-architecture)
full_version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -SVersion)
version=${full_version%-*}
epoch=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -STimestamp)

# shellcheck source=tests/package/Checks.sh
source "$(dirname "$0")/Checks.sh"

finish() {
  echo "package checks: $passed passed, $failed failed"
  ((failed == 0))
  exit
}

work=$build/debian-packages
rm -rf "$work"
mkdir -p "$work/first" "$work/second-build-elsewhere"
tree=$work/first/vostrel-$version

# The upstream tarball is cut from the release's tag, v<version>, by git archive: the same bytes
# from the same commit, whatever else the tree holds. Where the tag is not there yet (before the
# release is tagged), from HEAD, as that tag on HEAD would give; either way what is committed,
# not the work tree's changes. Outside a git checkout, the tree as it stands, without build
# folders. The source tree is the tarball with debian/ as the work tree has it.
orig=$work/first/vostrel_$version.orig.tar.xz
tag=v$version
in_git=false
git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1 && in_git=true
if $in_git && commit=$(git -C "$source_dir" rev-parse -q --verify "refs/tags/$tag^{commit}"); then
  echo "    (the upstream tarball from the tag $tag, commit $commit)"
elif $in_git; then
  commit=$(git -C "$source_dir" rev-parse HEAD)
  echo "    (no tag $tag here: the upstream tarball from HEAD, commit $commit, as that tag would give)"
fi
make_upstream() {
  if $in_git; then
    git -C "$source_dir" archive --format=tar --prefix="vostrel-$version/" "$commit" -- . ':!debian' |
      xz -T1 -6 >"$orig" || return 1
  else
    mkdir -p "$tree"
    tar -C "$source_dir" --exclude='./build*' --exclude='./obj-*' --exclude=./debian -cf - . |
      tar -C "$tree" -xf - || return 1
    tar -C "$work/first" --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
      --mode=go-w -cJf "$orig" "vostrel-$version" || return 1
    rm -rf "$tree"
  fi
}
check "the upstream tarball vostrel_$version.orig.tar.xz is made" make_upstream
# debian/ as a fresh clone would have it: what git tracks or would track.
copy_tree() {
  tar -C "$work/first" -xJf "$orig" || return 1
  if $in_git; then
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard -- debian |
      while IFS= read -r -d '' file; do [[ -e "$file" || -L "$file" ]] && printf '%s\0' "$file"; done |
      xargs -0 cp -P --parents -t "$tree")
  else
    cp -a "$source_dir/debian" "$tree/"
  fi
}
check "the source tree is the upstream tarball with debian/" copy_tree

# debian/rules asks dpkg-query only where it makes the field that needs it: not when it is read,
# so that clean runs no dpkg-query (which says it finds nothing where libhwy-dev is missing).
no_query_when_read() {
  local fake=$work/fake-dpkg-query
  mkdir -p "$fake"
  printf '#!/bin/sh\necho "dpkg-query $*" >>"%s/asked"\nexit 1\n' "$fake" >"$fake/dpkg-query"
  chmod +x "$fake/dpkg-query"
  (cd "$tree" && PATH=$fake:$PATH make -s -n -f debian/rules clean >/dev/null 2>&1)
  local asked
  asked=$(cat "$fake/asked" 2>/dev/null)
  rm -rf "$fake"
  [[ -z $asked ]] || { echo "debian/rules clean ran: $asked"; return 1; }
}
check "debian/rules clean runs no dpkg-query" no_query_when_read

# build FOLDER LOG OPTIONS ARGS...: dpkg-buildpackage in FOLDER; the log's end when it fails.
build_packages() {
  local folder=$1 log=$2 options=$3
  shift 3
  if (cd "$folder" && DEB_BUILD_OPTIONS="parallel=$jobs $options" dpkg-buildpackage -us -uc "$@") \
    >"$log" 2>&1; then
    return 0
  fi
  tail -n 60 "$log"
  return 1
}
# The clean systems below need root (debootstrap, chroot). The tests run in this first build only
# where they do not run: both clean systems build the packages with their tests, with nothing
# installed but the build dependencies, which is the stricter test; a third run of them here would
# only lengthen the check.
clean_systems=false
((EUID == 0)) && clean_systems=true
started=$SECONDS
if $clean_systems; then
  check "dpkg-buildpackage -us -uc builds the source and binary packages (nocheck: the clean systems' builds run the tests)" \
    build_packages "$tree" "$work/first/build.log" nocheck
else
  check "dpkg-buildpackage -us -uc builds the source and binary packages (tests run)" \
    build_packages "$tree" "$work/first/build.log" ""
  check "the build ran the tests" grep -qE '^100% tests passed, 0 tests failed out of [1-9]' \
    "$work/first/build.log"
fi
echo "    (took $((SECONDS - started)) s; log: $work/first/build.log)"
changes=$work/first/vostrel_${full_version}_$arch.changes
dsc=$work/first/vostrel_$full_version.dsc
[[ -f "$changes" && -f "$dsc" ]] || finish

# Clean systems, made here; they need root (debootstrap, chroot): this machine's release, which
# installs the packages built above, and unstable, which builds its own from the source package.
# They are made and checked in the background, side by side and beside the checks below: much of
# each is waiting for the archive and for dpkg, which the builds fill. Their lines are shown at the
# end, each system's together.
suites=("$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" unstable)
if $clean_systems; then
  for suite in "${suites[@]}"; do
    "$source_dir/tests/package/CleanSystem.sh" "$work/first" "$work/clean-system-$suite" "$sample" \
      "$build/src/cli/vostrel-convert" "$suite" >"$work/clean-system-$suite.log" 2>&1 &
  done
fi

# The second build: from the source package alone, in a folder of another name and depth, without
# the tests (DEB_BUILD_OPTIONS=nocheck, and the nocheck profile, which leaves out the test-only build
# dependencies), as the README's build does, and with the same SOURCE_DATE_EPOCH (from the
# changelog).
second=$work/second-build-elsewhere/unpacked/vostrel-rebuilt
mkdir -p "$(dirname "$second")"
check "dpkg-source -x unpacks the source package" \
  dpkg-source --no-check -x "$dsc" "$second"
started=$SECONDS
check "the source package alone builds the binary packages again, with nocheck (option and profile)" \
  build_packages "$second" "$work/second-build-elsewhere/build.log" nocheck -b -Pnocheck
check "nocheck skips the tests" bash -c "! grep -qE 'tests passed|Test command' \
  '$work/second-build-elsewhere/build.log' && grep -q 'dh_auto_test.*omitted.*nocheck' \
  '$work/second-build-elsewhere/build.log'"
echo "    (took $((SECONDS - started)) s)"

packages=(vostrel vostrel-convert vostrel-dbgsym vostrel-convert-dbgsym)
deb_of() { echo "$work/first/${1}_${full_version}_$arch.deb"; }
same_debs() {
  local package status=0 other
  for package in "${packages[@]}"; do
    other=$work/second-build-elsewhere/unpacked/${package}_${full_version}_$arch.deb
    if [[ ! -f "$(deb_of "$package")" || ! -f "$other" ]]; then
      echo "$package: not built twice"
      status=1
    elif ! cmp "$(deb_of "$package")" "$other"; then
      status=1
    fi
  done
  return $status
}
check "both builds give byte-identical packages (${packages[*]})" same_debs

# The compiler flags: dpkg-buildflags' as they are, each hardening flag once, the prefix map on.
flags_once() {
  local commands status=0
  commands=$tree/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)/compile_commands.json
  [[ -s "$commands" ]] || { echo "no $commands"; return 1; }
  local -A wanted=(["-D_FORTIFY_SOURCE="]=1 ["-fstack-protector-strong"]=1
    ["-ffile-prefix-map=$tree=."]=1)
  local flag count
  while IFS= read -r command; do
    for flag in "${!wanted[@]}"; do
      count=$(grep -oF -- "$flag" <<<"$command" | wc -l)
      if ((count < wanted[$flag])); then
        echo "lacks $flag: $command"
        status=1
      elif [[ $flag != -ffile-prefix-map* ]] && ((count > wanted[$flag])); then
        echo "$flag given $count times: $command"
        status=1
      fi
    done
  done < <(sed -nE 's/^ *"command": "(.*)",?$/\1/p' "$commands")
  return $status
}
check "every compile command has dpkg-buildflags' hardening flags once and the prefix map" flags_once

# The CMake build alone (no dpkg-buildflags, which bring a prefix map of their own) is reproducible
# too: the converter built from the upstream tarball in two folders comes out the same.
plain_builds_same() {
  local copies=("$work/plain/one/vostrel" "$work/plain/elsewhere/deeper/vostrel") copy
  for copy in "${copies[@]}"; do
    mkdir -p "$copy"
    tar -C "$copy" --strip-components=1 -xJf "$work/first/vostrel_$version.orig.tar.xz" || return 1
    env -u CXXFLAGS -u CPPFLAGS -u LDFLAGS cmake -S "$copy" -B "$copy/build" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOSTREL_GUI=OFF -DBUILD_TESTING=OFF \
      -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$copy.log" 2>&1 &&
      cmake --build "$copy/build" -j "$jobs" --target vostrel-convert >>"$copy.log" 2>&1 ||
      { tail -n 30 "$copy.log"; return 1; }
  done
  cmp "${copies[0]}/build/src/cli/vostrel-convert" "${copies[1]}/build/src/cli/vostrel-convert"
}
check "a plain CMake build of the converter in two folders gives the same bytes" plain_builds_same
rm -rf "$work/plain"

scratch=$work/unpacked
# Lists the regular files and links of a package, as paths without the leading "./".
listed_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' | sort; }
unpacked_files() { (cd "$1" && find . ! -type d | sed 's|^\./||' | sort); }

# Exactly what each package holds; the converter and what belongs to it are in vostrel-convert
# alone, and vostrel brings them in by its dependency.
convert_holds=(
  usr/bin/vostrel-convert
  usr/share/man/man1/vostrel-convert.1.gz
  usr/share/bash-completion/completions/vostrel-convert
  usr/share/doc/vostrel-convert/copyright
  usr/share/doc/vostrel-convert/changelog.Debian.gz
)
window_holds=(
  usr/bin/vostrel
  usr/share/man/man1/vostrel.1.gz
  usr/share/bash-completion/completions/vostrel
  usr/share/applications/vostrel.desktop
  usr/share/metainfo/org.vostrel.vostrel.metainfo.xml
  usr/share/mime/packages/vostrel.xml
  usr/share/icons/hicolor/scalable/apps/vostrel.svg
  usr/share/doc/vostrel/copyright
  usr/share/doc/vostrel/changelog.Debian.gz
)
icon_sizes=(16 24 32 48 64 128 256)
for size in "${icon_sizes[@]}"; do
  window_holds+=("usr/share/icons/hicolor/${size}x${size}/apps/vostrel.png")
done

hwy_source=$(dpkg-query -f '${source:Package} (= ${source:Version})' -W "libhwy-dev:$arch")
for package in vostrel vostrel-convert; do
  deb=$(deb_of "$package")
  [[ -f "$deb" ]] || continue
  root=$scratch/$package
  mkdir -p "$root" "$scratch/$package.control"
  dpkg-deb -x "$deb" "$root"
  dpkg-deb -e "$deb" "$scratch/$package.control"
  if [[ $package == vostrel ]]; then expected=("${window_holds[@]}"); else expected=("${convert_holds[@]}"); fi
  check "$package: holds exactly its ${#expected[@]} files" \
    diff <(printf '%s\n' "${expected[@]}" | sort) <(listed_files "$deb")
  check "$package: unpacks to exactly the files it lists" \
    diff <(listed_files "$deb") <(unpacked_files "$root")
  check "$package: every file has the content its md5sums give" \
    bash -c "cd '$root' && md5sum --quiet -c '$scratch/$package.control/md5sums'"
  check "$package: the copyright file is the source's debian/copyright" \
    cmp "$root/usr/share/doc/$package/copyright" "$source_dir/debian/copyright"
  check "$package: the changelog's newest entry is version $full_version" \
    bash -c "zcat '$root/usr/share/doc/$package/changelog.Debian.gz' | head -n 1 | grep -qF '($full_version)'"
  check "$package: Static-Built-Using names Highway's headers: $hwy_source" \
    bash -c "[[ \$(dpkg-deb -f '$deb' Static-Built-Using) == '$hwy_source' ]]"
  check "$package: neither provides, conflicts with nor replaces another package" \
    bash -c "[[ -z \$(dpkg-deb -f '$deb' Provides Conflicts Replaces Breaks) ]]"
  dbgsym=$(deb_of "$package-dbgsym")
  check "$package-dbgsym: holds the debug symbols of the build-id $package's program has" bash -c "
    id=\$(readelf -n '$root/usr/bin/$package' | sed -nE 's/.*Build ID: ([0-9a-f]+)/\1/p')
    [[ -n \$id ]] && dpkg-deb -c '$dbgsym' | grep -qF \"usr/lib/debug/.build-id/\${id:0:2}/\${id:2}.debug\""

  # Each manual page as man shows it, with no warning from groff.
  for page in "$root"/usr/share/man/man1/*.1.gz; do
    check "$package: man $(basename "$page" .1.gz) renders without a warning" bash -c \
      "out=\$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 '$page' 2>&1 >/dev/null); [[ -z \$out ]] || { echo \"\$out\"; false; }"
    check "$package: mandoc -Tlint finds nothing in $(basename "$page" .gz)" \
      bash -c "out=\$(zcat '$page' | mandoc -Tlint 2>&1); [[ -z \$out ]] || { echo \"\$out\"; false; }"
  done
done

convert_root=$scratch/vostrel-convert
window_root=$scratch/vostrel
if [[ -d "$convert_root" ]]; then
  check "vostrel-convert: its vostrel-convert writes the build's bytes for the sample" \
    cmp <("$convert_root/usr/bin/vostrel-convert" "$sample") <("$build/src/cli/vostrel-convert" "$sample")
  check "vostrel-convert: its vostrel-convert changes the sample" \
    bash -c "! cmp -s '$sample' <('$convert_root/usr/bin/vostrel-convert' '$sample')"
  check "vostrel-convert: the manual page names vostrel(1) as there only if installed" \
    bash -c "zcat '$convert_root/usr/share/man/man1/vostrel-convert.1.gz' | sed -n '/^\.SH SEE ALSO/,\$p' | tr '\n' ' ' | grep -q 'vostrel (1).*if installed'"
fi

# Tab completion, in bash with bash-completion loaded: complete_line PROGRAM WORDS... prints what
# Tab offers for the last word.
completion_shell() {
  local function=$1 script=$2
  shift 2
  bash -c "
    source /usr/share/bash-completion/bash_completion || exit 1
    source '$script' || exit 1
    compopt() { :; }
    export PATH='$convert_root/usr/bin:$window_root/usr/bin':\$PATH
    complete_line() {
      COMP_WORDS=(\"\$@\"); COMP_CWORD=\$((\${#COMP_WORDS[@]} - 1))
      COMP_LINE=\"\${COMP_WORDS[*]}\"; COMP_POINT=\${#COMP_LINE}; COMPREPLY=()
      $function \"\$1\" \"\${COMP_WORDS[COMP_CWORD]}\" \"\${COMP_WORDS[COMP_CWORD-1]}\"
      printf '%s\n' \"\${COMPREPLY[@]}\"
    }
    cd '$source_dir/samples'
    $*"
}
if [[ -d "$convert_root" ]]; then
  check "vostrel-convert: Tab completes the options, then files" completion_shell _vostrel_convert \
    "$convert_root/usr/share/bash-completion/completions/vostrel-convert" '
    [[ $(complete_line vostrel-convert --i) == --in-place ]] || { echo "no --in-place for --i"; exit 1; }
    for option in $(vostrel-convert --help | grep -oE -- "--[a-z][a-z-]*"); do
      complete_line vostrel-convert - | grep -qE -- "^$option=?\$" || { echo "no $option for -"; exit 1; }
    done
    [[ $(complete_line vostrel-convert hel) == hello.asm ]] || { echo "no hello.asm for hel"; exit 1; }
    [[ $(complete_line vostrel-convert -o hel) == hello.asm ]] || { echo "no file after -o"; exit 1; }
    [[ $(complete_line vostrel-convert -- hel) == hello.asm ]] || { echo "no file after --"; exit 1; }
    [[ $(complete_line vostrel-convert -j "") =~ ^[0-9]+$ ]] || { echo "not a number after -j"; exit 1; }'
fi
if [[ -d "$window_root" ]]; then
  check "vostrel: Tab completes -h, --help, --version and --, then files" completion_shell _vostrel \
    "$window_root/usr/share/bash-completion/completions/vostrel" '
    offered=$(complete_line vostrel - | sort | tr "\n" " ")
    [[ $offered == "-- --help --version -h " ]] || { echo "for -: $offered"; exit 1; }
    [[ $(complete_line vostrel --v) == --version ]] || { echo "no --version for --v"; exit 1; }
    [[ $(complete_line vostrel hel) == hello.asm ]] || { echo "no hello.asm for hel"; exit 1; }
    [[ -z $(complete_line vostrel -- --) ]] || { echo "an option offered after --"; exit 1; }
    [[ $(complete_line vostrel -- hel) == hello.asm ]] || { echo "no file after --"; exit 1; }'

  desktop=$window_root/usr/share/applications/vostrel.desktop
  check "vostrel: desktop-file-validate has nothing to say about the desktop entry" bash -c \
    "out=\$(desktop-file-validate '$desktop' 2>&1); [[ -z \$out ]] || { echo \"\$out\"; false; }"
  check "vostrel: the desktop entry opens a file: Exec=vostrel %f" grep -qxF 'Exec=vostrel %f' "$desktop"
  check "vostrel: the desktop entry claims text/x-asm alone, not all of text/plain" \
    grep -qxF 'MimeType=text/x-asm;' "$desktop"
  check "vostrel: appstreamcli validate --no-net passes the metainfo" \
    appstreamcli validate --no-net "$window_root/usr/share/metainfo/org.vostrel.vostrel.metainfo.xml"
  check "vostrel: the metainfo lists the release of version $version" \
    grep -qF "<release version=\"$version\"" "$window_root/usr/share/metainfo/org.vostrel.vostrel.metainfo.xml"
  # The MIME database made from the package's file alone: each pattern is text/x-asm, a kind of
  # text/plain.
  mime=$scratch/mime
  check "vostrel: update-mime-database takes the MIME type file" bash -c \
    "mkdir -p '$mime/packages' && cp '$window_root/usr/share/mime/packages/vostrel.xml' '$mime/packages/' &&
     out=\$(XDG_DATA_DIRS='$scratch' update-mime-database '$mime' 2>&1) && [[ -z \$out ]] || { echo \"\$out\"; false; }"
  check "vostrel: the MIME type file gives *.asm the type text/x-asm, and claims no other name" \
    bash -c "[[ \$(grep -E '^[0-9]+:text/x-asm:' '$mime/globs2') == '50:text/x-asm:*.asm' ]]"
  check "vostrel: text/x-asm is a sub-class of text/plain" grep -qxF 'text/x-asm text/plain' "$mime/subclasses"
  check "vostrel: vostrel --version runs from the package" \
    bash -c "'$window_root/usr/bin/vostrel' --version | grep -qxF 'vostrel $version'"
  # The window does not run the converter: it is recommended, not depended on.
  check "vostrel: Recommends vostrel-convert (= $full_version), and does not depend on it" bash -c \
    "[[ \$(dpkg-deb -f '$(deb_of vostrel)' Recommends) == 'vostrel-convert (= $full_version)' ]] &&
     ! dpkg-deb -f '$(deb_of vostrel)' Depends Pre-Depends | grep -q vostrel-convert"
  for size in "${icon_sizes[@]}"; do
    check "vostrel: the ${size}x${size} icon is ${size} by ${size}" bash -c \
      "[[ \$(identify -format '%wx%h' '$window_root/usr/share/icons/hicolor/${size}x${size}/apps/vostrel.png') == ${size}x${size} ]]"
  done
  # The scalable icon is the design icon's picture: drawn at 32 x 32, the very same pixels.
  check "vostrel: the scalable icon drawn at 32x32 is the design icon MAINICON.png" bash -c \
    "rsvg-convert -w 32 -h 32 -o '$scratch/scalable-32.png' '$window_root/usr/share/icons/hicolor/scalable/apps/vostrel.svg' &&
     [[ \$(compare -metric AE '$scratch/scalable-32.png' '$source_dir/src/ui/resources/MAINICON.png' null: 2>&1) == 0 ]]"
fi

# lintian on the .changes (the source package and every binary one), pedantic: no error and no
# warning but the expected ones; the informational, pedantic and experimental tags it shows are
# listed. Debian 12's lintian is older than the policy and the fields the package follows, which
# target unstable (whose own lintian runs in the clean-system check).
lintian_output=$(lintian --pedantic --display-info --display-experimental "$changes" 2>&1)
lintian_status=$?
expected=("${lintian_expected[@]}")
if [[ $(. /etc/os-release && echo "${VERSION_CODENAME:-}") == bookworm ]]; then
  expected+=("newer-standards-version=Debian 12's lintian knows the policy up to 4.6.2; the package follows unstable's"
    "unknown-field Static-Built-Using=Debian 12's dpkg knows the field (deb-control(5)), its lintian does not")
fi
lintian_verdict "$(lintian --version)" "$lintian_output" "$lintian_status" "${expected[@]}"

# The clean systems' results, once both have ended.
if ! $clean_systems; then
  echo "SKIP: the packages on clean systems, since that needs root"
else
  wait
  for suite in "${suites[@]}"; do
    clean_log=$work/clean-system-$suite.log
    cat "$clean_log"
    passed=$((passed + $(grep -c '^PASS: ' "$clean_log")))
    failed=$((failed + $(grep -c '^FAIL: ' "$clean_log")))
    grep -q "^clean system ($suite): " "$clean_log" || fail "the clean-system check of $suite came to its end"
  done
fi
finish
