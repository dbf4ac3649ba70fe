/*
 * Publishes a local program folder into the zemfiles table as rows for the volume in Volume,
 * storing each file compressed, and also puts single rows, lists and verifies stored contents,
 * creates the PostgreSQL schema and checks what a reader account may do. Publish decides
 * everything before it writes. FolderEntries collects and checks the names, ExistingRows loads the
 * current rows keyed by NameKey, and a planning pass builds steps and removals. Only then does it
 * insert, update and delete inside one transaction, under an exclusive table lock. Content goes
 * out through CompressFile and Deflater and comes back through ReadCompressedBlob into
 * CheckingStream, which both SameContent and Verify use. Reader checks pick the Oracle or
 * PostgreSQL variant by the driver's DBMS name and then append the report problems.
 */
#include "tools/Catalogue.h"

#include "tools/Desks.h"
#include "tools/support/Compression.h"
#include "tools/support/Database.h"
#include "update/ContentTransfer.h"
#include "update/TargetPath.h"
#include "util/Errors.h"
#include "util/PathText.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace zem::catalogue {
namespace {

using support::Statement;

// Rows are told apart only by the FolderAttr bit in cfattr: every test here is attr & FolderAttr,
// so any row without that bit counts as a file, and rows written here carry exactly one of the two
// values.
constexpr std::int64_t FolderAttr = 0x10, FileAttr = 0x20;
// Block size used both for plain reads and for feeding the compressor, so memory use stays fixed
// whatever the file size.
constexpr std::size_t ReadBlock = 65536;

// On Windows fs::path takes the wide text as it is; elsewhere the narrow path is the UTF-8 form of
// the text, the inverse of PathText below.
fs::path PathFromText(const std::wstring& text) {
#ifdef _WIN32
    return fs::path(text);
#else
    return fs::path(ToUtf8(text));
#endif
}

// Binary mode keeps the bytes exactly as stored, which the compressor and the byte comparison in
// CheckingStream both depend on; a failed open throws with the path in the message.
std::ifstream OpenFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw Exception(L"Datei kann nicht gelesen werden: " + PathText(p));
    return in;
}

// Reads the file in blocks and hands each to the consumer; a read failure is an error.
template <typename Consumer> void ReadBlocks(const fs::path& p, Consumer consume) {
    // The stream's open failure is already reported by OpenFile, so the loop below only has to
    // tell a normal end from a read error.
    std::ifstream in = OpenFile(p);
    std::vector<char> block(ReadBlock);
    // A short last read sets eof and fail but still reports its byte count, so the final partial
    // block is consumed before the loop ends. Example: 100000 bytes give one call with 65536 and
    // one with 34464; an empty file gives no call at all.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (in.gcount() > 0)
            consume(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    // The loop stops on any failure; only a stop that reached end of file is normal, anything else
    // is thrown as a read error.
    if (!in.eof())
        throw Exception(L"Datei kann nicht gelesen werden: " + PathText(p));
}

// Compresses the file into the sink, block by block.
void CompressFile(const fs::path& p, int windowBits, const support::Deflater::Sink& sink) {
    // The deflater writes its output to the sink; the same windowBits must be used for both passes
    // in BindContent so the counted length matches what is sent.
    support::Deflater deflater(sink, windowBits);
    ReadBlocks(p, [&](const char* data, std::size_t n) { deflater.Write(data, n); });
    // Finish is reached only when every block has been written; a read error thrown by ReadBlocks
    // skips it.
    deflater.Finish();
}

bool IsBinary(int sqlType) {
    return sqlType == -2 /* SQL_BINARY */ || sqlType == -3 /* SQL_VARBINARY */ ||
           sqlType == -4 /* SQL_LONGVARBINARY */;
}

// The content column as the driver describes it; anything but a binary column is an error.
support::ColumnType ContentColumn(TOracleSession& session) {
    // The condition 1 = 0 returns no rows, yet the executed statement lets the driver describe the
    // column. Publish, Put and List call this first, so a non-binary column is refused before any
    // write; List also uses the returned type name.
    Statement q(session, L"select cffile from zemfiles where 1 = 0");
    q.Execute();
    support::ColumnType type = q.Describe(1);
    if (!IsBinary(type.sqlType))
        throw Exception(L"Die Spalte cffile von zemfiles ist keine Binärspalte (Typ " + type.name +
                        L")");
    return type;
}

// The product name reported by the driver decides the Oracle paths in List and ReaderProblems; any
// name without this prefix takes the PostgreSQL path.
bool IsOracle(TOracleSession& session) {
    const std::wstring name = support::DbmsName(session);
    return name.starts_with(L"Oracle");
}

// One stored row of the volume as ExistingRows reads it; hasContent is false when cffile is null,
// which BindContent writes for folders.
struct Row {
    std::int64_t id;
    std::wstring name;
    std::int64_t attr;
    TDateTime date;
    bool hasContent;
    bool hasTwin = false; // another row of the volume names the same file on Windows
};

// The key under which Windows sees a catalogue name as one file: upper-cased by its file-name
// rules, without the trailing backslash of a folder row (a file "a" and a folder "A\" clash).
std::wstring NameKey(const std::wstring& name) {
    // Example: a file row "Prog.exe" and a folder row "PROG.EXE\" both get the key "PROG.EXE", so
    // they count as one name.
    std::wstring key = UpperCaseFileName(name);
    if (!key.empty() && key.back() == L'\\')
        key.pop_back();
    return key;
}

struct ExistingCatalogue {
    std::map<std::wstring, Row> rows; // by NameKey, the row with the lowest id
    std::vector<Row> twins;           // the others that Windows sees as the same file
};

// The volume's rows. Rows that an earlier publish stored under names equal but for case are
// all one file on a desk: the first stays, the others go.
ExistingCatalogue ExistingRows(TOracleSession& session) {
    // Ordering by cfid makes the first row seen for each key the one with the lowest id, which is
    // the rule the rows map documents.
    Statement q(session, L"select cfid, cfname, cfattr, cfdate, "
                         L"case when cffile is null then 0 else 1 end from zemfiles "
                         L"where cfvolume = ? order by cfid");
    q.BindText(1, Volume);
    q.Execute();
    ExistingCatalogue catalogue;
    while (q.Fetch()) {
        Row r;
        r.id = q.Integer(1);
        r.name = q.Text(2);
        r.attr = q.Integer(3);
        r.date = q.Date(4);
        r.hasContent = q.Integer(5) != 0;
        // emplace never replaces an existing entry. Example: rows 3 "Prog.exe" and 7 "PROG.EXE"
        // leave row 3 in rows with hasTwin set and put row 7 into twins.
        auto [it, added] = catalogue.rows.emplace(NameKey(r.name), r);
        if (!added) {
            // hasTwin makes Publish rewrite the kept row even when its date and content would
            // otherwise count as current.
            it->second.hasTwin = true;
            catalogue.twins.push_back(r);
        }
    }
    return catalogue;
}

// Counts what the transfer writes and, with a file, compares it byte for byte.
class CheckingStream : public IOutputStream {
public:
    // Without a file the stream only counts bytes and Matches is always true; with one, opening
    // can throw just as OpenFile does.
    explicit CheckingStream(const std::optional<fs::path>& file) {
        if (file)
            in = OpenFile(*file);
    }
    // count grows on every call, even after a mismatch, so Verify reports the full size that the
    // transfer produced.
    void Write(const void* data, std::size_t n) override {
        count += n;
        // Once a difference is found, the file is no longer read, and later writes only add to
        // count.
        if (!in.is_open() || differs)
            return;
        expected.resize(n);
        in.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(n));
        // A short read counts as a difference, so data written past the end of the file never
        // matches.
        differs = static_cast<std::size_t>(in.gcount()) != n ||
                  (n > 0 && std::memcmp(expected.data(), data, n) != 0);
    }
    // True when everything written matched the whole file.
    bool Matches() {
        if (!in.is_open())
            return true;
        return !differs && in.peek() == std::char_traits<char>::eof();
    }
    std::uint64_t count = 0;

private:
    std::ifstream in;
    std::vector<std::uint8_t> expected;
    bool differs = false;
};

