#!/usr/bin/env bash
# The demo application, as the demo publishes it and the first-start benchmark measures it:
# PROGRAM as ZEM.exe beside a few files of realistic sizes, written into DIR.
#   bash tools/demo-app.sh DIR PROGRAM
set -euo pipefail
dir=${1:?DIR} program=${2:?PROGRAM}
mkdir -p "$dir/lib" "$dir/help" "$dir/reports"
cp "$program" "$dir/ZEM.exe"
head -c $((6 * 1024 * 1024)) /dev/urandom >"$dir/lib/zemcore.dll"
head -c $((40 * 1024 * 1024)) /dev/urandom >"$dir/lib/zemdata.pak"
seq -f 'Hilfeseite %g: Tagungen, Teilnehmer, Räume und Rechnungen.' 1 60000 >"$dir/help/hilfe.txt"
for r in Teilnehmerliste Rechnung Raumplan; do
    seq -f "$r Zeile %g" 1 20000 >"$dir/reports/$r.rpt"
done
