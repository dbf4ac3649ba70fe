// The administrator's log: line format, passwords removed, rotation, and what a whole run
// writes.
#include "app/AdminLog.h"
#include "tests/support/World.h"
#include "util/PathText.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace zem;
using namespace zem::test;

namespace {

// The log path these tests use. A fresh FakeFileSystem has no ZEM folder under it, so Configure
// has to create that folder before the first write.
constexpr const wchar_t* LogPath = L"C:\\Users\\anna\\AppData\\Local\\ZEM\\ZEM_Start.log";
// The name RotatedLogName gives LogPath, with ".1" placed before the ".log" extension. A full log
// is renamed to this path and replaces whatever file was there before.
constexpr const wchar_t* OldLogPath = L"C:\\Users\\anna\\AppData\\Local\\ZEM\\ZEM_Start.1.log";

// Splits log text at CRLF pairs only, so a lone '\n' would stay inside a line. Example:
// "a\r\nb\r\n" gives {"a","b"} and leaves start at 6, which equals the text's size.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // After each CRLF, start moves two bytes past it. When the loop ends, start points at the
    // first byte that no CRLF follows.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    // A non-fatal check: the caller still gets every complete line, but text left after the last
    // CRLF marks the test failed.
    EXPECT_EQ(start, text.size()) << "the last line ends without CRLF";
    return lines;
}

// The text after "YYYY-MM-DD HH:MM:SS.mmm [pid] ".
std::string Text(const std::string& line) {
    // The first "] " closes the pid bracket, so a later "] " inside the message text does no harm.
    // A line without one comes back whole, so it still shows in the failure output.
    std::size_t at = line.find("] ");
    return at == std::string::npos ? line : line.substr(at + 2);
}

} // namespace

// Each row gives text plus secrets listed on their own. The expected results show that only a
// value after a whole key (a switch with ':' or a key before '=') becomes ***. A listed secret is
// never removed from other words, but it does widen a key's value past a blank.
TEST(AdminLog, RedactsPasswords) {
    struct Case {
        const char* name;
        std::wstring in;
        std::vector<std::wstring> secrets;
        std::wstring out;
    } cases[] = {
        {"application's switch",
         L"\"ZEM.exe\" /KIOSK /DB_SCHEMA:JPX /DB_PASSWORD:geheim /DB_DATABASE:Z",
         {},
         L"\"ZEM.exe\" /KIOSK /DB_SCHEMA:JPX /DB_PASSWORD:*** /DB_DATABASE:Z"},
        {"switch in any case, at the end", L"x -db_Password:geheim", {}, L"x -db_Password:***"},
        {"quoted value with blanks", L"/DB_PASSWORD:\"ge heim\" /X", {}, L"/DB_PASSWORD:*** /X"},
        {"connection string", L"DSN=ZEM;UID=JPX;PWD=geheim;", {}, L"DSN=ZEM;UID=JPX;PWD=***;"},
        // a braced value may hold ';' and a doubled '}'
        {"braced value", L"PWD={a;b}}c};DBQ=X", {}, L"PWD=***;DBQ=X"},
        {"settings line", L"password=geheim", {}, L"password=***"},
        {"blanks around '='", L"DSN=ZEM; PWD = geheim ;UID=JPX", {}, L"DSN=ZEM; PWD = ***;UID=JPX"},
        {"value ends at the line's end",
         L"Password\t=\tgeheim\r\nnext line",
         {},
         L"Password\t=\t***\r\nnext line"},
        // a short or common password stays in other words: only values are removed
        {"password as an ordinary word",
         L"Lade ZEM.exe nach C:\\ZEM\\ZEM_JPX_EXE",
         {L"ZEM"},
         L"Lade ZEM.exe nach C:\\ZEM\\ZEM_JPX_EXE"},
        {"key inside a word is no key",
         L"OLDPWD=x MYPASSWORD = y PWDX=z",
         {},
         L"OLDPWD=x MYPASSWORD = y PWDX=z"},
        {"key without '='",
         L"Password falsch; PWD: geheim",
         {L"geheim"},
         L"Password falsch; PWD: geheim"},
        {"empty secret ignored", L"PWD=;x", {L""}, L"PWD=***;x"},
        // the key would end the value at the blank and leave its second word
        {"secret with a blank behind a switch",
         L"/DB_PASSWORD:Sommer 2026 /X",
         {L"Sommer 2026"},
         L"/DB_PASSWORD:*** /X"},
    };
    // SCOPED_TRACE names the row in any failure, and EXPECT lets the remaining rows still run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RedactSecrets(c.in, c.secrets), c.out);
    }
}

