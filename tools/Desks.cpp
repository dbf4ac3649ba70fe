/*
 * Reads the runs desks reported into zemdesks, marks each desk behind when its catalogue version
 * is older than the newest one published, and prints them as aligned columns or CSV followed by a
 * count line. The newest version is the sequence of the manifest ParseManifest reads from
 * NewestManifest, or else the latest date among the volume's file rows. Separately, it checks a
 * reader role against the desks' report function and its tables on PostgreSQL or Oracle, adding
 * one line with a fix per problem, and GrantReport lets that role execute the function.
 */
#include "tools/Desks.h"

#include "tools/Signing.h"

#include "tools/Catalogue.h"
#include "tools/support/Database.h"
#include "update/UpdateRun.h"
#include "util/PathText.h"

#include <algorithm>
#include <array>
#include <cwchar>

namespace zem::catalogue {

using support::Statement;

namespace {

// The report function's exact argument list, used both to look it up with to_regprocedure and in
// the grant and alter texts; if it differs from the declared argument types, the lookup finds
// nothing and every check below is skipped.
const wchar_t* const ReportSignature =
    L"zemdesk_report(text, text, text, text, text, text, text, bigint, bigint, bigint, text)";

// Chooses the SQL dialect by the DBMS name: anything not starting with "Oracle" gets the
// PostgreSQL spelling.
bool IsOracleSession(TOracleSession& session) {
    return support::DbmsName(session).starts_with(L"Oracle");
}

// Empty text counts as not all digits, so IsBehind then compares versions as plain text.
bool AllDigits(const std::wstring& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// Zero means no date and gives an empty cell; otherwise the time is cut to the minute and the
// seconds are dropped.
std::wstring Minutes(TDateTime date) {
    if (date == 0)
        return std::wstring();
    const DateTimeParts p = DecodeDateTime(date);
    wchar_t text[32];
    std::swprintf(text, 32, L"%04d-%02d-%02d %02d:%02d", p.year, p.month, p.day, p.hour, p.minute);
    return text;
}

// A desk's text for one terminal line: control characters (escape sequences included)
// become blanks.
std::wstring Printable(std::wstring text) {
    // Covers C0 controls, DEL and the C1 range 0x80 to 0x9F, so a stored escape sequence cannot
    // steer the terminal.
    for (wchar_t& c : text)
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            c = L' ';
    return text;
}

// One zemdesks row; behind and failed are set in Desks from IsBehind and IsFailedOutcome before
// the row is used.
struct DeskRow {
    std::wstring computer, user, alias, version, catalogue, outcome, ended, message;
    std::int64_t files, bytes, durationMs;
    TDateTime reported;
    std::wstring prevOutcome;
    TDateTime prevReported;
    bool behind, failed;
};

// Quotes a role name as an SQL identifier by doubling inner quotes, so a"b becomes "a""b" in grant
// and alter texts.
std::wstring Quoted(const std::wstring& name) {
    std::wstring q = L"\"";
    for (wchar_t c : name)
        q += c == L'"' ? std::wstring(L"\"\"") : std::wstring(1, c);
    return q + L"\"";
}

// Each line is converted to UTF-8 before it is written.
void Print(std::FILE* out, const std::wstring& line) {
    std::fprintf(out, "%s\n", ToUtf8(line).c_str());
}

} // namespace

std::wstring NewestCatalogueVersion(TOracleSession& session) {
    // A signed catalogue's version is its newest manifest's sequence, as checking desks report.
    if (const auto manifest = NewestManifest(session))
        if (const auto parsed = ParseManifest(manifest->bytes))
            return std::to_wstring(parsed->sequence);
    // The rows the start program reads, without folders: desks take the date of each file.
    const std::wstring fileRow =
        IsOracleSession(session) ? L"bitand(cfattr, 16) = 0" : L"(cfattr & 16) = 0";
    // Bit 16 of cfattr marks folder rows, which are left out; the volume text is the same as
    // Volume in the catalogue header.
    Statement q(session, L"select max(cfdate) from zemfiles where "
                         L"zemvolume.getpathforid(cfid) = 'ZEM_HOME\\EXE' and " +
                             fileRow);
    q.Execute();
    // With no rows, or no date, the result is empty text, and IsBehind then reports no desk as
    // behind.
    if (!q.Fetch())
        return std::wstring();
    const TDateTime newest = q.Date(1);
    return newest == 0 ? std::wstring() : CatalogueVersionText(newest);
}

// Empty newest means nothing is behind; an empty desk version is always behind. For two all-digit
// versions the length decides first: "9" against "10" gives 1 < 2, so behind, where a text
// comparison alone would put "9" after "10".
bool IsBehind(const std::wstring& deskVersion, const std::wstring& newest) {
    if (newest.empty())
        return false;
    if (deskVersion.empty())
        return true;
    if (AllDigits(deskVersion) && AllDigits(newest)) {
        // No leading zeros in a sequence number: the shorter one is the smaller.
        if (deskVersion.size() != newest.size())
            return deskVersion.size() < newest.size();
    }
    return deskVersion < newest;
}

// Only "started" and "up to date" are successes; any other text, the empty one included, counts as
// failed.
bool IsFailedOutcome(const std::wstring& outcome) {
    return outcome != L"started" && outcome != L"up to date";
}

// Accepts YYYY-MM-DD, YYYY-MM-DD HH:MM or a full time to the second, padding the missing parts
// with zeros; any other length, a ".mmm" suffix included, gives nullopt.
std::optional<TDateTime> ParseSince(const std::wstring& text) {
    if (text.size() == 10)
        return ParseDate(text + L" 00:00:00");
    if (text.size() == 16)
        return ParseDate(text + L":00");
    return text.size() == 19 ? ParseDate(text) : std::nullopt;
}

// A value longer than one character that starts with =, +, - or @ gets a leading apostrophe so a
// spreadsheet shows it as text; a lone "-" stays. Then only values holding a comma, quote, CR or
// LF are quoted, with inner quotes doubled: a"b,c becomes "a""b,c".
std::wstring CsvField(const std::wstring& value) {
    std::wstring v = value;
    if (v.size() > 1 && (v[0] == L'=' || v[0] == L'+' || v[0] == L'-' || v[0] == L'@'))
        v.insert(v.begin(), L'\'');
    if (v.find_first_of(L",\"\r\n") == std::wstring::npos)
        return v;
    std::wstring quoted = L"\"";
    for (wchar_t c : v)
        quoted += c == L'"' ? std::wstring(L"\"\"") : std::wstring(1, c);
    return quoted + L"\"";
}

// The summary counts every fetched row before the failed and behind filters, so its numbers cover
// desks that are not printed. When both filters are set, a desk must match both.
DesksSummary Desks(TOracleSession& session, const DesksOptions& options, std::FILE* out) {
    const std::wstring newest = NewestCatalogueVersion(session);
    Statement q(session, std::wstring(L"select computer, username, alias, version, catalogue, "
                                      L"outcome, ended, files, bytes, duration_ms, message, "
                                      L"reported, prev_outcome, prev_reported from zemdesks ") +
                             (options.since ? L"where reported >= ? " : L"") +
                             L"order by computer, username, alias");
    // Binds only when the where clause, and so its placeholder, is present.
    if (options.since)
        q.BindDate(1, *options.since);
    q.Execute();
    DesksSummary summary;
    std::vector<DeskRow> rows;
    while (q.Fetch()) {
        DeskRow r;
        r.computer = q.Text(1);
        r.user = q.Text(2);
        r.alias = q.Text(3);
        r.version = q.Text(4);
        r.catalogue = q.Text(5);
        r.outcome = q.Text(6);
        r.ended = q.Text(7);
        r.files = q.Integer(8);
        r.bytes = q.Integer(9);
        r.durationMs = q.Integer(10);
        r.message = q.Text(11);
        r.reported = q.Date(12);
        r.prevOutcome = q.Text(13);
        r.prevReported = q.Date(14);
        r.behind = IsBehind(r.catalogue, newest);
        r.failed = IsFailedOutcome(r.outcome);
        ++summary.desks;
        (r.behind ? summary.behind : summary.current) += 1;
        summary.failed += r.failed ? 1 : 0;
        if ((!options.failed || r.failed) && (!options.behind || r.behind))
            rows.push_back(std::move(r));
    }

    // The header's 15 names must stay in step with the fields array below.
    if (options.csv) {
        Print(out, L"computer,user,alias,version,catalogue,behind,last_run,outcome,ended,files,"
                   L"bytes,duration_ms,message,previous_outcome,previous_run");
        for (const DeskRow& r : rows) {
            const std::wstring fields[] = {r.computer,
                                           r.user,
                                           r.alias,
                                           r.version,
                                           r.catalogue,
                                           r.behind ? L"yes" : L"no",
                                           Minutes(r.reported),
                                           r.outcome,
                                           r.ended,
                                           std::to_wstring(r.files),
                                           std::to_wstring(r.bytes),
                                           std::to_wstring(r.durationMs),
                                           r.message,
                                           r.prevOutcome,
                                           Minutes(r.prevReported)};
            std::wstring line = CsvField(fields[0]);
            for (std::size_t i = 1; i < std::size(fields); ++i)
                line += L"," + CsvField(fields[i]);
            Print(out, line);
        }
    } else {
        // Aligned columns; the message, of any length, comes last.
        std::vector<std::array<std::wstring, 8>> table;
        table.push_back({L"COMPUTER", L"USER", L"ALIAS", L"VERSION", L"CATALOGUE", L"LAST RUN",
                         L"OUTCOME", L"BEFORE"});
        for (const DeskRow& r : rows)
            table.push_back({Printable(r.computer), Printable(r.user), Printable(r.alias),
                             Printable(r.version),
                             (r.catalogue.empty() ? L"-" : Printable(r.catalogue)) +
                                 (r.behind ? L" (behind)" : L""),
                             Minutes(r.reported), Printable(r.outcome),
                             r.prevOutcome.empty() ? L"-" : Printable(r.prevOutcome)});
        // Each cell is padded to its column's widest cell plus two blanks: with a width of 8,
        // "PC1" gets 7 spaces. Trailing blanks are trimmed when the message is empty.
        std::array<std::size_t, 8> width{};
        for (const auto& cells : table)
            for (std::size_t c = 0; c < cells.size(); ++c)
                width[c] = std::max(width[c], cells[c].size());
        for (std::size_t i = 0; i < table.size(); ++i) {
            std::wstring line;
            for (std::size_t c = 0; c < table[i].size(); ++c)
                line += table[i][c] + std::wstring(width[c] - table[i][c].size() + 2, L' ');
            line += i == 0 ? L"MESSAGE" : Printable(rows[i - 1].message);
            while (!line.empty() && line.back() == L' ')
                line.pop_back();
            Print(out, line);
        }
    }
    // In CSV the summary goes on standard error, so that the file holds only rows.
    std::fprintf(options.csv ? stderr : out, "%d %s, %d current, %d behind, %d failed\n",
                 summary.desks, summary.desks == 1 ? "desk" : "desks", summary.current,
                 summary.behind, summary.failed);
    return summary;
}

// Grants only when to_regprocedure finds the function, so a catalogue without the desks' report
// gets no grant and no error. The query is PostgreSQL only.
void GrantReport(TOracleSession& session, const std::wstring& reader) {
    Statement q(session, std::wstring(L"select (to_regprocedure('") + ReportSignature +
                             L"') is not null)::int");
    q.Execute();
    if (q.Fetch() && q.Integer(1) != 0)
        support::Exec(session, std::wstring(L"grant execute on function ") + ReportSignature +
                                   L" to " + Quoted(reader));
}

namespace {

void AddPostgresReportProblems(TOracleSession& session, const std::wstring& reader,
                               std::vector<std::wstring>& problems) {
    const std::wstring role = Quoted(reader);
    const std::wstring function = ReportSignature;
    {
        // A role that is missing, a superuser or the checking account has its one problem.
        Statement who(session, L"select count(*) from pg_roles where rolname = ? and not "
                               L"rolsuper and rolname <> current_user");
        who.BindText(1, reader);
        who.Execute();
        // When no such role exists, or it is a superuser or the checking account, nothing is added
        // here.
        if (!who.Fetch() || who.Integer(1) == 0)
            return;
    }
    // One row for the function: whether the reader may execute it, whether the reader is a member
    // of its owner, whether it is security definer, and its own search_path setting or empty text.
    Statement f(session,
                L"select has_function_privilege(cast(? as name), p.oid, 'EXECUTE')::int, "
                L"pg_has_role(cast(? as name), p.proowner, 'MEMBER')::int, "
                L"p.prosecdef::int, "
                L"coalesce((select c from unnest(p.proconfig) c where c like 'search_path=%'), '') "
                L"from pg_proc p where p.oid = to_regprocedure('" +
                    function + L"')");
    f.BindText(1, reader);
    f.BindText(2, reader);
    f.Execute();
    if (!f.Fetch())
        return; // a catalogue without the desks' report
    const bool execute = f.Integer(1) != 0, owns = f.Integer(2) != 0;
    const bool definer = f.Integer(3) != 0;
    const std::wstring path = f.Text(4);
    // Ownership is reported instead of missing execute, since an owner's missing grant is not
    // checked.
    if (owns)
        problems.push_back(role +
                           L" owns function zemdesk_report and can change what it writes; "
                           L"fix: alter function " +
                           function + L" owner to the publisher");
    else if (!execute)
        problems.push_back(role +
                           L" cannot report the desks' runs; fix: grant execute on function " +
                           function + L" to " + role);
    if (!definer)
        problems.push_back(L"zemdesk_report runs with the caller's rights, so desks would need "
                           L"rights on zemdesks; fix: alter function " +
                           function + L" security definer");
    // Without pg_temp last, a temporary table of the caller's comes first.
    if (path.size() < 7 || path.substr(path.size() - 7) != L"pg_temp")
        problems.push_back(L"zemdesk_report has no search path of its own ending in pg_temp (" +
                           (path.empty() ? std::wstring(L"none") : path) +
                           L"), so a caller's objects could stand in for its tables; fix: "
                           L"alter function " +
                           function + L" set search_path = public, pg_temp");

    // The six rights map to result columns 1 to 6 and ownership to column 7, so all seven
    // placeholders are bound to the reader.
    const wchar_t* const rights[] = {L"SELECT", L"INSERT",   L"UPDATE",
                                     L"DELETE", L"TRUNCATE", L"TRIGGER"};
    for (const wchar_t* table : {L"zemdesks", L"zemdesklimit"}) {
        std::wstring sql = L"select ";
        for (const wchar_t* right : rights)
            sql += L"has_table_privilege(cast(? as name), c.oid, '" + std::wstring(right) +
                   L"')::int, ";
        Statement q(session, sql +
                                 L"pg_has_role(cast(? as name), c.relowner, 'MEMBER')::int "
                                 L"from pg_class c where c.oid = to_regclass('" +
                                 table + L"')");
        for (int i = 1; i <= 7; ++i)
            q.BindText(i, reader);
        q.Execute();
        // to_regclass gives null for a missing table, so no row comes back and that table is
        // skipped.
        if (!q.Fetch())
            continue;
        std::vector<std::wstring> granted;
        for (int i = 0; i < 6; ++i)
            if (q.Integer(i + 1) != 0)
                granted.push_back(rights[i]);
        const std::wstring what = std::wstring(table) == L"zemdesks"
                                      ? L"the desks' rows (every desk's computer and user name)"
                                      : L"the limit of desks' rows";
        // An owner is reported once, without its separate grants.
        if (q.Integer(7) != 0)
            problems.push_back(role + L" owns " + table + L" and can read or change " + what +
                               L"; fix: alter table " + table + L" owner to the publisher");
        else if (!granted.empty()) {
            std::wstring list;
            for (const std::wstring& g : granted)
                list += (list.empty() ? L"" : L", ") + g;
            // Revokes from both the role and public, since either grant lets the role use the
            // table.
            problems.push_back(role + L" may use " + table + L" directly (" + list + L"): " + what +
                               L"; fix: revoke all on " + table + L" from " + role + L", public");
        }
    }
}

// Oracle stores names in upper case, so the role is compared upper-cased; SYS and SYSTEM are not
// checked.
void AddOracleReportProblems(TOracleSession& session, const std::wstring& reader,
                             std::vector<std::wstring>& problems) {
    const std::wstring role = UpperCaseAscii(reader);
    if (role == L"SYS" || role == L"SYSTEM")
        return;
    // Looks at the procedure owned by the checking account; without it no check follows.
    Statement p(session, L"select authid from all_procedures where owner = user and "
                         L"object_name = 'ZEMDESK_REPORT' and procedure_name is null");
    p.Execute();
    if (!p.Fetch())
        return;
    if (p.Text(1) != L"DEFINER")
        problems.push_back(L"ZEMDESK_REPORT runs with the caller's rights; fix: create it with "
                           L"authid definer as tests/db/schema-oracle.sql does");
    {
        // Counts only direct grants to the role or PUBLIC; grants through other roles are not
        // seen, which the message admits.
        Statement q(session, L"select count(*) from all_tab_privs where table_schema = user and "
                             L"table_name = 'ZEMDESK_REPORT' and grantee in (?, 'PUBLIC') and "
                             L"privilege = 'EXECUTE'");
        q.BindText(1, role);
        q.Execute();
        // A count always returns one row, so the fetch result is not tested.
        q.Fetch();
        if (q.Integer(1) == 0)
            problems.push_back(role +
                               L" cannot report the desks' runs (unless through a role); "
                               L"fix: grant execute on zemdesk_report to " +
                               role);
    }
    {
        // Each direct grant on the two tables gives its own problem with a matching revoke.
        Statement q(session, L"select table_name, grantee, privilege from all_tab_privs "
                             L"where table_schema = user and table_name in ('ZEMDESKS', "
                             L"'ZEMDESKLIMIT') and grantee in (?, 'PUBLIC') "
                             L"order by table_name, grantee, privilege");
        q.BindText(1, role);
        q.Execute();
        while (q.Fetch())
            problems.push_back(q.Text(2) + L" may use " + q.Text(1) + L" directly (" + q.Text(3) +
                               L"); fix: revoke " + q.Text(3) + L" on " + q.Text(1) + L" from " +
                               q.Text(2));
    }
    {
        // Objects of the same names in the reader's own schema are listed, synonyms excepted.
        Statement q(session, L"select object_type, object_name from all_objects where owner = ? "
                             L"and object_name in ('ZEMDESKS', 'ZEMDESKLIMIT', 'ZEMDESK_REPORT') "
                             L"and object_type <> 'SYNONYM'");
        q.BindText(1, role);
        q.Execute();
        while (q.Fetch())
            problems.push_back(role + L" has its own " + q.Text(1) + L" " + q.Text(2) +
                               L", which its desks use instead of the catalogue's; fix: drop it");
    }
}

} // namespace

// The caller decides the dialect and passes it as oracle; both paths only append to problems.
void AddReportProblems(TOracleSession& session, const std::wstring& reader, bool oracle,
                       std::vector<std::wstring>& problems) {
    if (oracle)
        AddOracleReportProblems(session, reader, problems);
    else
        AddPostgresReportProblems(session, reader, problems);
}

} // namespace zem::catalogue