// True when the stored content of the row unpacks to exactly the file's bytes.
bool SameContent(TOracleSession& session, std::int64_t id, const fs::path& file) {
    // Reads the row back through the same decompressing transfer and compares it to the file as
    // the bytes arrive.
    CheckingStream check(file);
    try {
        ReadCompressedBlob(session, check, L"ZEMFILES", L"CFFILE",
                           L"where cfid = " + std::to_wstring(id), nullptr);
    } catch (const EDecompressionError&) {
        return false;
    } catch (const ERangeError&) {
        return false;
    }
    return check.Matches();
}

// Gives one more than the highest id, or 1 for an empty table. Publish calls it only after taking
// the exclusive lock and then counts up by itself for each insert.
std::int64_t NextId(TOracleSession& session) {
    Statement q(session, L"select coalesce(max(cfid), 0) + 1 from zemfiles");
    q.Execute();
    q.Fetch();
    return q.Integer(1);
}

// name is the catalogue name with backslashes and, for a folder, a trailing backslash; path is the
// local file it came from.
struct Entry {
    fs::path path;
    std::wstring name;
    bool folder;
};

std::vector<Entry> FolderEntries(const fs::path& root) {
    std::vector<Entry> entries;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        bool folder = e.is_directory();
        // The name is checked without the folder's trailing backslash, which is only appended when
        // the entry is stored.
        std::wstring name = CatalogueName(root, e.path());
        // Desks refuse names that are no plain name in the program folder (device names,
        // trailing dots, ".old" and ".zemnew" endings, ...): refuse them here, before anything
        // is written.
        if (!IsSafeRelativePath(name))
            throw Exception(L"Kein zulässiger Name im Programmordner: " + name);
        entries.push_back({e.path(), name + (folder ? L"\\" : L""), folder});
    }
    // Directory iteration order is unspecified; sorting by path fixes the order of steps and of
    // new ids, and since a path sorts before any path below it, each folder comes before its
    // contents.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.path < b.path; });
    // Two names that Windows sees as one file would land in one file on every desk, the last
    // fetched winning: refuse the folder, one line per pair.
    std::map<std::wstring, std::wstring> byKey;
    std::wstring twins;
    for (const Entry& e : entries) {
        // The first name of each key is kept, so a clash names the earlier entry and the later
        // one. Example: "Readme.txt" and "README.TXT" yield one line, and every clash is collected
        // before the single throw.
        auto [it, added] = byKey.emplace(NameKey(e.name), e.name);
        if (!added)
            twins +=
                (twins.empty() ? L"" : L"\n") +
                std::wstring(L"Namen, die Windows nicht unterscheidet (Groß-/Kleinschreibung): ") +
                it->second + L" und " + e.name;
    }
    if (!twins.empty())
        throw Exception(twins);
    return entries;
}

// Binds the content of a file entry, compressed while it is sent; a folder has none.
void BindContent(Statement& s, int position, const Entry& e, const PublishOptions& o,
                 bool needLength, std::int64_t& stored) {
    // stored is reset first, so a folder reports 0 bytes through options.written.
    stored = 0;
    if (e.folder) {
        // Folders store null content, which ExistingRows later reads back as hasContent false.
        s.BindNullBinary(position);
        return;
    }
    std::optional<std::int64_t> length;
    // needLength comes from NeedsLongDataLength for the session; without it the length stays empty
    // and the stream is sent without a total.
    if (needLength) {
        // The driver wants the total first: compress once to count, then again to send.
        std::int64_t n = 0;
        CompressFile(e.path, o.windowBits, [&](const std::uint8_t*, std::size_t k) { n += k; });
        length = n;
    }
    // The callback captures e, o and stored by reference, so it may run only while the caller's
    // statement is executed within this same step; stored then holds the compressed bytes actually
    // sent.
    s.BindBinaryStream(
        position,
        [&e, &o, &stored](const support::PutData& put) {
            CompressFile(e.path, o.windowBits, [&](const std::uint8_t* p, std::size_t n) {
                put(p, n);
                stored += static_cast<std::int64_t>(n);
            });
        },
        length);
}