TEST(AdminLog, LineFormat) {
    // The last argument, 45 milliseconds, is printed zero-padded as ".045" in the line below.
    const TDateTime t = EncodeDateTime(2026, 5, 6, 7, 8, 9, 45);
    EXPECT_EQ(FormatLogLine(t, 4242, L"Loading ini file @ C:\\ZEM\\ZEM_Start.INI"),
              "2026-05-06 07:08:09.045 [4242] Loading ini file @ C:\\ZEM\\ZEM_Start.INI\r\n");
    // one event, one line; UTF-8
    EXPECT_EQ(FormatLogLine(t, 7, L"Grüße\n\rzwei\r\ndrei\nvier"),
              "2026-05-06 07:08:09.045 [7] Gr\xC3\xBC\xC3\x9F"
              "e | zwei | drei | vier\r\n");
    // Only the file name's extension counts: the dot in the folder "a.b" is skipped, and a name
    // without an extension gets ".1" appended.
    EXPECT_EQ(RotatedLogName(L"C:\\a.b\\ZEM_Start.log"), L"C:\\a.b\\ZEM_Start.1.log");
    EXPECT_EQ(RotatedLogName(L"C:\\a.b\\log"), L"C:\\a.b\\log.1");
}

TEST(AdminLog, LinesWaitForTheFileAndKeepTheirTime) {
    FakeFileSystem files;
    FakeClock clock;
    clock.now = EncodeDateTime(2026, 5, 6, 7, 8, 9, 0);
    // Each clock reading advances the clock by one millisecond, so a line's stamp shows when that
    // line was made. The Begin line reads .001 and the Trace line .002, although both are written
    // only later, at Configure.
    clock.step = 1.0 / MillisecondsPerDay; // one millisecond per reading
    // The constructor's pid, 12, appears in brackets on every line. The path given here is used
    // only if Configure does not name another.
    AdminLog log(files, clock, 12, LogPath);
    log.Begin(L"1.0.0.0", L"\"C:\\ZEM\\ZEM_Start.exe\" /DB_PASSWORD:pw");
    log.Trace(L"Loading ini file @ C:\\ZEM\\ZEM_Start.INI");
    // Before Configure nothing is written; the Begin and Trace lines are held back.
    EXPECT_FALSE(files.FileExists(LogPath));
    // This secret arrives after earlier lines were queued, yet the Message below is still
    // redacted. The Begin line's password goes by the switch rule.
    log.AddSecret(L"geheim");
    log.Configure(LogPath); // creates the missing ZEM folder
    log.Message(L"Anmeldung mit PWD=geheim\n\rabgelehnt");
    log.End(L"run ended: error");
    // Trace after End adds nothing, so the file has four lines: Begin, the ini trace, the message
    // and the end.
    log.Trace(L"after the end");

    auto lines = SplitLines(files.LogText(LogPath));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "2026-05-06 07:08:09.001 [12] ZEM_Start 1.0.0.0 started: "
                        "\"C:\\ZEM\\ZEM_Start.exe\" /DB_PASSWORD:***");
    // The first 28 characters are the stamp and the bracketed pid, "YYYY-MM-DD HH:MM:SS.mmm [12]";
    // the trace text itself is not checked here.
    EXPECT_EQ(lines[1].substr(0, 28), "2026-05-06 07:08:09.002 [12]");
    EXPECT_EQ(Text(lines[2]), "MESSAGE: Anmeldung mit PWD=*** | abgelehnt");
    EXPECT_EQ(Text(lines[3]), "run ended: error");
    // Only the Message call counts; Begin, Trace and End do not.
    EXPECT_EQ(log.MessageCount(), 1);
}

