// Admin tool for the file catalogue on any database the start program reaches over ODBC:
// creates the catalogue objects (PostgreSQL), publishes a program folder in one transaction,
// lists and verifies what is stored, and checks that the desks' account only reads it.
// The usage text below is the one README shows.
#include "tools/Catalogue.h"
#include "tools/Signing.h"
#include "tools/Desks.h"
#include "tools/support/Database.h"
#include "util/Errors.h"
#include "util/PathText.h"

#ifdef _WIN32
#include "platform/win32/Win32Platform.h"
#include "platform/win32/win.h"
#else
#include "platform/posix/PosixCrypto.h"
#include "tools/SigningKey.h"

#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <iostream>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace zem;
namespace fs = std::filesystem;

namespace {

const char* const Usage =
    R"(zem_catalogue [--database NAME] [--user USER] [--password-file FILE] COMMAND
  the password: --password-file (first line), else ZEM_PASSWORD, else asked for on the
  terminal; commands that write (init, upgrade, publish, sign, tenant, put) need --user
  init SQLFILE [--reader ROLE]  create the catalogue objects (PostgreSQL); ROLE, the desks'
                                account, may then only read them
  upgrade SQLFILE               run a DDL file on an existing catalogue (signing tables)
  publish FOLDER [--date "YYYY-MM-DD HH:MM:SS[.mmm]"] [--window-bits 9..15]
                 [--sign KEYFILE | --unsigned] [--dry-run] [--allow-removals]
                 [--no-main-exe]
                                with --sign the signed manifest goes in with the rows; a
                                signed catalogue takes no unsigned publish without --unsigned;
                                --dry-run prints what would be published, kept and removed;
                                a folder without ZEM.exe at its top, or a publish removing
                                more than half of the files, is refused without the switch
  keygen KEYFILE                a new private key (mode 0600); prints the desks' PUBLICKEY=
  sign KEYFILE                  sign the catalogue as it stands
  manifest OUT [--public KEY]   write the bytes a signature must cover (next sequence)
  sign --manifest OUT --signature SIG --public KEY
                                store a manifest signed elsewhere (openssl dgst -sha256 -sign)
  verify [FOLDER] [--reader ROLE] [--public KEY]
                                unpack every stored file as a desk does (and compare); with
                                ROLE also ask the database whether ROLE could change anything;
                                with KEY check the signed manifest and every row as a desk does
  list                          one line per row: id, name, attributes, date, stored bytes
  tenant NAME                   the tenant name shown in the start window
  put ID NAME FILE [--date D]   store a file's bytes unchanged (for tests)
  desks [--failed] [--behind] [--since "YYYY-MM-DD HH:MM"] [--csv]
                                one line per desk: its last run as it reported it, then
                                "N desks, C current, B behind, F failed"
  --help, -h                    this text
)";

struct Options {
    std::wstring database = L"ZEM";
    std::optional<std::wstring> user, password, passwordFile;
    std::optional<TDateTime> date;
    std::optional<std::wstring> reader, sign, publicKey, manifest, signature;
    catalogue::DesksOptions desks;
    bool desksOption = false; // one of the options that only desks takes
    int windowBits = 15;
    bool help = false, unsignedPublish = false, dryRun = false, allowRemovals = false,
         noMainExe = false;
    std::vector<std::wstring> args;
};

// Thrown for a command line the tool cannot use; exit code 2. With showUsage the usage text
// follows the message.
class UsageError : public Exception {
public:
    explicit UsageError(const std::wstring& message, bool usage = false)
        : Exception(message), showUsage(usage) {}
    bool showUsage;
};

// Windows paths are built from the wide text as is; on POSIX the text is turned into UTF-8 bytes
// first, so names with non-ASCII letters reach the file system as UTF-8.
fs::path ToPath(const std::wstring& text) {
#ifdef _WIN32
    return fs::path(text);
#else
    return fs::path(ToUtf8(text));
#endif
}

