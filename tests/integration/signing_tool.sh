#!/usr/bin/env bash
# Signing with the catalogue tool against the test database (the publisher's database of its
# own): keys from keygen and from openssl in both PEM forms, a signed publish, refusals that
# change nothing, the manifest-then-signature flow with openssl, the sequence after a
# restore, an upgrade of a catalogue from before signing, and the rights checks.
set -euo pipefail
tool=${1:?zem_catalogue}
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
pub=(--database ZEMPUB --user ZEMPUB --password "Pub#2026")
zem() { "$tool" "${pub[@]}" "$@"; }
sql() { printf '%s\n' "$@" >"$work/statement.sql"; zem init "$work/statement.sql" >/dev/null; }
pubkey() { openssl pkey -in "$1" -pubout -outform DER 2>/dev/null | base64 -w0; }

cat >"$work/reset.sql" <<'SQL'
drop table if exists zemfiles, zemconfig, zemmanifest, zemdesks, zemdesklimit cascade;
drop schema if exists zemvolume cascade;
drop function if exists zemfiles_lo_readers();
drop function if exists zemdesk_report(text, text, text, text, text, text, text, bigint, bigint, bigint, text);
SQL
zem init "$work/reset.sql" >/dev/null
zem init "$src/tests/db/schema.sql" --reader ZEMDESK >/dev/null
dir="$work/app"
mkdir -p "$dir/lib"
echo program >"$dir/ZEM.exe"
head -c 200000 /dev/urandom >"$dir/lib/a.dll"

# Keys: keygen writes a key only its owner may read and never replaces one.
zem keygen "$work/key.pem" >"$work/out"
[ "$(stat -c %a "$work/key.pem")" = 600 ] || fail "key file mode $(stat -c %a "$work/key.pem")"
grep -qx "PUBLICKEY=$(pubkey "$work/key.pem")" "$work/out" || fail "keygen's PUBLICKEY line: $(cat "$work/out")"
cp "$work/key.pem" "$work/key.before"
zem keygen "$work/key.pem" >/dev/null 2>&1 && fail "keygen replaced a key file"
cmp -s "$work/key.pem" "$work/key.before" || fail "keygen changed an existing key file"
openssl ecparam -name prime256v1 -genkey -noout -out "$work/sec1.pem" 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/pkcs8.pem" 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out "$work/p384.pem" 2>/dev/null

# A signed publish, with keys of every form; verify checks it as a desk does.
for key in key sec1 pkcs8; do
    zem publish "$dir" --sign "$work/$key.pem" | grep -q "catalogue signed, sequence" || fail "publish --sign with $key"
    zem verify --public "$(pubkey "$work/$key.pem")" >"$work/out" || fail "verify after signing with $key: $(cat "$work/out")"
done
pubkey "$work/pkcs8.pem" >"$work/pkcs8.pub"
zem verify --public "$work/pkcs8.pub" >/dev/null || fail "a public key in a file"
rc=0; zem verify --public "$(pubkey "$work/key.pem")" >"$work/out" || rc=$?
[ $rc = 1 ] && grep -q "^BAD signature: the newest manifest's signature is not verified" "$work/out" ||
    fail "verify with another key: $(cat "$work/out")"
zem publish "$dir" --sign "$work/p384.pem" >/dev/null 2>"$work/err" && fail "a P-384 key signed"
grep -q "P-256" "$work/err" || fail "unclear error for a P-384 key: $(cat "$work/err")"

# A signed catalogue takes no unsigned publish by mistake.
zem list >"$work/before"
echo changed >"$dir/ZEM.exe"
touch -d "2026-07-01 08:00:00" "$dir/ZEM.exe"
rc=0; zem publish "$dir" >/dev/null 2>"$work/err" || rc=$?
[ $rc = 1 ] && grep -q "Der Katalog ist signiert" "$work/err" || fail "unsigned publish on a signed catalogue: $(cat "$work/err")"
zem list | diff -q - "$work/before" >/dev/null || fail "a refused publish changed the catalogue"
zem publish "$dir" --unsigned >/dev/null || fail "publish --unsigned"
rc=0; zem verify --public "$work/pkcs8.pub" >"$work/out" || rc=$?
[ $rc = 1 ] && grep -q "^BAD signature: not signed (name, kind or date differ): ZEM.exe" "$work/out" ||
    fail "verify after an unsigned change: $(cat "$work/out")"

