#!/usr/bin/env bash
# System test cases: bash cases.sh NAME. Each runs the real program under Wine.
set -euo pipefail
. "$(dirname "$0")/harness.sh"

IDS_11="Verbindung zum Oracle-Server konnte nicht hergestellt werden. Das Programm wird beendet"
NO_DB="Oracle-Umgebung nicht installiert. Bitte fragen Sie Ihren Administrator"

# A published application: the stand-in as ZEM.exe, a library in a subfolder, a data file.
publish_app() {
    mkdir -p "$CASE_DIR/publish/lib"
    cp "$ZEM_WIN64_DIR/ZEM_standin.exe" "$CASE_DIR/publish/ZEM.exe"
    head -c 200000 /dev/urandom >"$CASE_DIR/publish/lib/zem.dll"
    seq 1 50000 >"$CASE_DIR/publish/data.txt"
    catalogue publish --no-main-exe --allow-removals "$CASE_DIR/publish" >/dev/null
}

case_start_trace() {
    new_case
    run_zem /UPDATE_ONLY
    expect_order "$CASE_DIR/trace.txt" "Loading ini file @ $(winpath "$APP_DIR/ZEM_Start.INI")" \
        "tfrmMainUpdate.FormCreate" "tfrmMainUpdate.DoUpdate"
    [ ! -s "$CASE_DIR/dialogs.txt" ] || fail "unexpected message box"
}

case_wrong_password() {
    new_case
    printf '[DB]\r\nPASSWORD=wrongpw\r\n' >"$APP_DIR/ZEM_Start.INI"
    run_zem
    expect_text "$CASE_DIR/trace.txt" "OracleErrorCode : "
    expect_no_text "$CASE_DIR/trace.txt" "tfrmMainUpdate.FormCreate"
    expect_order "$CASE_DIR/dialogs.txt" "ZEM Startprogram|\\n\\r$IDS_11" "ZEM Startprogram|$NO_DB"
    [ ! -e "$CASE_DIR/launch-record.txt" ] || fail "the application was started"
    [ "$ZEM_RC" = 1 ] || fail "exit code $ZEM_RC, not 1 (no database session)"
}

# An unattended run: the same refused logon ends with its exit code, and no message box
# waits for a click; the messages are in the trace and the log.
case_quiet_refused_logon() {
    new_case
    printf '[DB]\r\nPASSWORD=wrongpw\r\n[LOG]\r\nFILE=unattended.log\r\n' >"$APP_DIR/ZEM_Start.INI"
    run_zem /UPDATE_ONLY /QUIET
    [ "$ZEM_RC" = 1 ] || fail "exit code $ZEM_RC, not 1 (no database session)"
    [ ! -s "$CASE_DIR/dialogs.txt" ] || fail "a message box was shown"
    expect_order "$CASE_DIR/trace.txt" "OracleErrorCode : 101" "MESSAGE:  | $IDS_11" "MESSAGE: $NO_DB"
    local log="$CASE_DIR/log.txt"
    tr -d '\r' <"$APP_DIR/unattended.log" >"$log"
    expect_text "$log" "/QUIET: messages go to the log"
    expect_text "$log" "MESSAGE: $NO_DB"
    tail -1 "$log" | grep -q "run ended: error (no database session), exit code 1\$" || fail "last line: $(tail -1 "$log")"
}

# A server that takes no more sessions of the desks' account for a few seconds: the desk
# waits with its window shown, then updates and starts the application.
case_busy_server() {
    new_case
    publish_app
    printf '[DB]\r\nUSERNAME=ZEMBUSY\r\nPASSWORD=Busy#2026\r\n' >"$APP_DIR/ZEM_Start.INI"
    local port
    port=$(cat "$ZEM_TESTDB_DIR/port")
    # ZEMBUSY may hold one session: another program holds it for four seconds.
    PGPASSWORD='Busy#2026' psql -X -q -h 127.0.0.1 -p "$port" -U ZEMBUSY -d zemdb \
        -c 'select pg_sleep(4)' >/dev/null &
    local holder=$!
    for _ in $(seq 100); do
        [ "$(PGPASSWORD=JPX psql -X -At -h 127.0.0.1 -p "$port" -U JPX -d zemdb \
            -c "select count(*) from pg_stat_activity where usename = 'ZEMBUSY'")" = 1 ] && break
        sleep 0.05
    done
    run_zem
    wait "$holder" || true
    [ "$ZEM_RC" = 0 ] || fail "exit code $ZEM_RC, not 0"
    [ ! -s "$CASE_DIR/dialogs.txt" ] || fail "a message box was shown"
    grep -q '^  Server busy (SQLSTATE 53300), logon try 2 in ' "$CASE_DIR/trace.txt" || fail "no wait traced"
    expect_order "$CASE_DIR/trace.txt" "tfrmMainUpdate.FormCreate" "tfrmMainUpdate.DoUpdate"
    for _ in $(seq 50); do [ -s "$CASE_DIR/launch-record.txt" ] && break; sleep 0.1; done
    [ -s "$CASE_DIR/launch-record.txt" ] || fail "the application was not started"
    cmp "$CASE_DIR/publish/ZEM.exe" "$APP_DIR/ZEM_ZEMBUSY_EXE/ZEM.exe" || fail "ZEM.exe differs"
}

# The administrator's log: a started run, then a refused logon with a settings-file
# password, then a log file of the settings file's own.
case_admin_log() {
    new_case
    publish_app
    local stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} \[[0-9]+\] '
    # A full log of earlier runs and an older one: the full one replaces the older.
    local local_dir
    local_dir=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -path '*/AppData/Local' | grep -v /Public/ | head -1)
    mkdir -p "$local_dir/ZEM"
    head -c $((1024 * 1024 + 1)) /dev/zero | tr '\0' 'x' >"$local_dir/ZEM/ZEM_Start.log"
    echo older >"$local_dir/ZEM/ZEM_Start.1.log"
    # A password the caller passes on to the application: the trace shows it, the log not.
    run_zem @ZEM /DB_PASSWORD:Aufruf#9
    for _ in $(seq 50); do [ -s "$CASE_DIR/launch-record.txt" ] && break; sleep 0.1; done
    local found="$local_dir/ZEM/ZEM_Start.log" log="$CASE_DIR/log.txt"
    [ "$(stat -c %s "$local_dir/ZEM/ZEM_Start.1.log")" = $((1024 * 1024 + 1)) ] || fail "the full log was not renamed"
    [ -f "$found" ] || fail "no log in %LOCALAPPDATA%\\ZEM"
    grep -q $'\r$' "$found" || fail "lines do not end in CRLF"
    tr -d '\r' <"$found" >"$log"
    grep -Evq "$stamp" "$log" && fail "a line without time and process id: $(grep -Ev "$stamp" "$log" | head -1)"
    head -1 "$log" | grep -Eq "${stamp}ZEM_Start $ZEM_VERSION\.0 started: .*ZEM_Start\.exe.* @ZEM /DB_PASSWORD:\*\*\*\$" ||
        fail "first line: $(head -1 "$log")"
    expect_text "$log" "Loading ini file @ $(winpath "$APP_DIR/ZEM_Start.INI")"
    expect_text "$log" "CreateProcess    $(winpath "$APP_DIR/ZEM_JPX_EXE")\\ZEM.exe @ZEM /DB_PASSWORD:***"
    tail -1 "$log" | grep -Eq "${stamp}run ended: application started, exit code 0\$" || fail "last line: $(tail -1 "$log")"
    expect_text "$CASE_DIR/trace.txt" "/DB_PASSWORD:Aufruf#9" # the trace is as it was

    # A refused logon: each message box is a line; the run's end says why.
    printf '[DB]\r\nPASSWORD=Log#Geheim7\r\n' >"$APP_DIR/ZEM_Start.INI"
    run_zem
    tr -d '\r' <"$found" >"$log"
    expect_text "$log" "MESSAGE:  | $IDS_11"
    expect_text "$log" "MESSAGE: $NO_DB"
    # Why, in the log only: the driver's text and state, the data source and the user.
    expect_text "$log" "Logon refused: "
    expect_text "$log" "(SQLSTATE 08001, native error 101; data source ZEM, user JPX)"
    expect_no_text "$CASE_DIR/trace.txt" "Logon refused"
    tail -1 "$log" | grep -Eq "run ended: error \(no database session\), exit code 1\$" || fail "last line: $(tail -1 "$log")"
    [ "$(grep -c 'started: ' "$log")" = 2 ] || fail "the second run did not append"

    # [LOG] FILE= a path relative to the program's folder.
    printf '[DB]\r\nPASSWORD=Log#Geheim7\r\n[LOG]\r\nFILE=logs\\desk.log\r\n' >"$APP_DIR/ZEM_Start.INI"
    run_zem
    [ "$(grep -c 'started: ' "$found")" = 2 ] || fail "the default log was written"
    expect_text "$APP_DIR/logs/desk.log" "run ended: error"
    for f in "$found" "$APP_DIR/logs/desk.log"; do
        for secret in "Aufruf#9" "Log#Geheim7"; do
            ! grep -qF -- "$secret" "$f" || fail "a password in the log: $secret"
        done
    done
    echo "--- log of the refused logon"
    cat "$APP_DIR/logs/desk.log"
}