// Asks on the terminal without echo; nullopt when standard input is no terminal.
std::optional<std::wstring> AskPassword() {
#ifdef _WIN32
    // Without a console, for example when input comes from a pipe, GetConsoleMode fails and the
    // caller gets nullopt rather than a blocking read.
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode))
        return std::nullopt;
    std::fputs("Passwort: ", stderr);
    // Only the echo bit is cleared, and the saved mode is put back straight after the read,
    // whether or not the read succeeded.
    SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    wchar_t buffer[512];
    DWORD read = 0;
    // Reads at most 511 characters, so the buffer is never overrun; a longer typed password is cut
    // there.
    const bool ok = ReadConsoleW(in, buffer, 511, &read, nullptr) != 0;
    SetConsoleMode(in, mode);
    // The user's Enter was not echoed, so the prompt line is ended here.
    std::fputs("\n", stderr);
    std::wstring text = ok ? std::wstring(buffer, read) : std::wstring();
#else
    if (!::isatty(STDIN_FILENO))
        return std::nullopt;
    termios saved{};
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    // Clears only ECHO and leaves canonical mode on, so getline still gets a whole edited line.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    std::fputs("Passwort: ", stderr);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    std::string line;
    std::getline(std::cin, line);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fputs("\n", stderr);
    std::wstring text = FromUtf8(line);
#endif
    // ReadConsoleW returns the line with its CR LF, while getline drops only the LF. Stripping
    // both ends means "secret\r\n" and "secret\n" both become "secret".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r'))
        text.pop_back();
    return text;
}

// Options and positional words may come in any order; every word that is not an option, or the
// value of one, is appended to args in the order given.
Options Parse(const std::vector<std::wstring>& argv) {
    Options o;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::wstring& a = argv[i];
        // Advances i past the value, so a value such as "--x" is taken as the value and not as an
        // option; a switch given last on the line with no value is a usage error.
        auto value = [&] {
            if (i + 1 >= argv.size())
                throw UsageError(L"Wert fehlt für " + a);
            return argv[++i];
        };
        if (a == L"--database")
            o.database = value();
        else if (a == L"--user")
            o.user = value();
        else if (a == L"--password")
            o.password = value();
        else if (a == L"--password-file")
            o.passwordFile = value();
        else if (a == L"--reader")
            o.reader = value();
        else if (a == L"--sign")
            o.sign = value();
        else if (a == L"--public")
            o.publicKey = value();
        else if (a == L"--manifest")
            o.manifest = value();
        else if (a == L"--signature")
            o.signature = value();
        else if (a == L"--unsigned")
            o.unsignedPublish = true;
        else if (a == L"--dry-run")
            o.dryRun = true;
        else if (a == L"--allow-removals")
            o.allowRemovals = true;
        else if (a == L"--no-main-exe")
            o.noMainExe = true;
        else if (a == L"--help" || a == L"-h")
            o.help = true;
        else if (a == L"--failed")
            o.desks.failed = o.desksOption = true;
        else if (a == L"--behind")
            o.desks.behind = o.desksOption = true;
        else if (a == L"--csv")
            o.desks.csv = o.desksOption = true;
        else if (a == L"--since") {
            std::wstring text = value();
            o.desks.since = catalogue::ParseSince(text);
            o.desksOption = true;
            // desksOption is already set, but the throw ends parsing, so the flag has no effect
            // then.
            if (!o.desks.since)
                throw UsageError(L"Datum nicht lesbar (JJJJ-MM-TT HH:MM): " + text);
        } else if (a == L"--date") {
            std::wstring text = value();
            o.date = catalogue::ParseDate(text);
            if (!o.date)
                throw UsageError(L"Datum nicht lesbar (JJJJ-MM-TT HH:MM:SS[.mmm]): " + text);
        } else if (a == L"--window-bits") {
            std::wstring text = value();
            // Only one or two characters, and both ends must be digits, so stoi never throws here.
            // "12" gives 12; "1x", "+9" and "015" give 0, and "16" gives 16, which the range check
            // then refuses.
            o.windowBits = text.size() <= 2 && !text.empty() && std::iswdigit(text[0]) &&
                                   std::iswdigit(text.back())
                               ? std::stoi(text)
                               : 0;
            if (o.windowBits < 9 || o.windowBits > 15)
                throw UsageError(L"--window-bits muss zwischen 9 und 15 liegen: " + text);
        } else if (a.rfind(L"--", 0) == 0)
            throw UsageError(L"Unbekannte Option: " + a);
        else
            o.args.push_back(a);
    }
    // --help alone is accepted without a command; Run then prints the usage and returns before
    // looking at args.
    if (o.args.empty() && !o.help)
        throw UsageError(L"Befehl fehlt: init, upgrade, publish, keygen, sign, manifest, put, "
                         L"tenant, list, verify oder desks",
                         true);
    return o;
}

