#!/usr/bin/env bash
# The catalogue tool against the test database: publish, change one file, publish again
# (only that row changes), verify, remove a file, an odd file name from the command line,
# a failing publish that changes nothing, names the desks would refuse, names Windows sees as
# one file, a date given again for other content, the two accounts (init and verify
# --reader), the usage text, and clear errors.
set -euo pipefail
export ZEM_PASSWORD=JPX # the publisher of the test database ZEM
tool=${1:?zem_catalogue}
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A catalogue that an earlier test signed takes no unsigned publish: start unsigned.
echo "delete from zemmanifest;" >"$work/unsigned.sql"
"$tool" --user JPX init "$work/unsigned.sql" >/dev/null
dir="$work/app"
mkdir -p "$dir/lib"
head -c 300000 /dev/urandom >"$dir/lib/a.dll"
seq 1 20000 >"$dir/b.txt"
echo program >"$dir/ZEM.exe"

"$tool" --user JPX publish "$work/empty-does-not-exist" 2>"$work/err" && fail "missing folder accepted"
grep -q "Ordner nicht gefunden" "$work/err" || fail "unclear error for a missing folder"
"$tool" --database ZEMDOWN list 2>"$work/err" && fail "unreachable database accepted"
grep -q "127.0.0.1" "$work/err" || fail "unclear error for an unreachable database: $(cat "$work/err")"

mkdir -p "$work/empty"
"$tool" --user JPX publish --no-main-exe --allow-removals "$work/empty" >/dev/null
"$tool" --user JPX publish --no-main-exe --allow-removals "$dir" | tail -1 | grep -qx "4 published, 0 unchanged, 0 removed" || fail "first publish"
"$tool" list >"$work/list1"
"$tool" verify "$dir" | tail -1 | grep -qx "3 entries, 0 bad" || fail "verify after publish"

seq 1 30000 >"$dir/b.txt"
touch -d "2026-06-01 12:00:00.250" "$dir/b.txt"
"$tool" --user JPX publish --no-main-exe --allow-removals "$dir" | tail -1 | grep -qx "1 published, 3 unchanged, 0 removed" ||
    fail "republish after one change"
"$tool" list >"$work/list2"
[ "$(diff "$work/list1" "$work/list2" | grep -c '^>')" = 1 ] || fail "more than one row changed"
grep -q "b.txt .*2026-06-01 12:00:00.250" "$work/list2" || fail "the changed row has not the file's time"
"$tool" verify "$dir" | tail -1 | grep -qx "3 entries, 0 bad" || fail "verify after the change"

rm "$dir/lib/a.dll"
"$tool" --user JPX publish --no-main-exe --allow-removals "$dir" | tail -1 | grep -q "1 removed" || fail "deleted file not removed"

# A name with a quote, a semicolon and letters outside Latin-1, as an argument and a file.
odd="Grüße; O'Brien Ωmega"
mkdir -p "$work/$odd"
echo inhalt >"$work/$odd/$odd.txt"
"$tool" --user JPX publish --no-main-exe --allow-removals "$work/$odd" --window-bits 9 | tail -1 | grep -qx "1 published, 0 unchanged, 3 removed" ||
    fail "odd folder not published"
"$tool" list | grep -qF "$odd.txt" || fail "odd name not listed"
"$tool" verify "$work/$odd" | tail -1 | grep -qx "1 entries, 0 bad" || fail "odd name does not verify"

# A file that cannot be read half-way through: nothing changes, the reason is given.
"$tool" list >"$work/before"
echo more >"$work/$odd/b.txt"
ln -s "$work/gone" "$work/$odd/c.txt"
"$tool" --user JPX publish --no-main-exe --allow-removals "$work/$odd" >/dev/null 2>"$work/err" && fail "unreadable file accepted"
grep -q "c.txt" "$work/err" || fail "the failing file is not named: $(cat "$work/err")"
grep -q "nothing was changed" "$work/err" || fail "no word on the roll back"
"$tool" list | diff -q - "$work/before" >/dev/null || fail "a failed publish changed the catalogue"

