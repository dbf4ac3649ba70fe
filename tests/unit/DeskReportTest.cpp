// The desk's report of a run: what it says, and what leaves it out.
#include "app/DeskReport.h"
#include "tests/support/World.h"
#include "tools/Desks.h"
#include "util/PathText.h"

#include <gtest/gtest.h>

using namespace zem;
using namespace zem::test;

// Each case pairs a run's facts with the outcome name the report carries and whether that name
// counts as a failure. Connected facts with no other flag fall to "stopped by entry", and a
// launched run stays "started" even with two messages.
TEST(DeskReport, OutcomeAgreesWithTheLogsLastLine) {
    struct Case {
        RunFacts facts;
        const wchar_t* outcome;
        bool failed;
    } cases[] = {
        {{.connected = true, .launched = true}, L"started", false},
        {{.connected = true, .launched = true, .messages = 2}, L"started", false},
        {{.connected = true, .updateOnly = true}, L"up to date", false},
        {{.connected = true, .updateOnly = true, .messages = 1}, L"files not updated", true},
        {{.connected = true, .messages = 1}, L"files not updated", true},
        {{.connected = false}, L"no session", true},
        {{.connected = true, .aborted = true}, L"aborted", true},
        {{.connected = true, .launchFailed = true}, L"not startable", true},
        {{.connected = true}, L"stopped by entry", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(RunEndText(c.facts)));
        EXPECT_EQ(OutcomeName(OutcomeOf(c.facts)), std::wstring(c.outcome));
        // The failure flag is decided from the outcome text alone, not from the facts.
        EXPECT_EQ(catalogue::IsFailedOutcome(c.outcome), c.failed);
    }
}

TEST(DeskReport, WhatARunReports) {
    const DeskIdentity desk{L"PC-17", L"anna", L"1.0.0.0", 1234};
    World w;
    // The two dates differ, so the report must pick the newer one. It is cut to whole seconds, so
    // a.dll's 09:30:15.900 is shown as 09:30:15.
    w.db.AddFile(1, L"ZEM.exe", RandomBytes(1000, 1), EncodeDateTime(2026, 5, 1, 8, 0, 0, 0));
    w.db.AddFile(2, L"a.dll", RandomBytes(3000, 2), EncodeDateTime(2026, 6, 2, 9, 30, 15, 900));
    w.Run();
    auto report = BuildDeskReport(*w.window, w.files, desk);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->computer, L"PC-17");
    EXPECT_EQ(report->user, L"anna");
    EXPECT_EQ(report->alias, L"ZEM");
    EXPECT_EQ(report->catalogueVersion, L"2026-06-02 09:30:15"); // the newest date
    EXPECT_EQ(report->outcome, L"started");
    EXPECT_EQ(report->ended, L"run ended: application started, exit code 0");
    // The byte total is summed from the catalogue entries' content, so it follows whatever sizes
    // RandomBytes produced.
    EXPECT_EQ(report->files, 2);
    EXPECT_EQ(report->bytes, static_cast<std::int64_t>(w.db.entries[0].content.size() +
                                                       w.db.entries[1].content.size()));
    EXPECT_EQ(report->message, L"");

    // USER=0 leaves the user out; ENABLED=0 sends nothing.
    w.files.AddFile(L"C:\\Apps\\ZEM_Start.INI", ToBytes("[REPORT]\r\nUSER=0\r\n"));
    // The settings file is added after the first run, so only this second run of the same World
    // reads it.
    w.Run();
    report = BuildDeskReport(*w.window, w.files, desk);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->user, L"");
    // The same path is written again, so USER=0 is gone and only ENABLED=0 is in force.
    w.files.AddFile(L"C:\\Apps\\ZEM_Start.INI", ToBytes("[REPORT]\r\nENABLED=0\r\n"));
    w.Run();
    EXPECT_FALSE(BuildDeskReport(*w.window, w.files, desk));

    // No session, and the uninstall mode: nothing to report through.
    World refused;
    refused.db.logonError = 1017;
    refused.Run();
    EXPECT_FALSE(BuildDeskReport(*refused.window, refused.files, desk));
}