// At most nine digits, so the value fits in an int64 and stoll cannot overflow; "000000042" gives
// 42. Empty text, signs and spaces are refused.
std::int64_t ParseId(const std::wstring& text) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        throw UsageError(L"ID muss eine Zahl sein: " + text);
    return std::stoll(text);
}

// Prints what the reader role could change or cannot read; the exit code, 1 when that or
// earlier checks found anything.
int ReportReader(TOracleSession& session, const std::wstring& reader, int bad) {
    // The problems of the role itself and those of the search path are gathered into one list, so
    // one count and one exit code cover both.
    std::vector<std::wstring> problems = catalogue::ReaderProblems(session, reader);
    for (std::wstring& p : catalogue::SearchPathProblems(session))
        problems.push_back(std::move(p));
    for (const std::wstring& p : problems)
        std::printf("BAD rights: %s\n", ToUtf8(p).c_str());
    if (problems.empty())
        std::printf("rights of %s: reads the catalogue, cannot change it\n",
                    ToUtf8(reader).c_str());
    else
        std::printf("rights of %s: %zu %s\n", ToUtf8(reader).c_str(), problems.size(),
                    problems.size() == 1 ? "problem" : "problems");
    // bad carries failures found earlier, such as unpack or signature faults from verify, so
    // rights that are right do not hide them.
    return bad == 0 && problems.empty() ? 0 : 1;
}

std::string ReadBytes(const std::wstring& file) {
    std::ifstream in(ToPath(file), std::ios::binary);
    if (!in)
        throw Exception(L"Datei nicht lesbar: " + file);
    std::stringstream bytes;
    // Copies the whole stream buffer in binary mode, so manifests and signatures keep their exact
    // bytes, including CR and NUL.
    bytes << in.rdbuf();
    return bytes.str();
}

// A function-local static: built on first use and then shared by every caller for the rest of the
// run.
ICrypto& Crypto() {
#ifdef _WIN32
    static win::Win32Crypto crypto;
#else
    static PosixCrypto crypto;
#endif
    return crypto;
}

#ifndef _WIN32
// Signs the catalogue as it stands on the session (inside the caller's transaction). Sizes
// and hashes of rows the previous manifest signs under this key are taken from it, so that a
// content changed behind the publisher's back is not signed.
std::uint64_t SignWith(TOracleSession& session, const catalogue::SigningKey& key) {
    // Only a manifest that verifies under this same key is passed on as the previous one; rows it
    // covers have their sizes and hashes taken from it, not read fresh from the table.
    const auto previous = catalogue::VerifiedManifest(session, Crypto(), {key.PublicKeyDer()});
    // The sequence comes from NextSequence fed with the current time in milliseconds, so each
    // signing asks for a number after the stored one.
    const Manifest manifest = catalogue::CatalogueManifest(
        session, Crypto(), catalogue::NextSequence(session, catalogue::NowMs()), previous);
    const std::string bytes = ManifestBytes(manifest);
    catalogue::StoreManifest(session, bytes, key.Sign(bytes));
    return manifest.sequence;
}
#endif

#ifdef _WIN32
// The Windows build reads no private key (its crypt32 cannot be tested with one here): it
// offers the manifest-then-signature flow instead.
[[noreturn]] void NoPrivateKeyHere() {
    throw UsageError(L"Diese Fassung des Werkzeugs liest keine privaten Schlüssel: mit "
                     L"\"manifest OUT\" und \"sign --manifest OUT --signature SIG --public KEY\" "
                     L"signieren");
}
#endif