std::int64_t Attr(const Entry& e) {
    return e.folder ? FolderAttr : FileAttr;
}

} // namespace

// Wide text of a path for messages and catalogue names; outside Windows the narrow path is read as
// UTF-8.
std::wstring PathText(const fs::path& p) {
#ifdef _WIN32
    return p.wstring();
#else
    return FromUtf8(p.string());
#endif
}

// Example: root "/p" and path "/p/bin/a.dll" give "bin\a.dll"; forward slashes become backslashes
// so names look the same whatever platform published them.
std::wstring CatalogueName(const fs::path& root, const fs::path& path) {
    std::wstring name = PathText(fs::relative(path, root));
    std::replace(name.begin(), name.end(), L'/', L'\\');
    return name;
}

namespace {
// Splits the time into whole seconds for the C local-time conversion plus a millisecond part; the
// machine's time zone decides the local fields.
TDateTime LocalDate(std::chrono::system_clock::time_point sys) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
    // Rounds toward minus infinity for times before the epoch. Example: ms = -1500 gives -1 - 1 =
    // -2 seconds, and the line below gives milli = -1500 + 2000 = 500.
    auto secs = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    int milli = static_cast<int>(ms - static_cast<std::int64_t>(secs) * 1000);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &secs);
#else
    localtime_r(&secs, &local);
#endif
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, milli);
}
} // namespace

TDateTime FileDate(const fs::path& path) {
    std::error_code error;
    // The error_code overload turns a missing or unreadable file into an exception whose message
    // carries both the path and the system's reason.
    auto written = fs::last_write_time(path, error);
    if (error)
        throw Exception(L"Datei kann nicht gelesen werden: " + PathText(path) + L" (" +
                        FromUtf8(error.message()) + L")");
    // file_clock and system_clock can have different epochs, so the time is converted to system
    // time before LocalDate.
    return LocalDate(std::chrono::file_clock::to_sys(written));
}

TDateTime NowLocal() {
    return LocalDate(std::chrono::system_clock::now());
}