# Signing away from the tool: manifest, openssl, sign --manifest.
zem manifest "$work/m.txt" --public "$work/pkcs8.pub" >/dev/null
head -1 "$work/m.txt" | grep -qx "ZEM catalogue manifest 1" || fail "manifest: $(head -3 "$work/m.txt")"
openssl dgst -sha256 -sign "$work/pkcs8.pem" -out "$work/m.sig" "$work/m.txt"
openssl dgst -sha256 -sign "$work/sec1.pem" -out "$work/wrong.sig" "$work/m.txt"
zem sign --manifest "$work/m.txt" --signature "$work/wrong.sig" --public "$work/pkcs8.pub" 2>"$work/err" &&
    fail "a signature by another key stored"
grep -q "Die Signatur passt nicht" "$work/err" || fail "unclear error for a wrong signature: $(cat "$work/err")"
zem sign --manifest "$work/m.txt" --signature "$work/m.sig" --public "$work/pkcs8.pub" >/dev/null ||
    fail "sign --manifest"
zem verify --public "$work/pkcs8.pub" >/dev/null || fail "verify after sign --manifest"
zem manifest "$work/m2.txt" >/dev/null
openssl dgst -sha256 -sign "$work/pkcs8.pem" -out "$work/m2.sig" "$work/m2.txt"
echo again >"$dir/ZEM.exe"
zem publish "$dir" --unsigned >/dev/null
zem sign --manifest "$work/m2.txt" --signature "$work/m2.sig" --public "$work/pkcs8.pub" 2>"$work/err" &&
    fail "a manifest of an older catalogue stored"
grep -q "Der Katalog hat sich seit dem Manifest geändert" "$work/err" || fail "stale manifest: $(cat "$work/err")"
zem sign --manifest "$work/m.txt" --signature "$work/m.sig" --public "$work/pkcs8.pub" 2>/dev/null &&
    fail "a manifest stored twice"

# Sequences only go up: above every stored one, and at least the time of signing, so that a
# restore from an older backup is followed by a higher one.
sql "insert into zemmanifest values (9000000000000000, 'AA==', '\\x00'::bytea);"
seq=$(zem sign "$work/pkcs8.pem" | sed -n 's/^catalogue signed, sequence //p')
[ "$seq" = 9000000000000001 ] || fail "sequence after a higher stored one: $seq"
sql "delete from zemmanifest;"
seq=$(zem sign "$work/pkcs8.pem" | sed -n 's/^catalogue signed, sequence //p')
[ "$seq" -ge "$(( $(date +%s) * 1000 - 600000 ))" ] || fail "sequence after an emptied table: $seq"

# A catalogue from before signing: upgrade, then sign; the desks' account reads the manifest.
sql "drop table zemmanifest;"
zem publish "$dir" --sign "$work/pkcs8.pem" >/dev/null 2>&1 && fail "signed without a manifest table"
zem upgrade "$src/tests/db/upgrade-signing.sql" >/dev/null
# Once more on a table made before the digest column: the server computes it for every row.
sql "drop table zemmanifest;" \
    "create table zemmanifest (seq bigint primary key, signature varchar(200) not null, manifest bytea not null);" \
    "insert into zemmanifest values (1, 'AA==', '\\x00'::bytea);"
zem upgrade "$src/tests/db/upgrade-signing.sql" >/dev/null
sql "do \$\$ begin if (select digest from zemmanifest) is distinct from
     '6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d' then
     raise exception 'digest %', (select digest from zemmanifest); end if; end \$\$;" ||
    fail "the upgrade left the manifest without its digest"
zem sign "$work/pkcs8.pem" >/dev/null
"$tool" --database ZEMPUB --user ZEMDESK --password "Desk#2026" verify --public "$work/pkcs8.pub" >/dev/null ||
    fail "the desks' account cannot check the signed catalogue"
zem verify --reader ZEMDESK >"$work/out" || fail "verify --reader after the upgrade: $(cat "$work/out")"
sql 'grant insert on zemmanifest to "ZEMDESK";' 'grant create on schema public to public;'
rc=0; zem verify --reader ZEMDESK >"$work/out" || rc=$?
[ $rc = 1 ] || fail "verify --reader passed write rights on the manifest"
grep -q '"ZEMDESK" can change zemmanifest (INSERT)' "$work/out" || fail "manifest rights: $(cat "$work/out")"
grep -q "BAD rights: schema public is on the publisher's search path and PUBLIC may create objects" "$work/out" ||
    fail "search path: $(cat "$work/out")"
zem init "$work/reset.sql" >/dev/null
echo "signing tool: passed"
