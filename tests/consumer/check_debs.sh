#!/usr/bin/env bash
# Checks the Debian packages in DIR (made by `make package`): their names, dependencies, files
# and control files (the runtime package's symbols file lists exactly what its libraries export;
# the ldconfig trigger, no maintainer scripts; no run paths); unpacks them into a scratch root
# with dpkg -x (never into the machine) and builds and runs the C consumer against that root with
# CMake and with pkg-config; runs lintian, which must report nothing above informational.
# Usage: check_debs.sh DIR
set -euo pipefail

dir=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessoran-debs.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_debs: $*" >&2; exit 1; }

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
runtime=(libtessoran1 "usr/lib/$multiarch/libtessoran.so.1" "usr/share/doc/libtessoran1/copyright")
dev=(libtessoran-dev usr/include/tessoran.h "usr/lib/$multiarch/libtessoran.so"
     "usr/lib/$multiarch/cmake/Tessoran/TessoranConfig.cmake" "usr/lib/$multiarch/pkgconfig/tessoran.pc"
     usr/share/doc/libtessoran-dev/README.md)
program=(tessoran usr/bin/tessoran usr/share/man/man1/tessoran.1.gz
         usr/share/bash-completion/completions/tessoran usr/share/doc/tessoran/README.md)

debs=()
for package in runtime dev program; do
  declare -n files=$package
  name=${files[0]}
  deb=$(ls "$dir/${name}"_*_"$arch".deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || fail "no package $name in $dir"
  debs+=("$deb")
  contents=$(dpkg-deb --contents "$deb")
  for file in "${files[@]:1}"; do
    grep -q " \./$file\( \|$\)" <<<"$contents" || fail "$name lacks /$file"
  done
  if [ "$name" != libtessoran1 ]; then
    version=$(dpkg-deb -f "$deb" Version)
    dpkg-deb -f "$deb" Depends | grep -q "libtessoran1 (= $version)" ||
      fail "$name does not depend on libtessoran1 (= $version)"
  fi
  dpkg -x "$deb" "$scratch/root"
done
runtime_depends=$(dpkg-deb -f "${debs[0]}" Depends)
grep -q libstdc++6 <<<"$runtime_depends" || fail "libtessoran1 does not depend on libstdc++6"
# The JPEG codec library links libjpeg-turbo: its runtime package must be a dependency.
if grep -q '/libquendrix\.so\.' <<<"$(dpkg-deb --contents "${debs[0]}")"; then
  grep -q 'libjpeg62-turbo\|libturbojpeg' <<<"$runtime_depends" ||
    fail "libtessoran1 holds libquendrix but does not depend on libjpeg-turbo's runtime"
fi

root=$scratch/root
libdir=$root/usr/lib/$multiarch

# Control files: the runtime package's symbols, shlibs and trigger files, and no package runs
# a maintainer script.
for deb in "${debs[@]}"; do
  name=$(dpkg-deb -f "$deb" Package)
  dpkg-deb -e "$deb" "$scratch/control-$name"
  for script in preinst postinst prerm postrm; do
    [ ! -e "$scratch/control-$name/$script" ] || fail "$name has a $script script"
  done
done
control=$scratch/control-libtessoran1
grep -qx 'activate-noawait ldconfig' "$control/triggers" || fail "libtessoran1 lacks the ldconfig trigger"
# Each library of the package: one shlibs line, and a symbols section that lists exactly the
# symbols it exports.
for library in "$libdir"/lib*.so.1; do
  soname=${library##*/}
  grep -q "^${soname%.so.1} 1 libtessoran1 " "$control/shlibs" || fail "shlibs lacks $soname"
  listed=$(awk -v lib="$soname" '/^[^ *]/ { inside = ($1 == lib) } inside && /^ / { sub(/@Base.*/, ""); print $1 }' \
           "$control/symbols" | sort)
  exported=$(nm -D --defined-only "$library" | awk '{ print $3 }' | sort)
  [ -n "$listed" ] || fail "the symbols file has no section for $soname"
  [ "$listed" = "$exported" ] || fail "the symbols file and $soname differ:
$(diff <(echo "$listed") <(echo "$exported"))"
done
# Installed under /usr, nothing carries a run path.
for binary in "$libdir"/lib*.so.1 "$root/usr/bin/tessoran"; do
  if readelf -d "$binary" | grep -q '(RUNPATH)\|(RPATH)'; then
    fail "${binary#$root} has a run path: $(readelf -d "$binary" | grep 'R.*PATH')"
  fi
done
LD_LIBRARY_PATH=$libdir "$root/usr/bin/tessoran" --version >/dev/null || fail "the unpacked tessoran does not start"

cmake -S "$source_dir/tests/consumer" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$root/usr" \
      -DCMAKE_BUILD_TYPE=Release >"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "find_package failed"; }
cmake --build "$scratch/cmake-build" >"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "the CMake consumer did not build"; }
# The scratch root stands in for /usr, where the loader finds the libraries by itself.
mkdir "$scratch/out-cmake"
LD_LIBRARY_PATH=$libdir "$scratch/cmake-build/consumer" "$scratch/out-cmake"

export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$libdir/pkgconfig
cc -std=c11 -Wall -Wextra -pedantic -Werror "$source_dir/tests/consumer/consumer.c" \
   $(pkg-config --cflags --libs tessoran) -Wl,-rpath-link,"$libdir" -o "$scratch/consumer-pkg-config"
mkdir "$scratch/out-pkg-config"
LD_LIBRARY_PATH=$libdir "$scratch/consumer-pkg-config" "$scratch/out-pkg-config"

if command -v lintian >/dev/null; then
  # Informational tags are shown; a warning or an error fails the check.
  status=0
  report=$(lintian --no-cfg --display-info --fail-on error,warning "${debs[@]}" 2>&1) || status=$?
  grep -v '^running with root privileges' <<<"$report" || true
  [ $status -eq 0 ] || fail "lintian reports warnings or errors"
else
  echo "check_debs: lintian not installed; the packages were not linted"
fi
echo "check_debs: ${debs[*]##*/}: contents, control files, dependencies and both consumers good"