# Names the desks would refuse are refused before anything is written.
for bad in "help.chm.old" "NUL.txt" "trailing." "x.zemnew"; do
    mkdir -p "$work/bad"
    : >"$work/bad/$bad"
    "$tool" --user JPX publish --no-main-exe --allow-removals "$work/bad" >/dev/null 2>"$work/err" && fail "name $bad accepted"
    grep -q "Kein zulässiger Name im Programmordner: $bad" "$work/err" || fail "unclear error for $bad"
    rm -rf "$work/bad"
done
"$tool" list | diff -q - "$work/before" >/dev/null || fail "a refused publish changed the catalogue"

# Names Windows sees as one file (its case rules, for every script) are refused, and rows
# already stored are matched by the same rules.
"$tool" list >"$work/before"
for pair in "Zem.dll ZEM.dll" "Ä.dll ä.dll" "lib LIB/x.dll" "Ωmega/a.txt ωMEGA/b.txt"; do
    set -- $pair
    mkdir -p "$work/twins/$(dirname "$1")" "$work/twins/$(dirname "$2")"
    : >"$work/twins/$1"
    : >"$work/twins/$2"
    rc=0; "$tool" --user JPX publish --no-main-exe --allow-removals "$work/twins" >/dev/null 2>"$work/err" || rc=$?
    [ $rc = 1 ] || fail "names $pair accepted (exit code $rc)"
    grep -q "Namen, die Windows nicht unterscheidet" "$work/err" || fail "unclear error for $pair: $(cat "$work/err")"
    grep -q "nothing was changed" "$work/err" || fail "no word on the roll back for $pair"
    rm -rf "$work/twins"
done
"$tool" list | diff -q - "$work/before" >/dev/null || fail "refused twins changed the catalogue"
mkdir -p "$work/umlaut"
: >"$work/umlaut/Ä.dll"
touch -d "2026-03-01 08:00:00" "$work/umlaut/Ä.dll"
"$tool" --user JPX publish --no-main-exe --allow-removals "$work/umlaut" >/dev/null
mv "$work/umlaut/Ä.dll" "$work/umlaut/ä.dll"
"$tool" --user JPX publish --no-main-exe --allow-removals "$work/umlaut" | tail -1 | grep -qx "0 published, 1 unchanged, 0 removed" ||
    fail "a stored row not matched by Windows' case rules"

# An empty value is stored as it is.
: >"$work/empty.bin"
"$tool" --user JPX put 903 empty.bin "$work/empty.bin" || fail "an empty file could not be stored as it is"

# Rows an earlier version stored twice under such names become one.
"$tool" --user JPX publish --no-main-exe --allow-removals "$work/empty" >/dev/null
"$tool" --user JPX put 901 Twin.dll "$dir/ZEM.exe"
"$tool" --user JPX put 902 TWIN.DLL "$dir/ZEM.exe"
mkdir -p "$work/twin"
echo twin >"$work/twin/twin.dll"
"$tool" --user JPX publish --no-main-exe --allow-removals "$work/twin" | tail -1 | grep -qx "1 published, 0 unchanged, 1 removed" ||
    fail "twin rows not merged"
[ "$("$tool" list | grep -ic "twin.dll")" = 1 ] || fail "twin rows left: $("$tool" list)"
"$tool" verify "$work/twin" | tail -1 | grep -qx "1 entries, 0 bad" || fail "merged row not the folder's file"

# A date given again for a file whose content changed: refused, one line per file.
mkdir -p "$work/dated"
echo one >"$work/dated/a.txt"
echo two >"$work/dated/b.txt"
"$tool" --user JPX publish --no-main-exe --allow-removals "$work/dated" --date "2026-04-01 10:00:00" >/dev/null
"$tool" list >"$work/before"
echo changed >"$work/dated/a.txt"
echo changed >"$work/dated/b.txt"
rc=0; "$tool" --user JPX publish --no-main-exe --allow-removals "$work/dated" --date "2026-04-01 10:00:00" >/dev/null 2>"$work/err" || rc=$?
[ $rc = 1 ] || fail "same date with other content accepted (exit code $rc)"
[ "$(grep -c "Gleiches Datum, anderer Inhalt: [ab].txt (2026-04-01 10:00:00.000)" "$work/err")" = 2 ] ||
    fail "not one line per changed file: $(cat "$work/err")"