// The publisher's password: --password (shown in process lists; kept for scripts that have
// nothing else), --password-file (its first line), ZEM_PASSWORD, or asked for without echo.
std::wstring Password(const Options& o) {
    // Precedence is --password, then --password-file, then ZEM_PASSWORD, then the terminal prompt;
    // the first one present wins, and the rest are never read.
    if (o.password)
        return *o.password;
    if (o.passwordFile) {
        std::string line;
        std::ifstream in(ToPath(*o.passwordFile), std::ios::binary);
        // An empty file makes getline fail and is reported as unreadable, whereas an empty first
        // line followed by more lines gives an empty password.
        if (!in || !std::getline(in, line))
            throw UsageError(L"Passwortdatei nicht lesbar: " + *o.passwordFile);
        // Removes the CR of a file saved with CRLF line ends, so it does not become part of the
        // password.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return FromUtf8(line);
    }
    // A set but empty variable is not null here and yields an empty password, without a prompt.
    if (const char* env = std::getenv("ZEM_PASSWORD"))
        return FromUtf8(env);
    const std::optional<std::wstring> typed = AskPassword();
    if (!typed)
        throw UsageError(L"Kein Passwort: --password-file DATEI oder ZEM_PASSWORD angeben");
    return *typed;
}

int Run(const Options& o) {
    if (o.help) {
        std::fputs(Usage, stdout);
        return 0;
    }
    // Parse guarantees args is not empty once help is false, so args[0] is safe to read.
    const std::wstring& cmd = o.args[0];
    const std::size_t n = o.args.size();
    // In the form "sign --manifest OUT ..." the files come from options, so "sign" stands alone;
    // the key-file form takes KEYFILE as its second word.
    const bool externalSignature = cmd == L"sign" && o.manifest;
    // Checks the word count per command before anything else. For example "put 7 NAME" has three
    // words where four are needed, so it is refused with the usage text.
    if (!((cmd == L"init" && n == 2) || (cmd == L"upgrade" && n == 2) ||
          (cmd == L"publish" && n == 2) || (cmd == L"keygen" && n == 2) ||
          (cmd == L"sign" && n == (externalSignature ? 1u : 2u)) ||
          (cmd == L"manifest" && n == 2) || (cmd == L"put" && n == 4) ||
          (cmd == L"tenant" && n == 2) || (cmd == L"list" && n == 1) ||
          (cmd == L"verify" && n <= 2) || (cmd == L"desks" && n == 1)))
        throw UsageError(L"Unbekannter Befehl oder falsche Argumente: " + cmd, true);
    // The option checks below all run before any key file or database is touched, so a misplaced
    // switch costs nothing and exits with 2.
    if (o.reader && cmd != L"init" && cmd != L"verify")
        throw UsageError(L"--reader gilt nur für init und verify");
    if ((o.sign || o.unsignedPublish || o.dryRun || o.allowRemovals || o.noMainExe) &&
        cmd != L"publish")
        throw UsageError(L"--sign, --unsigned, --dry-run, --allow-removals und --no-main-exe "
                         L"gelten nur für publish");
    if (o.sign && o.unsignedPublish)
        throw UsageError(L"--sign und --unsigned schließen einander aus");
    if (externalSignature && (!o.signature || !o.publicKey))
        throw UsageError(L"sign --manifest braucht --signature SIG und --public KEY");
    if ((o.manifest || o.signature) && !externalSignature)
        throw UsageError(L"--manifest und --signature gelten nur für sign");
    if (o.publicKey && cmd != L"verify" && cmd != L"manifest" && !externalSignature)
        throw UsageError(L"--public gilt nur für verify, manifest und sign --manifest");
    if (o.desksOption && cmd != L"desks")
        throw UsageError(L"--failed, --behind, --since und --csv gelten nur für desks");
    // The ID is parsed before the logon, so a bad ID fails without a database round trip.
    const std::int64_t putId = cmd == L"put" ? ParseId(o.args[1]) : 0;
    if (cmd == L"keygen") {
#ifdef _WIN32
        NoPrivateKeyHere();
#else
        const auto key = catalogue::SigningKey::Generate();
        catalogue::WriteNewKeyFile(ToUtf8(o.args[1]), key);
        std::printf("private key written to %s (keep it off the database server)\n"
                    "for the desks' settings file:\n[CATALOGUE]\nPUBLICKEY=%s\n",
                    ToUtf8(o.args[1]).c_str(), EncodeBase64(key.PublicKeyDer()).c_str());
        return 0;
#endif
    }
#ifdef _WIN32
    // Any path that would need a private key is refused here; the external-signature form of sign
    // passes through.
    if (o.sign || (cmd == L"sign" && !externalSignature))
        NoPrivateKeyHere();
#else
    // The key is read before the logon: a wrong key file changes nothing.
    std::optional<catalogue::SigningKey> key;
    if (o.sign || (cmd == L"sign" && !externalSignature))
        key = catalogue::ReadKeyFile(ToUtf8(o.sign ? *o.sign : o.args[1]));
#endif
    // The public key file is read before the logon too, so a bad path fails before the database is
    // reached.
    const std::vector<std::string> publicKeys =
        o.publicKey ? catalogue::PublicKeysFrom(*o.publicKey) : std::vector<std::string>();
    // These commands are the ones that change the catalogue; they may not fall back to the
    // built-in logon.
    const bool writes = cmd == L"init" || cmd == L"upgrade" || cmd == L"publish" ||
                        cmd == L"sign" || cmd == L"tenant" || cmd == L"put";
    if (writes && !o.user)
        throw UsageError(L"--user fehlt: wer schreibt, meldet sich mit dem Konto des Herausgebers "
                         L"an (kein eingebautes Konto)");
    // Without --user only reading commands get this far; they use the built-in logon, and no
    // password is asked for.
    const std::wstring user = o.user.value_or(L"JPX");
    const std::wstring password = o.user ? Password(o) : L"JPX";
    auto session = support::Connect(o.database, user, password);
    std::printf("logged on as %s to %s\n", ToUtf8(user).c_str(), ToUtf8(o.database).c_str());
    if (cmd == L"upgrade") {
        // upgrade runs the DDL file through the same Init as init, but without a reader role, so
        // no rights are granted or checked.
        catalogue::Init(*session, ToPath(o.args[1]));
        std::printf("catalogue objects upgraded\n");
        return 0;
    }
    if (cmd == L"manifest") {
        // The previous manifest is accepted only if it verifies under one of the --public keys; it
        // then supplies the sizes and hashes of the rows it covers, as in SignWith.
        const auto trusted = catalogue::VerifiedManifest(*session, Crypto(), publicKeys);
        const Manifest m = catalogue::CatalogueManifest(
            *session, Crypto(), catalogue::NextSequence(*session, catalogue::NowMs()), trusted);
        const std::string bytes = ManifestBytes(m);
        std::ofstream out(ToPath(o.args[1]), std::ios::binary | std::ios::trunc);
        // The file is truncated first, and both the write and the flush are checked, so a full
        // disk is reported and not left as a short manifest.
        if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush())
            throw Exception(L"Datei nicht schreibbar: " + o.args[1]);
        std::printf("manifest of %zu rows, sequence %llu, written to %s\n", m.rows.size(),
                    static_cast<unsigned long long>(m.sequence), ToUtf8(o.args[1]).c_str());
        return 0;
    }
    if (cmd == L"sign") {
        // The transaction keeps the manifest check and its storage together; if anything throws
        // before Commit, nothing is stored.
        support::Transaction transaction(*session);
        // In PostgreSQL, SHARE mode conflicts with inserts, updates and deletes, so no publish can
        // change zemfiles between computing the manifest and storing its signature.
        support::Exec(*session, L"lock table zemfiles in share mode");
        std::uint64_t sequence = 0;
        if (externalSignature) {
            const std::string bytes = ReadBytes(*o.manifest);
            const std::string signature = ReadBytes(*o.signature);
            // The signature must verify under at least one of the given public keys; with none
            // matching, nothing is stored.
            if (std::none_of(publicKeys.begin(), publicKeys.end(), [&](const std::string& k) {
                    return Crypto().VerifyP256(k, bytes, signature);
                }))
                throw Exception(L"Die Signatur passt nicht zum Manifest unter dem angegebenen "
                                L"öffentlichen Schlüssel");
            const auto given = ParseManifest(bytes);
            if (!given)
                throw Exception(L"Das Manifest ist nicht lesbar: " + *o.manifest);
            // The catalogue must still be what the manifest signs.
            const Manifest now =
                catalogue::CatalogueManifest(*session, Crypto(), given->sequence, given);
            if (ManifestBytes({now.sequence, given->signedAt, now.rows}) != bytes)
                throw Exception(L"Der Katalog hat sich seit dem Manifest geändert: ein neues "
                                L"Manifest schreiben und signieren");
            catalogue::StoreManifest(*session, bytes, signature);
            sequence = given->sequence;
        }
#ifndef _WIN32
        else
            sequence = SignWith(*session, *key);
#endif
        transaction.Commit();
        std::printf("catalogue signed, sequence %llu\n", static_cast<unsigned long long>(sequence));
        return 0;
    }
    if (cmd == L"init") {
        // With --reader, Init also limits that role to reading; the rights are then checked at
        // once by ReportReader.
        catalogue::Init(*session, ToPath(o.args[1]), o.reader);
        std::printf("catalogue objects created\n");
        if (!o.reader) {
            std::printf(
                "Desks should log on with an account of their own that may only read the "
                "catalogue:\n  create it, then run init with --reader ACCOUNT on a new database, "
                "or grant by hand:\n  grant select on zemfiles, zemconfig to ACCOUNT;\n  grant "
                "usage on schema zemvolume to ACCOUNT;\n  grant execute on function "
                "zemvolume.getpathforid(integer) to ACCOUNT;\n  grant execute on function "
                "zemdesk_report(text, text, text, text, text, text, text, bigint, bigint, "
                "bigint, text) to ACCOUNT;\n  check with: zem_catalogue ... "
                "verify --reader ACCOUNT (README: Two accounts)\n");
            // Without a reader there is nothing to check, so the exit code is 0 after the advice
            // is printed.
            return 0;
        }
        return ReportReader(*session, *o.reader, 0);
    } else if (cmd == L"publish") {
        const fs::path folder = ToPath(o.args[1]);
        // A folder published one level too high or too low lacks the application at its top.
        std::error_code error;
        // The check is skipped when the path is not a directory, or cannot be tested; Publish then
        // reports the path itself. An unreadable directory gives an empty listing and so is
        // refused.
        if (!o.noMainExe && fs::is_directory(folder, error) &&
            std::none_of(fs::directory_iterator(folder, error), fs::directory_iterator(),
                         [](const fs::directory_entry& e) {
                             return e.is_regular_file() &&
                                    UpperCaseFileName(catalogue::PathText(e.path().filename())) ==
                                        L"ZEM.EXE";
                         }))
            throw Exception(L"Der Ordner hat kein ZEM.exe auf oberster Ebene: eine Ebene zu hoch "
                            L"oder zu tief? (Ein Katalog ohne ZEM.exe: --no-main-exe)");
        catalogue::PublishOptions options;
        options.date = o.date;
        options.windowBits = o.windowBits;
        options.dryRun = o.dryRun;
        options.allowRemovals = o.allowRemovals;
        // Called by Publish in a dry run, once for each file it would publish, keep or remove.
        options.planned = [](const char* action, const std::wstring& name) {
            std::printf("would %s %s\n", action, ToUtf8(name).c_str());
        };
        // A file copied with its time kept: its size, then its hash, against the newest
        // manifest's row (only where a manifest exists).
        const auto newest = catalogue::NewestManifest(*session);
        // The newest stored manifest is parsed without checking its signature; it only serves to
        // compare sizes and hashes here.
        const auto manifest = newest ? ParseManifest(newest->bytes) : std::nullopt;
        const ManifestIndex signedRows = manifest ? IndexRows(*manifest) : ManifestIndex();
        // Names the manifest does not list, and folders, count as unchanged here. The size is
        // compared first because it is cheap, and the SHA-256 only when the sizes match: a file of
        // 10 bytes against a row of 12 differs without being hashed.
        options.contentDiffers = [&](const std::wstring& name, const fs::path& file) {
            const auto it = signedRows.find(name);
            if (it == signedRows.end() || it->second->folder)
                return false;
            if (fs::file_size(file) != it->second->size)
                return true;
            return catalogue::FileSha256(Crypto(), file) != it->second->sha256;
        };
        options.redated = [](const std::wstring& name, TDateTime date) {
            std::printf("same time, other content: %s (published with the date %s)\n",
                        ToUtf8(name).c_str(), ToUtf8(catalogue::FormatDate(date)).c_str());
        };
        options.written = [](const std::wstring& name, std::int64_t stored) {
            std::printf("published %s (%lld bytes stored)\n", ToUtf8(name).c_str(),
                        static_cast<long long>(stored));
            // Flushed after each file, so progress shows at once even when stdout goes to a pipe.
            std::fflush(stdout);
        };
        // The refusal comes before Publish, so a signed catalogue is never left with rows its
        // manifest does not cover, unless --unsigned says so on purpose.
        if (!o.sign && !o.unsignedPublish && catalogue::HasManifest(*session))
            throw Exception(L"Der Katalog ist signiert: ein Publizieren ohne --sign hielte jeden "
                            L"prüfenden Arbeitsplatz an. Mit --sign KEYFILE publizieren (oder "
                            L"bewusst mit --unsigned)");
        std::uint64_t sequence = 0;
#ifndef _WIN32
        // Signing is done inside Publish's transaction just before it commits, so the manifest
        // covers the new rows and is stored or dropped with them.
        if (key)
            options.beforeCommit = [&] { sequence = SignWith(*session, *key); };
#endif
        // sequence stays 0 unless beforeCommit ran, so the "catalogue signed" line below appears
        // only when a signature was stored.
        catalogue::PublishCounts c = catalogue::Publish(*session, folder, options);
        std::printf("%s%d published, %d unchanged, %d removed\n", o.dryRun ? "dry run: " : "",
                    c.published, c.unchanged, c.removed);
        if (sequence)
            std::printf("catalogue signed, sequence %llu\n",
                        static_cast<unsigned long long>(sequence));
    } else if (cmd == L"put") {
        // Without --date the row gets a fixed timestamp, not the file's own time.
        catalogue::Put(*session, putId, o.args[2], ToPath(o.args[3]),
                       o.date ? *o.date : EncodeDateTime(2026, 1, 1, 0, 0, 0, 0));
    } else if (cmd == L"tenant") {
        catalogue::SetTenant(*session, o.args[1]);
    } else if (cmd == L"list") {
        catalogue::List(*session, stdout);
    } else if (cmd == L"desks") {
        catalogue::Desks(*session, o.desks, stdout);
    } else {
        std::optional<fs::path> folder;
        if (n == 2)
            folder = ToPath(o.args[1]);
        // bad starts with the count from Verify, and each signature fault adds one to it.
        int bad = catalogue::Verify(*session, folder, stdout);
        if (o.publicKey) {
            const auto faults = catalogue::SignatureFaults(*session, Crypto(), publicKeys);
            for (const std::wstring& f : faults)
                std::printf("BAD signature: %s\n", ToUtf8(f).c_str());
            if (faults.empty())
                std::printf("signature: the manifest and every row hold as a desk checks them\n");
            bad += static_cast<int>(faults.size());
        }
        // With --reader the rights check also decides the exit code, which is then 1 if either
        // check failed; otherwise any fault gives 1.
        return o.reader ? ReportReader(*session, *o.reader, bad) : bad == 0 ? 0 : 1;
    }
    return 0;
}

