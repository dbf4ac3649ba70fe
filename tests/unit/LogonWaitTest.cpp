// A logon that the server refuses for the moment: which answers are waited for, the
// randomised pauses, their budget, and Esc during the wait.
#include "app/LogonWait.h"
#include "db/BusyServer.h"
#include "ui/FixedTexts.h"
#include "tests/support/World.h"
#include "util/PathText.h"

#include <gtest/gtest.h>

#include <optional>

using namespace zem;
using namespace zem::test;

namespace {

int CountLines(const World& w, const std::wstring& start) {
    int n = 0;
    for (const auto& line : w.debug.lines)
        n += line.rfind(start, 0) == 0;
    return n;
}

const std::wstring PostgresRefusal =
    L"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  ";

} // namespace

TEST(BusyServer, OnlyTheAnswersThatSayBusyForNow) {
    struct Case {
        int native;
        std::wstring state, message;
        std::optional<std::wstring> answer;
    };
    const Case cases[] = {
        {18, L"HY000", L"ORA-00018: maximum number of sessions exceeded", L"ORA-00018"},
        {20, L"HY000", L"ORA-00020: maximum number of processes exceeded", L"ORA-00020"},
        {12516, L"08004", L"ORA-12516: TNS:listener could not find available handler",
         L"ORA-12516"},
        {12519, L"08004", L"ORA-12519: TNS:no appropriate service handler found", L"ORA-12519"},
        {12520, L"08004", L"ORA-12520", L"ORA-12520"},
        {12528, L"08004", L"ORA-12528: TNS:listener: all appropriate instances are blocking",
         L"ORA-12528"},
        // the Oracle refusals that keep their own message, at once
        {1017, L"28000", L"ORA-01017: invalid username/password; logon denied", std::nullopt},
        {12154, L"08004", L"ORA-12154", std::nullopt},
        {12541, L"08004", L"ORA-12541: TNS:no listener", std::nullopt},
        {1033, L"08004", L"ORA-01033: ORACLE initialization or shutdown in progress", std::nullopt},
        {1034, L"08004", L"ORA-01034: ORACLE not available", std::nullopt},
        // a driver that passes the server's state on
        {0, L"53300", L"too many", L"SQLSTATE 53300"},
        {0, L"57P03", L"starting", L"SQLSTATE 57P03"},
        // psqlODBC: always 08001 and 101, the server's text tells
        {101, L"08001", PostgresRefusal + L"too many connections for role \"JPX\"",
         L"SQLSTATE 53300"},
        {101, L"08001", PostgresRefusal + L"sorry, too many clients already", L"SQLSTATE 53300"},
        {101, L"08001",
         PostgresRefusal +
             L"remaining connection slots are reserved for non-replication superuser connections",
         L"SQLSTATE 53300"},
        {101, L"08001", PostgresRefusal + L"zu viele Verbindungen von Rolle »JPX«",
         L"SQLSTATE 53300"},
        {101, L"08001", PostgresRefusal + L"tut mir leid, schon zu viele Verbindungen",
         L"SQLSTATE 53300"},
        {101, L"08001", PostgresRefusal + L"the database system is starting up", L"SQLSTATE 57P03"},
        {101, L"08001", PostgresRefusal + L"das Datenbanksystem startet", L"SQLSTATE 57P03"},
        {101, L"08001", PostgresRefusal + L"the database system is shutting down", std::nullopt},
        {101, L"08001", PostgresRefusal + L"password authentication failed for user \"JPX\"",
         std::nullopt},
        {101, L"08001", L"connection to server at \"127.0.0.1\", port 1 failed: Connection refused",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.message));
        EXPECT_EQ(BusyServerAnswer(EOracleError(c.message, c.native, c.state)), c.answer);
    }
}

TEST(BusyServer, StepsDoubleUpToTheLargest) {
    const LogonBackoff b;
    const unsigned expected[] = {500, 1000, 2000, 4000, 5000, 5000};
    for (int retry = 1; retry <= 6; ++retry)
        EXPECT_EQ(b.StepMs(retry), expected[retry - 1]) << retry;
    EXPECT_EQ(b.StepMs(1000), 5000u);
}

