#!/usr/bin/env bash
# check_runpath.sh ROOT LIBDIR LIBRARY_RUNPATH: the installed programs in ROOT/bin look for our
# libraries in ROOT/LIBDIR (RUNPATH $ORIGIN/../LIBDIR); the libraries there carry exactly
# LIBRARY_RUNPATH ("$ORIGIN", or "" for none in a system library folder).
set -euo pipefail
root=$1 libdir=$2 want_library=$3
fail() { echo "check_runpath: $*" >&2; exit 1; }
runpath() {
  local dynamic
  dynamic=$(readelf -d "$1") || fail "$1: not an ELF file"
  sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\1=\2/p' <<<"$dynamic"
}
programs=0
for program in "$root"/bin/*; do
  programs=$((programs + 1))
  got=$(runpath "$program")
  [[ $got == "RUNPATH=\$ORIGIN/../$libdir" ]] || fail "${program#$root/}: search path '$got', not RUNPATH=\$ORIGIN/../$libdir"
done
libraries=0
for library in "$root/$libdir"/lib*.so*; do
  [[ -L $library ]] && continue
  libraries=$((libraries + 1))
  got=$(runpath "$library")
  want=${want_library:+RUNPATH=$want_library}
  [[ $got == "$want" ]] || fail "${library#$root/}: search path '$got', not '$want'"
done
(( programs > 0 && libraries > 0 )) || fail "$root: no programs or no libraries installed"
echo "check_runpath: $programs programs and $libraries libraries under $root search as they should"