int Main(const std::vector<std::wstring>& argv) {
    // Declared outside the try, so the general handler can still see which command failed; if
    // Parse threw, args is empty and the command is "".
    Options o;
    try {
        o = Parse(argv);
        return Run(o);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "zem_catalogue: %s\n", e.what());
        if (e.showUsage)
            std::fputs(Usage, stderr);
        return 2;
    } catch (const std::exception& e) {
        // One prefixed line per line of the message (a refusal lists every file).
        std::string message = e.what();
        // The loop runs while start <= size, so an empty message still gives one line and a
        // message "a\nb" gives two prefixed lines.
        for (std::size_t start = 0; start <= message.size();) {
            std::size_t end = message.find('\n', start);
            if (end == std::string::npos)
                end = message.size();
            std::fprintf(stderr, "zem_catalogue: %s\n", message.substr(start, end - start).c_str());
            start = end + 1;
        }
        const std::wstring& cmd = o.args.empty() ? L"" : o.args[0];
        // Printed only for the commands that write; a failure of list, verify, manifest or desks
        // gets no such line.
        if (cmd == L"publish" || cmd == L"put" || cmd == L"tenant" || cmd == L"init" ||
            cmd == L"upgrade" || cmd == L"sign")
            std::fprintf(stderr,
                         "zem_catalogue: nothing was changed; the catalogue is as before\n");
        return 1;
    }
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    // Names are printed as UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    // argv[0] is skipped, so Main sees only the arguments.
    return Main(std::vector<std::wstring>(argv + 1, argv + argc));
}
#else
int main(int argc, char** argv) {
    std::vector<std::wstring> args;
    // Each argument is read as UTF-8 into wide text, the same form Windows passes to wmain.
    for (int i = 1; i < argc; ++i)
        args.push_back(FromUtf8(argv[i]));
    return Main(args);
}
#endif