// In each case below the log cannot be written, and neither the held lines nor later ones reach a
// file. mutations staying 0 shows that not even the folder is created.
TEST(AdminLog, NoFileOrOneThatCannotBeWrittenChangesNothing) {
    struct Case {
        const char* name;
        std::wstring configured;
        bool locked, folderUncreatable;
    } cases[] = {
        {"empty FILE=", L"", false, false},
        {"file held by someone", LogPath, true, false},
        {"folder cannot be made", LogPath, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFileSystem files;
        FakeClock clock;
        if (c.locked) {
            files.AddFolder(L"C:\\Users\\anna\\AppData\\Local\\ZEM");
            // The fake keys its path sets by upper-case form, so entries must go through
            // UpperCaseAscii.
            files.lockedPaths.insert(UpperCaseAscii(LogPath));
        }
        if (c.folderUncreatable)
            files.uncreatableFolders.insert(
                UpperCaseAscii(L"C:\\Users\\anna\\AppData\\Local\\ZEM"));
        AdminLog log(files, clock, 1, LogPath);
        log.Trace(L"a");
        // An empty path turns the log off, even though the constructor was given LogPath.
        log.Configure(c.configured);
        log.Trace(L"b");
        log.End(L"end");
        EXPECT_EQ(files.LogText(LogPath), "");
        EXPECT_EQ(files.mutations, 0);
    }
}

TEST(AdminLog, RotatesAFullLog) {
    FakeFileSystem files;
    FakeClock clock;
    // One byte over LogRotateBytes, so the first write after Configure rotates the file first.
    files.AddFile(LogPath, Bytes(LogRotateBytes + 1, 'x'));
    files.AddFile(OldLogPath, ToBytes("older"));
    {
        // A full log from earlier runs: renamed at the start, replacing the older one.
        AdminLog log(files, clock, 1, LogPath);
        log.Configure(LogPath);
        log.Trace(L"first");
        // The whole old log moved to the .1 name and overwrote "older"; the new file starts with
        // "first".
        EXPECT_EQ(files.LogSize(OldLogPath), LogRotateBytes + 1);
        EXPECT_EQ(Text(SplitLines(files.LogText(LogPath)).at(0)), "first");
    }
    {
        // Passing the limit during a run: the next line goes to a new file.
        files.AddFile(LogPath, Bytes(LogRotateBytes - 10, 'y'));
        AdminLog log(files, clock, 1, LogPath);
        log.Configure(LogPath);
        log.Trace(L"passes the limit");
        log.Trace(L"next");
        // The stamp has a fixed width, so this rebuilt line has the written line's length. The old
        // file must then be the earlier bytes plus exactly that line.
        const auto passing = FormatLogLine(clock.now, 1, L"passes the limit").size();
        EXPECT_EQ(files.LogSize(OldLogPath), LogRotateBytes - 10 + std::int64_t(passing));
        EXPECT_EQ(SplitLines(files.LogText(LogPath)).size(), 1u);
    }
}

// Two start programs pass the limit at once: the one that reads the size second must not
// rename the other's new, short file over the older history.
TEST(AdminLog, TwoRotationsAtOnceKeepTheOlderHistory) {
    FakeFileSystem files;
    FakeClock clock;
    files.AddFile(LogPath, Bytes(LogRotateBytes - 10, 'h'));
    AdminLog first(files, clock, 1, LogPath), second(files, clock, 2, LogPath);
    first.Configure(LogPath);
    second.Configure(LogPath);
    bool acted = false;
    // The hook runs while second reads the size under its lock. first writes at that moment, once:
    // std::exchange keeps first's own size reads from acting again.
    files.onLogSize = [&] {
        if (files.heldLogLocks.size() == 1 && !std::exchange(acted, true))
            first.Trace(L"first passes the limit");
    };
    second.Trace(L"second passes the limit");
    ASSERT_TRUE(acted);
    const std::string older = files.LogText(OldLogPath), newer = files.LogText(LogPath);
    // The 'h' history must still lead the older file, so second did not rename first's new short
    // file over it.
    EXPECT_EQ(older.substr(0, LogRotateBytes - 10), std::string(LogRotateBytes - 10, 'h'));
    EXPECT_NE((older + newer).find("first passes the limit"), std::string::npos);
    EXPECT_NE((older + newer).find("second passes the limit"), std::string::npos);
    // Both writers let go of their locks.
    EXPECT_TRUE(files.heldLogLocks.empty());
}

// A viewer holds the older file: the log is not renamed on every line, and it stops at the
// bound instead of growing.
TEST(AdminLog, ALogThatCannotBeRotatedStopsAtTheBound) {
    FakeFileSystem files;
    FakeClock clock;
    files.AddFile(LogPath, Bytes(LogRotateBytes - 10, 'x'));
    files.AddFile(OldLogPath, ToBytes("held by a viewer"));
    // With the rename target locked, every rotation attempt fails.
    files.lockedPaths.insert(UpperCaseAscii(OldLogPath));
    AdminLog log(files, clock, 1, LogPath);
    log.Configure(LogPath);
    const std::wstring text(200, L'a');
    // 40000 lines of 200 characters plus their stamps.
    for (int i = 0; i < 40000; ++i) // about 9 MB
        log.Trace(text);
    EXPECT_GE(files.LogSize(LogPath), LogStopBytes);
    // Writing stops at the bound: the file passes LogStopBytes by less than a quarter of
    // LogRotateBytes.
    EXPECT_LT(files.LogSize(LogPath), LogStopBytes + LogRotateBytes / 4);
    // Over 40000 lines, at most 14 rename attempts, so a failed rotation is retried only now and
    // then.
    EXPECT_LE(files.logRenames, 14);
    EXPECT_EQ(files.LogText(OldLogPath), "held by a viewer");

    files.lockedPaths.clear(); // the viewer is closed: the next run rotates
    AdminLog next(files, clock, 2, LogPath);
    next.Configure(LogPath);
    next.Trace(L"next run");
    // Once the viewer is closed, the next run's first write rotates: the stopped log becomes the
    // older file and "next run" starts a fresh one.
    EXPECT_GE(files.LogSize(OldLogPath), LogStopBytes);
    EXPECT_EQ(Text(SplitLines(files.LogText(LogPath)).at(0)), "next run");
}

TEST(AdminLog, WholeRunWithASettingsFilePassword) {
    // The run a help desk reads afterwards: settings file with a password and a log file
    // of its own, a refused logon.
    World w;
    // The password under [DB] and the relative FILE under [LOG]; the log path is taken from the
    // settings file's folder, C:\Apps.
    w.files.AddFile(L"C:\\Apps\\kasse.ini",
                    ToBytes("[DB]\r\nPASSWORD=Sehr#Geheim\r\n[LOG]\r\nFILE=logs\\start.log\r\n"));
    // A refusal with the driver's text, native code 1017 and state 28000, which are expected again
    // in the "Logon refused" line.
    w.db.refusals.emplace_back(L"[Oracle][ODBC][Ora]ORA-01017: invalid username/password", 1017,
                               L"28000");
    AdminLog log(w.files, w.clock, 99, LogPath);
    log.Begin(L"1.0.0.0", L"ZEM_Start.exe /INIFILE:kasse.ini");
    // World attaches this log in Start, before Create, so every line of the run reaches it.
    w.log = &log;
    w.Run({L"/INIFILE:kasse.ini"});
    log.End(RunEndText(w.window->Facts()));

    // The settings file's FILE= replaced the constructor's path, so LogPath never gets a file.
    EXPECT_FALSE(w.files.FileExists(LogPath));
    auto lines = SplitLines(w.files.LogText(L"C:\\Apps\\logs\\start.log"));
    ASSERT_GE(lines.size(), 4u);
    std::vector<std::string> texts;
    for (const auto& l : lines) {
        // The settings password must appear on no line, in whatever place it was traced.
        EXPECT_EQ(l.find("Sehr#Geheim"), std::string::npos) << l;
        texts.push_back(Text(l));
    }
    EXPECT_EQ(texts.front(), "ZEM_Start 1.0.0.0 started: ZEM_Start.exe /INIFILE:kasse.ini");
    EXPECT_EQ(texts[1], "Loading ini file @ C:\\Apps\\kasse.ini");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "OracleErrorCode : 1017"), texts.end());
    // Why, for the administrator only: the driver's text and state, database and user.
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Logon refused: [Oracle][ODBC][Ora]ORA-01017: invalid username/password "
                        "(SQLSTATE 28000, native error 1017; database ZEM, user JPX)"),
              texts.end());
    // Exactly one MESSAGE line for each message box the run showed.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.rfind("MESSAGE: ", 0) == 0; }),
              static_cast<long>(w.boxes.boxes.size()));
    EXPECT_EQ(texts.back(), "run ended: error (no database session), exit code 1");
    // The trace itself stays as it was.
    EXPECT_EQ(w.debug.lines.front(), L"Loading ini file @ C:\\Apps\\kasse.ini");
    for (const auto& line : w.debug.lines)
        EXPECT_EQ(line.find(L"Logon refused"), std::wstring::npos);
}

