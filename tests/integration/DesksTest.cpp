// The desks' reports on the real PostgreSQL: desks run natively as the desks' account and
// report through zemdesk_report; the catalogue tool shows them; the desks' account can do
// nothing else with the report's objects.
#include "tests/integration/DatabaseSupport.h"
#include "tests/support/NativeRun.h"
#include "tools/Catalogue.h"
#include "tools/Desks.h"
#include "util/Errors.h"
#include "util/PathText.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace zem;
using namespace zem::test;
namespace fs = std::filesystem;

namespace {

std::string Output(TOracleSession& session, const catalogue::DesksOptions& options) {
    std::FILE* f = std::tmpfile();
    catalogue::Desks(session, options, f);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

// The line of the output that names the computer; "" when none does.
std::string LineOf(const std::string& output, const std::string& computer) {
    std::size_t at = output.find("\n" + computer + " ");
    if (at == std::string::npos)
        return std::string();
    return output.substr(at + 1, output.find('\n', at + 1) - at - 1);
}

int Count(const std::vector<std::wstring>& lines, const std::wstring& part) {
    int n = 0;
    for (const std::wstring& line : lines)
        n += line.find(part) != std::wstring::npos ? 1 : 0;
    return n;
}

} // namespace

class DesksTest : public ::testing::Test {
protected:
    void SetUp() override {
        publisher = NewPublisherCatalogue();
        root = fs::temp_directory_path() / ("zem-desks-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path Source() const { return root / "release"; }
    void Publish(const std::string& name, unsigned seed, int hour) {
        WriteFile(Source() / name, RandomBytes(30000, seed));
        fs::last_write_time(Source() / name,
                            fs::file_time_type::clock::now() - std::chrono::hours(48 - hour));
        catalogue::Publish(*publisher, Source(), {});
    }

    // One desk's whole run as the desks' account, with its own program folder.
    NativeRun& RunDesk(const std::wstring& computer, const std::string& settings = "",
                       std::vector<std::wstring> args = {}) {
        const fs::path desk = root / ToUtf8(computer);
        fs::create_directories(desk);
        std::ofstream(desk / "ZEM_Start.INI")
            << "[DB]\nDATABASE=ZEMPUB\nUSERNAME=ZEMDESK\nPASSWORD=Desk#2026\n"
            << settings;
        run.root = desk;
        run.view = FakeView{};
        run.processes.started.clear();
        run.report = DeskIdentity{computer, L"anna", L"1.0.0.0", 900};
        run.Run(std::move(args), [] { return CreateOdbcSession(); });
        return run;
    }

    std::unique_ptr<TOracleSession> publisher;
    fs::path root;
    NativeRun run{fs::path()};
};

TEST_F(DesksTest, DesksReportTheirRunsAndTheToolShowsWhichAreBehindOrFailed) {
    Publish("ZEM.exe", 1, 1);
    Publish("lib/a.dll", 2, 2);
    const std::wstring first = catalogue::NewestCatalogueVersion(*publisher);

    RunDesk(L"PC-A");
    EXPECT_EQ(run.processes.started.size(), 1u);
    RunDesk(L"PC-B", "[REPORT]\nUSER=0\n");
    RunDesk(L"PC-D", "[REPORT]\nENABLED=0\n");
    // A content that is no zlib stream: its message, and with UPDATE_ONLY a failed run.
    const fs::path broken = root / "broken.bin";
    WriteFile(broken, Bytes{1, 2, 3});
    catalogue::Put(*publisher, 99, L"broken.dll", broken, EncodeDateTime(2020, 1, 1, 0, 0, 0, 0));
    RunDesk(L"PC-C", "", {L"/UPDATE_ONLY"});
    ASSERT_EQ(run.boxes.boxes.size(), 1u);
    const std::wstring brokenMessage = run.boxes.boxes[0].text;

    // The next release: PC-A has not run since, PC-B has.
    Exec(*publisher, L"delete from zemfiles where cfid = 99");
    Publish("lib/a.dll", 3, 3);
    const std::wstring newest = catalogue::NewestCatalogueVersion(*publisher);
    EXPECT_LT(first, newest);
    RunDesk(L"PC-B", "[REPORT]\nUSER=0\n");

    support::Statement rows(*publisher,
                            L"select computer, username, alias, version, catalogue, outcome, "
                            L"ended, files, bytes, duration_ms, message, prev_outcome "
                            L"from zemdesks order by computer");
    rows.Execute();
    std::vector<std::vector<std::wstring>> got;
    while (rows.Fetch()) {
        std::vector<std::wstring> row;
        for (int c = 1; c <= 12; ++c)
            row.push_back(rows.Text(c));
        got.push_back(row);
    }
    ASSERT_EQ(got.size(), 3u); // PC-D sends nothing
    EXPECT_EQ(got[0],
              (std::vector<std::wstring>{L"PC-A", L"anna", L"ZEMPUB", L"1.0.0.0", first, L"started",
                                         L"run ended: application started, exit code 0", L"2",
                                         got[0][8], L"900", L"", L""}));
    EXPECT_GT(std::stoll(got[0][8]), 0);
    // The second run: only the changed file, and the first run's outcome beside it.
    EXPECT_EQ(got[1][0], L"PC-B");
    EXPECT_EQ(got[1][1], L"-");
    EXPECT_EQ(got[1][4], newest);
    EXPECT_EQ(got[1][5], L"started");
    EXPECT_EQ(got[1][7], L"1");
    EXPECT_EQ(got[1][11], L"started");
    EXPECT_EQ(got[2][0], L"PC-C");
    EXPECT_EQ(got[2][4], L""); // never completed a run
    EXPECT_EQ(got[2][5], L"files not updated");
    EXPECT_EQ(got[2][6], L"run ended: error (1 message), exit code 2");
    EXPECT_EQ(got[2][10], brokenMessage);

    const std::string all = Output(*publisher, {});
    EXPECT_NE(all.find("3 desks, 1 current, 2 behind, 1 failed"), std::string::npos) << all;
    EXPECT_NE(LineOf(all, "PC-A").find("(behind)"), std::string::npos) << all;
    EXPECT_EQ(LineOf(all, "PC-B").find("(behind)"), std::string::npos) << all;
    EXPECT_NE(LineOf(all, "PC-C").find("files not updated"), std::string::npos) << all;

    catalogue::DesksOptions failed;
    failed.failed = true;
    const std::string onlyFailed = Output(*publisher, failed);
    EXPECT_NE(LineOf(onlyFailed, "PC-C"), "");
    EXPECT_EQ(LineOf(onlyFailed, "PC-A"), "");
    EXPECT_EQ(LineOf(onlyFailed, "PC-B"), "");

    catalogue::DesksOptions behind;
    behind.behind = true;
    const std::string onlyBehind = Output(*publisher, behind);
    EXPECT_NE(LineOf(onlyBehind, "PC-A"), "");
    EXPECT_NE(LineOf(onlyBehind, "PC-C"), "");
    EXPECT_EQ(LineOf(onlyBehind, "PC-B"), "");

    // Only runs from tomorrow on: none.
    catalogue::DesksOptions since;
    since.since = EncodeDateTime(2100, 1, 1, 0, 0, 0, 0);
    EXPECT_NE(Output(*publisher, since).find("0 desks, 0 current, 0 behind, 0 failed"),
              std::string::npos);

    catalogue::DesksOptions csv;
    csv.csv = true;
    const std::string table = Output(*publisher, csv);
    EXPECT_EQ(table.substr(0, table.find('\n')),
              "computer,user,alias,version,catalogue,behind,last_run,outcome,ended,files,bytes,"
              "duration_ms,message,previous_outcome,previous_run");
    EXPECT_NE(table.find("\nPC-B,-,ZEMPUB,1.0.0.0," + ToUtf8(newest) + ",no,"), std::string::npos)
        << table;
}

TEST_F(DesksTest, TheDesksAccountMayOnlyCallTheProcedure) {
    EXPECT_TRUE(catalogue::ReaderProblems(*publisher, Desk).empty());
    auto desk = Connect(PublisherDatabase, Desk, DeskPassword);
    DeskReport report{L"PC-1",
                      L"anna",
                      L"ZEMPUB",
                      L"1.0.0.0",
                      L"2026-06-01 08:00:00",
                      L"started",
                      L"run ended: application started",
                      L"",
                      1,
                      2,
                      3};
    EXPECT_EQ(SendDeskReport(*desk, report), L"");

    const wchar_t* refused[] = {
        L"select * from zemdesks", // every desk's computer and user name
        L"insert into zemdesks (computer, username, alias, version, catalogue, outcome, ended, "
        L"files, bytes, duration_ms, message, reported) values ('x', 'x', 'x', '', '', '', '', "
        L"0, 0, 0, '', now())",
        L"update zemdesks set outcome = 'started'",
        L"delete from zemdesks",
        L"truncate zemdesks",
        L"select * from zemdesklimit",
        L"update zemdesklimit set maxrows = 1000000000",
        L"alter function zemdesk_report(text, text, text, text, text, text, text, bigint, bigint, "
        L"bigint, text) security invoker",
        L"create function public.zemdesk_report(text) returns void language sql as $$ $$",
        L"drop table zemdesks",
    };
    for (const wchar_t* sql : refused) {
        SCOPED_TRACE(ToUtf8(sql));
        EXPECT_THROW(Exec(*desk, sql), EOracleError);
    }

    // verify --reader names every right beyond the call, and a procedure that would not
    // run with the publisher's rights behind its own search path.
    const std::wstring function = L"zemdesk_report(text, text, text, text, text, text, text, "
                                  L"bigint, bigint, bigint, text)";
    struct Case {
        const char* what;
        std::wstring change, expected, undo;
    } cases[] = {
        {"reading the rows", L"grant select on zemdesks to \"ZEMDESK\"",
         L"may use zemdesks directly (SELECT)", L"revoke select on zemdesks from \"ZEMDESK\""},
        {"raising the limit, through PUBLIC", L"grant update on zemdesklimit to public",
         L"may use zemdesklimit directly (UPDATE)", L"revoke update on zemdesklimit from public"},
        {"no call", L"revoke execute on function " + function + L" from \"ZEMDESK\"",
         L"cannot report the desks' runs",
         L"grant execute on function " + function + L" to \"ZEMDESK\""},
        {"the caller's rights", L"alter function " + function + L" security invoker",
         L"runs with the caller's rights", L"alter function " + function + L" security definer"},
        {"no search path", L"alter function " + function + L" reset search_path",
         L"no search path of its own",
         L"alter function " + function + L" set search_path = public, pg_temp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exec(*publisher, c.change);
        EXPECT_EQ(Count(catalogue::ReaderProblems(*publisher, Desk), c.expected), 1);
        Exec(*publisher, c.undo);
        EXPECT_TRUE(catalogue::ReaderProblems(*publisher, Desk).empty());
    }
}

TEST_F(DesksTest, ValuesAreCutAndTheRowLimitHolds) {
    auto desk = Connect(PublisherDatabase, Desk, DeskPassword);
    const std::wstring huge(5000, L'ä');
    DeskReport report{huge, huge, huge, huge, huge, huge + L"\x1b[2J", huge, L"a\r\nb" + huge,
                      -5,   -6,   -7};
    EXPECT_EQ(SendDeskReport(*desk, report), L"");
    support::Statement q(*publisher, L"select length(computer), length(username), length(alias), "
                                     L"length(version), length(catalogue), length(outcome), "
                                     L"length(ended), length(message), files, bytes, duration_ms, "
                                     L"position(chr(27) in outcome), position(chr(10) in message) "
                                     L"from zemdesks");
    q.Execute();
    ASSERT_TRUE(q.Fetch());
    const std::int64_t expected[] = {64, 64, 64, 32, 32, 32, 200, 500, 0, 0, 0, 0, 0};
    for (int c = 1; c <= 13; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(q.Integer(c), expected[c - 1]);
    }

    // The limit counts rows: a known desk still reports, a new one is refused. A temporary
    // table of the desks' account's own does not stand in for the limit.
    Exec(*publisher, L"update zemdesklimit set maxrows = 2");
    report = DeskReport{L"PC-2", L"", L"ZEMPUB", L"1.0.0.0", L"", L"started", L"", L"", 0, 0, 0};
    EXPECT_EQ(SendDeskReport(*desk, report), L"");
    Exec(*desk, L"create temporary table zemdesklimit (maxrows bigint)");
    Exec(*desk, L"insert into zemdesklimit values (1000000)");
    report.computer = L"PC-3";
    const std::wstring refused = SendDeskReport(*desk, report);
    EXPECT_NE(refused.find(L"limit of 2 rows"), std::wstring::npos) << ToUtf8(refused);
    report.computer = L"PC-2";
    EXPECT_EQ(SendDeskReport(*desk, report), L"");
    support::Statement count(*publisher, L"select count(*) from zemdesks");
    count.Execute();
    count.Fetch();
    EXPECT_EQ(count.Integer(1), 2);
}

TEST_F(DesksTest, ACatalogueWithoutTheReportRunsAndLogsOneLine) {
    Exec(*publisher, L"drop function zemdesk_report(text, text, text, text, text, text, text, "
                     L"bigint, bigint, bigint, text)");
    Exec(*publisher, L"drop table zemdesks, zemdesklimit");
    EXPECT_TRUE(catalogue::ReaderProblems(*publisher, Desk).empty());
    Publish("ZEM.exe", 1, 1);
    RunDesk(L"PC-OLD");
    EXPECT_TRUE(run.boxes.boxes.empty());
    EXPECT_EQ(run.processes.started.size(), 1u);
    EXPECT_EQ(Count(run.debug.lines, L"  Report not sent: "), 1);
    EXPECT_EQ(Count(run.debug.lines, L"zemdesk_report"), 1);
}
