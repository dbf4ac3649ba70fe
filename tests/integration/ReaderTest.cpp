// Two accounts on the real PostgreSQL: the publisher creates and fills the catalogue, the
// desks' account reads it, also what is published after the grants, and changes nothing.
#include "tests/integration/DatabaseSupport.h"
#include "tests/support/NativeRun.h"
#include "tools/Catalogue.h"
#include "util/Errors.h"
#include "util/PathText.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace zem;
using namespace zem::test;
namespace fs = std::filesystem;

namespace {

const std::wstring& Database = PublisherDatabase;

bool AnyContains(const std::vector<std::wstring>& lines, const std::wstring& part) {
    for (const std::wstring& line : lines)
        if (line.find(part) != std::wstring::npos)
            return true;
    return false;
}

std::wstring Lines(const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (const std::wstring& line : lines)
        text += line + L"\n";
    return text;
}

} // namespace

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        publisher = NewPublisherCatalogue();
        catalogue::SetTenant(*publisher, L"Zwei Konten GmbH");
        root = fs::temp_directory_path() / ("zem-reader-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path Source() const { return root / "release"; }
    fs::path Folder() const { return root / "ZEMPUB_ZEMDESK_EXE"; }

    void Publish() { catalogue::Publish(*publisher, Source(), {}); }

    // Every row with the digest of its stored bytes, as the publisher sees them.
    std::vector<std::wstring> Snapshot() {
        support::Statement q(*publisher, L"select cfid, cfname, cfdate, coalesce(md5(lo_get("
                                         L"cffile)), '-') from zemfiles order by cfid");
        q.Execute();
        std::vector<std::wstring> rows;
        while (q.Fetch())
            rows.push_back(q.Text(1) + L"|" + q.Text(2) + L"|" + q.Text(3) + L"|" + q.Text(4));
        support::Statement tenant(*publisher, L"select mandantname from zemconfig");
        tenant.Execute();
        while (tenant.Fetch())
            rows.push_back(tenant.Text(1));
        return rows;
    }

    // The start program's whole run, logged on as the desks' account from its settings file.
    NativeRun& RunAsDesk() {
        std::ofstream(root / "ZEM_Start.INI")
            << "[DB]\nDATABASE=ZEMPUB\nUSERNAME=ZEMDESK\nPASSWORD=Desk#2026\n";
        run.root = root;
        run.view = FakeView{};
        run.processes.started.clear();
        run.Run({}, [] { return CreateOdbcSession(); });
        return run;
    }

    std::unique_ptr<TOracleSession> publisher;
    fs::path root;
    NativeRun run{fs::path()};
};

