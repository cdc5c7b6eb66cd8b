#!/usr/bin/env bash
# The Debian packages as a user gets them: builds them with CPack in the build folder, unpacks
# each into a scratch folder (nothing is installed on this machine), and checks what came out:
# the unpacked converter against the build's on a sample, every file where the package lists
# it, lintian, the desktop entry, the AppStream metadata, the manual pages, the completion and
# the icons. One line per check, "PASS: what" or "FAIL: what", then the counts.
#   tests/package/CheckPackages.sh <build folder>
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
sample=$source_dir/samples/hello.asm
version=$(sed -nE 's/^CMAKE_PROJECT_VERSION:STATIC=(.*)/\1/p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)

passed=0 failed=0
pass() {
  echo "PASS: $*"
  passed=$((passed + 1))
}
fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}
# check WHAT COMMAND...: passes when the command succeeds; shows its output when it fails.
check() {
  local what=$1 output
  shift
  if output=$("$@" 2>&1); then
    pass "$what"
  else
    fail "$what"
    [[ -n "$output" ]] && sed 's/^/    /' <<<"$output"
  fi
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vostrel-packages-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# What each package must hold, beyond what both hold.
both_hold=(
  usr/bin/vostrel-convert
  usr/share/man/man1/vostrel-convert.1.gz
  usr/share/bash-completion/completions/vostrel-convert
)
window_holds=(
  usr/bin/vostrel
  usr/share/man/man1/vostrel.1.gz
  usr/share/applications/vostrel.desktop
  usr/share/metainfo/org.vostrel.vostrel.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/vostrel.svg
)
icon_sizes=(16 24 32 48 64 128 256)
for size in "${icon_sizes[@]}"; do
  window_holds+=("usr/share/icons/hicolor/${size}x${size}/apps/vostrel.png")
done

rm -f "$build"/vostrel_*.deb "$build"/vostrel-convert_*.deb
check "cpack -G DEB builds the packages" bash -c "cd '$build' && cpack -G DEB"

# Lists the regular files and links of a package, as paths without the leading "./".
listed_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' | sort; }
unpacked_files() { (cd "$1" && find . ! -type d | sed 's|^\./||' | sort); }

for package in vostrel vostrel-convert; do
  deb=$build/${package}_${version}_${arch}.deb
  if [[ ! -f "$deb" ]]; then
    fail "$package: $(basename "$deb") was built"
    continue
  fi
  pass "$package: $(basename "$deb") was built"
  root=$scratch/$package
  mkdir -p "$root" "$scratch/$package.control"
  dpkg-deb -x "$deb" "$root"
  dpkg-deb -e "$deb" "$scratch/$package.control"

  expected=("${both_hold[@]}" "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.gz")
  [[ $package == vostrel ]] && expected+=("${window_holds[@]}")
  missing=()
  for path in "${expected[@]}"; do
    listed_files "$deb" | grep -qxF "$path" && [[ -e "$root/$path" ]] || missing+=("$path")
  done
  if ((${#missing[@]} == 0)); then
    pass "$package: holds its ${#expected[@]} files"
  else
    fail "$package: lacks ${missing[*]}"
  fi
  check "$package: unpacks to exactly the files it lists" \
    diff <(listed_files "$deb") <(unpacked_files "$root")
  check "$package: every file has the content its md5sums give" \
    bash -c "cd '$root' && md5sum --quiet -c '$scratch/$package.control/md5sums'"
  check "$package: /usr/share/doc/$package/copyright is GPL-3.0-or-later" \
    grep -q '^License: GPL-3+$' "$root/usr/share/doc/$package/copyright"

  check "$package: the changelog's newest entry is version $version" \
    bash -c "zcat '$root/usr/share/doc/$package/changelog.gz' | head -n 1 | grep -qF '($version)'"
  check "$package: its vostrel-convert writes the build's bytes for the sample" \
    cmp <("$root/usr/bin/vostrel-convert" "$sample") <("$build/src/cli/vostrel-convert" "$sample")
  check "$package: its vostrel-convert changes the sample" \
    bash -c "! cmp -s '$sample' <('$root/usr/bin/vostrel-convert' '$sample')"

  # Each manual page as man shows it, with no warning from groff.
  for page in "$root"/usr/share/man/man1/*.1.gz; do
    check "$package: man $(basename "$page" .1.gz) renders without a warning" bash -c \
      "out=\$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 '$page' 2>&1 >/dev/null); [[ -z \$out ]] || { echo \"\$out\"; false; }"
  done

  # Tab after "--i" and after a file's first letters, in bash with bash-completion loaded.
  check "$package: Tab completes the options, then files" bash -c "
    source /usr/share/bash-completion/bash_completion || exit 1
    source '$root/usr/share/bash-completion/completions/vostrel-convert' || exit 1
    compopt() { :; }
    export PATH='$root/usr/bin':\$PATH
    complete_line() {
      COMP_WORDS=(\"\$@\"); COMP_CWORD=\$((\${#COMP_WORDS[@]} - 1))
      COMP_LINE=\"\${COMP_WORDS[*]}\"; COMP_POINT=\${#COMP_LINE}; COMPREPLY=()
      _vostrel_convert vostrel-convert \"\${COMP_WORDS[COMP_CWORD]}\" \"\${COMP_WORDS[COMP_CWORD-1]}\"
      printf '%s\n' \"\${COMPREPLY[@]}\"
    }
    cd '$source_dir/samples'
    [[ \$(complete_line vostrel-convert --i) == --in-place ]] || { echo 'no --in-place for --i'; exit 1; }
    for option in \$(vostrel-convert --help | grep -oE -- '--[a-z][a-z-]*'); do
      complete_line vostrel-convert - | grep -qE -- \"^\$option=?\\\$\" || { echo \"no \$option for -\"; exit 1; }
    done
    [[ \$(complete_line vostrel-convert hel) == hello.asm ]] || { echo 'no hello.asm for hel'; exit 1; }
    [[ \$(complete_line vostrel-convert -o hel) == hello.asm ]] || { echo 'no file after -o'; exit 1; }
    [[ \$(complete_line vostrel-convert -- hel) == hello.asm ]] || { echo 'no file after --'; exit 1; }
    [[ \$(complete_line vostrel-convert -j '') =~ ^[0-9]+\$ ]] || { echo 'not a number after -j'; exit 1; }"
done

# The window program's files, as installed.
root=$scratch/vostrel
if [[ -d "$root" ]]; then
  check "vostrel: desktop-file-validate passes the desktop entry" bash -c \
    "out=\$(desktop-file-validate '$root/usr/share/applications/vostrel.desktop' 2>&1); echo \"\$out\"; ! grep -qE 'error|warning' <<<\"\$out\""
  check "vostrel: the desktop entry opens a file: Exec=vostrel %f" \
    grep -qxF 'Exec=vostrel %f' "$root/usr/share/applications/vostrel.desktop"
  check "vostrel: appstreamcli validate --no-net passes the metainfo" \
    appstreamcli validate --no-net "$root/usr/share/metainfo/org.vostrel.vostrel.metainfo.xml"
  check "vostrel: the metainfo lists the release of version $version" \
    grep -qF "<release version=\"$version\"" "$root/usr/share/metainfo/org.vostrel.vostrel.metainfo.xml"
  check "vostrel: vostrel --version runs from the package" \
    bash -c "'$root/usr/bin/vostrel' --version | grep -qxF 'vostrel $version'"
  for size in "${icon_sizes[@]}"; do
    check "vostrel: the ${size}x${size} icon is ${size} by ${size}" bash -c \
      "[[ \$(identify -format '%wx%h' '$root/usr/share/icons/hicolor/${size}x${size}/apps/vostrel.png') == ${size}x${size} ]]"
  done
  # The scalable icon is the design icon's picture: drawn at 32 x 32, the very same pixels.
  check "vostrel: the scalable icon drawn at 32x32 is the design icon MAINICON.png" bash -c \
    "rsvg-convert -w 32 -h 32 -o '$scratch/scalable-32.png' '$root/usr/share/icons/hicolor/scalable/apps/vostrel.svg' &&
     [[ \$(compare -metric AE '$scratch/scalable-32.png' '$source_dir/src/ui/resources/MAINICON.png' null: 2>&1) == 0 ]]"
fi

# lintian: no error on either package (its exit status says so); what else it reports is shown.
debs=("$build/vostrel_${version}_$arch.deb" "$build/vostrel-convert_${version}_$arch.deb")
lintian_status=0
lintian_output=$(lintian --info --display-info --pedantic "${debs[@]}" 2>&1) || lintian_status=$?
grep -vE '^N:|running with root privileges' <<<"$lintian_output" | sed 's/^/    lintian: /'
if ((lintian_status == 0)) && ! grep -qE '^E: ' <<<"$lintian_output"; then
  pass "lintian reports no error on either package"
else
  fail "lintian reports no error on either package (exit status $lintian_status)"
fi

echo "package checks: $passed passed, $failed failed"
((failed == 0))
