#!/usr/bin/env bash
# Benchmarks on an optimised build without sanitizers (build/release) against a throwaway
# PostgreSQL. Prints figures; asserts nothing. One run varies by a third on these machines,
# so every figure is the minimum, and in brackets the median, of at least three runs.
#   bash tools/bench.sh [transfer] [smallfiles] [catalogue] [desks] [storm] [wine] [publish] [morning]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/install-deps.sh"
rel="$root/build/release"
cmake -S "$root" -B "$rel" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEM_SANITIZE=OFF >/dev/null
cmake --build "$rel" --target transfer_bench catalogue_bench desks_bench publish_bench morning_bench report_bench \
    zem_catalogue >/dev/null
work="$rel/bench-work"
rm -rf "$work"
mkdir -p "$work"
bash "$root/tests/db/testdb.sh" start "$work/db" >/dev/null
trap 'bash "$root/tests/db/testdb.sh" stop "$work/db"' EXIT
export ODBCINI="$work/db/odbc.ini" ZEM_PASSWORD=JPX # the test database's publisher
port=$(cat "$work/db/port")
sql() { PGPASSWORD=JPX psql -X -q -h 127.0.0.1 -p "$port" -U JPX -d zemdb "$@"; }
what=("$@")
[ ${#what[@]} -gt 0 ] || what=(transfer smallfiles catalogue desks storm wine publish morning)
# As the cluster's superuser, through its socket.
admin_sql() {
    local cluster
    cluster=$(cat "$work/db/cluster")
    if [ "$(id -u)" = 0 ]; then
        (cd / && runuser -u postgres -- psql -X -q -h "$cluster" -p "$port" -U postgres -d postgres "$@")
    else
        psql -X -q -h "$cluster" -p "$port" -U postgres -d postgres "$@"
    fi
}
postmaster_cpu_ms() {
    awk '{print ($14 + $15 + $16 + $17) * 10}' /proc/"$(head -1 "$(cat "$work/db/cluster")/data/postmaster.pid")"/stat
}

# A catalogue folder: FOLDERS module folders of nine small files each (a tenth folders).
fill_modules() {
    local f i
    for f in $(seq 1 "$2"); do
        mkdir -p "$1/modul$f"
        for i in $(seq 1 9); do echo "Datei $i im Modul $f" >"$1/modul$f/datei$i.dll"; done
    done
}

# Runs a command three times and prints its output once, each number that differed between
# the runs as "minimum (median)". The runs must print the same lines with other numbers.
three_runs() {
    local i
    for i in 1 2 3; do "$@" >"$work/run.$i"; done
    awk '
        FNR == 1 { run++ }
        { text[run, FNR] = $0; if (FNR > lines) lines = FNR }
        function numbers(s, out,   n) {
            n = 0
            while (match(s, /[0-9]+(\.[0-9]+)?/)) {
                out[++n] = substr(s, RSTART, RLENGTH)
                s = substr(s, RSTART + RLENGTH)
            }
            return n
        }
        function shape(s) { gsub(/[0-9]+(\.[0-9]+)?/, "#", s); return s }
        END {
            for (l = 1; l <= lines; l++) {
                same = shape(text[1, l]) == shape(text[2, l]) && shape(text[1, l]) == shape(text[3, l])
                if (!same) { for (r = 1; r <= 3; r++) print text[r, l]; continue }
                n = numbers(text[1, l], a); numbers(text[2, l], b); numbers(text[3, l], c)
                rest = text[1, l]; out = ""
                for (k = 1; k <= n; k++) {
                    match(rest, /[0-9]+(\.[0-9]+)?/)
                    out = out substr(rest, 1, RSTART - 1)
                    rest = substr(rest, RSTART + RLENGTH)
                    x = a[k]; y = b[k]; z = c[k]
                    if (x + 0 > y + 0) { t = x; x = y; y = t }
                    if (y + 0 > z + 0) { t = y; y = z; z = t }
                    if (x + 0 > y + 0) { t = x; x = y; y = t }
                    out = out (x == z ? x : x " (" y ")")
                }
                print out rest
            }
        }' "$work/run.1" "$work/run.2" "$work/run.3"
}

# LABEL PUBLISHED: one desk's first start, five times with the flush and five times under
# eatmydata (alternating); one line: "minimum (median)" of each, then the ratio of the minima.
first_start_ratio() {
    local i with=() without=()
    for i in 1 2 3 4 5; do
        with+=("$("$rel/desks_bench" first-start "$work/first-start" "$2")")
        without+=("$(eatmydata "$rel/desks_bench" first-start "$work/first-start" "$2")")
    done
    printf '%s\n' "${with[@]}" >"$work/with.txt"
    printf '%s\n' "${without[@]}" >"$work/without.txt"
    awk -v label="$1" '
        FNR == 1 { f++ }
        { v[f, FNR] = $1; n[f] = FNR }
        function stats(f,   i, j, t, a) {
            for (i = 1; i <= n[f]; i++) a[i] = v[f, i]
            for (i = 1; i <= n[f]; i++) for (j = i + 1; j <= n[f]; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
            lo[f] = a[1]; med[f] = a[int((n[f] + 1) / 2)]
        }
        END {
            stats(1); stats(2)
            printf "%s: %.2f s (%.2f) with the flush, %.2f s (%.2f) without, ratio %.2f\n",
                label, lo[1], med[1], lo[2], med[2], lo[1] / lo[2]
        }' "$work/with.txt" "$work/without.txt"
}

for w in "${what[@]}"; do
case $w in
transfer)
    # 64 MiB of real program files (shared libraries of this machine) and 64 MiB of random bytes.
    mkdir -p "$work/real" "$work/random"
    (set +o pipefail
     find /usr/lib/x86_64-linux-gnu -maxdepth 1 -name '*.so*' -type f -print0 | sort -z |
         xargs -0 cat 2>/dev/null | head -c $((64 * 1024 * 1024)) >"$work/real/program.bin")
    head -c $((64 * 1024 * 1024)) /dev/urandom >"$work/random/random.bin"
    mv "$work/random/random.bin" "$work/real/random.bin"
    "$rel/zem_catalogue" --user JPX publish --no-main-exe --allow-removals "$work/real" >/dev/null
    sql -c "create table benchbytea (id integer, data bytea)" \
        -c "insert into benchbytea select cfid, lo_get(cffile) from zemfiles"
    echo "== transfer (large object, then bytea)"
    for name in program.bin random.bin; do
        id=$(sql -At -c "select cfid from zemfiles where cfname = '$name'")
        three_runs "$rel/transfer_bench" ZEMFILES CFFILE "where cfid = $id" "lo    $name" "$work/out.bin"
        cmp -s "$work/out.bin" "$work/real/$name" || { echo "unpacked file differs"; exit 1; }
        three_runs "$rel/transfer_bench" benchbytea data "where id = $id" "bytea $name" "$work/out.bin"
    done
    ;;
smallfiles)
    # A new user's first start: every file fetched. The flush before each file takes its
    # name is what keeps a file under its name complete; eatmydata makes it a no-op, which
    # gives the floor without that guarantee. One line each: the run with the flush against
    # the same run without it, and their ratio (of the minima).
    command -v eatmydata >/dev/null || { echo "eatmydata is missing (tools/install-deps.sh)"; exit 1; }
    echo "== first start, every file new (native, real files): with the flush against without it"
    rm -rf "$work/small"
    for f in $(seq 1 100); do
        mkdir -p "$work/small/modul$f"
        for i in $(seq 1 10); do head -c 4096 /dev/urandom >"$work/small/modul$f/datei$i.dll"; done
    done
    "$rel/zem_catalogue" --user JPX publish --no-main-exe --allow-removals "$work/small" >/dev/null
    first_start_ratio "1,000 files of 4 KiB in 100 folders" "$work/small"
    # The demo application: a few large files.
    rm -rf "$work/demo-app"
    bash "$root/tools/demo-app.sh" "$work/demo-app" "$rel/desks_bench"
    "$rel/zem_catalogue" --user JPX publish --allow-removals "$work/demo-app" >/dev/null
    first_start_ratio "demo application, 7 files, $(du -sm "$work/demo-app" | cut -f1) MiB" "$work/demo-app"
    ;;
catalogue)
    echo "== catalogue of current files: decision per entry (in-memory doubles)"
    three_runs "$rel/catalogue_bench"
    ;;