TEST(BusyServer, TheDeskWaitsWithItsWindowShownThenUpdatesAndStarts) {
    World w;
    for (int i = 0; i < 3; ++i)
        w.db.refusals.emplace_back(L"ORA-12519: TNS:no appropriate service handler found", 12519);
    std::vector<unsigned> bounds;
    w.jitter = [&](unsigned bound) {
        bounds.push_back(bound);
        return bound;
    };
    std::set<std::wstring> statusWhileWaiting;
    int showsAtFirstPause = -1;
    w.windows.onSleep = [&](unsigned) {
        statusWhileWaiting.insert(w.view.Caption(LabelId::lWait));
        if (showsAtFirstPause < 0)
            showsAtFirstPause = w.view.shows;
    };
    w.db.AddFile(1, L"ZEM.exe", ToBytes("program"), 46000);
    w.Run();

    EXPECT_EQ(w.db.logonTries, 4);
    EXPECT_EQ(bounds, (std::vector<unsigned>{500, 1000, 2000}));
    EXPECT_EQ(w.windows.sleptMs, 500u + 1000 + 2000 + 500); // the pauses, then the close
    EXPECT_GT(showsAtFirstPause, 0);
    EXPECT_TRUE(statusWhileWaiting.count(BusyServerText));
    EXPECT_EQ(CountLines(w, L"  Server busy (ORA-12519), logon try "), 3);
    EXPECT_EQ(CountLines(w, L"OracleErrorCode"), 0);
    EXPECT_TRUE(w.boxes.boxes.empty());
    EXPECT_EQ(w.processes.started.size(), 1u);
}

TEST(BusyServer, AServerBusyForLongerEndsAsARefusedLogonAfterTheBudget) {
    World w;
    for (int i = 0; i < 100; ++i)
        w.db.refusals.emplace_back(PostgresRefusal + L"too many connections for role \"JPX\"", 101,
                                   L"08001");
    w.jitter = [](unsigned bound) { return bound; };
    w.Run();

    // 500, 1000, 2000, 4000, then 5000 each, the last one cut to the budget.
    EXPECT_EQ(w.windows.sleptMs, 60000u + 500);
    EXPECT_EQ(w.db.logonTries, 16);
    EXPECT_EQ(CountLines(w, L"  Server still busy (SQLSTATE 53300) after 60 s"), 1);
    EXPECT_EQ(CountLines(w, L"OracleErrorCode : 101"), 1);
    ASSERT_EQ(w.boxes.boxes.size(), 2u);
    EXPECT_EQ(w.boxes.boxes[0].text, L"\n\r" + TsiLang().GetTextOrDefault(L"IDS_11"));
    EXPECT_EQ(w.boxes.boxes[1].text, NoDatabaseText);
    EXPECT_TRUE(w.processes.started.empty());
}

TEST(BusyServer, EscOrACloseRequestEndsTheWaitAtOnce) {
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close request" : "Esc");
        World w;
        for (int i = 0; i < 100; ++i)
            w.db.refusals.emplace_back(L"ORA-00020", 20);
        w.jitter = [](unsigned bound) { return bound; };
        w.windows.onSleep = [&](unsigned) {
            if (w.windows.sleptMs == 100) {
                if (close)
                    w.window->FormCloseQuery();
                else
                    w.view.PressKey(27);
            }
        };
        w.Run();
        EXPECT_EQ(w.db.logonTries, 1);
        EXPECT_EQ(w.windows.sleptMs, 100u + 500); // two slices, then the close
        EXPECT_TRUE(w.view.terminated);
        EXPECT_TRUE(w.boxes.boxes.empty());
        EXPECT_EQ(CountLines(w, L"  Logon ended by the user"), 1);
        EXPECT_TRUE(w.processes.started.empty());
        EXPECT_TRUE(w.window->Facts().aborted);
    }
}

TEST(BusyServer, EveryOtherRefusalIsShownAtOnce) {
    for (int code : {1017, 12154, 12541, 1033, 101}) {
        SCOPED_TRACE(code);
        World w;
        w.db.logonError = code;
        w.Run();
        EXPECT_EQ(w.db.logonTries, 1);
        EXPECT_EQ(w.windows.sleptMs, 500u); // only the close
        EXPECT_EQ(w.view.shows, 0);
        EXPECT_EQ(CountLines(w, L"  Server"), 0);
    }
}