// Accepts "YYYY-MM-DD hh:mm:ss", optionally followed by a dot and exactly three digits of
// milliseconds, the form FormatDate writes; anything else gives no value.
std::optional<TDateTime> ParseDate(const std::wstring& text) {
    int y, mo, d, h, mi, s, ms = 0, used = 0;
    // %n stores how many characters were consumed and is not counted in the result, so 6 means all
    // six fields were read.
    if (std::swscanf(text.c_str(), L"%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) !=
        6)
        return std::nullopt;
    std::wstring rest = text.substr(static_cast<std::size_t>(used));
    if (!rest.empty()) {
        // Example: ".050" gives 50 ms, while ".5", ".5000" or ".05x" are refused, as is any other
        // trailing text.
        if (rest.size() != 4 || rest[0] != L'.' ||
            !std::all_of(rest.begin() + 1, rest.end(),
                         [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
            return std::nullopt;
        ms = std::stoi(rest.substr(1));
    }
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || y < 1)
        return std::nullopt;
    // Decoding the encoded value and comparing day and month refuses days the month does not have,
    // which the range check above lets through.
    TDateTime value = EncodeDateTime(y, mo, d, h, mi, s, ms);
    DateTimeParts back = DecodeDateTime(value);
    if (back.day != d || back.month != mo)
        return std::nullopt; // 31 April and the like
    return value;
}

std::wstring FormatDate(TDateTime date) {
    DateTimeParts p = DecodeDateTime(date);
    // The formatted text is 23 characters for a four-digit year, well inside the 32-character
    // buffer.
    wchar_t text[32];
    std::swprintf(text, 32, L"%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second, p.millisecond);
    return text;
}

PublishCounts Publish(TOracleSession& session, const fs::path& folder,
                      const PublishOptions& options) {
    // The folder, the content column and every name are checked before the transaction starts.
    if (!fs::is_directory(folder))
        throw Exception(L"Ordner nicht gefunden: " + PathText(folder));
    ContentColumn(session);
    const bool needLength = support::NeedsLongDataLength(session);
    const std::vector<Entry> entries = FolderEntries(folder);

    // Every refusal below throws before Commit; the dry run also returns before it.
    support::Transaction transaction(session);
    // Readers go on reading the previous catalogue; a second publish waits here.
    support::Exec(session, L"lock table zemfiles in exclusive mode");
    // The rows are read only after the lock is held, so no other publish can change them between
    // this decision and the writes.
    ExistingCatalogue existing = ExistingRows(session);

    // First decide, then write: a refusal must come before any row is written.
    struct Step {
        const Entry& entry;
        const Row* row; // the existing row Windows would see as this entry's file
        TDateTime date;
        bool write;
    };
    std::vector<Step> steps;
    std::wstring sameDateOtherContent;
    // Holds the key of each folder entry; any existing row whose key is missing from it is removed
    // below.
    std::map<std::wstring, bool> seen;
    for (const Entry& e : entries) {
        const std::wstring key = NameKey(e.name);
        seen[key] = true;
        // A date given in the options replaces the file dates for every entry.
        const TDateTime date = options.date ? *options.date : FileDate(e.path);
        auto it = existing.rows.find(key);
        // The pointer into existing.rows stays valid because the map is not changed again during
        // Publish.
        const Row* row = it == existing.rows.end() ? nullptr : &it->second;
        // Desks compare a file's date and only create folders: a folder row stays as long as
        // it is one, a file row as long as its date is the same and it has content. Rows with
        // a twin are written again: desks may hold the twin's content under this date.
        const bool current = row && !row->hasTwin && ((row->attr & FolderAttr) != 0) == e.folder &&
                             (e.folder || (SameMillisecond(row->date, date) && row->hasContent));
        // A date given for the whole publish that a row already carries with other content:
        // desks that have the file with that date would never fetch the new content.
        if (current && !e.folder && options.date && !SameContent(session, row->id, e.path))
            sameDateOtherContent +=
                L"Gleiches Datum, anderer Inhalt: " + e.name + L" (" + FormatDate(date) + L")\n";
        // A file copied with its time kept: same date, other content. It gets a new date.
        if (current && !e.folder && !options.date && options.contentDiffers &&
            options.contentDiffers(e.name, e.path)) {
            // The current time passes through ToMilliseconds and FromMilliseconds before it is
            // compared with the file's date.
            const TDateTime now = FromMilliseconds(ToMilliseconds(NowLocal()));
            steps.push_back(
                {e, row, SameMillisecond(now, date) ? now + 1 / MillisecondsPerDay : now, true});
            if (options.redated)
                options.redated(e.name, steps.back().date);
            continue;
        }
        // Every entry gets exactly one step, either a write or a keep, in the sorted entry order.
        steps.push_back({e, row, date, !current});
    }
    // All same-date conflicts are collected and thrown together, before any row is written.
    if (!sameDateOtherContent.empty())
        throw Exception(sameDateOtherContent +
                        L"Desks mit diesem Datum holen den neuen Inhalt nie: ein anderes --date "
                        L"angeben");

    std::vector<const Row*> removals;
    std::size_t fileRows = 0;
    // Counts file rows among the kept rows only; twins are never counted here but do count as
    // removals below.
    for (const auto& [key, row] : existing.rows) {
        fileRows += (row.attr & FolderAttr) == 0;
        if (!seen.count(key))
            removals.push_back(&row);
    }
    for (const Row& row : existing.twins)
        removals.push_back(&row);
    std::size_t fileRemovals = 0;
    for (const Row* row : removals)
        fileRemovals += (row->attr & FolderAttr) == 0;
    // Guard against publishing the wrong folder. Example: 10 file rows with 6 removed gives 12 >
    // 10 and is refused, while 5 removed gives 10 > 10 and goes ahead; a catalogue without file
    // rows is never refused.
    if (!options.allowRemovals && fileRows > 0 && fileRemovals * 2 > fileRows)
        throw Exception(L"Das Publizieren entfernte " + std::to_wstring(fileRemovals) + L" von " +
                        std::to_wstring(fileRows) +
                        L" Dateien des Katalogs: ist es der richtige Ordner? Wenn ja, mit "
                        L"--allow-removals");
    // The dry run counts and reports the same plan through planned, then returns before NextId or
    // any write.
    if (options.dryRun) {
        PublishCounts counts;
        for (const Step& step : steps) {
            (step.write ? counts.published : counts.unchanged)++;
            if (options.planned)
                options.planned(step.write ? "publish" : "keep", step.entry.name);
        }
        for (const Row* row : removals) {
            ++counts.removed;
            if (options.planned)
                options.planned("remove", row->name);
        }
        return counts; // the transaction rolls back: nothing was written
    }

    // Ids for new rows start here and are handed out one by one in step order.
    std::int64_t nextId = NextId(session);
    // Each statement is prepared once and bound again for every step that uses it.
    Statement insert(
        session, L"insert into zemfiles (cfid, cfname, cfattr, cfexec, cfdate, cffile, cfvolume) "
                 L"values (?, ?, ?, 0, ?, ?, ?)");
    // An update keeps the row's id but rewrites its name, so a changed case in the folder replaces
    // the stored spelling.
    Statement update(session, L"update zemfiles set cfname = ?, cfattr = ?, cfdate = ?, cffile = ? "
                              L"where cfid = ?");
    PublishCounts counts;
    for (const Step& step : steps) {
        const Entry& e = step.entry;
        if (!step.write) {
            ++counts.unchanged;
            continue;
        }
        std::int64_t stored = 0;
        // Entries matching an existing row update that row; only names new to the volume are
        // inserted.
        if (step.row) {
            update.BindText(1, e.name);
            update.BindInteger(2, Attr(e));
            update.BindDate(3, step.date);
            BindContent(update, 4, e, options, needLength, stored);
            update.BindInteger(5, step.row->id);
            update.Execute();
        } else {
            insert.BindInteger(1, nextId++);
            insert.BindText(2, e.name);
            insert.BindInteger(3, Attr(e));
            insert.BindDate(4, step.date);
            BindContent(insert, 5, e, options, needLength, stored);
            insert.BindText(6, Volume);
            insert.Execute();
        }
        ++counts.published;
        if (options.written)
            options.written(e.name, stored);
    }
    // Removals run after the writes, so twins are deleted once their kept row has been rewritten.
    Statement remove(session, L"delete from zemfiles where cfid = ?");
    for (const Row* row : removals) {
        remove.BindInteger(1, row->id);
        remove.Execute();
        ++counts.removed;
    }
    // beforeCommit runs after every write; anything it throws leaves Commit unreached.
    if (options.beforeCommit)
        options.beforeCommit();
    transaction.Commit();
    return counts;
}

// Replaces the row with this id by deleting it and inserting a file row, in one transaction. A
// missing row just makes the delete affect nothing.
void Put(TOracleSession& session, std::int64_t id, const std::wstring& name, const fs::path& file,
         TDateTime date) {
    ContentColumn(session);
    support::Transaction transaction(session);
    Statement remove(session, L"delete from zemfiles where cfid = ?");
    remove.BindInteger(1, id);
    remove.Execute();
    Statement insert(
        session, L"insert into zemfiles (cfid, cfname, cfattr, cfexec, cfdate, cffile, cfvolume) "
                 L"values (?, ?, ?, 0, ?, ?, ?)");
    insert.BindInteger(1, id);
    insert.BindText(2, name);
    insert.BindInteger(3, FileAttr);
    insert.BindDate(4, date);
    // The file's raw bytes are streamed unchanged with the file size as the total, without passing
    // through CompressFile as Publish does.
    std::int64_t length = static_cast<std::int64_t>(fs::file_size(file));
    insert.BindBinaryStream(
        5,
        [&](const support::PutData& put) {
            ReadBlocks(file, [&](const char* data, std::size_t n) { put(data, n); });
        },
        length);
    insert.BindText(6, Volume);
    insert.Execute();
    transaction.Commit();
}

// Deletes every zemconfig row and inserts one with the given name; both happen in one transaction,
// so only the new row remains after Commit.
void SetTenant(TOracleSession& session, const std::wstring& name) {
    support::Transaction transaction(session);
    support::Exec(session, L"delete from zemconfig");
    Statement insert(session, L"insert into zemconfig (mandantname) values (?)");
    insert.BindText(1, name);
    insert.Execute();
    transaction.Commit();
}

namespace {

// A name as a quoted PostgreSQL identifier: exactly as written, case included.
std::wstring Quoted(const std::wstring& name) {
    // Doubles every double quote inside the name. Example: a"b becomes "a""b".
    std::wstring q = L"\"";
    for (wchar_t c : name)
        q += c == L'"' ? std::wstring(L"\"\"") : std::wstring(1, c);
    return q + L"\"";
}

// What desks use of the catalogue, and nothing more. Large objects stored later get their
// read right from the trigger zemfiles_lo_readers (tests/db/schema.sql).
void GrantReader(TOracleSession& session, const std::wstring& reader) {
    // The quoted form goes into the grant statements, while the bound parameter below uses the
    // plain name.
    const std::wstring role = Quoted(reader);
    // PUBLIC may use the schema "public" by default; an administrator may have revoked that.
    Statement schema(
        session, L"select n.nspname, has_schema_privilege(cast(? as name), n.oid, 'USAGE')::int "
                 L"from pg_class c join pg_namespace n on n.oid = c.relnamespace "
                 L"where c.oid = 'zemfiles'::regclass");
    // The reader is bound as text and cast to name, and the query looks up the schema that holds
    // zemfiles.
    schema.BindText(1, reader);
    schema.Execute();
    // Column 1 is the schema's name and column 2 is 1 when the reader may already use it, in which
    // case no usage grant is issued.
    schema.Fetch();
    const std::wstring name = schema.Text(1);
    if (schema.Integer(2) == 0)
        support::Exec(session, L"grant usage on schema " + Quoted(name) + L" to " + role);
    support::Exec(session, L"grant select on zemfiles, zemconfig to " + role);
    support::Exec(session, L"grant select on zemmanifest to " + role);
    // Nobody else may put objects where the publisher's own statements would find them.
    support::Exec(session, L"revoke create on schema public from public");
    support::Exec(session, L"grant usage on schema zemvolume to " + role);
    support::Exec(session, L"grant execute on function zemvolume.getpathforid(integer) to " + role);
    // GrantReport runs last, inside the same transaction that Init commits.
    GrantReport(session, reader);
}

// Runs a query that returns one row and moves to it.
void FetchOne(Statement& q) {
    // Used where the queries below must yield exactly one row; no row at all throws instead of
    // reading columns that are not there.
    q.Execute();
    if (!q.Fetch())
        throw Exception(L"Die Abfrage liefert keine Zeile");
}

std::wstring Join(const std::vector<std::wstring>& parts, const std::wstring& separator) {
    std::wstring text;
    // The separator goes before every part added to non-empty text.
    for (const std::wstring& p : parts)
        text += (text.empty() ? L"" : separator) + p;
    return text;
}

std::wstring Lower(std::wstring text) {
    // Only ASCII letters change; this is used to turn privilege and table names into statement
    // text.
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

std::vector<std::wstring> PostgresReaderProblems(TOracleSession& session,
                                                 const std::wstring& reader) {
    std::vector<std::wstring> problems;
    const std::wstring role = Quoted(reader);
    Statement who(session, L"select r.oid::bigint, r.rolsuper::int, current_user, "
                           L"current_database() from pg_roles r where r.rolname = ?");
    who.BindText(1, reader);
    who.Execute();
    // Each early return gives a single problem: there is no point checking rights of a missing
    // role, a superuser or the account running the check.
    if (!who.Fetch())
        return {L"there is no role " + role + L"; fix: create role " + role +
                L" login password '...', then grant it as README shows"};
    // The role's oid as a numeric literal cast to oid, placed into the queries wherever they use
    // $R.
    const std::wstring oid = std::to_wstring(who.Integer(1)) + L"::oid";
    const bool super = who.Integer(2) != 0;
    const std::wstring me = Quoted(who.Text(3)), database = Quoted(who.Text(4));
    if (super)
        return {role + L" is a superuser and can change everything; fix: alter role " + role +
                L" nosuperuser"};
    if (who.Text(3) == reader)
        return {role + L" is the account running this check, which may change the catalogue; "
                       L"fix: desks log on with an account of their own (README: Two accounts)"};
    // A query about the role: $R stands for it.
    auto query = [&](std::wstring sql) {
        // Searches again from the start after each replacement; the inserted text holds no $R, so
        // the loop ends once every placeholder is replaced.
        for (std::size_t at = sql.find(L"$R"); at != std::wstring::npos; at = sql.find(L"$R"))
            sql.replace(at, 2, oid);
        return std::make_unique<Statement>(session, sql);
    };

    // Owning an object, also through a role it belongs to, allows everything with it.
    auto owner = [&](const std::wstring& ownerName, const std::wstring& what,
                     const std::wstring& alter) {
        // A direct owner is fixed by changing the owner to the checking account; ownership through
        // a membership is fixed by revoking that membership.
        const bool direct = ownerName == reader;
        problems.push_back(
            role + L" owns " + what +
            (direct ? L"" : L" (as a member of " + Quoted(ownerName) + L")") +
            L" and can change or replace it; fix: " +
            (direct ? alter + me : L"revoke " + Quoted(ownerName) + L" from " + role));
    };

    const wchar_t* const changes[] = {L"INSERT", L"UPDATE", L"DELETE", L"TRUNCATE", L"TRIGGER"};
    // Each table is checked for read access, change rights and ownership; change rights are not
    // reported separately when the role owns the table.
    for (const wchar_t* table : {L"zemfiles", L"zemconfig", L"zemmanifest"}) {
        Statement exists(session, L"select (to_regclass(?) is not null)::int");
        exists.BindText(1, table);
        FetchOne(exists);
        if (exists.Integer(1) == 0)
            continue; // a catalogue from before signing has no manifest table
        std::wstring sql = L"select has_table_privilege($R, c.oid, 'SELECT')::int, ";
        for (const wchar_t* right : changes)
            sql += L"has_table_privilege($R, c.oid, '" + std::wstring(right) + L"')::int, ";
        auto q = query(sql +
                       L"pg_has_role($R, c.relowner, 'MEMBER')::int, "
                       L"pg_get_userbyid(c.relowner) from pg_class c where c.oid = '" +
                       table + L"'::regclass");
        // Columns 2 to 6 follow the order of changes, so rights lists them in that order, and
        // column 7 is 1 when the role owns the table directly or through membership.
        FetchOne(*q);
        const bool read = q->Integer(1) != 0;
        std::vector<std::wstring> rights;
        for (int c = 0; c < 5; ++c)
            if (q->Integer(2 + c) != 0)
                rights.push_back(changes[c]);
        const bool owns = q->Integer(7) != 0;
        const std::wstring ownerName = q->Text(8);
        if (owns)
            owner(ownerName, table, L"alter table " + std::wstring(table) + L" owner to ");
        else if (!rights.empty())
            problems.push_back(role + L" can change " + table + L" (" + Join(rights, L", ") +
                               L"); fix: revoke " + Lower(Join(rights, L", ")) + L" on " + table +
                               L" from " + role +
                               L" (and from PUBLIC or the role that passes it on)");
        if (!read)
            problems.push_back(role + L" cannot read " + table + L"; fix: grant select on " +
                               table + L" to " + role);
    }

    // Schemas: the owner of the catalogue's schema can drop and replace its objects; and a
    // role that may create objects in any schema can place a zemfiles of its own where its
    // search path ("$user", or one it sets for itself) finds it before the catalogue.
    {
        // All non-system schemas are checked for ownership and create rights. Column 6 marks
        // zemvolume and the schemas holding zemfiles or zemconfig, the only ones that also need
        // usage.
        auto q = query(L"select n.nspname, pg_get_userbyid(n.nspowner), "
                       L"pg_has_role($R, n.nspowner, 'MEMBER')::int, "
                       L"has_schema_privilege($R, n.oid, 'CREATE')::int, "
                       L"has_schema_privilege($R, n.oid, 'USAGE')::int, "
                       L"(n.nspname = 'zemvolume' or n.oid in (select relnamespace from pg_class "
                       L"where oid in ('zemfiles'::regclass, 'zemconfig'::regclass)))::int "
                       L"from pg_namespace n where n.nspname not like 'pg\\_%' "
                       L"and n.nspname <> 'information_schema' order by n.nspname");
        q->Execute();
        while (q->Fetch()) {
            const std::wstring schema = Quoted(q->Text(1)), ownerName = q->Text(2);
            const bool catalogueSchema = q->Integer(6) != 0;
            if (q->Integer(3) != 0)
                owner(ownerName, L"schema " + schema, L"alter schema " + schema + L" owner to ");
            else if (q->Integer(4) != 0)
                problems.push_back(role + L" can create objects in schema " + schema +
                                   L", where desks' queries may find them before the "
                                   L"catalogue; fix: revoke create on schema " +
                                   schema + L" from " + role + L", public");
            if (catalogueSchema && q->Integer(5) == 0)
                problems.push_back(role + L" cannot use schema " + schema +
                                   L"; fix: grant usage on schema " + schema + L" to " + role);
        }
    }
    {
        // The function needs execute rights unless the role owns it, and owning it is reported as
        // a problem.
        auto q = query(L"select has_function_privilege($R, p.oid, 'EXECUTE')::int, "
                       L"pg_has_role($R, p.proowner, 'MEMBER')::int, pg_get_userbyid(p.proowner) "
                       L"from pg_proc p "
                       L"where p.oid = 'zemvolume.getpathforid(integer)'::regprocedure");
        FetchOne(*q);
        if (q->Integer(2) != 0)
            owner(q->Text(3), L"function zemvolume.getpathforid",
                  L"alter function zemvolume.getpathforid(integer) owner to ");
        else if (q->Integer(1) == 0)
            problems.push_back(role +
                               L" cannot call zemvolume.getpathforid; fix: grant execute "
                               L"on function zemvolume.getpathforid(integer) to " +
                               role);
    }
    {
        // The catalogue's triggers run with the publisher's rights on every publish.
        auto q = query(L"select p.oid::regprocedure::text, pg_get_userbyid(p.proowner) "
                       L"from pg_trigger t join pg_proc p on p.oid = t.tgfoid "
                       L"where t.tgrelid = 'zemfiles'::regclass and not t.tgisinternal and "
                       L"pg_has_role($R, p.proowner, 'MEMBER') order by 1");
        // Only trigger functions owned by the role or a role it belongs to are returned, and each
        // becomes one ownership problem.
        q->Execute();
        while (q->Fetch()) {
            const std::wstring function = q->Text(1);
            owner(q->Text(2), L"function " + function + L" (every publish runs it)",
                  L"alter function " + function + L" owner to ");
        }
    }
    {
        auto q = query(L"select has_database_privilege($R, current_database(), 'CREATE')::int");
        FetchOne(*q);
        if (q->Integer(1) != 0)
            problems.push_back(role + L" can create schemas in database " + database +
                               L", and one named " + role +
                               L" comes before the catalogue in its search path; fix: revoke "
                               L"create on database " +
                               database + L" from " + role +
                               L", public (if it owns the database: alter database " + database +
                               L" owner to " + me + L")");
    }

    // The stored contents: large objects have rights of their own.
    Statement type(session, L"select format_type(atttypid, null) from pg_attribute "
                            L"where attrelid = 'zemfiles'::regclass and attname = 'cffile'");
    FetchOne(type);
    const std::wstring contentType = type.Text(1);
    // The large-object checks apply only when cffile is stored as lo or oid; any other column type
    // ends the check here.
    if (contentType != L"lo" && contentType != L"oid")
        return problems;
    {
        Statement q(session, L"select current_setting('lo_compat_privileges')");
        FetchOne(q);
        // With this setting on, the large-object rights checked below are not enforced.
        if (q.Text(1) == L"on")
            problems.push_back(L"lo_compat_privileges is on: every account may write every stored "
                               L"content; fix: lo_compat_privileges = off in postgresql.conf");
    }
    {
        // aclexplode lists each grant of a large object, and grantee 0 stands for PUBLIC, which
        // counts for every role.
        auto granted = [](const wchar_t* right) {
            return L"exists (select 1 from aclexplode(m.lomacl) a where a.privilege_type = '" +
                   std::wstring(right) +
                   L"' and case when a.grantee = 0 then true "
                   L"else pg_has_role($R, a.grantee, 'MEMBER') end)";
        };
        const std::wstring owns = L"pg_has_role($R, m.lomowner, 'MEMBER')";
        // The first count covers objects the role owns or may update; the second covers objects it
        // neither owns nor may select. An object without an ACL matches no granted rows.
        auto q =
            query(L"select count(*) filter (where " + owns + L" or " + granted(L"UPDATE") +
                  L"), count(*) filter (where not " + owns + L" and not " + granted(L"SELECT") +
                  L") from zemfiles f join pg_largeobject_metadata m on m.oid = f.cffile");
        FetchOne(*q);
        if (const std::int64_t n = q->Integer(1))
            problems.push_back(role + L" can write " + std::to_wstring(n) +
                               L" stored contents (large objects it owns or may update); fix, as "
                               L"a superuser: alter large object OID owner to " +
                               me + L" for each (README shows a statement for all)");
        if (const std::int64_t n = q->Integer(2))
            problems.push_back(role + L" cannot read " + std::to_wstring(n) +
                               L" stored contents (large objects); fix: grant select on large "
                               L"object OID to " +
                               role + L" for each (README shows a statement for all)");
    }
    {
        Statement q(session,
                    L"select count(*) from pg_trigger t join pg_proc p on p.oid = t.tgfoid "
                    L"where t.tgrelid = 'zemfiles'::regclass and "
                    L"p.proname = 'zemfiles_lo_readers' and t.tgenabled <> 'D'");
        FetchOne(q);
        // Only a trigger calling zemfiles_lo_readers that is not disabled counts.
        if (q.Integer(1) == 0)
            problems.push_back(L"contents published from now on will not be readable by " + role +
                               L": zemfiles has no trigger zemfiles_lo_readers; fix: create the "
                               L"function and trigger as tests/db/schema.sql does");
    }
    return problems;
}

// Oracle: the data dictionary as the catalogue's owner sees it. Grants through roles and
// system privileges (INSERT ANY TABLE, ...) are visible only in the DBA_ views.
std::vector<std::wstring> OracleReaderProblems(TOracleSession& session,
                                               const std::wstring& reader) {
    std::vector<std::wstring> problems;
    // Oracle keeps names that were not quoted in upper case, so the reader's name is upper-cased
    // before it is compared with the dictionary.
    const std::wstring role = UpperCaseAscii(reader);
    Statement who(session, L"select user from dual");
    FetchOne(who);
    const std::wstring me = who.Text(1);
    // When the checking account is the reader itself, it owns the catalogue and nothing else needs
    // checking.
    if (me == role)
        return {role +
                L" owns the catalogue and can change it; fix: create the catalogue as "
                L"the publishing account and grant " +
                role + L" only reading"};
    {
        // Lists write rights on the two catalogue tables granted directly to the reader or to
        // PUBLIC, giving one problem line per grant.
        Statement q(session, L"select table_name, grantee, privilege from all_tab_privs "
                             L"where table_schema = user and table_name in ('ZEMFILES', "
                             L"'ZEMCONFIG') and grantee in (?, 'PUBLIC') and privilege in "
                             L"('INSERT', 'UPDATE', 'DELETE', 'ALTER') "
                             L"order by table_name, grantee, privilege");
        q.BindText(1, role);
        q.Execute();
        while (q.Fetch()) {
            const std::wstring table = q.Text(1), grantee = q.Text(2), right = q.Text(3);
            problems.push_back(grantee + L" can change " + table + L" (" + right +
                               L"); fix: revoke " + Lower(right) + L" on " + Lower(table) +
                               L" from " + grantee);
        }
    }
    for (const wchar_t* object : {L"ZEMFILES", L"ZEMCONFIG", L"ZEMVOLUME"}) {
        // ZEMVOLUME needs execute, while the tables need select or read.
        const bool package = std::wstring(object) == L"ZEMVOLUME";
        Statement q(session, std::wstring(L"select count(*) from all_tab_privs where "
                                          L"table_schema = user and table_name = ? and grantee "
                                          L"in (?, 'PUBLIC') and privilege in ") +
                                 (package ? L"('EXECUTE')" : L"('SELECT', 'READ')"));
        q.BindText(1, object);
        q.BindText(2, role);
        q.Execute();
        q.Fetch();
        // Grants through roles do not show in all_tab_privs, so a zero count may be a false alarm,
        // as the message says.
        if (q.Integer(1) == 0)
            problems.push_back(role + L" cannot " + (package ? L"call " : L"read ") + object +
                               L" (unless through a role); fix: grant " +
                               (package ? L"execute" : L"select") + L" on " + Lower(object) +
                               L" to " + role);
    }
    {
        // An object of the reader's own with a catalogue name hides the catalogue from its
        // desks, which look names up in their own schema first.
        Statement q(session, L"select object_name, object_type from all_objects where owner = ? "
                             L"and object_name in ('ZEMFILES', 'ZEMCONFIG', 'ZEMVOLUME') "
                             L"and object_type <> 'SYNONYM'");
        // Objects owned by the reader under a catalogue name are listed; synonyms are left out of
        // this check.
        q.BindText(1, role);
        q.Execute();
        while (q.Fetch())
            problems.push_back(role + L" has its own " + q.Text(2) + L" " + q.Text(1) +
                               L", which its desks read instead of the catalogue; fix: drop it "
                               L"and revoke " +
                               role + L"'s CREATE privileges");
    }
    return problems;
}

} // namespace

void Init(TOracleSession& session, const fs::path& sqlFile,
          const std::optional<std::wstring>& reader) {
    // Only PostgreSQL gets its objects created here; for Oracle the message points to the script
    // to run by hand.
    if (support::DbmsName(session) != L"PostgreSQL")
        throw Exception(L"init legt die Katalogobjekte nur auf PostgreSQL an; auf " +
                        support::DbmsName(session) +
                        L" die DDL-Datei (tests/db/schema-oracle.sql) mit SQL*Plus ausführen");
    std::ifstream in(sqlFile);
    if (!in)
        throw Exception(L"DDL-Datei nicht gefunden: " + PathText(sqlFile));
    // The whole script is read into memory before the transaction starts, so a missing file writes
    // nothing.
    std::stringstream text;
    text << in.rdbuf();
    support::Transaction transaction(session);
    std::string statement, line;
    bool body = false;
    // Splits the script into statements at lines that end with a semicolon; lines starting with --
    // are skipped entirely.
    while (std::getline(text, line)) {
        if (line.rfind("--", 0) == 0)
            continue;
        // Each $$ flips whether the text is inside a dollar-quoted body, so semicolons inside
        // function bodies do not end a statement.
        for (std::size_t p = line.find("$$"); p != std::string::npos; p = line.find("$$", p + 2))
            body = !body;
        statement += line + "\n";
        if (!body && !line.empty() && line.back() == ';') {
            // Drops the closing semicolon and the newline appended above. Example: "create table t
            // (x int);\n" is sent as "create table t (x int)".
            statement.resize(statement.size() - 2);
            support::Exec(session, FromUtf8(statement));
            statement.clear();
        }
    }
    // The grants run in the same transaction, so a failed grant also undoes the created objects.
    if (reader)
        GrantReader(session, *reader);
    transaction.Commit();
}

void List(TOracleSession& session, std::FILE* out) {
    const support::ColumnType content = ContentColumn(session);
    // Only the stored length needs a function that differs between databases. A PostgreSQL
    // large object ("lo") has none: its driver reports the length when the value is opened.
    const bool oracle = IsOracle(session);
    // The type name is compared without regard to ASCII case; an oid column is measured with
    // octet_length like any other non-Oracle column.
    const bool largeObject = !oracle && SameTextAscii(content.name, L"lo");
    std::wstring length = oracle        ? L"dbms_lob.getlength(cffile)"
                          : largeObject ? L"0"
                                        : L"octet_length(cffile)";
    Statement q(session, L"select cfid, cfname, cfattr, cfexec, cfdate, cfvolume, " + length +
                             L" from zemfiles order by cfid");
    // For large objects each row's content is read through this statement and the driver reports
    // its length.
    Statement one(session, L"select cffile from zemfiles where cfid = ?");
    q.Execute();
    while (q.Fetch()) {
        std::int64_t id = q.Integer(1);
        std::wstring name = q.Text(2);
        std::int64_t attr = q.Integer(3), exec = q.Integer(4);
        TDateTime date = q.Date(5);
        std::wstring volume = q.Text(6);
        std::int64_t size = q.Integer(7);
        std::wstring sizeText = std::to_wstring(size);
        if (largeObject) {
            one.BindInteger(1, id);
            one.Execute();
            // No row gives 0, while a driver that reports no length gives "?".
            std::optional<std::int64_t> n = one.Fetch() ? one.BinaryLength(1) : 0;
            sizeText = n ? std::to_wstring(*n) : L"?";
        }
        // id, name, attribute, exec flag, date, size and volume, with names padded to 40
        // characters and sizes right-aligned to 8.
        std::fprintf(out, "%6lld  %-40s attr=%-3lld exec=%lld  %s  %8s  %s\n",
                     static_cast<long long>(id), ToUtf8(name).c_str(), static_cast<long long>(attr),
                     static_cast<long long>(exec), ToUtf8(FormatDate(date)).c_str(),
                     ToUtf8(sizeText).c_str(), ToUtf8(volume).c_str());
    }
}

std::vector<std::wstring> ReaderProblems(TOracleSession& session, const std::wstring& reader) {
    const bool oracle = IsOracle(session);
    // The database-specific checks come first, and AddReportProblems appends its findings to the
    // same list.
    std::vector<std::wstring> problems =
        oracle ? OracleReaderProblems(session, reader) : PostgresReaderProblems(session, reader);
    AddReportProblems(session, reader, oracle, problems);
    return problems;
}

int Verify(TOracleSession& session, const std::optional<fs::path>& folder, std::FILE* out) {
    std::vector<std::pair<std::int64_t, std::wstring>> files;
    {
        // The rows are read in full and this statement is closed before any content is
        // transferred.
        Statement q(session, L"select cfid, cfname, cfattr from zemfiles order by cfid");
        q.Execute();
        while (q.Fetch()) {
            std::int64_t id = q.Integer(1);
            std::wstring name = q.Text(2);
            // Folder rows have no content to check and are left out of the count.
            if ((q.Integer(3) & FolderAttr) == 0)
                files.emplace_back(id, name);
        }
    }
    int bad = 0;
    for (const auto& [id, name] : files) {
        std::wstring problem;
        std::uint64_t size = 0;
        try {
            std::optional<fs::path> local;
            if (folder) {
                std::wstring relative = name;
                std::replace(relative.begin(), relative.end(), L'\\', L'/');
                // The catalogue's backslashes become slashes so the name joins onto the folder as
                // path elements on any platform.
                local = *folder / PathFromText(relative);
            }
            // Without a folder only the transfer itself is checked; with one, a missing local file
            // throws here and the row is reported as bad.
            CheckingStream check(local);
            // The start program's own transfer, as a desk runs it.
            ReadCompressedBlob(session, check, L"ZEMFILES", L"CFFILE",
                               L"where cfid = " + std::to_wstring(id), nullptr);
            size = check.count;
            if (!check.Matches())
                problem = L"differs from the folder's file";
        } catch (const Exception& e) {
            problem = e.Message();
        }
        std::fprintf(out, "%s %s: %s\n", problem.empty() ? "ok " : "BAD", ToUtf8(name).c_str(),
                     problem.empty() ? (std::to_string(size) + " bytes").c_str()
                                     : ToUtf8(problem).c_str());
        bad += !problem.empty();
    }
    std::fprintf(out, "%zu entries, %d bad\n", files.size(), bad);
    // The number of bad file rows, 0 when every transfer succeeded and matched.
    return bad;
}

} // namespace zem::catalogue