desks)
    echo "== many desks at once: concurrent update runs against one server"
    mkdir -p "$work/desk-publish/lib"
    for i in $(seq 1 20); do head -c $((1024 * 1024)) /dev/urandom >"$work/desk-publish/lib/part$i.dll"; done
    "$rel/zem_catalogue" --user JPX publish --no-main-exe --allow-removals "$work/desk-publish" >/dev/null
    desks_once() {
        local before after
        before=$(postmaster_cpu_ms)
        "$rel/desks_bench" "$1" "$work/desks" "$work/desk-publish"
        after=$(postmaster_cpu_ms)
        echo "   server CPU (postmaster and ended backends): $(( after - before )) ms"
    }
    for n in 1 10 50; do three_runs desks_once "$n"; done
    echo "== the desks' report: its share of a morning run (1,000 entries, nothing new), and"
    echo "   the server's time in zemdesk_report when 1 and 50 desks report at the same moment"
    if [ "$(id -u)" = 0 ]; then
        (cd / && runuser -u postgres -- psql -X -q -h "$(cat "$work/db/cluster")" -p "$port" \
            -U postgres -d zemdb -c "alter system set track_functions = 'pl'" -c "select pg_reload_conf()" >/dev/null)
    else
        psql -X -q -h "$(cat "$work/db/cluster")" -p "$port" -U postgres -d zemdb \
            -c "alter system set track_functions = 'pl'" -c "select pg_reload_conf()" >/dev/null
    fi
    fill_modules "$work/report-publish" 100
    "$rel/zem_catalogue" --user JPX publish --no-main-exe --allow-removals "$work/report-publish" >/dev/null
    for n in 1 50; do three_runs "$rel/report_bench" "$n" "$work/report"; done
    ;;