# The signed catalogue, attacked as a DBA would: every refused run leaves the program folder
# as it was and starts nothing; the signatures are OpenSSL's, checked by the system's CNG.
case_signed_catalogue() {
    new_case
    publish_app
    local folder="$APP_DIR/ZEM_JPX_EXE" db=(psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -U JPX -d zemdb)
    export PGPASSWORD=JPX PGPORT
    PGPORT=$(cat "$ZEM_TESTDB_DIR/port")
    catalogue keygen "$CASE_DIR/publisher.pem" | grep '^PUBLICKEY=' >"$CASE_DIR/key.line"
    openssl ecparam -name prime256v1 -genkey -noout -out "$CASE_DIR/other.pem" 2>/dev/null
    printf '[CATALOGUE]\r\n%s\r\n' "$(cat "$CASE_DIR/key.line")" >"$APP_DIR/ZEM_Start.INI"
    folder_sums() { [ ! -d "$folder" ] || (cd "$folder" && find . -type f -print0 | sort -z | xargs -0r sha256sum); }
    refused() { # the expected message part; the folder must stay as it is
        local before
        before=$(folder_sums)
        rm -f "$CASE_DIR/launch-record.txt"
        run_zem
        sleep 1
        [ ! -e "$CASE_DIR/launch-record.txt" ] || fail "$1: the application was started"
        [ "$ZEM_RC" = 6 ] || fail "$1: exit code $ZEM_RC, not 6 (catalogue refused)"
        expect_text "$CASE_DIR/dialogs.txt" "$1"
        [ "$(folder_sums)" = "$before" ] ||
            fail "$1: the program folder changed"
    }
    accepted() { # the run updates and starts without a message
        rm -f "$CASE_DIR/launch-record.txt"
        run_zem
        for _ in $(seq 50); do [ -s "$CASE_DIR/launch-record.txt" ] && break; sleep 0.1; done
        [ -s "$CASE_DIR/launch-record.txt" ] || fail "$1: the signed catalogue was not started"
        [ ! -s "$CASE_DIR/dialogs.txt" ] || fail "$1: a message on a signed catalogue"
    }
    refused "nicht signiert" # no manifest yet
    catalogue desks --failed | grep -q " catalogue refused " || fail "the refusal is not reported"
    catalogue sign "$CASE_DIR/publisher.pem" >/dev/null
    accepted "first signature"
    [ "$(sed -n 's/^sequence\t//p' "$folder/ZEM_Start.state")" = \
        "$(catalogue desks | awk '$3 == "ZEM" { print $5 }')" ] ||
        fail "the reported version is not the accepted sequence: $(catalogue desks)"
    cmp "$CASE_DIR/publish/lib/zem.dll" "$folder/lib/zem.dll" || fail "lib/zem.dll differs"
    grep -q '^sequence' "$folder/ZEM_Start.state" || fail "no accepted sequence remembered"
    # The accepted bytes are kept, so that an unchanged catalogue's manifest is not fetched again.
    "${db[@]}" -At -c "select encode(manifest, 'base64') from zemmanifest" | base64 -d >"$CASE_DIR/manifest"
    cmp "$CASE_DIR/manifest" "$folder/ZEM_Start.manifest" || fail "no copy of the accepted manifest"
    "${db[@]}" -c "create table saved_manifest as select * from zemmanifest"

    # Rows changed behind the publisher's back.
    local id date
    id=$(catalogue list | awk '$2 == "data.txt" { print $1 }')
    date=$(catalogue list | awk '$2 == "data.txt" { print $5 " " $6 }')
    python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.compress(b"evil\n" * 60000))' >"$CASE_DIR/evil.z"
    catalogue put "$id" data.txt "$CASE_DIR/evil.z" --date "$date"
    refused "stimmt nicht mit dem signierten Manifest" # same date, more than the signed size
    python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.compress(b"x" * len(open(sys.argv[1], "rb").read())))' \
        "$CASE_DIR/publish/data.txt" >"$CASE_DIR/same-size.z"
    catalogue put "$id" data.txt "$CASE_DIR/same-size.z" --date "$date"
    refused "SHA-256" # same date, same size, other bytes
    catalogue put "$id" data.txt "$CASE_DIR/evil.z" --date "2030-01-01 00:00:00"
    refused "nicht im signierten Manifest" # a new date
    catalogue publish --sign "$CASE_DIR/publisher.pem" "$CASE_DIR/publish" >/dev/null
    accepted "published again"
    catalogue put 900 version.dll "$CASE_DIR/evil.z"
    refused "version.dll" # a row added
    "${db[@]}" -c "delete from zemfiles where cfid = 900"

    # The manifest itself.
    "${db[@]}" -c "update zemmanifest set manifest = overlay(manifest placing 'X'::bytea from 40 for 1) where seq = (select max(seq) from zemmanifest)"
    refused "Signatur" # its bytes changed
    catalogue sign "$CASE_DIR/publisher.pem" >/dev/null
    local sig
    sig=$("${db[@]}" -At -c "select signature from zemmanifest where seq = (select max(seq) from zemmanifest)")
    for bad in "$(printf '%s' "$sig" | base64 -d | head -c -1 | base64 -w0)" \
        "$(printf '%s' "$sig" | base64 -d | cat - <(printf '\0') | base64 -w0)" "MAYCAQECAQE="; do
        "${db[@]}" -c "update zemmanifest set signature = '$bad' where seq = (select max(seq) from zemmanifest)"
        refused "Signatur" # a signature cut short, one with a byte after it, r = s = 1
    done
    catalogue sign "$CASE_DIR/other.pem" >/dev/null
    refused "Signatur" # signed with a key the desk does not hold
    printf '[CATALOGUE]\r\n%s,%s\r\n' "$(cat "$CASE_DIR/key.line")" \
        "$(openssl pkey -in "$CASE_DIR/other.pem" -pubout -outform DER 2>/dev/null | base64 -w0)" >"$APP_DIR/ZEM_Start.INI"
    accepted "two keys while a key is replaced"
    "${db[@]}" -c "delete from zemmanifest" -c "insert into zemmanifest (seq, signature, manifest) select seq, signature, manifest from saved_manifest"
    refused "älter" # an earlier dump restored
    "${db[@]}" -c "delete from zemmanifest"
    refused "nicht signiert" # removed
    printf '[CATALOGUE]\r\nPUBLICKEY=%s\r\n' "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEAAAA" >"$APP_DIR/ZEM_Start.INI"
    catalogue sign "$CASE_DIR/publisher.pem" >/dev/null
    refused "Signatur" # a key that is no P-256 point
    "${db[@]}" -c "drop table saved_manifest"
}

case_help() {
    new_case
    run_zem /HELP /UPDATE_ONLY
    expect_text "$CASE_DIR/dialogs.txt" "ZEM Startprogram|ZEM_START.EXE [/INIFILE=Filename]"
    expect_text "$CASE_DIR/trace.txt" "tfrmMainUpdate.FormCreate"
}

case_update_and_launch() {
    new_case
    publish_app
    run_zem
    local folder="$APP_DIR/ZEM_JPX_EXE"
    cmp "$CASE_DIR/publish/ZEM.exe" "$folder/ZEM.exe" || fail "ZEM.exe differs"
    cmp "$CASE_DIR/publish/lib/zem.dll" "$folder/lib/zem.dll" || fail "lib/zem.dll differs"
    cmp "$CASE_DIR/publish/data.txt" "$folder/data.txt" || fail "data.txt differs"
    expect_order "$CASE_DIR/trace.txt" "Loading ini file @ $(winpath "$APP_DIR/ZEM_Start.INI")" \
        "tfrmMainUpdate.FormCreate" "tfrmMainUpdate.DoUpdate" "  FName=$(winpath "$folder/ZEM.exe")" \
        "CreateProcess    $(winpath "$folder")\\ZEM.exe  "
    for _ in $(seq 50); do [ -s "$CASE_DIR/launch-record.txt" ] && break; sleep 0.1; done
    expect_no_text "$CASE_DIR/trace.txt" "No lock for the program folder" # the lock file is made
    expect_line "$CASE_DIR/launch-record.txt" 'cmdline="ZEM.exe" '
    expect_line "$CASE_DIR/launch-record.txt" "cwd=$(winpath "$folder")"
}

