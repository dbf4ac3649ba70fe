#!/usr/bin/env bash
# Builds the Windows Installer package of one database alias from installer/ZEM_Start.wxs:
#   make-msi.sh ALIAS [--ini FILE] [--program EXE] [--remover EXE] [--version X.Y.Z]
#               [--out DIR] [--sign PFX [PASSWORD-FILE]]
# Writes DIR/ZEM_Start-ALIAS-VERSION.msi (DIR default build/win32/msi) and prints its path.
# The program defaults to the shipping build/win32/ZEM_Start.exe and the version to that
# build's project version; the remover (zem_remove_user_folders.exe, run by the removal from
# the package's binary table) defaults to the one beside the program. The package's platform follows the program (x86 for i686, x64
# for x86_64). --ini packs FILE as ZEM_Start.INI. With a certificate the program is signed
# before packing and the package after (tools/sign.sh; ZEM_SIGN_TIMESTAMP names a
# time-stamp server).
#
# Codes: the UpgradeCode is a name-based UUID of the alias alone (in lower case: Windows
# compares alias, folder and entry names without regard to case), so every version of an
# alias is one product family and aliases are independent. The ProductCode is a name-based
# UUID of alias and version: new for each version, the same for a rebuild of one version,
# so a rebuilt package is never installed a second time beside the first, and detection
# rules by ProductCode stay valid across rebuilds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() {
    echo "usage: $0 ALIAS [--ini FILE] [--program EXE] [--remover EXE] [--version X.Y.Z] [--out DIR] [--sign PFX [PASSWORD-FILE]]" >&2
    exit 2
}
[ $# -ge 1 ] || usage
alias=$1
shift
ini="" program="$root/build/win32/ZEM_Start.exe" remover="" version="" outdir="$root/build/win32/msi" pfx="" pwfile=""
while [ $# -gt 0 ]; do
    case $1 in
    --ini) [ $# -ge 2 ] || usage; ini=$2; shift 2 ;;
    --program) [ $# -ge 2 ] || usage; program=$2; shift 2 ;;
    --remover) [ $# -ge 2 ] || usage; remover=$2; shift 2 ;;
    --version) [ $# -ge 2 ] || usage; version=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; outdir=$2; shift 2 ;;
    --sign)
        [ $# -ge 2 ] || usage
        pfx=$2
        shift 2
        if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then pwfile=$1; shift; fi
        ;;
    *) usage ;;
    esac
done

# The alias goes into folder, key and shortcut names and into command lines. The letters are
# spelt out: a range such as A-Z takes in accented letters in some locales.
alnum=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789
if ! [[ $alias =~ ^[$alnum][${alnum}_.-]{0,63}$ ]]; then
    echo "bad database alias '$alias': 1 to 64 letters, digits, '_', '.' and '-', starting with a letter or digit" >&2
    exit 2
fi
[ -f "$program" ] || { echo "no program $program (build it first: tools/build.sh win32)" >&2; exit 2; }
[ -n "$remover" ] || remover="$(dirname "$program")/zem_remove_user_folders.exe"
[ -f "$remover" ] || { echo "no remover $remover (build it with the program)" >&2; exit 2; }
[ -z "$ini" ] || [ -f "$ini" ] || { echo "settings file not found: $ini" >&2; exit 2; }
if [ -z "$version" ]; then
    cache="$(dirname "$(realpath "$program")")/CMakeCache.txt"
    [ -f "$cache" ] && version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")
    [ -n "$version" ] || { echo "no version: give --version or build the program with CMake" >&2; exit 2; }
fi
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "bad version '$version': x.y.z" >&2; exit 2; }

# The platform of the package is the program's: PE machine 0x14c (i386) or 0x8664 (x86_64).
machine=$(python3 - "$program" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read(4096)
pe = struct.unpack_from("<I", data, 0x3C)[0]
print(hex(struct.unpack_from("<H", data, pe + 4)[0]))
EOF
)
case $machine in
0x14c) arch=x86 ;;
0x8664) arch=x64 ;;
*) echo "$program: not an i386 or x86_64 program (machine $machine)" >&2; exit 2 ;;
esac

mkdir -p "$outdir"
outdir=$(realpath "$outdir")
msi="$outdir/ZEM_Start-$alias-$version.msi"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/ZEM_Start.exe"
cp "$remover" "$work/zem_remove_user_folders.exe"
[ -z "$ini" ] || cp "$ini" "$work/ZEM_Start.INI"
if [ -n "$pfx" ]; then
    bash "$root/tools/sign.sh" --file "$work/ZEM_Start.exe" "$pfx" ${pwfile:+"$pwfile"}
    bash "$root/tools/sign.sh" --file "$work/zem_remove_user_folders.exe" "$pfx" ${pwfile:+"$pwfile"}
fi

# Name-based UUIDs in a namespace of our own (itself name-based, from the product's name).
read -r upgrade product exeGuid iniGuid entryGuid < <(python3 - "$alias" "$version" <<'EOF'
import sys, uuid
alias, version = sys.argv[1].lower(), sys.argv[2]
ns = uuid.uuid5(uuid.NAMESPACE_DNS, "zem-start.zemora.example")
names = [f"upgrade/{alias}", f"product/{alias}/{version}",
         f"component/{alias}/program", f"component/{alias}/settings", f"component/{alias}/entry"]
print(" ".join("{%s}" % str(uuid.uuid5(ns, n)).upper() for n in names))
EOF
)
# Size of the installed files in KiB, rounded up per file as the list of programs shows it.
size=0
for f in "$work"/ZEM_Start.*; do size=$((size + ($(stat -c %s "$f") + 1023) / 1024)); done

defines=(-D "Alias=$alias" -D "Version=$version" -D "ProductCode=$product" -D "UpgradeCode=$upgrade"
         -D "ExeGuid=$exeGuid" -D "IniGuid=$iniGuid" -D "EntryGuid=$entryGuid"
         -D "Program=ZEM_Start.exe" -D "Remover=zem_remove_user_folders.exe" -D "EstimatedSize=$size")
[ -z "$ini" ] || defines+=(-D "Ini=ZEM_Start.INI")
rm -f "$msi"
# wixl finds the files relative to the current folder.
(cd "$work" && wixl -a "$arch" "${defines[@]}" -o package.msi "$root/installer/ZEM_Start.wxs")
# A plain shortcut to the program: wixl writes an advertised one, whose start lets Windows
# Installer check (and repair) the installation as the user first.
msibuild "$work/package.msi" -q "UPDATE \`Shortcut\` SET \`Target\` = '[#ZemStartExe]' WHERE \`Shortcut\` = 'StartMenuShortcut'"
# The rights and the removal of the users' folders run zem_remove_user_folders.exe from the
# binary table, which wixl cannot express: type 3074 = 2 (program from the binary table) + 1024
# (deferred) + 2048 (not impersonated), its exit code checked; the removal adds 64, so that what
# a user's folder keeps (listed in the installers' log) never fails it. The alias passed only
# letters, digits and _ . - above.
msibuild "$work/package.msi" -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('ZemLockFolders', 3074, 'ZemRemover', '--log --lock \"[ProgramFilesFolder]ZEM\" \"[ProgramFilesFolder]ZEM\\$alias\"')"
msibuild "$work/package.msi" -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('ZemRemoveUserFolders', 3138, 'ZemRemover', '--log $alias')"
[ -z "$pfx" ] || bash "$root/tools/sign.sh" --file "$work/package.msi" "$pfx" ${pwfile:+"$pwfile"}
mv -f "$work/package.msi" "$msi"
echo "$msi"