TEST(AdminLog, RunEndTexts) {
    World w;
    // With ZEM.exe in the database, the run goes on to start the application.
    w.db.AddFile(1, L"ZEM.exe", ToBytes("app"), EncodeDateTime(2026, 1, 2, 3, 4, 5, 6));
    AdminLog log(w.files, w.clock, 1, LogPath);
    w.log = &log;
    // A password the caller passes on to the application: the trace shows it, the log not.
    w.Run({L"@ZEM", L"/DB_PASSWORD:weiter"});
    EXPECT_EQ(RunEndText(w.window->Facts()), L"run ended: application started, exit code 0");
    log.End(RunEndText(w.window->Facts()));
    // The last trace line carries the password in clear; the log file must not.
    EXPECT_NE(w.debug.lines.back().find(L"/DB_PASSWORD:weiter"), std::wstring::npos);
    EXPECT_EQ(w.files.LogText(LogPath).find("weiter"), std::string::npos);
    EXPECT_NE(w.files.LogText(LogPath).find("/DB_PASSWORD:***"), std::string::npos);

    World refused; // the system does not start the application
    // The process starter fails, and with the default folder present the run ends with exit code
    // 3.
    refused.processes.fail = true;
    refused.files.AddFolder(World::DefaultFolder);
    refused.Run();
    EXPECT_EQ(RunEndText(refused.window->Facts()),
              L"run ended: error (the application could not be started), exit code 3");

    // Each RunFacts is built by position. Its last field counts messages, as the "1 message" and
    // "after 2 messages" rows show.
    struct Case {
        const char* name;
        RunFacts facts;
        std::wstring text;
    } cases[] = {
        {"update only", {false, true, false, false, true, 0}, L"update only, exit code 0"},
        {"update only with an entry error",
         {false, true, false, false, true, 1},
         L"error (1 message), exit code 2"},
        {"aborted", {false, true, false, true, false, 0}, L"aborted by the user, exit code 4"},
        // Esc while the logon waited for a busy server
        {"aborted before a session",
         {false, false, false, true, false, 0},
         L"aborted by the user, exit code 4"},
        // Esc after the launch was queued: the launch still happens
        {"started, then Esc",
         {false, true, true, true, false, 0},
         L"application started, exit code 0"},
        {"started after messages",
         {false, true, true, false, false, 2},
         L"application started (after 2 messages), exit code 2"},
        {"no session",
         {false, false, false, false, true, 2},
         L"error (no database session), exit code 1"},
        {"stopped by cfExec 2",
         {false, true, false, false, false, 0},
         L"stopped by a catalogue entry, application not started, exit code 5"},
        {"uninstall", {true, false, false, false, false, 1}, L"uninstall, exit code 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunEndText(c.facts), L"run ended: " + c.text);
    }
}

TEST(AdminLog, QuietRunsWriteMessagesInsteadOfShowingThem) {
    RecordingDebug trace;
    // LoggedMessageBoxes wraps QuietMessageBoxes: each box is counted and logged, then passed on,
    // and the quiet boxes write it to the trace instead of showing it.
    QuietMessageBoxes quiet(trace);
    LoggedMessageBoxes boxes(quiet);
    FakeFileSystem files;
    FakeClock clock;
    AdminLog log(files, clock, 1, LogPath);
    log.Configure(LogPath);
    boxes.log = &log;
    // The leading "\n\r" is flattened to " | ", as in log lines, which leaves two blanks after
    // "MESSAGE:".
    boxes.ShowTranslated(L"\n\rVerbindung fehlt", L"OK");
    boxes.ShowPlain(L"Oracle-Umgebung nicht installiert");
    boxes.ShowError(L"Fehler.");
    EXPECT_EQ(trace.lines, (std::vector<std::wstring>{L"MESSAGE:  | Verbindung fehlt",
                                                      L"MESSAGE: Oracle-Umgebung nicht installiert",
                                                      L"MESSAGE: Fehler."}));
    // ShowTranslated, ShowPlain and ShowError each count as one message.
    EXPECT_EQ(log.MessageCount(), 3);
    EXPECT_NE(files.LogText(LogPath).find("MESSAGE:  | Verbindung fehlt"), std::string::npos);
}
