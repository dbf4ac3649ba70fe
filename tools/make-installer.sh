#!/usr/bin/env bash
# Builds the installer from installer/ZEM_Setup.nsi:
#   make-installer.sh PROGRAM REMOVER VERSION TARGET OUTDIR [PFX [PASSWORD-FILE]]
# PROGRAM is the ZEM_Start.exe to pack, REMOVER the zem_remove_user_folders.exe the
# uninstaller carries, TARGET the NSIS target (x86-unicode for the shipping
# 32-bit program, amd64-unicode for the x86_64 one). Writes OUTDIR/ZEM_Start.exe (the file
# packed) and OUTDIR/ZEM_Setup-VERSION.exe. With a certificate, both, the remover and the
# uninstaller inside are signed (tools/sign.sh; ZEM_SIGN_TIMESTAMP names a time-stamp server).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 5 ] || { echo "usage: $0 PROGRAM REMOVER VERSION TARGET OUTDIR [PFX [PASSWORD-FILE]]" >&2; exit 2; }
program=$1 remover=$2 version=$3 target=$4 outdir=$5 pfx=${6:-} pwfile=${7:-}
mkdir -p "$outdir"
outdir=$(realpath "$outdir")
setup="$outdir/ZEM_Setup-$version.exe"
packed="$outdir/ZEM_Start.exe"
packedRemover="$outdir/zem_remove_user_folders.exe"
cp "$program" "$packed.tmp"
mv -f "$packed.tmp" "$packed"
cp "$remover" "$packedRemover.tmp"
mv -f "$packedRemover.tmp" "$packedRemover"
rm -f "$setup"
defines=(-DVERSION="$version" -DTARGET="$target" -DPROGRAM="$packed" -DREMOVER="$packedRemover" -DOUTFILE="$setup")
if [ -n "$pfx" ]; then
    pfx=$(realpath "$pfx")
    [ -z "$pwfile" ] || pwfile=$(realpath "$pwfile")
    bash "$root/tools/sign.sh" --file "$packed" "$pfx" ${pwfile:+"$pwfile"}
    bash "$root/tools/sign.sh" --file "$packedRemover" "$pfx" ${pwfile:+"$pwfile"}
    # makensis runs this on the uninstaller before packing it and on the finished installer.
    defines+=(-DSIGN="bash \"$root/tools/sign.sh\" --file \"%1\" \"$pfx\"${pwfile:+ \"$pwfile\"}")
fi
makensis -V2 -WX -INPUTCHARSET UTF8 "${defines[@]}" "$root/installer/ZEM_Setup.nsi"
echo "$setup"