TEST(DeskReport, TheLastMessageLosesPasswordsAndLineBreaksAndIsCut) {
    World w;
    w.files.AddFile(L"C:\\Apps\\ZEM_Start.INI", ToBytes("[DB]\r\nPASSWORD=Sesam#1\r\n"));
    w.db.AddFile(1, L"x.dll", RandomBytes(100, 1), EncodeDateTime(2026, 1, 1, 0, 0, 0, 0));
    // The password goes where it stands as a value, as in the log.
    const std::wstring shown = L"Anmeldung PWD = Sesam#1;\r\nzweite Zeile ";
    // The CR LF pair becomes " | " and the password value becomes ***, while the trailing blank is
    // kept.
    const std::wstring reported = L"Anmeldung PWD = ***; | zweite Zeile ";
    // A character beyond the BMP across the cut is dropped whole.
    const std::wstring filler(ReportMessageLength - 1 - reported.size(), L'x');
    const std::wstring pair{wchar_t(0xD83D), wchar_t(0xDE00)}; // one character in UTF-16
    // Reading file 1 fails with this message text, yet the run still goes on to start the
    // application.
    w.db.failOnRead[1] =
        std::make_exception_ptr(EOracleError(shown + filler + pair + L"tail", 3113));
    w.Run();
    auto report = BuildDeskReport(*w.window, w.files, {});
    ASSERT_TRUE(report);
    EXPECT_EQ(report->outcome, L"started");
    EXPECT_EQ(report->message, reported + filler);
    // The message is counted in the end line and turns the exit code from 0, as in the previous
    // test, to 2.
    EXPECT_EQ(report->ended, L"run ended: application started (after 1 message), exit code 2");
    // A run with a message does not claim the catalogue it read.
    EXPECT_EQ(report->catalogueVersion, L"");
}

TEST(DeskReport, ToolsViewOfVersionsAndValues) {
    struct Behind {
        const wchar_t *desk, *newest;
        bool behind;
    } versions[] = {
        {L"2026-06-01 08:00:00", L"2026-06-01 08:00:00", false},
        {L"2026-05-31 23:59:59", L"2026-06-01 08:00:00", true},
        {L"", L"2026-06-01 08:00:00", true}, // never completed a run
        {L"", L"", false},                   // an empty catalogue
        {L"9", L"10", true},                 // sequence numbers compare as numbers
        {L"10", L"9", false},
    };
    for (const Behind& c : versions) {
        SCOPED_TRACE(ToUtf8(std::wstring(c.desk) + L" / " + c.newest));
        // An empty desk version is behind any non-empty newest one but not behind an empty one.
        // "9" is behind "10" although it sorts after it as text.
        EXPECT_EQ(catalogue::IsBehind(c.desk, c.newest), c.behind);
    }
    struct Csv {
        const wchar_t *value, *field;
    } fields[] = {
        {L"PC-1", L"PC-1"},
        {L"a,b", L"\"a,b\""},
        {L"sagt \"nein\"", L"\"sagt \"\"nein\"\"\""},
        {L"=HYPERLINK(\"x\")", L"\"'=HYPERLINK(\"\"x\"\")\""},
        {L"+1", L"'+1"},
        {L"-", L"-"}, // the stand-in for a left-out user name
    };
    // Fields with a comma or quote are wrapped in quotes, with inner quotes doubled. A leading =
    // or + gets an apostrophe, placed inside the quotes when both apply, while a lone - is left as
    // it is.
    for (const Csv& c : fields)
        EXPECT_EQ(catalogue::CsvField(c.value), c.field);
    EXPECT_EQ(catalogue::ParseSince(L"2026-06-01 07:30"), EncodeDateTime(2026, 6, 1, 7, 30, 0, 0));
    EXPECT_EQ(catalogue::ParseSince(L"2026-06-01"), EncodeDateTime(2026, 6, 1, 0, 0, 0, 0));
    // ParseSince takes a date with an optional two-digit hour and minute; a one-digit hour makes
    // it fail.
    EXPECT_FALSE(catalogue::ParseSince(L"2026-06-01 7:30"));
}