# The desk's report: a started run, then a failed one of the same desk, as the catalogue
# tool shows them, under the computer name Windows gives.
case_desk_report() {
    new_case
    publish_app
    local computer
    computer=$(cd "$APP_DIR" && "$WINE" cmd /c 'echo %COMPUTERNAME%' 2>/dev/null | tr -d '\r')
    [ -n "$computer" ] || fail "no computer name"
    # Wine gives the machine's host name, in capitals, cut to 15 characters, as Windows does.
    [ "$computer" = "$(hostname | cut -d. -f1 | cut -c1-15 | tr '[:lower:]' '[:upper:]')" ] ||
        fail "computer name $computer is not this machine's"
    run_zem
    expect_no_text "$CASE_DIR/trace.txt" "Report not sent"
    catalogue desks >"$CASE_DIR/desks.txt"
    grep -E "^$computer +[^ ]+ +ZEM +$ZEM_VERSION\.0 .* started +" "$CASE_DIR/desks.txt" >/dev/null ||
        fail "no started run of $computer: $(cat "$CASE_DIR/desks.txt")"

    printf 'not a zlib stream' >"$CASE_DIR/corrupt.bin"
    catalogue put 100 broken.dll "$CASE_DIR/corrupt.bin"
    run_zem /UPDATE_ONLY
    catalogue desks --failed >"$CASE_DIR/desks.txt"
    grep -E "^$computer +[^ ]+ +ZEM .* files not updated +started +.*data error" "$CASE_DIR/desks.txt" >/dev/null ||
        fail "no failed run of $computer: $(cat "$CASE_DIR/desks.txt")"
    echo "--- zem_catalogue desks --failed"
    cat "$CASE_DIR/desks.txt"

    # A server that stops answering during the report: the desk's call waits for a lock the
    # catalogue's owner holds, and its server process is stopped, so that no statement
    # timeout can end the call. The program gives up after about 5 s, and the run is as it was.
    catalogue publish --no-main-exe --allow-removals "$CASE_DIR/publish" >/dev/null
    printf '[LOG]\r\nFILE=desk.log\r\n' >"$APP_DIR/ZEM_Start.INI"
    local port stopped=""
    port=$(cat "$ZEM_TESTDB_DIR/port")
    owner_sql() { PGPASSWORD=JPX psql -X -q -At -h 127.0.0.1 -p "$port" -U JPX -d zemdb "$@"; }
    owner_sql -c "begin; lock table zemdesks; select pg_sleep(60)" >/dev/null 2>&1 &
    local locker=$!
    (for _ in $(seq 300); do
        pid=$(owner_sql -c "select pid from pg_stat_activity where wait_event_type = 'Lock' and
              query like '%zemdesk_report%' and pid <> pg_backend_pid()")
        if [ -n "$pid" ]; then kill -STOP "$pid" && echo "$pid" >"$CASE_DIR/stopped"; break; fi
        sleep 0.1
    done) &
    local watcher=$! started=$SECONDS
    run_zem
    wait "$watcher" || true
    [ -f "$CASE_DIR/stopped" ] && stopped=$(cat "$CASE_DIR/stopped") && kill -CONT "$stopped"
    kill "$locker" 2>/dev/null || true
    wait "$locker" 2>/dev/null || true
    # The server does not notice a client gone during pg_sleep: end the lock's session there,
    # or the next case's reports would wait for it.
    owner_sql -c "select pg_terminate_backend(pid) from pg_stat_activity
                  where query like '%pg_sleep(60)%' and pid <> pg_backend_pid()" >/dev/null
    [ -n "$stopped" ] || fail "the report's call never waited on the server"
    [ $((SECONDS - started)) -lt 60 ] || fail "the program waited for the report"
    expect_text "$CASE_DIR/trace.txt" "  Report not sent: no answer from the database within 5 s"
    for _ in $(seq 50); do [ -s "$CASE_DIR/launch-record.txt" ] && break; sleep 0.1; done
    [ -s "$CASE_DIR/launch-record.txt" ] || fail "the application was not started"
    tr -d '\r' <"$APP_DIR/desk.log" | tail -2 | head -1 | grep -q "Report not sent" ||
        fail "the report's line is not the one before the last: $(tail -2 "$APP_DIR/desk.log")"
    tr -d '\r' <"$APP_DIR/desk.log" | tail -1 | grep -q "run ended: application started, exit code 0$" ||
        fail "last line: $(tail -1 "$APP_DIR/desk.log")"
}

case_launch_arguments() {
    new_case
    publish_app
    printf '[DB]\r\nUSERNAME=zemsys\r\nPASSWORD=Geheim#2026\r\nDATABASE=ZEM\r\n' >"$APP_DIR/site.ini"
    run_zem /INIFILE:site.ini second third
    for _ in $(seq 50); do [ -s "$CASE_DIR/launch-record.txt" ] && break; sleep 0.1; done
    expect_line "$CASE_DIR/launch-record.txt" \
        'cmdline="ZEM.exe"  second /DB_SCHEMA:zemsys /DB_PASSWORD:Geheim#2026 /DB_DATABASE:ZEM'
    expect_line "$CASE_DIR/launch-record.txt" "cwd=$(winpath "$APP_DIR/ZEM_zemsys_EXE")"
}

case_update_only() {
    new_case
    publish_app
    run_zem /UPDATE_ONLY
    [ -f "$APP_DIR/ZEM_JPX_EXE/ZEM.exe" ] || fail "nothing fetched"
    [ "$ZEM_RC" = 0 ] || fail "exit code $ZEM_RC, not 0 (folder up to date)"
    sleep 1
    [ ! -e "$CASE_DIR/launch-record.txt" ] || fail "the application was started"
    expect_no_text "$CASE_DIR/trace.txt" "CreateProcess"
}

# Wine gives every program an elevated token and shows a folder that everyone may write (mode
# 777) as one that Everyone may change: the elevated start program refuses it.
case_elevated_foreign_folder() {
    new_case
    publish_app
    local folder="$APP_DIR/ZEM_JPX_EXE"
    mkdir -p "$folder"
    chmod 777 "$folder"
    run_zem
    expect_text "$CASE_DIR/dialogs.txt" "Das Startprogramm läuft mit Administratorrechten, aber"
    expect_text "$CASE_DIR/trace.txt" "  Elevated, and others may change "
    [ "$(grep -c 'Administratorrechten' "$CASE_DIR/dialogs.txt")" = 1 ] || fail "not one message"
    [ -z "$(ls -A "$folder")" ] || fail "something was written into the folder: $(ls -A "$folder")"
    sleep 1
    [ ! -e "$CASE_DIR/launch-record.txt" ] || fail "the application was started"
}

case_corrupt_entry() {
    new_case
    publish_app
    printf 'not a zlib stream' >"$CASE_DIR/corrupt.bin"
    catalogue put 100 broken.dll "$CASE_DIR/corrupt.bin"
    run_zem /UPDATE_ONLY
    expect_text "$CASE_DIR/dialogs.txt" "ZEM Startprogram|data error"
    [ "$ZEM_RC" = 2 ] || fail "exit code $ZEM_RC, not 2 (a file not updated)"
    [ ! -e "$APP_DIR/ZEM_JPX_EXE/broken.dll" ] || fail "a partial file was left"
    cmp "$CASE_DIR/publish/lib/zem.dll" "$APP_DIR/ZEM_JPX_EXE/lib/zem.dll" || fail "others missing"
}

case_esc_during_transfer() {
    new_case
    publish_app
    head -c $((48 * 1024 * 1024)) /dev/urandom >"$CASE_DIR/publish/big.bin"
    catalogue publish --no-main-exe --allow-removals "$CASE_DIR/publish" >/dev/null
    # The new content goes into a temporary file beside the target first.
    ESC_WHEN="$APP_DIR/ZEM_JPX_EXE/big.bin.zemnew" run_zem
    expect_text "$CASE_DIR/dialogs.txt" "ESC"
    [ ! -e "$APP_DIR/ZEM_JPX_EXE/big.bin" ] || fail "the new file was not rolled back"
    [ ! -e "$APP_DIR/ZEM_JPX_EXE/big.bin.old" ] || fail "a backup was left"
    [ ! -e "$APP_DIR/ZEM_JPX_EXE/big.bin.zemnew" ] || fail "the temporary file was left"
    [ "$ZEM_RC" = 4 ] || fail "exit code $ZEM_RC, not 4 (aborted by the user)"
    sleep 1
    [ ! -e "$CASE_DIR/launch-record.txt" ] || fail "the application was started after Esc"
}

case_uninstall() {
    new_case
    local key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\uninstall\Zemora@SYSTEST'
    local folder="$CASE_DIR/installed"
    mkdir -p "$folder/sub"
    echo a >"$folder/a.exe"
    echo b >"$folder/b.dll"
    echo h >"$folder/.hidden.dat"
    echo s >"$folder/sub/keep.txt"
    "$WINE" reg add "$key" /v InstallLocation /t REG_SZ /d "$(winpath "$folder")" /reg:32 /f >/dev/null 2>&1
    "$WINE" reg add "$key\\Sub" /v x /t REG_SZ /d y /reg:32 /f >/dev/null 2>&1
    "$WINE" attrib +h "$(winpath "$folder/.hidden.dat")" >/dev/null 2>&1
    run_zem /u systest
    if "$WINE" reg query "$key" /reg:32 >/dev/null 2>&1; then fail "the uninstall entry is still there"; fi
    [ ! -e "$folder/a.exe" ] && [ ! -e "$folder/b.dll" ] || fail "plain files were not deleted"
    [ -e "$folder/.hidden.dat" ] && [ -e "$folder/sub/keep.txt" ] || fail "hidden file or subfolder deleted"
    expect_no_text "$CASE_DIR/trace.txt" "tfrmMainUpdate.DoUpdate"
}

case_server_down() {
    new_case
    printf '[DB]\r\nDATABASE=ZEMDOWN\r\n' >"$APP_DIR/ZEM_Start.INI"
    run_zem
    expect_text "$CASE_DIR/trace.txt" "OracleErrorCode : "
    expect_order "$CASE_DIR/dialogs.txt" "ZEM Startprogram|\\n\\r$IDS_11" "ZEM Startprogram|$NO_DB"
}

case_target_held_open() {
    new_case
    publish_app
    run_zem /UPDATE_ONLY
    local dll="$APP_DIR/ZEM_JPX_EXE/lib/zem.dll"
    cmp "$CASE_DIR/publish/lib/zem.dll" "$dll" || fail "first run did not fetch zem.dll"
    # Another program holds the file open without sharing while the next run replaces it.
    (cd "$APP_DIR" && timeout 60 "$WINE" dialog_helper.exe --hold "$(winpath "$dll")" 25 >/dev/null 2>&1) &
    local holder=$!
    sleep 3
    run_zem /UPDATE_ONLY
    kill "$holder" 2>/dev/null || true
    expect_text "$CASE_DIR/dialogs.txt" "kann nicht gesichert werden"
    cmp "$CASE_DIR/publish/lib/zem.dll" "$dll" || fail "the held file was changed"
    [ ! -e "$dll.old" ] || fail "a backup was left"
    [ ! -e "$dll.zemnew" ] || fail "the temporary file was left"
    cmp "$CASE_DIR/publish/data.txt" "$APP_DIR/ZEM_JPX_EXE/data.txt" || fail "the run did not go on"
}

# A scanner holds the file for a moment, without FILE_SHARE_DELETE, just when the run
# replaces it: the run waits, the file is replaced, no message, nothing left behind.
case_target_held_briefly() {
    new_case
    publish_app
    run_zem /UPDATE_ONLY
    local dll="$APP_DIR/ZEM_JPX_EXE/lib/zem.dll"
    head -c 200000 /dev/urandom >"$CASE_DIR/publish/lib/zem.dll"
    touch -d '2026-02-01 10:00:00' "$CASE_DIR/publish/lib/zem.dll"
    catalogue publish --no-main-exe --allow-removals "$CASE_DIR/publish" >/dev/null
    # exec: $! is timeout's pid, which passes a kill on to the holder.
    (cd "$APP_DIR" && exec timeout 60 "$WINE" dialog_helper.exe --hold "$(winpath "$dll")" 50 >/dev/null 2>&1) &
    local holder=$!
    sleep 3
    run_zem /UPDATE_ONLY &
    local run=$!
    # Free the file two seconds after the run began to wait for it.
    for _ in $(seq 600); do
        grep -aq "Held by another program" "$CASE_DIR/stderr.txt" 2>/dev/null && break
        sleep 0.1
    done
    sleep 2
    kill "$holder" 2>/dev/null || true
    wait "$run" || fail "the run failed"
    collect_trace
    expect_text "$CASE_DIR/trace.txt" "  Held by another program, trying again: "
    cmp "$CASE_DIR/publish/lib/zem.dll" "$dll" || fail "the held file was not replaced"
    [ ! -s "$CASE_DIR/dialogs.txt" ] || fail "a message was shown: $(cat "$CASE_DIR/dialogs.txt")"
    [ ! -e "$dll.old" ] && [ ! -e "$dll.zemnew" ] || fail "a backup or temporary file was left"
}

# Two versions of a large, well compressible file (so that unpacking takes a while): version
# 1 fetched by a first run, version 2 published after it.
publish_two_versions() {
    publish_app
    seq 1 8000000 >"$CASE_DIR/v1.txt"
    seq 2 8000001 >"$CASE_DIR/v2.txt"
    cp "$CASE_DIR/v1.txt" "$CASE_DIR/publish/big.txt"
    touch -d '2026-01-01 10:00:00' "$CASE_DIR/publish/big.txt"
    catalogue publish --no-main-exe --allow-removals "$CASE_DIR/publish" >/dev/null
    run_zem /UPDATE_ONLY
    cmp "$CASE_DIR/v1.txt" "$APP_DIR/ZEM_JPX_EXE/big.txt" || fail "version 1 was not fetched"
    cp "$CASE_DIR/v2.txt" "$CASE_DIR/publish/big.txt"
    touch -d '2026-01-02 10:00:00' "$CASE_DIR/publish/big.txt"
    catalogue publish --no-main-exe --allow-removals "$CASE_DIR/publish" >/dev/null
}

# The Unix process of this case's Wine server, which keeps the descriptors of the files
# that the program holds open.
wine_server_pid() {
    local p
    for p in $(pgrep -x wineserver64) $(pgrep -x wineserver); do
        grep -qxzF "WINEPREFIX=$WINEPREFIX" "/proc/$p/environ" 2>/dev/null && { echo "$p"; return 0; }
    done
    fail "no Wine server for this case"
}

# The size of FILE while the Wine server SERVER holds it open; fails when it is not open.
open_file_size() {
    local want line
    want=$(realpath -m "$2")
    line=$(ls -l "/proc/$1/fd" 2>/dev/null | grep -F -- " -> $want" | head -1)
    [ -n "$line" ] && stat -L -c %s "/proc/$1/fd/$(awk '{print $9}' <<<"$line")"
}

# The Unix process of ZEM_Start.exe in this case's Wine prefix; fails when none runs.
zem_process() {
    local p
    for p in $(pgrep -f 'ZEM_Start\.exe'); do
        [ "$(tr '\0' '\n' <"/proc/$p/cmdline" 2>/dev/null | head -1)" != timeout ] || continue
        grep -qxzF "WINEPREFIX=$WINEPREFIX" "/proc/$p/environ" 2>/dev/null && { echo "$p"; return 0; }
    done
    return 1
}

# The Unix process of ZEM_Start.exe in this case's Wine prefix, once it runs.
zem_pid() {
    for _ in $(seq 1200); do
        zem_process && return 0
        sleep 0.05
    done
    fail "ZEM_Start.exe did not start"
}

# Killed while it fetches, and while it writes the new version (SIGKILL of its Wine
# process, which is what TerminateProcess does): the file under its own name is a complete
# version each time, and the next run finishes the job and leaves nothing behind.
case_killed_during_replacement() {
    new_case
    publish_two_versions
    local big="$APP_DIR/ZEM_JPX_EXE/big.txt" pid server size
    server=$(wine_server_pid)
    for phase in fetching writing; do
        run_zem /UPDATE_ONLY &
        local run=$!
        pid=$(zem_pid)
        # The temporary file the program holds open now (not one a kill left behind), by size.
        until ! kill -0 "$pid" 2>/dev/null || { size=$(open_file_size "$server" "$big.zemnew") &&
            { [ $phase = fetching ] || [ "$size" -gt 1048576 ]; }; }; do
            sleep 0.005
        done
        kill -9 "$pid" 2>/dev/null || fail "the run ended before it could be killed ($phase)"
        wait "$run" || true
        [ -e "$big" ] || fail "no file under its own name after a kill while $phase"
        cmp -s "$CASE_DIR/v1.txt" "$big" || cmp -s "$CASE_DIR/v2.txt" "$big" ||
            fail "a broken file under its own name after a kill while $phase"
        echo "killed while $phase: $(cmp -s "$CASE_DIR/v1.txt" "$big" && echo "version 1" || echo "version 2") in place"
    done
    run_zem /UPDATE_ONLY
    cmp "$CASE_DIR/v2.txt" "$big" || fail "the next run did not fetch version 2"
    [ ! -e "$big.old" ] && [ ! -e "$big.zemnew" ] || fail "a backup or temporary file was left"
}

# A first copy frozen in the middle of a transfer (SIGSTOP) holds the folder's lock and the
# temporary file: a second copy waits 30 s for the lock, then goes on without it, reports the
# file it cannot write and ends by itself. Nothing is lost: once the first copy goes on, it
# finishes its replacement.
case_frozen_first_copy() {
    new_case
    publish_two_versions
    local big="$APP_DIR/ZEM_JPX_EXE/big.txt" pid server
    server=$(wine_server_pid)
    ZEM_TIMEOUT=170 ZEM_STDERR="$CASE_DIR/first-stderr.txt" run_zem /UPDATE_ONLY &
    local first=$!
    pid=$(zem_pid)
    until ! kill -0 "$pid" 2>/dev/null || open_file_size "$server" "$big.zemnew" >/dev/null; do
        sleep 0.005
    done
    kill -STOP "$pid" || fail "the first copy ended before it could be stopped"
    [ -e "$APP_DIR/ZEM_JPX_EXE/ZEM_Start.lock" ] || fail "the first copy holds no lock file"
    local started=$SECONDS
    run_zem /UPDATE_ONLY
    echo "the second copy ended after $((SECONDS - started)) s"
    kill -CONT "$pid"
    expect_text "$CASE_DIR/trace.txt" "  Waiting for another start program on "
    expect_text "$CASE_DIR/trace.txt" "still holds the folder after 30 s; going on without the lock"
    expect_text "$CASE_DIR/dialogs.txt" "big.txt.zemnew"
    cmp -s "$CASE_DIR/v1.txt" "$big" || fail "the second copy changed the file the first one replaces"
    cmp "$CASE_DIR/publish/data.txt" "$APP_DIR/ZEM_JPX_EXE/data.txt" || fail "the second copy did not go on"
    wait "$first" || fail "the first copy failed after it went on"
    cmp "$CASE_DIR/v2.txt" "$big" || fail "the first copy did not finish its replacement"
    [ ! -e "$big.old" ] && [ ! -e "$big.zemnew" ] || fail "a backup or temporary file was left"
    [ ! -e "$APP_DIR/ZEM_JPX_EXE/ZEM_Start.lock" ] || fail "the lock file was left"
}

# Alt+F4, the taskbar's "Close window" or another program's WM_CLOSE aborts like Esc.
case_close_request() {
    new_case
    publish_two_versions
    local big="$APP_DIR/ZEM_JPX_EXE/big.txt"
    CLOSE_WHEN="$big.zemnew" run_zem
    expect_text "$CASE_DIR/dialogs.txt" "CLOSE"
    cmp "$CASE_DIR/v1.txt" "$big" || fail "the previous version is not in place"
    [ ! -e "$big.old" ] && [ ! -e "$big.zemnew" ] || fail "a backup or temporary file was left"
    sleep 1
    [ ! -e "$CASE_DIR/launch-record.txt" ] || fail "the application was started after the close request"
}

# A driver that the driver manager cannot load: the client is missing, not the logon refused.
case_missing_client() {
    new_case
    printf '[DB]\r\nDATABASE=ZEMNODRIVER\r\n' >"$APP_DIR/ZEM_Start.INI"
    run_zem
    expect_no_text "$CASE_DIR/trace.txt" "OracleErrorCode"
    expect_text "$CASE_DIR/dialogs.txt" "zem-no-driver.so"
    expect_order "$CASE_DIR/dialogs.txt" "ZEM Startprogram|$NO_DB"
    [ "$(grep -c '^ZEM Startprogram|' "$CASE_DIR/dialogs.txt")" = 2 ] || fail "expected two message boxes"
}

# Statistic of a region of an image: mean or standard deviation, 0..1.
region() {
    local v
    v=$(convert "$1" -crop "$2" +repage -colorspace gray -format "%[fx:$3]" info:) && [ -n "$v" ] || fail "cannot measure $2"
    echo "$v"
}
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

case_window_screenshot() {
    new_case
    publish_app
    head -c $((48 * 1024 * 1024)) /dev/urandom >"$CASE_DIR/publish/big.bin"
    catalogue publish --no-main-exe --allow-removals "$CASE_DIR/publish" >/dev/null
    local shot="$ZEM_SYSTEM_DIR/../system-artifacts/start-window.png"
    mkdir -p "$(dirname "$shot")"
    (for _ in $(seq 300); do grep -qa 'big.bin' "$CASE_DIR/stderr.txt" 2>/dev/null && break; sleep 0.05; done
     sleep 0.2
     import -window root "$shot") &
    local taker=$!
    run_zem /UPDATE_ONLY
    wait "$taker"
    # The screen is 1280 x 1024 and black; the window's client area is 454 x 272, centred.
    local x=$(((1280 - 454) / 2)) y=$(((1024 - 272) / 2))
    above "$(region "$shot" "454x272+$x+$y" mean)" 0.5 || fail "no white window at the centre"
    for outside in "1x272+$((x - 1))+$y" "1x272+$((x + 454))+$y" "454x1+$x+$((y - 1))" "454x1+$x+$((y + 272))"; do
        above 0.01 "$(region "$shot" "$outside" maxima)" || fail "the window is larger than 454 x 272 ($outside)"
    done
    above "$(region "$shot" "454x193+$x+$y" standard_deviation)" 0.05 || fail "the header picture is blank"
    # The status text (right edge at 113) shows the file's name: dark pixels there.
    above "$(region "$shot" "60x14+$((x + 53))+$((y + 240))" standard_deviation)" 0.05 || fail "no status text"
    above "$(region "$shot" "175x14+$((x + 119))+$((y + 240))" standard_deviation)" 0.02 || fail "no progress bar"
    echo "screenshot kept: $shot"
}

# ---- the installer (x86_64 build of installer/ZEM_Setup.nsi) ---------------------------

ENTRIES='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\uninstall'
START_MENU='C:\ProgramData\Microsoft\Windows\Start Menu\Programs'

# Unix path of a C: path in the case's prefix.
unixpath() {
    local p=${1#[Cc]:}
    printf '%s/drive_c%s' "$WINEPREFIX" "${p//\\//}"
}

# A case for the installer: the published application, data sources ALPHA and BETA beside
# ZEM, and the recording stand-in in place of icacls.exe (Wine's own one does nothing). Sets
# LOCAL_APPDATA, the Windows user's %LOCALAPPDATA%.
new_install_case() {
    new_case
    publish_app
    SETUP="$ZEM_WIN64_DIR/setup/ZEM_Setup-$ZEM_VERSION.exe"
    [ -f "$SETUP" ] || fail "no installer $SETUP"
    awk '/^\[/ { s = $0 } s == "[ZEM]"' "$ZEM_TESTDB_DIR/odbc.ini" >"$CASE_DIR/zem.ini"
    {
        cat "$ZEM_TESTDB_DIR/odbc.ini"
        echo
        sed 's/^\[ZEM\]/[ALPHA]/' "$CASE_DIR/zem.ini"
        echo
        sed 's/^\[ZEM\]/[BETA]/' "$CASE_DIR/zem.ini"
    } >"$CASE_DIR/odbc.ini"
    export ODBCINI="$CASE_DIR/odbc.ini"
    cp "$ZEM_WIN64_DIR/ZEM_standin.exe" "$WINEPREFIX/drive_c/windows/system32/icacls.exe"
    LOCAL_APPDATA=$("$WINE" cmd /c echo '%LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
    [[ $LOCAL_APPDATA == C:\\* ]] || fail "no %LOCALAPPDATA%: '$LOCAL_APPDATA'"
}

# add_profile SID FOLDER: a Windows profile in FOLDER (a C: path) on the machine's profile list.
add_profile() {
    "$WINE" reg add "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\$1" \
        /v ProfileImagePath /t REG_EXPAND_SZ /d "$2" /reg:64 /f >/dev/null 2>&1 || fail "cannot add profile $1"
}

# Runs the installer with the arguments; leaves SETUP_RC, the lines it wrote in
# setup-out.txt and the icacls calls in icacls.txt (ICACLS_FAILS=1: every icacls call fails).
run_setup() {
    : >"$CASE_DIR/icacls.txt"
    local record
    record=$(winpath "$CASE_DIR/icacls.txt")
    # The stand-in fails when it cannot write its record.
    [ "${ICACLS_FAILS:-0}" = 0 ] || record=$(winpath "$CASE_DIR/missing/icacls.txt")
    set +e
    # Into a file, not a pipe: Wine's helper processes would hold a pipe open.
    ZEM_STANDIN_RECORD=$record WINEDLLOVERRIDES="icacls.exe=n" \
        timeout 120 "$WINE" "$SETUP" "$@" >"$CASE_DIR/setup-raw.txt" 2>&1
    SETUP_RC=$?
    set -e
    tr -d '\r' <"$CASE_DIR/setup-raw.txt" >"$CASE_DIR/setup-out.txt"
    [ "$SETUP_RC" != 124 ] || fail "the installer did not end within 120 s"
}

# What reg.exe shows for the key and arguments, without carriage returns; nothing for a
# missing key (reg.exe says so on standard output). A failure is tried twice more: under load
# reg.exe once failed on a value that was there.
reg_query() {
    local _
    for _ in 1 2 3; do
        if "$WINE" reg query "$@" /reg:32 >"$CASE_DIR/reg.txt" 2>/dev/null; then
            tr -d '\r' <"$CASE_DIR/reg.txt"
            return 0
        fi
    done
}

# One value of an alias's uninstall entry.
entry_value() { reg_query "$ENTRIES\\Zemora@$1" /v "$2" | sed -n "s/^    $2    REG_[A-Z_]*    //p"; }

# The whole entry of an alias, or nothing.
entry_dump() { reg_query "$ENTRIES\\Zemora@$1"; }

# The uninstall entry of ALIAS for FOLDER (a C: path) with VERSION, UNINSTALL and QUIET
# commands: every value, and the size in KiB of what was installed (rounded per file).
expect_entry() {
    local alias=$1 folder=$2 name want value kib real
    while IFS='|' read -r name want; do
        value=$(entry_value "$alias" "$name")
        [ "$value" = "$want" ] || fail "entry $alias: $name is '$value', expected '$want'"
    done <<VALUES
InstallLocation|$folder
DisplayName|ZEM ($alias)
DisplayVersion|$3
Publisher|Zemora Software GmbH
DisplayIcon|$folder\\ZEM_Start.exe,0
UninstallString|$4
QuietUninstallString|$5
NoModify|0x1
NoRepair|0x1
VALUES
    kib=$(($(entry_value "$alias" EstimatedSize)))
    real=$(find "$(unixpath "$folder")" -type f -printf '%s\n' | awk '{ n += $1 } END { printf "%d", n / 1024 }')
    [ "$kib" -gt 0 ] && [ $((kib - real)) -le 2 ] && [ $((real - kib)) -le 2 ] ||
        fail "EstimatedSize $kib KiB, installed $real KiB"
}

# Checks the installation of ALIAS in FOLDER (a C: path): its files and nothing else, the
# entry, and the shortcut, which starts the program with the user's own program folder.
expect_installed() {
    local alias=$1 folder=$2 dir
    dir=$(unixpath "$folder")
    cmp "$ZEM_WIN64_DIR/ZEM_Start.exe" "$dir/ZEM_Start.exe" || fail "ZEM_Start.exe differs"
    [ -f "$dir/uninstall.exe" ] || fail "no uninstaller"
    (cd "$dir" && find . -mindepth 1 ! -name ZEM_Start.exe ! -name ZEM_Start.INI ! -name uninstall.exe) >"$CASE_DIR/extra.txt"
    [ ! -s "$CASE_DIR/extra.txt" ] || fail "more than the program in $folder: $(cat "$CASE_DIR/extra.txt")"
    expect_entry "$alias" "$folder" "$ZEM_VERSION" "\"$folder\\uninstall.exe\" _?=$folder" \
        "\"$folder\\uninstall.exe\" /S _?=$folder"
    local lnk
    lnk="$(unixpath "$START_MENU")/ZEM ($alias).lnk"
    [ -f "$lnk" ] || fail "no shortcut ZEM ($alias)"
    { strings -el "$lnk"; strings "$lnk"; } >"$CASE_DIR/lnk.txt"
    # The arguments exactly (strings shows their length before them when it is printable).
    grep -qxE ".?@$alias \"/START_PATH:%LOCALAPPDATA%\\\\ZEM\\\\$alias\"" "$CASE_DIR/lnk.txt" ||
        fail "shortcut arguments: $(grep -F "@$alias" "$CASE_DIR/lnk.txt")"
    expect_text "$CASE_DIR/lnk.txt" "$folder\\ZEM_Start.exe"
}

# The icacls calls of the last run of the installer, exactly: for each FOLDER given, owner
# Administrators, then no inherited rights and the three grants; never a link followed.
expect_icacls() {
    local icacls='cmdline="C:\windows\system32\icacls.exe"' folder
    for folder in "$@"; do
        echo "$icacls \"$folder\" /setowner *S-1-5-32-544 /L"
        echo "$icacls \"$folder\" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX /L"
    done >"$CASE_DIR/icacls-expected.txt"
    grep '^cmdline=' "$CASE_DIR/icacls.txt" | diff "$CASE_DIR/icacls-expected.txt" - >&2 ||
        fail "icacls calls differ (expected < > called)"
}

# Opens the alias's Start-menu shortcut the way Explorer does on a click (ShellExecuteW),
# beside the dialog helper, and waits for the stand-in's record and for the start window to
# go. Leaves trace.txt and dialogs.txt.
start_shortcut() {
    local lnk=${2:-$START_MENU\\ZEM ($1).lnk}
    : >"$CASE_DIR/dialogs.txt"
    rm -f "$CASE_DIR/launch-record.txt"
    (cd "$APP_DIR" && timeout 120 "$WINE" dialog_helper.exe "$(winpath "$CASE_DIR/dialogs.txt")" 60 \
        >/dev/null 2>&1) &
    local helper=$!
    (cd "$APP_DIR" && WINEDEBUG=-all,warn+seh timeout 90 "$WINE" dialog_helper.exe --open "$lnk" \
        2>"$CASE_DIR/stderr.txt") || fail "ShellExecuteW did not open ZEM ($1)"
    for _ in $(seq 300); do [ -s "$CASE_DIR/launch-record.txt" ] && break; sleep 0.2; done
    # The start program closes half a second after the launch; a removal right then would
    # meet its file in use.
    for _ in $(seq 150); do zem_process >/dev/null || break; sleep 0.2; done
    kill "$helper" 2>/dev/null || true
    wait "$helper" 2>/dev/null || true
    collect_trace
    [ -s "$CASE_DIR/launch-record.txt" ] || fail "the application was not started through ZEM ($1)"
    [ ! -s "$CASE_DIR/dialogs.txt" ] || fail "unexpected message box"
}


# The program folder holds the published application, and the stand-in ran there.
expect_started_in() {
    local folder=$1 alias=$2 dir
    dir=$(unixpath "$folder")
    cmp "$CASE_DIR/publish/ZEM.exe" "$dir/ZEM.exe" || fail "ZEM.exe not fetched into $folder"
    cmp "$CASE_DIR/publish/lib/zem.dll" "$dir/lib/zem.dll" || fail "lib/zem.dll not fetched into $folder"
    grep -qE "^cmdline=\"ZEM\\.exe\" @$alias( |\$)" "$CASE_DIR/launch-record.txt" || fail "ZEM.exe not started with @$alias"
    expect_line "$CASE_DIR/launch-record.txt" "cwd=$folder"
}

# Runs an alias's QuietUninstallString as Windows does: its words, quotes removed, as the
# program's arguments (wine64 joins them again with blanks), with the dialog helper watching
# for any message box. Expects exit code RC (default 0); leaves its lines in stderr.txt.
run_quiet_uninstall() {
    local command words=() word="" quoted=0 c i want=${2:-0}
    command=$(entry_value "$1" QuietUninstallString)
    [ -n "$command" ] || fail "no QuietUninstallString for $1"
    for ((i = 0; i < ${#command}; i++)); do
        c=${command:i:1}
        if [ "$c" = '"' ]; then
            quoted=$((1 - quoted))
        elif [ "$c" = ' ' ] && [ $quoted = 0 ]; then
            [ -z "$word" ] || words+=("$word")
            word=""
        else
            word+=$c
        fi
    done
    [ -z "$word" ] || words+=("$word")
    : >"$CASE_DIR/dialogs.txt"
    (cd "$APP_DIR" && timeout 120 "$WINE" dialog_helper.exe "$(winpath "$CASE_DIR/dialogs.txt")" 100 \
        >/dev/null 2>&1) &
    local helper=$!
    set +e
    WINEDEBUG=-all,warn+seh timeout 300 "$WINE" "${words[@]}" >/dev/null 2>"$CASE_DIR/stderr.txt"
    local rc=$?
    set -e
    kill "$helper" 2>/dev/null || true
    wait "$helper" 2>/dev/null || true
    collect_trace
    [ "$rc" = "$want" ] || fail "the uninstaller ended with $rc, expected $want: $(cat "$CASE_DIR/stderr.txt")"
    [ ! -s "$CASE_DIR/dialogs.txt" ] || fail "the silent removal showed a message box"
}

case_install_two_aliases() {
    new_install_case
    local alpha='C:\Program Files\ZEM\ALPHA' beta='C:\Apps\ZEM BETA'
    # ALPHA's settings name a database that refuses the logon: the daily start goes to the
    # alias, and the removal must not need the database at all.
    printf '[DB]\r\nDATABASE=ZEMDOWN\r\n' >"$CASE_DIR/alpha.ini"
    run_setup /S /ALIAS=ALPHA "/INI=$(winpath "$CASE_DIR/alpha.ini")"
    [ "$SETUP_RC" = 0 ] || fail "install of ALPHA ended with $SETUP_RC: $(cat "$CASE_DIR/setup-out.txt")"
    expect_line "$CASE_DIR/setup-out.txt" "ZEM_Setup: installed alias ALPHA in $alpha"
    expect_installed ALPHA "$alpha"
    cmp "$CASE_DIR/alpha.ini" "$(unixpath "$alpha")/ZEM_Start.INI" || fail "ZEM_Start.INI differs"
    # The parent it created and the install folder, nothing else; Users never write.
    expect_icacls 'C:\Program Files\ZEM' "$alpha"

    # Started as a click on the shortcut does (start.exe opens it with ShellExecuteExW): the
    # application goes to the user's own profile, nothing into the install folder.
    start_shortcut ALPHA
    expect_started_in "$LOCAL_APPDATA\\ZEM\\ALPHA" ALPHA
    expect_installed ALPHA "$alpha"

    # BETA beside it, in a folder given on the command line: both new folders are locked.
    printf '[DB]\r\nUSERNAME=zemsys\r\nPASSWORD=Geheim#2026\r\n' >"$CASE_DIR/beta.ini"
    # /D= as a deployment tool writes it: last and without quotes, blanks and all.
    run_setup /S /ALIAS=BETA "/INI=$(winpath "$CASE_DIR/beta.ini")" '/D=C:\Apps\ZEM' BETA
    [ "$SETUP_RC" = 0 ] || fail "install of BETA ended with $SETUP_RC: $(cat "$CASE_DIR/setup-out.txt")"
    expect_installed BETA "$beta"
    expect_icacls 'C:\Apps' "$beta"

    # ALPHA again: updated in place; its settings stay, and the program folders an earlier
    # version kept inside the install folder (writable for Users) go. One of them holds a
    # read-only hard link to a file elsewhere, which Wine cannot delete without changing that
    # file's attribute (it lacks FILE_DISPOSITION_INFORMATION_EX): that folder stays, listed,
    # and no longer writable for Users (Wine shows the rights as the Unix mode).
    local old="$(unixpath "$alpha")/ALPHA_JPX_EXE" stuck="$(unixpath "$alpha")/alpha_old_exe"
    mkdir -p "$old/lib" "$stuck"
    cp "$CASE_DIR/publish/ZEM.exe" "$old/ZEM.exe"
    cp "$CASE_DIR/publish/lib/zem.dll" "$old/lib/zem.dll"
    echo foreign >"$CASE_DIR/foreign.dll"
    chmod 444 "$CASE_DIR/foreign.dll"
    ln "$CASE_DIR/foreign.dll" "$stuck/foreign.dll"
    chmod 777 "$old" "$stuck"
    run_setup /S /ALIAS=ALPHA
    [ "$SETUP_RC" = 0 ] || fail "update of ALPHA ended with $SETUP_RC: $(cat "$CASE_DIR/setup-out.txt")"
    [ ! -e "$old" ] || fail "the old program folder is still there"
    expect_text "$CASE_DIR/setup-out.txt" "ZEM_Setup: could not remove $alpha\\alpha_old_exe\\foreign.dll: "
    [ $((8#$(stat -c %a "$stuck") & 2)) = 0 ] || fail "what stayed of an old program folder is still writable for Users"
    [ "$(stat -c %a "$CASE_DIR/foreign.dll")" = 444 ] || fail "the update changed a hard-linked file's attribute"
    expect_text "$(unixpath 'C:\ProgramData\ZEM')/ZEM_Setup.log" "ZEM_Setup: could not remove $alpha\\alpha_old_exe\\foreign.dll: "
    rm -rf "$stuck"
    expect_installed ALPHA "$alpha"
    expect_icacls "$alpha"
    cmp "$CASE_DIR/alpha.ini" "$(unixpath "$alpha")/ZEM_Start.INI" || fail "the update lost ZEM_Start.INI"

    # A second Windows user of the desk with ALPHA and BETA in their profile, and their log.
    add_profile S-1-5-21-0-0-0-1001 '%SystemDrive%\users\second'
    local mine second
    mine=$(unixpath "$LOCAL_APPDATA")/ZEM second=$(unixpath 'C:\users\second\AppData\Local\ZEM')
    mkdir -p "$second/ALPHA/lib" "$second/BETA"
    echo a >"$second/ALPHA/lib/zem.dll"
    echo b >"$second/BETA/ZEM.exe"
    echo log >"$second/ZEM_Start.log"
    local betaEntry
    betaEntry=$(entry_dump BETA)
    run_quiet_uninstall ALPHA
    expect_text "$CASE_DIR/stderr.txt" "ZEM_Setup: removed alias ALPHA from $alpha"
    # Without the start program: no logon, no message, no waiting.
    expect_no_text "$CASE_DIR/trace.txt" "Loading ini file"
    [ -z "$(entry_dump ALPHA)" ] || fail "ALPHA's entry is still there"
    [ ! -e "$mine/ALPHA" ] || fail "the user's ALPHA folder is still there"
    [ ! -e "$second/ALPHA" ] || fail "the second user's ALPHA folder is still there"
    [ -f "$second/BETA/ZEM.exe" ] && [ -f "$second/ZEM_Start.log" ] || fail "removed more than ALPHA's folders"
    # The uninstaller's own file goes just after it ended.
    # cmd.exe removes the folder, and the ZEM folder above, once the uninstaller ended.
    for _ in $(seq 150); do [ -e "$(unixpath 'C:\Program Files\ZEM')" ] || break; sleep 0.2; done
    [ ! -e "$(unixpath "$alpha")" ] || { find "$(unixpath "$alpha")" >&2; fail "ALPHA's folder is still there"; }
    [ ! -e "$(unixpath 'C:\Program Files\ZEM')" ] || fail "an empty ZEM folder stayed"
    [ ! -e "$(unixpath "$START_MENU")/ZEM (ALPHA).lnk" ] || fail "ALPHA's shortcut is still there"

    [ "$(entry_dump BETA)" = "$betaEntry" ] || fail "BETA's entry changed"
    expect_installed BETA "$beta"
    start_shortcut BETA
    expect_started_in "$LOCAL_APPDATA\\ZEM\\BETA" BETA
}

# Links met by the removal are removed as links and never entered: a symbolic link inside
# a user's folder, a user's folder that is itself a link, and a ZEM folder that is a link.
# Wine shows a Unix symlink to a folder as a reparse point only in its parent's listing; a
# handle opened on it is one of what it points to, so deleting through that handle fails on
# the full folder it points to (and would remove an empty one). So here each link stays and is
# reported, where Windows removes it; what it points to is never touched either way. (Wine
# cannot make junctions: mklink /j fails; a symlink to a file does not show as a reparse
# point under Wine at all, so none here.)
case_uninstall_links() {
    new_install_case
    local alpha='C:\Program Files\ZEM\ALPHA' victim="$CASE_DIR/victim"
    run_setup /S /ALIAS=ALPHA
    [ "$SETUP_RC" = 0 ] || fail "install of ALPHA ended with $SETUP_RC: $(cat "$CASE_DIR/setup-out.txt")"
    mkdir -p "$victim/inside/ALPHA" "$victim/user"
    echo keep >"$victim/inside/keep.txt"
    echo keep >"$victim/inside/ALPHA/keep.txt"
    echo keep >"$victim/user/keep.txt"
    cp -a "$victim" "$CASE_DIR/victim-before"
    local mine second third
    mine=$(unixpath "$LOCAL_APPDATA")/ZEM
    second=$(unixpath 'C:\users\second\AppData\Local')
    third=$(unixpath 'C:\users\third\AppData\Local')
    add_profile S-1-5-21-0-0-0-1001 'C:\users\second'
    add_profile S-1-5-21-0-0-0-1002 'C:\users\third'
    mkdir -p "$mine/ALPHA/lib" "$second/ZEM" "$third"
    echo a >"$mine/ALPHA/lib/zem.dll"
    ln -s "$victim/inside" "$mine/ALPHA/lib/inside"
    ln -s "$victim/user" "$second/ZEM/ALPHA"
    ln -s "$victim/inside" "$third/ZEM"
    # What stays of the users' folders is listed; it does not keep the installation.
    run_quiet_uninstall ALPHA
    diff -r "$CASE_DIR/victim-before" "$victim" >&2 || fail "the removal changed what a link points to"
    [ ! -e "$mine/ALPHA/lib/zem.dll" ] || fail "the user's files were not removed"
    local link log
    log="$(unixpath 'C:\ProgramData\ZEM')/ZEM_Setup.log"
    for link in "$LOCAL_APPDATA\\ZEM\\ALPHA\\lib\\inside" 'C:\users\second\AppData\Local\ZEM\ALPHA'; do
        [ ! -L "$(unixpath "$link")" ] || expect_text "$CASE_DIR/stderr.txt" "ZEM_Setup: could not remove $link: "
    done
    local third_line="could not remove C:\users\third\AppData\Local\ZEM\ALPHA: not entered, C:\users\third\AppData\Local\ZEM is a link"
    expect_text "$CASE_DIR/stderr.txt" "ZEM_Setup: $third_line"
    expect_text "$log" "ZEM_Setup: $third_line"
    expect_text "$CASE_DIR/stderr.txt" "ZEM_Setup: removed alias ALPHA from $alpha; what could not be removed"
    [ -z "$(entry_dump ALPHA)" ] || fail "a user's folder kept the entry"
    for _ in $(seq 150); do [ -e "$(unixpath 'C:\Program Files\ZEM')" ] || break; sleep 0.2; done
    [ ! -e "$(unixpath "$alpha")" ] || fail "a user's folder kept the install folder"
    # The last alias in the default place takes the ZEM folder above it along.
    [ ! -e "$(unixpath 'C:\Program Files\ZEM')" ] || fail "an empty ZEM folder stayed"

    # What removing only the entry leaves (ZEM_Start.exe /U of an older version: the program
    # stays) is taken over by a new installation, not refused.
    run_setup /S /ALIAS=ALPHA
    [ "$SETUP_RC" = 0 ] || fail "install of ALPHA ended with $SETUP_RC"
    "$WINE" reg delete "$ENTRIES\\Zemora@ALPHA" /reg:32 /f >/dev/null 2>&1
    rm "$(unixpath "$alpha")/uninstall.exe"
    run_setup /S /ALIAS=ALPHA
    [ "$SETUP_RC" = 0 ] || fail "install over what /U left ended with $SETUP_RC: $(cat "$CASE_DIR/setup-out.txt")"
    expect_installed ALPHA "$alpha"
    # Today's /U runs the installer's own removal instead, which leaves nothing.
    run_zem /U ALPHA
    [ "$ZEM_RC" = 0 ] || fail "ZEM_Start.exe /U ALPHA ended with $ZEM_RC"
    expect_line "$CASE_DIR/trace.txt" "  The installer's removal ended with 0"
    [ -z "$(entry_dump ALPHA)" ] || fail "/U left the entry"
    [ ! -e "$(unixpath "$START_MENU")/ZEM (ALPHA).lnk" ] || fail "/U left the shortcut"
    for _ in $(seq 150); do [ -e "$(unixpath "$alpha")" ] || break; sleep 0.2; done
    [ ! -e "$(unixpath "$alpha")" ] || fail "/U left the install folder"
}

# zem_remove_user_folders.exe on its own, against what a user could have prepared. Under Wine
# a read-only file is one without write bits, and rights show as the Unix mode: Users may
# write where others may. Wine has no FILE_DISPOSITION_INFORMATION_EX, so a read-only file
# with further hard links stays (listed) where Windows removes that name alone; either way the
# other name keeps its attribute.
case_remover() {
    new_case
    LOCAL_APPDATA=$("$WINE" cmd /c echo '%LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
    local victim="$CASE_DIR/victim" rc
    remover() {
        set +e
        "$WINE" "$ZEM_WIN64_DIR/zem_remove_user_folders.exe" "$@" >"$CASE_DIR/remover-raw.txt" 2>&1
        rc=$?
        set -e
        tr -d '\r' <"$CASE_DIR/remover-raw.txt" >"$CASE_DIR/remover.txt"
    }
    writable() { [ $((8#$(stat -c %a "$1") & 2)) != 0 ]; }
    mkdir -p "$victim/data"
    echo keep >"$victim/data/keep.txt"
    echo secret >"$victim/secret.txt"
    chmod 444 "$victim/secret.txt"
    echo notes >"$victim/notes.txt"
    cp -a "$victim" "$CASE_DIR/victim-before"
    unchanged() {
        diff -r "$CASE_DIR/victim-before" "$victim" >&2 || fail "$1 changed a file elsewhere"
        [ "$(stat -c %a "$victim/secret.txt")" = 444 ] || fail "$1 changed a hard-linked file's attribute"
    }

    # A user's program folder with a read-only file of theirs and a hard link to another's.
    local user
    user=$(unixpath "$LOCAL_APPDATA")/ZEM/ALPHA
    mkdir -p "$user/lib"
    echo own >"$user/lib/own.dll"
    chmod 444 "$user/lib/own.dll"
    ln "$victim/secret.txt" "$user/lib/linked.dll"
    remover ALPHA
    [ "$rc" = 1 ] || fail "the users' folders: exit code $rc: $(cat "$CASE_DIR/remover.txt")"
    [ ! -e "$user/lib/own.dll" ] || fail "a read-only file of the user stayed"
    expect_text "$CASE_DIR/remover.txt" "could not remove $LOCAL_APPDATA\\ZEM\\ALPHA\\lib\\linked.dll: read-only, and the file has further hard links"
    unchanged "removing a user's folder"

    # Program folders of earlier versions, writable for Users: those of the alias go (any
    # letter case); what stays is locked down first; other folders stay as they are.
    local inst='C:\Apps\PROD' dir
    dir=$(unixpath "$inst")
    mkdir -p "$dir/ALPHA_JPX_EXE/lib" "$dir/alpha_old_exe" "$dir/BETA_JPX_EXE" "$dir/ALPHA_JPX"
    echo x >"$dir/ALPHA_JPX_EXE/lib/zem.dll"
    echo y >"$dir/alpha_old_exe/zem.dll"
    ln "$victim/secret.txt" "$dir/alpha_old_exe/linked.dll"
    ln -s "$victim/data" "$dir/alpha_old_exe/inside"
    chmod 777 "$dir"/*
    remover --program-folders "$inst" ALPHA
    [ "$rc" = 1 ] || fail "the program folders: exit code $rc: $(cat "$CASE_DIR/remover.txt")"
    expect_line "$CASE_DIR/remover.txt" "zem_remove_user_folders: removed $inst\\ALPHA_JPX_EXE"
    expect_text "$CASE_DIR/remover.txt" "could not remove $inst\\alpha_old_exe\\linked.dll: "
    [ ! -e "$dir/ALPHA_JPX_EXE" ] && [ ! -e "$dir/alpha_old_exe/zem.dll" ] || fail "an old program folder stayed"
    ! writable "$dir/alpha_old_exe" || fail "what stayed of an old program folder is writable for Users"
    writable "$dir/BETA_JPX_EXE" && writable "$dir/ALPHA_JPX" || fail "the rights of other folders changed"
    unchanged "removing the old program folders"

    # The install folder's rights, set by handle; never through a link.
    mkdir -p "$(unixpath 'C:\Apps\lockme')"
    chmod 777 "$(unixpath 'C:\Apps\lockme')" "$victim/data"
    ln -s "$victim/data" "$(unixpath 'C:\Apps\linked')"
    remover --lock 'C:\Apps\lockme' 'C:\Apps\linked'
    [ "$rc" = 3 ] || fail "--lock with a link: exit code $rc"
    expect_text "$CASE_DIR/remover.txt" "could not set the rights of C:\Apps\linked: it is a link"
    ! writable "$(unixpath 'C:\Apps\lockme')" || fail "--lock left the folder writable for Users"
    writable "$victim/data" || fail "--lock changed the rights of what a link points to"
    chmod 755 "$victim/data"

    # The installers' log, where a user made the folder first and put a hard link to a file
    # of theirs in the log's place, to read what the installers write: the link goes, that
    # file stays as it was, the log is new. A folder that is a link is never written through.
    local logdir
    logdir=$(unixpath 'C:\ProgramData\ZEM')
    mkdir -p "$logdir"
    chmod 777 "$logdir"
    ln "$victim/notes.txt" "$logdir/ZEM_Setup.log"
    remover --prepare-log
    [ "$rc" = 0 ] || fail "--prepare-log: exit code $rc: $(cat "$CASE_DIR/remover.txt")"
    [ -f "$logdir/ZEM_Setup.log" ] && [ ! -s "$logdir/ZEM_Setup.log" ] &&
        [ "$(stat -c %h "$logdir/ZEM_Setup.log")" = 1 ] || fail "the log is not a new file"
    ! writable "$logdir" || fail "the log's folder is writable for Users"
    unchanged "preparing the log"
    remover --log ALPHA
    expect_text "$logdir/ZEM_Setup.log" "ZEM_Setup: could not remove $LOCAL_APPDATA\\ZEM\\ALPHA\\lib\\linked.dll: "
    rm -rf "$logdir"
    ln -s "$victim/data" "$logdir"
    remover --prepare-log
    [ "$rc" = 3 ] || fail "--prepare-log through a link: exit code $rc"
    unchanged "preparing the log through a link"
}

# Refused command lines: exit code 2, the reason on standard error, nothing written.
case_install_refused() {
    new_install_case
    run_setup /S /ALIAS=ALPHA
    [ "$SETUP_RC" = 0 ] || fail "install of ALPHA ended with $SETUP_RC"
    mkdir -p "$(unixpath 'C:\Apps\full')" "$CASE_DIR/elsewhere"
    echo x >"$(unixpath 'C:\Apps\full')/other.txt"
    # A folder that is a link (Wine shows a Unix symlink to a folder as a reparse point).
    ln -s "$CASE_DIR/elsewhere" "$(unixpath 'C:\Apps\linked')"
    # An alias the MSI package installed.
    "$WINE" reg add "$ENTRIES\\Zemora@MSIONE" /v UninstallString /t REG_SZ \
        /d 'MsiExec.exe /X{6F1C0C55-1D55-4A3B-9C1E-5A0E2B7C0001}' /reg:32 /f >/dev/null 2>&1
    local before long reason args rows
    rows=$(cat <<'ROWS'
no database alias given|/S
no database alias given|/S /ALIAS=
bad database alias '..'|/S /ALIAS=..
bad database alias 'a b'|/S '/ALIAS=a b'
bad database alias 'x\y'|/S '/ALIAS=x\y'
database alias longer than 64|/S "/ALIAS=$long"
unknown option /Q|/S /ALIAS=NEW /Q
settings file not found|/S /ALIAS=NEW '/INI=C:\missing.ini'
install folder must not be a drive's root|/S /ALIAS=NEW '/D=C:\'
install folder must be a full local path|/S /ALIAS=NEW '/D=Apps\new'
install folder C:\Program Files\ZEM\ALPHA belongs to alias ALPHA|/S /ALIAS=NEW '/D=C:\Program Files\ZEM\ALPHA'
install folder C:\Program Files\ZEM\ALPHA\sub\NEW lies inside the installation of alias ALPHA|/S /ALIAS=NEW '/D=C:\Program Files\ZEM\ALPHA\sub\NEW'
install folder is not empty|/S /ALIAS=NEW '/D=C:\Apps\full'
alias alpha is installed in C:\Program Files\ZEM\ALPHA|/S /ALIAS=alpha '/D=C:\Apps\alpha'
install folder C:\Apps\linked goes through a link: C:\Apps\linked|/S /ALIAS=NEW '/D=C:\Apps\linked'
install folder C:\Apps\linked\NEW goes through a link: C:\Apps\linked|/S /ALIAS=NEW '/D=C:\Apps\linked\NEW'
install folder C:\Apps\full\other.txt\NEW goes through a file: C:\Apps\full\other.txt|/S /ALIAS=NEW '/D=C:\Apps\full\other.txt\NEW'
alias MSIONE is installed from the MSI package|/S /ALIAS=MSIONE
ROWS
)
    # A folder of another owner (Wine shows a folder of another Unix user as S-1-5-7).
    if mkdir -p "$(unixpath 'C:\Apps\foreign')" && chown nobody "$(unixpath 'C:\Apps\foreign')" 2>/dev/null; then
        rows+=$'\n'"C:\\Apps\\foreign is owned by S-1-5-7, not by the administrators|/S /ALIAS=NEW '/D=C:\\Apps\\foreign'"
        rows+=$'\n'"C:\\Apps\\foreign is owned by S-1-5-7, not by the administrators|/S /ALIAS=NEW '/D=C:\\Apps\\foreign\\NEW'"
    else
        echo "not root: no folder of another owner"
    fi
    before=$(reg_query "$ENTRIES" /s)
    long=$(printf 'A%.0s' $(seq 65))
    touch "$CASE_DIR/stamp"
    sleep 1
    while IFS='|' read -r reason args; do
        eval "run_setup $args"
        [ "$SETUP_RC" = 2 ] || fail "$args: exit code $SETUP_RC"
        grep -qF -- "ZEM_Setup: $reason" "$CASE_DIR/setup-out.txt" ||
            fail "$args: no line '$reason' but: $(cat "$CASE_DIR/setup-out.txt")"
    done <<<"$rows"
    # A failed new installation removes the folders it created.
    ICACLS_FAILS=1 run_setup /S /ALIAS=NEW '/D=C:\Fresh\Deep\NEW'
    [ "$SETUP_RC" = 2 ] || fail "a failing icacls: exit code $SETUP_RC"
    expect_text "$CASE_DIR/setup-out.txt" "ZEM_Setup: icacls \"C:\Fresh\" /setowner *S-1-5-32-544 /L failed (1)"
    [ ! -e "$(unixpath 'C:\Fresh')" ] || fail "the failed installation left C:\Fresh"
    [ "$(reg_query "$ENTRIES" /s)" = "$before" ] ||
        fail "a refused install changed the uninstall list"
    # Nothing written but the installers' log, which is not in a temporary folder (as SYSTEM
    # that is C:\Windows\Temp, where users may make the file first and read it).
    find "$WINEPREFIX/drive_c" -newer "$CASE_DIR/stamp" ! -type d ! -path '*/Temp/*' \
        ! -path '*/ProgramData/ZEM/ZEM_Setup.log' >"$CASE_DIR/written.txt"
    [ ! -s "$CASE_DIR/written.txt" ] || { cat "$CASE_DIR/written.txt" >&2; fail "a refused install wrote files"; }
    expect_text "$(unixpath 'C:\ProgramData\ZEM')/ZEM_Setup.log" "ZEM_Setup: install folder is not empty"
    [ -z "$(find "$WINEPREFIX/drive_c" -path '*/Temp/*' -name ZEM_Setup.log)" ] || fail "a log in a temporary folder"
    # Nor does the uninstaller remove an alias whose entry the MSI package took over.
    "$WINE" reg add "$ENTRIES\\Zemora@ALPHA" /v UninstallString /t REG_SZ \
        /d 'msiexec.exe /x{6F1C0C55-1D55-4A3B-9C1E-5A0E2B7C0002}' /reg:32 /f >/dev/null 2>&1
    run_quiet_uninstall ALPHA 2
    expect_text "$CASE_DIR/stderr.txt" "ZEM_Setup: alias ALPHA is installed from the MSI package"
    [ -f "$(unixpath 'C:\Program Files\ZEM\ALPHA')/ZEM_Start.exe" ] && [ -n "$(entry_dump ALPHA)" ] ||
        fail "the uninstaller removed an alias of the MSI package"
}

# The installer with its pages: the alias and the settings file are given in the fields of
# the first page, and the installation is the same as the silent one's.
case_install_pages() {
    new_install_case
    printf '[DB]\r\nUSERNAME=zemsys\r\n' >"$CASE_DIR/pages.ini"
    "$WINE" "$SETUP" >"$CASE_DIR/setup-raw.txt" 2>&1 &
    local setup=$!
    (cd "$APP_DIR" && timeout 120 "$WINE" dialog_helper.exe --setup PAGES "$(winpath "$CASE_DIR/pages.ini")") ||
        fail "the installer's pages could not be driven"
    wait "$setup" || fail "the installer ended with $?: $(cat "$CASE_DIR/setup-raw.txt")"
    local folder='C:\Program Files\ZEM\PAGES'
    expect_installed PAGES "$folder"
    cmp "$CASE_DIR/pages.ini" "$(unixpath "$folder")/ZEM_Start.INI" || fail "the settings file of the page was not installed"
}

# Signed with a throwaway certificate: the installer, the program inside and the uninstaller
# it writes pass verification; a byte changed after signing does not.
case_signed_installer() {
    new_case
    local d="$CASE_DIR/sign" root
    root=$(cd "$(dirname "$0")/../.." && pwd)
    mkdir -p "$d"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$d/key.pem" -out "$d/cert.pem" -days 2 \
        -subj "/CN=ZEM test signing" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
    echo "test-pass" >"$d/password.txt"
    openssl pkcs12 -export -inkey "$d/key.pem" -in "$d/cert.pem" -out "$d/cert.pfx" -passout "file:$d/password.txt"
    bash "$root/tools/make-installer.sh" "$ZEM_WIN64_DIR/ZEM_Start.exe" \
        "$ZEM_WIN64_DIR/zem_remove_user_folders.exe" "$ZEM_VERSION" amd64-unicode \
        "$d/out" "$d/cert.pfx" "$d/password.txt" >/dev/null
    verify() { osslsigncode verify -CAfile "$d/cert.pem" -in "$1" >"$d/verify.txt" 2>&1; }
    SETUP="$d/out/ZEM_Setup-$ZEM_VERSION.exe"
    verify "$SETUP" || fail "the installer's signature: $(cat "$d/verify.txt")"
    verify "$d/out/ZEM_Start.exe" || fail "the program's signature: $(cat "$d/verify.txt")"
    verify "$d/out/zem_remove_user_folders.exe" || fail "the remover's signature: $(cat "$d/verify.txt")"
    cmp -s "$ZEM_WIN64_DIR/ZEM_Start.exe" "$d/out/ZEM_Start.exe" && fail "the program was not signed"
    for f in "$SETUP" "$d/out/ZEM_Start.exe"; do
        cp "$f" "$d/changed.exe"
        printf 'X' | dd of="$d/changed.exe" bs=1 seek=5000 conv=notrunc 2>/dev/null
        ! verify "$d/changed.exe" || fail "a changed $(basename "$f") passed verification"
    done
    # What the signed installer puts on the desk is signed too.
    "$WINE" "$SETUP" /S /ALIAS=SIGNED >/dev/null 2>&1 || fail "the signed installer failed"
    local folder="$WINEPREFIX/drive_c/Program Files/ZEM/SIGNED"
    cmp "$d/out/ZEM_Start.exe" "$folder/ZEM_Start.exe" || fail "the installed program is not the signed one"
    verify "$folder/uninstall.exe" || fail "the uninstaller's signature: $(cat "$d/verify.txt")"
    # The MSI package is signed, and so is the program it installs.
    bash "$root/tools/make-msi.sh" SIGNEDMSI --program "$ZEM_WIN64_DIR/ZEM_Start.exe" --out "$d/msi" \
        --sign "$d/cert.pfx" "$d/password.txt" >/dev/null 2>&1 || fail "make-msi.sh --sign failed"
    local msi="$d/msi/ZEM_Start-SIGNEDMSI-$ZEM_VERSION.msi"
    verify "$msi" || fail "the package's signature: $(cat "$d/verify.txt")"
    "$WINE" msiexec /i "$(winpath "$msi")" /qn >/dev/null 2>&1 || fail "the signed package failed"
    verify "$WINEPREFIX/drive_c/Program Files (x86)/ZEM/SIGNEDMSI/ZEM_Start.exe" ||
        fail "the program the package installed: $(cat "$d/verify.txt")"
    # sign.sh signs a single file in place, too.
    cp "$ZEM_WIN64_DIR/dialog_helper.exe" "$d/one.exe"
    bash "$root/tools/sign.sh" --file "$d/one.exe" "$d/cert.pfx" "$d/password.txt"
    verify "$d/one.exe" || fail "sign.sh --file: $(cat "$d/verify.txt")"
}

# ---- the MSI package (x64 build of installer/ZEM_Start.wxs, one per alias) ------------

MSI_FOLDER='C:\Program Files (x86)\ZEM'

# Builds the package of an alias into CASE_DIR/msi: make_msi ALIAS [make-msi.sh options].
# Prints its Windows path.
make_msi() {
    local root msi
    root=$(cd "$(dirname "$0")/../.." && pwd)
    msi=$(bash "$root/tools/make-msi.sh" "$@" --program "$ZEM_WIN64_DIR/ZEM_Start.exe" --out "$CASE_DIR/msi" 2>/dev/null) ||
        fail "make-msi.sh $* failed"
    winpath "$msi"
}

# Runs msiexec silently with the arguments and a verbose log; leaves MSI_RC (Wine passes on
# the low byte of the exit code: 1603 arrives as 67) and msi-log.txt.
run_msiexec() {
    rm -f "$CASE_DIR/msi.log"
    set +e
    timeout 180 "$WINE" msiexec "$@" /qn /l*v "$(winpath "$CASE_DIR/msi.log")" >/dev/null 2>&1
    MSI_RC=$?
    set -e
    [ "$MSI_RC" != 124 ] || fail "msiexec $* did not end within 180 s"
    tr -d '\r' <"$CASE_DIR/msi.log" >"$CASE_DIR/msi-log.txt" 2>/dev/null || : >"$CASE_DIR/msi-log.txt"
}

# A property's value as the last msiexec run logged it.
msi_property() { sed -n "s/^Property(S): $1 = //p" "$CASE_DIR/msi-log.txt" | tail -n 1; }

# The user's program folder of an alias (a C: path).
user_folder() { printf '%s\\ZEM\\%s' "$LOCAL_APPDATA" "$1"; }

# Checks the installation of ALIAS by the package msiexec just installed: version VERSION,
# settings file INI (or none).
expect_msi_installed() {
    local alias=$1 version=$2 ini=$3 folder="$MSI_FOLDER\\$1" dir code
    dir=$(unixpath "$folder")
    code=$(msi_property ProductCode)
    [ -n "$code" ] || fail "no ProductCode in the log"
    cmp "$ZEM_WIN64_DIR/ZEM_Start.exe" "$dir/ZEM_Start.exe" || fail "ZEM_Start.exe differs"
    if [ -n "$ini" ]; then
        cmp "$ini" "$dir/ZEM_Start.INI" || fail "ZEM_Start.INI differs"
    fi
    # Nothing else: no uninstaller, no program folder.
    (cd "$dir" && find . -mindepth 1 | sort) >"$CASE_DIR/files.txt"
    printf './ZEM_Start.exe\n%s' "${ini:+./ZEM_Start.INI
}" | sort >"$CASE_DIR/files-expected.txt"
    diff "$CASE_DIR/files-expected.txt" "$CASE_DIR/files.txt" >&2 || fail "unexpected files in $folder"
    expect_entry "$alias" "$folder" "$version" "MsiExec.exe /X$code" "MsiExec.exe /X$code /qn"
    # The package's own line in the list of programs is hidden (x64 package: 64-bit view).
    "$WINE" reg query "$ENTRIES\\$code" /v SystemComponent /reg:64 2>/dev/null | tr -d '\r' |
        grep -q 'SystemComponent    REG_DWORD    0x1' || fail "the package's own entry is not hidden"
    # The folders get their rights from the package's own program (see expect_msi_locked).
    grep -q 'Action start .*: ZemLockFolders\.' "$CASE_DIR/msi-log.txt" || fail "the rights were not set"
    # The all-users shortcut. Wine's msiexec puts it into the user's Start menu although the
    # package is per machine (ALLUSERS=1; Windows then uses the all-users one): it is looked
    # for where the log says the folder is.
    [ "$(msi_property ALLUSERS)" = 1 ] || fail "not installed per machine"
    local menu lnk
    menu=$(msi_property ProgramMenuFolder)
    lnk="$(unixpath "$menu")/ZEM ($alias).lnk"
    [ -f "$lnk" ] || fail "no shortcut ZEM ($alias) in $menu"
    { strings -el "$lnk"; strings "$lnk"; } >"$CASE_DIR/lnk.txt"
    expect_text "$CASE_DIR/lnk.txt" "@$alias \"/START_PATH:%LOCALAPPDATA%\\ZEM\\$alias\""
    expect_text "$CASE_DIR/lnk.txt" "$folder\\ZEM_Start.exe"
    MSI_LNK="$menu\\ZEM ($alias).lnk"
}

# Wine shows rights as the Unix mode: writable for Users is "others may write". Makes the
# folders of ALIAS writable for Users, as a desk without the rights would have them.
msi_unlock() { chmod 777 "$(unixpath "$MSI_FOLDER")" "$(unixpath "$MSI_FOLDER\\$1")"; }
# The folders of ALIAS are no longer writable for Users.
expect_msi_locked() {
    local dir
    for dir in "$(unixpath "$MSI_FOLDER")" "$(unixpath "$MSI_FOLDER\\$1")"; do
        [ $((8#$(stat -c %a "$dir") & 2)) = 0 ] || fail "$dir is writable for Users"
    done
}

# Nothing of ALIAS is left: folder, entry, shortcut, the user's program folder.
expect_msi_removed() {
    local alias=$1
    [ ! -e "$(unixpath "$MSI_FOLDER\\$alias")" ] || { find "$(unixpath "$MSI_FOLDER\\$alias")" >&2; fail "$alias's folder is still there"; }
    [ -z "$(entry_dump "$alias")" ] || fail "$alias's entry is still there"
    [ -z "$(find "$WINEPREFIX/drive_c" -name "ZEM ($alias).lnk")" ] || fail "$alias's shortcut is still there"
    [ ! -e "$(unixpath "$(user_folder "$alias")")" ] || fail "$alias's program folder in the profile is still there"
    # The ZEM folder above stays: it holds the user's log.
    [ -d "$(unixpath "$LOCAL_APPDATA\\ZEM")" ] || fail "the user's ZEM folder was removed"
}

new_msi_case() {
    new_install_case
    LOCAL_APPDATA=$("$WINE" cmd /c echo %LOCALAPPDATA% | tr -d '\r')
    NEXT_VERSION="${ZEM_VERSION%.*}.$((${ZEM_VERSION##*.} + 1))"
}

case_msi_install() {
    new_msi_case
    local alphaMsi betaMsi nextMsi alphaCode betaEntry
    printf '[DB]\r\nUSERNAME=zemsys\r\nPASSWORD=Geheim#2026\r\n' >"$CASE_DIR/alpha.ini"
    alphaMsi=$(make_msi ALPHA --ini "$CASE_DIR/alpha.ini")
    betaMsi=$(make_msi BETA)
    nextMsi=$(make_msi ALPHA --ini "$CASE_DIR/alpha.ini" --version "$NEXT_VERSION")
    [[ $alphaMsi == *"\\ZEM_Start-ALPHA-$ZEM_VERSION.msi" ]] || fail "package named $alphaMsi"

    run_msiexec /i "$alphaMsi"
    [ "$MSI_RC" = 0 ] || fail "install of ALPHA ended with $MSI_RC"
    expect_msi_installed ALPHA "$ZEM_VERSION" "$CASE_DIR/alpha.ini"
    alphaCode=$(msi_property ProductCode)
    local alphaLnk=$MSI_LNK
    run_msiexec /i "$betaMsi"
    [ "$MSI_RC" = 0 ] || fail "install of BETA ended with $MSI_RC"
    expect_msi_installed BETA "$ZEM_VERSION" ""
    local betaLnk=$MSI_LNK
    [ "$(msi_property ProductCode)" != "$alphaCode" ] || fail "two aliases share a ProductCode"

    # The shortcut fills the user's own program folder and starts the application there.
    start_shortcut ALPHA "$alphaLnk"
    expect_started_in "$(user_folder ALPHA)" ALPHA

    # A repair, which a standard user may start, runs no program of the package: the rights
    # stay as they are (here: writable, so a rights action would show).
    msi_unlock ALPHA
    run_msiexec /i "$alphaMsi" REINSTALL=ALL REINSTALLMODE=amus
    [ "$MSI_RC" = 0 ] || fail "repair of ALPHA ended with $MSI_RC"
    grep -q 'Action start .*: InstallFiles\.' "$CASE_DIR/msi-log.txt" || fail "the repair did not run"
    ! grep -q 'Action start .*: Zem' "$CASE_DIR/msi-log.txt" || fail "the repair ran a program of the package"
    [ "$(stat -c %a "$(unixpath "$MSI_FOLDER\\ALPHA")")" = 777 ] || fail "the repair changed rights"

    # The next version of ALPHA upgrades it in place and sets the rights again; BETA stays as
    # it is.
    betaEntry=$(entry_dump BETA)
    run_msiexec /i "$nextMsi"
    [ "$MSI_RC" = 0 ] || fail "upgrade of ALPHA ended with $MSI_RC"
    expect_msi_locked ALPHA
    expect_msi_installed ALPHA "$NEXT_VERSION" "$CASE_DIR/alpha.ini"
    [ "$(msi_property ProductCode)" != "$alphaCode" ] || fail "the next version kept the ProductCode"
    ! "$WINE" reg query "$ENTRIES\\$alphaCode" /reg:64 >/dev/null 2>&1 || fail "the previous version is still registered"
    [ "$(reg_query "$ENTRIES" | grep -ci 'Zemora@ALPHA$')" = 1 ] || fail "not one entry for ALPHA"
    [ "$(entry_dump BETA)" = "$betaEntry" ] || fail "BETA's entry changed"
    start_shortcut ALPHA "$alphaLnk"
    expect_started_in "$(user_folder ALPHA)" ALPHA

    # Removed by its QuietUninstallString, completely; BETA stays and still starts.
    run_quiet_uninstall ALPHA
    expect_msi_removed ALPHA
    [ "$(entry_dump BETA)" = "$betaEntry" ] || fail "BETA's entry changed"
    expect_msi_installed_files BETA
    start_shortcut BETA "$betaLnk"
    expect_started_in "$(user_folder BETA)" BETA

    # The start program's uninstall mode on an alias of the package runs the package's quiet
    # removal: nothing is left, and its exit code is the program's.
    run_zem /U BETA
    [ "$ZEM_RC" = 0 ] || fail "ZEM_Start.exe /U BETA ended with $ZEM_RC"
    expect_line "$CASE_DIR/trace.txt" "  The installer's removal ended with 0"
    expect_msi_removed BETA
}

# The files of an installed alias are still in place.
expect_msi_installed_files() {
    cmp "$ZEM_WIN64_DIR/ZEM_Start.exe" "$(unixpath "$MSI_FOLDER\\$1")/ZEM_Start.exe" || fail "$1's ZEM_Start.exe differs"
}


# What the package refuses or keeps: an alias the NSIS installer installed, an older version
# over a newer one; the users' program folders when an upgrade removes the previous version.
case_msi_guards() {
    new_msi_case
    local before
    reg_add() { "$WINE" reg add "$ENTRIES\\Zemora@$1" /v "$2" /t REG_SZ /d "$3" /reg:32 /f >/dev/null 2>&1; }
    # NSIS's entry for ALPHA (its uninstaller in the install folder).
    reg_add ALPHA InstallLocation 'C:\Apps\ALPHA'
    reg_add ALPHA UninstallString '"C:\Apps\ALPHA\uninstall.exe" _?=C:\Apps\ALPHA'
    before=$(reg_query "$ENTRIES" /s)
    local alpha gammaOld gammaNew
    alpha=$(make_msi ALPHA)
    gammaOld=$(make_msi GAMMA)
    gammaNew=$(make_msi GAMMA --version "$NEXT_VERSION")
    run_msiexec /i "$alpha"
    [ "$MSI_RC" = 67 ] || fail "an MSI over NSIS's ALPHA ended with $MSI_RC, not 1603"
    [ "$(reg_query "$ENTRIES" /s)" = "$before" ] || fail "the refused install changed the uninstall list"
    [ ! -e "$(unixpath "$MSI_FOLDER\\ALPHA")" ] || fail "the refused install wrote files"

    # An older version over a newer one.
    run_msiexec /i "$gammaNew"
    [ "$MSI_RC" = 0 ] || fail "install of GAMMA ended with $MSI_RC"
    run_msiexec /i "$gammaOld"
    [ "$MSI_RC" = 67 ] || fail "a downgrade of GAMMA ended with $MSI_RC, not 1603"
    [ "$(entry_value GAMMA DisplayVersion)" = "$NEXT_VERSION" ] || fail "the downgrade changed GAMMA's entry"

    # Removed as an upgrade removes the previous version (Windows sets UPGRADINGPRODUCTCODE;
    # Wine's RemoveExistingProducts does not): the users keep their program folders.
    local folder
    folder=$(unixpath "$(user_folder GAMMA)")
    mkdir -p "$folder"
    echo keep >"$folder/ZEM.exe"
    run_msiexec /x "$gammaNew" 'UPGRADINGPRODUCTCODE={00000000-0000-0000-0000-000000000001}'
    [ "$MSI_RC" = 0 ] || fail "the removal of GAMMA ended with $MSI_RC"
    [ -f "$folder/ZEM.exe" ] || fail "an upgrade removed the users' program folders"
    [ -z "$(entry_dump GAMMA)" ] || fail "GAMMA's entry is still there"

    # A link in a user's folder is never followed: what it points to stays, and under Wine
    # the link itself too (see case_uninstall_links). That is listed in the installers' log
    # and does not fail the removal: one user's folder must not keep the package.
    local victim="$CASE_DIR/victim"
    mkdir -p "$victim/data" "$folder/lib"
    echo keep >"$victim/data/keep.txt"
    ln -s "$victim/data" "$folder/lib/inside"
    run_msiexec /i "$gammaNew"
    [ "$MSI_RC" = 0 ] || fail "the second install of GAMMA ended with $MSI_RC"
    run_msiexec /x "$gammaNew"
    [ "$MSI_RC" = 0 ] || fail "a removal that left a link ended with $MSI_RC"
    [ "$(cat "$victim/data/keep.txt")" = keep ] || fail "the removal changed what a link points to"
    [ ! -e "$folder/ZEM.exe" ] || fail "the user's files were not removed"
    [ -z "$(entry_dump GAMMA)" ] || fail "GAMMA's entry is still there"
    expect_text "$(unixpath 'C:\ProgramData\ZEM')/ZEM_Setup.log" \
        "ZEM_Setup: could not remove $(user_folder GAMMA)\\lib\\inside: "
}

"case_$1"
echo "system.$1 passed"