"$tool" list | diff -q - "$work/before" >/dev/null || fail "a refused date changed the catalogue"
"$tool" --user JPX publish --no-main-exe --allow-removals "$work/dated" --date "2026-04-01 10:00:01" | tail -1 |
    grep -qx "2 published, 0 unchanged, 0 removed" || fail "a new date not published"
"$tool" --user JPX publish --no-main-exe --allow-removals "$work/dated" --date "2026-04-01 10:00:01" | tail -1 |
    grep -qx "0 published, 2 unchanged, 0 removed" || fail "same date, same content not left alone"

# Two accounts on a database of their own (tests/db/testdb.sh): the publisher creates the
# catalogue for the desks' account, which verify finds only reading; a write right fails it.
pub=(--database ZEMPUB --user ZEMPUB --password "Pub#2026")
cat >"$work/reset.sql" <<'SQL'
drop table if exists zemfiles, zemconfig, zemmanifest, zemdesks, zemdesklimit cascade;
drop schema if exists zemvolume cascade;
drop function if exists zemfiles_lo_readers();
drop function if exists zemdesk_report(text, text, text, text, text, text, text, bigint, bigint, bigint, text);
SQL
"$tool" "${pub[@]}" init "$work/reset.sql" | grep -q "init with --reader ACCOUNT" ||
    fail "init without --reader does not say what desks need"
"$tool" "${pub[@]}" init "$src/tests/db/schema.sql" --reader ZEMDESK >"$work/out" ||
    fail "init --reader: $(cat "$work/out")"
grep -qx "rights of ZEMDESK: reads the catalogue, cannot change it" "$work/out" || fail "init --reader: $(cat "$work/out")"
"$tool" "${pub[@]}" publish --no-main-exe --allow-removals "$dir" >/dev/null
"$tool" --database ZEMPUB --user ZEMDESK --password "Desk#2026" verify "$dir" | tail -1 |
    grep -qx "2 entries, 0 bad" || fail "the desks' account cannot read what was published"
"$tool" "${pub[@]}" verify --reader ZEMDESK >"$work/out" || fail "verify --reader: $(cat "$work/out")"
echo 'grant insert on zemfiles to "ZEMDESK";' >"$work/grant.sql"
"$tool" "${pub[@]}" init "$work/grant.sql" >/dev/null
rc=0; "$tool" "${pub[@]}" verify --reader ZEMDESK >"$work/out" || rc=$?
[ $rc = 1 ] || fail "verify --reader passed a desks' account that may insert"
grep -q '^BAD rights: "ZEMDESK" can change zemfiles (INSERT); fix: revoke insert on zemfiles from "ZEMDESK"' \
    "$work/out" || fail "unclear verify --reader line: $(cat "$work/out")"
"$tool" "${pub[@]}" init "$work/reset.sql" >/dev/null

# The usage text is README's, on --help and -h; a command line it cannot use shows it too.
sed -n '/^    zem_catalogue \[--database/,/^$/p' "$src/README.md" | sed '/^$/d; s/^    //' >"$work/usage"
[ -s "$work/usage" ] || fail "no usage block in README"
for help in --help -h; do
    "$tool" $help | diff - "$work/usage" >&2 || fail "$help does not print README's usage"
done
rc=0; "$tool" frobnicate 2>"$work/err" || rc=$?
[ $rc = 2 ] || fail "unknown command not refused as a usage error"
grep -q "Unbekannter Befehl oder falsche Argumente: frobnicate" "$work/err" || fail "unknown command not named"
tail -n +2 "$work/err" | diff - "$work/usage" >&2 || fail "unknown command without the usage"
rc=0; "$tool" 2>/dev/null || rc=$?
[ $rc = 2 ] || fail "missing command not refused as a usage error"

