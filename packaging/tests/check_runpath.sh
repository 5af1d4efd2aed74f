#!/usr/bin/env bash
# check_runpath.sh ROOT LIBDIR: the installed files under ROOT find our libraries through RUNPATH:
#  - only libzolcard and libzolpipe (and their development links and pkg-config file) lie in
#    ROOT/LIBDIR, each with a SONAME version and RUNPATH $ORIGIN/zolaria;
#  - every other library of ours lies in ROOT/LIBDIR/zolaria with RUNPATH $ORIGIN:$ORIGIN/..;
#  - the programs in ROOT/bin search $ORIGIN/../LIBDIR/zolaria first;
#  - and the loader finds every library of ours that each of them needs, from where they lie.
set -euo pipefail
root=$1 libdir=$2
fail() { echo "check_runpath: $*" >&2; exit 1; }
runpath() {
  local dynamic
  dynamic=$(readelf -d "$1") || fail "$1: not an ELF file"
  sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\1=\2/p' <<<"$dynamic"
}
soname() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
resolves() {
  local missing
  # The public folder stands for the system's library folder, which the loader searches anyway.
  missing=$(LD_LIBRARY_PATH="$root/$libdir" ldd "$1" 2>&1 | grep 'not found' || true)
  [[ -z $missing ]] || fail "${1#$root/}: $missing"
}
programs=0
for program in "$root"/bin/*; do
  programs=$((programs + 1))
  got=$(runpath "$program")
  [[ $got == "RUNPATH=\$ORIGIN/../$libdir/zolaria" || $got == "RUNPATH=\$ORIGIN/../$libdir/zolaria:\$ORIGIN/../$libdir" ]] ||
    fail "${program#$root/}: search path '$got', not RUNPATH=\$ORIGIN/../$libdir/zolaria"
  resolves "$program"
done
public=0
for library in "$root/$libdir"/lib*.so*; do
  [[ -L $library ]] && continue
  public=$((public + 1))
  name=${library##*/}
  [[ $name == libzolcard.so.* || $name == libzolpipe.so.* ]] || fail "${library#$root/}: a private library in the system's folder"
  [[ $(soname "$library") == "${name%%.so.*}.so.0" ]] || fail "${library#$root/}: SONAME '$(soname "$library")'"
  got=$(runpath "$library")
  [[ $got == "RUNPATH=\$ORIGIN/zolaria" ]] || fail "${library#$root/}: search path '$got', not RUNPATH=\$ORIGIN/zolaria"
  resolves "$library"
done
private=0
for library in "$root/$libdir"/zolaria/lib*.so*; do
  [[ -L $library ]] && continue
  private=$((private + 1))
  got=$(runpath "$library")
  [[ $got == "RUNPATH=\$ORIGIN:\$ORIGIN/.." ]] || fail "${library#$root/}: search path '$got', not RUNPATH=\$ORIGIN:\$ORIGIN/.."
  resolves "$library"
done
(( programs > 0 && public == 2 && private > 0 )) || fail "$root: $programs programs, $public public and $private private libraries"
echo "check_runpath: $programs programs, $public public and $private private libraries under $root search as they should"