storm)
    # The release morning: 200 desks started within one second against a server that admits
    # 40 sessions of the desks' account; a refused logon waits and tries again. Every desk
    # must end with its folder complete and no message.
    echo "== logon storm: 200 desks within one second, 40 sessions for their account"
    rm -rf "$work/storm-publish"
    mkdir -p "$work/storm-publish/lib"
    cp "$rel/desks_bench" "$work/storm-publish/ZEM.exe"
    for i in $(seq 1 20); do head -c $((256 * 1024)) /dev/urandom >"$work/storm-publish/lib/part$i.dll"; done
    "$rel/zem_catalogue" --user JPX publish --allow-removals "$work/storm-publish" >/dev/null
    admin_sql -c 'alter role "JPX" connection limit 40'
    three_runs "$rel/desks_bench" 200 "$work/storm" "$work/storm-publish" --storm \
        "$(head -1 "$(cat "$work/db/cluster")/data/postmaster.pid")"
    admin_sql -c 'alter role "JPX" connection limit -1'
    ;;
wine)
    # The whole run under Wine for 1,000 and 10,000 entries (a tenth folders, the rest small
    # files). Wine keeps no creation times, so this run fetches every file: a first run.
    bash "$root/tools/build.sh" win64 >/dev/null
    . "$root/tests/system/harness.sh"
    start_display "$work"
    make_prefix "$work/wine"
    echo "== whole run under Wine (first run: every file fetched)"
    for folders in 100 1000; do
        pubdir="$work/scale-$folders"
        fill_modules "$pubdir" "$folders"
        "$rel/zem_catalogue" --user JPX publish --no-main-exe --allow-removals "$pubdir" >/dev/null
        wine_once() {
            local app="$work/wine-app-$folders" start end n
            rm -rf "$app"
            mkdir -p "$app"
            cp "$root/build/win64/ZEM_Start.exe" "$app/"
            start=$(date +%s.%N)
            (cd "$app" && WINEDEBUG=-all timeout 600 "$WINE" ZEM_Start.exe /UPDATE_ONLY)
            end=$(date +%s.%N)
            n=$(find "$app/ZEM_JPX_EXE" -type f | wc -l)
            awk -v s="$start" -v e="$end" -v f="$folders" -v n="$n" 'BEGIN {
                printf "%6d entries: %.1f s wall, %.2f ms per entry, %d files arrived\n", f * 10, e - s, (e - s) * 1000 / (f * 10), n }'
        }
        three_runs wine_once
    done
    kill "$(cat "$work/xvfb.pid")" 2>/dev/null || true
    "$WINESERVER" -k 2>/dev/null || true
    ;;
publish)
    # Peak memory of publishing one 256 MiB file (random bytes: the stored stream is as large
    # as the file), into a large-object and into a bytea catalogue, one process each.
    mkdir -p "$work/publish-big"
    head -c $((256 * 1024 * 1024)) /dev/urandom >"$work/publish-big/big.bin"
    echo "== publishing a 256 MiB file (catalogue tool's code, one transaction)"
    three_runs "$rel/publish_bench" "$work/publish-big" lo
    three_runs "$rel/publish_bench" "$work/publish-big" bytea
    ;;
morning)
    # The run every desk makes every morning: nothing new, every entry current. 1,000 and
    # 10,000 entries (a tenth folders, the rest small files) published to the real database,
    # brought to a real folder by one native run, then the whole update run timed against
    # the catalogue query and the checks a current entry needs (min (median) of 5 runs).
    echo "== every-morning run: everything current (native, real database and folder)"
    for folders in 100 1000; do
        pubdir="$work/morning-$folders"
        fill_modules "$pubdir" "$folders"
        "$rel/zem_catalogue" --user JPX publish --no-main-exe --allow-removals --unsigned "$pubdir" >/dev/null
        "$rel/morning_bench" "$work/morning-desk"
        # The same catalogue signed: the manifest is read and checked before the query.
        [ -f "$work/bench.pem" ] || "$rel/zem_catalogue" --user JPX keygen "$work/bench.pem" >/dev/null
        "$rel/zem_catalogue" --user JPX sign "$work/bench.pem" >/dev/null
        "$rel/morning_bench" "$work/morning-desk" \
            "$(openssl pkey -in "$work/bench.pem" -pubout -outform DER | base64 -w0)"
    done
    ;;
esac
done