rc=0; "$tool" --user JPX publish --no-main-exe --allow-removals "$dir" --date "2026-02-30 00:00:00" 2>/dev/null || rc=$?
[ $rc = 2 ] || fail "impossible date not refused as a usage error"
"$tool" --user JPX publish --no-main-exe --allow-removals "$work/empty" >/dev/null
# Publishing cannot ship the wrong folder: no ZEM.exe at the top, or most files gone, is
# refused; --dry-run changes nothing; a file copied with its time kept is noticed.
rel="$work/release"
mkdir -p "$rel/lib"
echo exe >"$rel/ZEM.exe"
for i in 1 2 3 4; do echo "$i" >"$rel/lib/f$i.dll"; done
"$tool" --user JPX publish --allow-removals "$rel" >/dev/null
"$tool" list >"$work/before"
for wrong in "$rel/lib" "$work"; do
    rc=0; "$tool" --user JPX publish "$wrong" >/dev/null 2>"$work/err" || rc=$?
    [ $rc = 1 ] && grep -q "kein ZEM.exe auf oberster Ebene" "$work/err" || fail "published $wrong: $(cat "$work/err")"
done
rc=0; "$tool" --user JPX publish --no-main-exe "$rel/lib" >/dev/null 2>"$work/err" || rc=$?
[ $rc = 1 ] && grep -q "entfernte 5 von 5 Dateien" "$work/err" || fail "most files removed: $(cat "$work/err")"
"$tool" list | diff -q - "$work/before" >/dev/null || fail "a refused publish changed the catalogue"
echo changed >"$rel/ZEM.exe"
touch -d "2026-08-01 09:00:00" "$rel/ZEM.exe"
rm "$rel/lib/f4.dll"
"$tool" --user JPX publish --dry-run "$rel" >"$work/out"
grep -qxF 'would publish ZEM.exe' "$work/out" && grep -qxF 'would keep lib\f1.dll' "$work/out" &&
    grep -qxF 'would remove lib\f4.dll' "$work/out" && tail -1 "$work/out" | grep -qx "dry run: 1 published, 4 unchanged, 1 removed" ||
    fail "dry run: $(cat "$work/out")"
"$tool" list | diff -q - "$work/before" >/dev/null || fail "a dry run changed the catalogue"
"$tool" --user JPX keygen "$work/publisher.pem" >/dev/null
"$tool" --user JPX publish --sign "$work/publisher.pem" "$rel" >/dev/null
touch -r "$rel/lib/f1.dll" "$work/time"
echo "other content, same size?" >"$rel/lib/f1.dll"
touch -r "$work/time" "$rel/lib/f1.dll"
"$tool" --user JPX publish --sign "$work/publisher.pem" "$rel" >"$work/out"
grep -q '^same time, other content: lib\\f1.dll (published with the date ' "$work/out" ||
    fail "a copy with its time kept: $(cat "$work/out")"
"$tool" verify "$rel" --public "$(openssl pkey -in "$work/publisher.pem" -pubout -outform DER | base64 -w0)" >/dev/null ||
    fail "the redated file does not verify"
"$tool" --user JPX publish --no-main-exe --allow-removals --unsigned "$work/empty" >/dev/null
# The account: no built-in one for writing; the password from a file, the environment or the
# terminal, never needed on the command line; every command names whom it logged on as.
rc=0; "$tool" tenant "Ohne Konto" 2>"$work/err" || rc=$?
[ $rc = 2 ] && grep -q -- "--user fehlt" "$work/err" || fail "a write without --user: $(cat "$work/err")"
printf 'JPX\r\n' >"$work/pw"
env -u ZEM_PASSWORD "$tool" --user JPX --password-file "$work/pw" list | head -1 | grep -qx "logged on as JPX to ZEM" ||
    fail "password file or the first line"
rc=0; env -u ZEM_PASSWORD "$tool" --user JPX list </dev/null >/dev/null 2>"$work/err" || rc=$?
[ $rc = 2 ] && grep -q "Kein Passwort" "$work/err" || fail "no password and no terminal: $(cat "$work/err")"
rc=0; "$tool" desks --since "2026-06-01" --since "gestern" 2>"$work/err" || rc=$?
[ $rc = 2 ] && grep -q "Datum nicht lesbar (JJJJ-MM-TT HH:MM): gestern" "$work/err" ||
    fail "unreadable --since not refused as a usage error"
rc=0; "$tool" list --failed 2>/dev/null || rc=$?
[ $rc = 2 ] || fail "a desks option on another command not refused"
echo "catalogue tool: passed"