TEST_F(ReaderTest, TheDesksAccountFetchesEveryPublishAndCannotChangeTheCatalogue) {
    // Published after the grants: every content is a large object created now.
    const Bytes program = RandomBytes(200000, 1), library = RandomBytes(70000, 2);
    WriteFile(Source() / "ZEM.exe", program);
    WriteFile(Source() / "lib/a.dll", library);
    Publish();

    RunAsDesk();
    EXPECT_TRUE(run.boxes.boxes.empty());
    EXPECT_EQ(ReadFile(Folder() / "ZEM.exe"), program);
    EXPECT_EQ(ReadFile(Folder() / "lib" / "a.dll"), library);
    EXPECT_EQ(run.view.Caption(LabelId::Label3), L"Zwei Konten GmbH");
    ASSERT_EQ(run.processes.started.size(), 1u);
    EXPECT_EQ(run.processes.started[0].second,
              ExtractFilePath(run.ProgramPath()) + L"ZEMPUB_ZEMDESK_EXE");

    // A new version published later: its new large object is readable as well.
    const Bytes changed = RandomBytes(80000, 3);
    WriteFile(Source() / "lib/a.dll", changed);
    fs::last_write_time(Source() / "lib/a.dll",
                        fs::last_write_time(Source() / "lib/a.dll") + std::chrono::hours(1));
    Publish();
    RunAsDesk();
    EXPECT_TRUE(run.boxes.boxes.empty());
    EXPECT_EQ(ReadFile(Folder() / "lib" / "a.dll"), changed);
    EXPECT_EQ(run.processes.started.size(), 1u);

    // Everything that would change what desks fetch is refused to the desks' account.
    const auto before = Snapshot();
    auto desk = Connect(Database, Desk, DeskPassword);
    const wchar_t* refused[] = {
        L"insert into zemfiles (cfid, cfname, cfdate) values (99, 'x.dll', now())",
        L"update zemfiles set cfdate = cfdate + interval '1 day'",
        L"delete from zemfiles",
        L"truncate zemfiles",
        L"insert into zemconfig values ('x')",
        L"update zemconfig set mandantname = 'x'",
        L"delete from zemconfig",
        L"create table zemextra (a integer)",
        L"create table zemvolume.zemfiles (a integer)",
        L"create function zemvolume.getpathforid(id bigint) returns varchar language sql "
        L"as $$ select 'ZEM_HOME\\EXE'::varchar $$",
        L"create schema \"ZEMDESK\"", // would come first in its own search path
        L"create trigger t before update on zemfiles for each row execute function "
        L"lo_manage(cffile)",
        L"alter table zemfiles add column x integer",
        L"select lo_put(cffile, 0, '\\x00'::bytea) from zemfiles where cffile is not null",
        L"select lo_unlink(cffile) from zemfiles where cffile is not null",
    };
    for (const wchar_t* sql : refused) {
        SCOPED_TRACE(ToUtf8(sql));
        EXPECT_THROW(Exec(*desk, sql), EOracleError);
    }
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(ReaderTest, VerifyFindsEveryRightThatLetsTheDesksChangeTheCatalogue) {
    WriteFile(Source() / "ZEM.exe", RandomBytes(1000, 4));
    Publish();
    EXPECT_TRUE(catalogue::ReaderProblems(*publisher, Desk).empty())
        << ToUtf8(Lines(catalogue::ReaderProblems(*publisher, Desk)));

    const std::wstring eachContent = L"do $$ declare o oid; begin for o in select cffile from "
                                     L"zemfiles where cffile is not null loop execute format('";
    struct Case {
        const char* what;
        std::wstring grant, expected, undo;
    } cases[] = {
        {"INSERT on zemfiles", L"grant insert on zemfiles to \"ZEMDESK\"",
         L"\"ZEMDESK\" can change zemfiles (INSERT); fix: revoke insert on zemfiles",
         L"revoke insert on zemfiles from \"ZEMDESK\""},
        {"UPDATE and TRIGGER on zemconfig through PUBLIC",
         L"grant update, trigger on zemconfig to public", L"can change zemconfig (UPDATE, TRIGGER)",
         L"revoke update, trigger on zemconfig from public"},
        {"CREATE in the catalogue's schema", L"grant create on schema zemvolume to \"ZEMDESK\"",
         L"can create objects in schema \"zemvolume\"",
         L"revoke create on schema zemvolume from \"ZEMDESK\""},
        {"CREATE in the schema public, through PUBLIC", L"grant create on schema public to public",
         L"can create objects in schema \"public\"", L"revoke create on schema public from public"},
        {"CREATE on the database", L"grant create on database zempub to \"ZEMDESK\"",
         L"can create schemas in database \"zempub\"",
         L"revoke create on database zempub from \"ZEMDESK\""},
        {"a stored content it may write",
         eachContent + L"grant update on large object %s to \"ZEMDESK\"', o); end loop; end $$",
         L"can write 1 stored contents",
         eachContent + L"revoke update on large object %s from \"ZEMDESK\"', o); end loop; end $$"},
        {"a stored content it cannot read",
         eachContent + L"revoke select on large object %s from \"ZEMDESK\"', o); end loop; end $$",
         L"cannot read 1 stored contents",
         eachContent + L"grant select on large object %s to \"ZEMDESK\"', o); end loop; end $$"},
        {"no read right on zemconfig", L"revoke select on zemconfig from \"ZEMDESK\"",
         L"cannot read zemconfig", L"grant select on zemconfig to \"ZEMDESK\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exec(*publisher, c.grant);
        const auto problems = catalogue::ReaderProblems(*publisher, Desk);
        EXPECT_TRUE(AnyContains(problems, c.expected)) << ToUtf8(Lines(problems));
        Exec(*publisher, c.undo);
        EXPECT_TRUE(catalogue::ReaderProblems(*publisher, Desk).empty());
    }

    // Without the trigger, what is published next cannot be read by the desks.
    Exec(*publisher, L"drop trigger zemfiles_lo_readers on zemfiles");
    WriteFile(Source() / "new.dll", RandomBytes(1000, 5));
    Publish();
    const auto problems = catalogue::ReaderProblems(*publisher, Desk);
    EXPECT_TRUE(AnyContains(problems, L"cannot read 1 stored contents")) << ToUtf8(Lines(problems));
    EXPECT_TRUE(AnyContains(problems, L"no trigger zemfiles_lo_readers"))
        << ToUtf8(Lines(problems));

    EXPECT_TRUE(AnyContains(catalogue::ReaderProblems(*publisher, L"zemdesk"), L"no role"));
    EXPECT_TRUE(AnyContains(catalogue::ReaderProblems(*publisher, Publisher),
                            L"is the account running this check"));
}
