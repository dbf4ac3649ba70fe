#pragma once
// The catalogue tool's commands on a logged-on session: create the catalogue objects,
// publish a program folder in one transaction, list and verify what is stored.
#include "db/OracleSession.h"
#include "util/DateTime.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zem::catalogue {

namespace fs = std::filesystem;

// The volume whose rows the start program reads and the tool publishes.
inline const std::wstring Volume = L"ZEM_HOME\\EXE";

struct PublishOptions {
    // The date of every published row; without it each row gets its file's last-write time.
    std::optional<TDateTime> date;
    int windowBits = 15;
    // Called after each row has been written (before the commit): the catalogue name and
    // the number of bytes stored for it. May throw to abandon the publish.
    std::function<void(const std::wstring& name, std::int64_t storedBytes)> written;
    // Called after every row is written, before the commit, on the same transaction (the
    // signed manifest goes in with the rows). May throw to abandon the publish.
    std::function<void()> beforeCommit;
    // For a file whose row is current by its date: true when the file's content is known to
    // differ from the stored one (a copy that kept its time). Such a file is published with
    // the time of the publish as its date, so that desks fetch it.
    std::function<bool(const std::wstring& name, const fs::path& file)> contentDiffers;
    // Called for each such file with its new date.
    std::function<void(const std::wstring& name, TDateTime date)> redated;
    // Nothing is written: each decision goes to planned ("publish", "keep", "remove").
    bool dryRun = false;
    std::function<void(const char* action, const std::wstring& name)> planned;
    // Without it a publish that would remove more than half of the catalogue's files is
    // refused (a folder published one level too high or too low).
    bool allowRemovals = false;
};

struct PublishCounts {
    int published = 0, unchanged = 0, removed = 0;
};

// Makes the volume's rows match the folder: one row per folder and file, its content one
// zlib stream sent in pieces. Left alone: a folder's row that is a folder row, and a file's
// row that is a file row with content and the same date (to the millisecond). Names are
// matched as Windows matches file names (UpperCaseFileName). Refused before anything is
// written, with one line per problem in the message: names desks would refuse, two names one
// file on Windows, and with options.date a row that has that date but other content. Everything
// happens in one transaction: on any failure nothing is changed and the failure is thrown.
PublishCounts Publish(TOracleSession& session, const fs::path& folder,
                      const PublishOptions& options);

// Stores the file's bytes unchanged (no compression) as the row with that id.
void Put(TOracleSession& session, std::int64_t id, const std::wstring& name, const fs::path& file,
         TDateTime date);

// Sets the tenant name.
void SetTenant(TOracleSession& session, const std::wstring& name);

// Runs the statements of a PostgreSQL DDL file (';' at a line end ends one; "$$" bodies
// are kept whole) in one transaction. With a reader, that role (the account desks log on
// with) then gets what desks use and nothing more: SELECT on zemfiles and zemconfig, USAGE
// on their schema and on zemvolume, EXECUTE on zemvolume.getpathforid. Other databases: a
// failure naming what to do.
void Init(TOracleSession& session, const fs::path& sqlFile,
          const std::optional<std::wstring>& reader = std::nullopt);

// Asks the database whether the reader role could change what desks fetch (write or own
// zemfiles or zemconfig or their schemas, create objects desks would find first, write the
// stored contents) or cannot read it. One line per problem, each with its fix; empty when
// the role only reads. PostgreSQL and Oracle.
std::vector<std::wstring> ReaderProblems(TOracleSession& session, const std::wstring& reader);

// One line per row, by id: id, name, attributes, exec flag, date, stored bytes, volume.
void List(TOracleSession& session, std::FILE* out);

// Unpacks every stored file through the start program's own transfer and, with a folder,
// compares it with that folder's file. One line per file; returns the number of bad ones.
int Verify(TOracleSession& session, const std::optional<fs::path>& folder, std::FILE* out);

// A path as text, as the system spells it (UTF-8 file names on Linux).
std::wstring PathText(const fs::path& p);
// Catalogue name of a path below the root: relative, with backslashes.
std::wstring CatalogueName(const fs::path& root, const fs::path& path);
// A file's last-write time as local wall-clock time, to the millisecond.
TDateTime FileDate(const fs::path& path);
TDateTime NowLocal();
// "YYYY-MM-DD HH:MM:SS" with an optional ".mmm"; nullopt when the text is not such a date.
std::optional<TDateTime> ParseDate(const std::wstring& text);
std::wstring FormatDate(TDateTime date);

} // namespace zem::catalogue
