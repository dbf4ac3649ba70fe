/*
 * Builds, stores and checks the catalogue's signed manifest. CatalogueManifest turns the catalogue
 * rows into a manifest. For each file it hashes the unpacked content through HashingStream, unless
 * a trusted manifest already signs the same row. StoreManifest inserts a signed manifest only
 * above the highest stored sequence. SignatureFaults repeats a desk's check: it verifies the
 * newest stored manifest against the keys, then unpacks every file row through a VerifyingStream
 * into a NullStream. The remaining functions read public keys, hash files and list PostgreSQL
 * schemas where other roles may create objects.
 */
#include "tools/Signing.h"

#include "tools/support/Database.h"
#include "update/ContentTransfer.h"
#include "update/UpdateRun.h"
#include "util/Errors.h"
#include "util/PathText.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <limits>
#include <fstream>
#include <set>
#include <sstream>

namespace zem::catalogue {

namespace {

// Bit of cfAttr that marks a row as a folder; folders carry no content to hash.
constexpr std::int64_t FolderBit = 0x10;

struct CatalogueRow {
    std::int64_t id;
    std::wstring name;
    bool folder;
    TDateTime date;
};

// The rows exactly as the start program reads them.
std::vector<CatalogueRow> CatalogueRows(TOracleSession& session) {
    std::vector<CatalogueRow> rows;
    auto q = session.NewQuery();
    q->SQL = CatalogueQuery;
    q->Execute();
    // Rows keep the query's order, which CatalogueManifest carries into the manifest.
    for (; !q->Eof(); q->Next())
        rows.push_back({q->FieldAsInteger(L"cfid"), q->FieldAsString(L"cfname"),
                        (q->FieldAsInteger(L"cfAttr") & FolderBit) != 0,
                        q->FieldAsDate(L"cfDate")});
    return rows;
}

// Output stream that keeps no bytes: it feeds each write to SHA-256 and counts it, so a file's
// unpacked size and hash come out without holding the content.
class HashingStream : public IOutputStream {
public:
    explicit HashingStream(ICrypto& crypto) : hash(crypto.NewSha256()) {}
    void Write(const void* data, std::size_t n) override {
        hash->Update(data, n);
        size += n;
    }
    std::unique_ptr<ISha256> hash;
    std::uint64_t size = 0;
};

// Sink for SignatureFaults, where only the VerifyingStream wrapped around it needs to see the
// bytes.
class NullStream : public IOutputStream {
public:
    void Write(const void*, std::size_t) override {}
};

// Streams the content of row id from ZEMFILES.CFFILE, unpacked, into out; the id is a formatted
// integer, so the where clause holds only digits and perhaps a sign.
void Unpack(TOracleSession& session, std::int64_t id, IOutputStream& out) {
    ReadCompressedBlob(session, out, L"ZEMFILES", L"CFFILE", L"where cfid = " + std::to_wstring(id),
                       nullptr);
}

} // namespace

std::optional<SignedManifest> NewestManifest(TOracleSession& session) {
    std::unique_ptr<TOracleQuery> q;
    try {
        // Any database error while querying, not only a missing table, is reported as no manifest.
        q = QueryNewestManifest(session);
    } catch (const EOracleError&) {
        return std::nullopt; // a catalogue from before signing: no table
    }
    return ReadSignedManifest(*q, std::numeric_limits<std::int64_t>::max());
}

bool HasManifest(TOracleSession& session) {
    return NewestManifest(session).has_value();
}

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

std::uint64_t NextSequence(TOracleSession& session, std::uint64_t nowMs) {
    support::Statement q(session, L"select coalesce(max(seq), 0) from zemmanifest");
    q.Execute();
    q.Fetch();
    // The larger of one above the highest stored sequence and the current time. Example: stored 5
    // with nowMs 1,000 gives 1,000; stored 2,000 with nowMs 1,000 gives 2,001. An empty table
    // counts as 0 through coalesce.
    return std::max(static_cast<std::uint64_t>(q.Integer(1)) + 1, nowMs);
}

Manifest CatalogueManifest(TOracleSession& session, ICrypto& crypto, std::uint64_t sequence,
                           const std::optional<Manifest>& trusted) {
    Manifest m;
    m.sequence = sequence;
    // Signing time, cut to whole seconds and formatted in UTC as YYYY-MM-DD HH:MM:SS; gmtime_s and
    // gmtime_r take their arguments in opposite order.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    m.signedAt = text;
    // Without a trusted manifest the index is empty, so every file is unpacked and hashed.
    const ManifestIndex known = trusted ? IndexRows(*trusted) : ManifestIndex();
    for (const CatalogueRow& row : CatalogueRows(session)) {
        // Folders keep size 0 and an empty hash.
        ManifestRow signedRow{row.name, row.folder, row.date, 0, {}};
        if (!row.folder) {
            // A match on name, file kind and date reuses the trusted size and hash instead of
            // unpacking again; any change of date forces a new hash.
            if (const ManifestRow* k = SignedRow(known, row.name, false, row.date)) {
                signedRow.size = k->size;
                signedRow.sha256 = k->sha256;
            } else {
                HashingStream hashing(crypto);
                Unpack(session, row.id, hashing);
                signedRow.size = hashing.size;
                signedRow.sha256 = hashing.hash->Finish();
            }
        }
        m.rows.push_back(std::move(signedRow));
    }
    return m;
}

std::optional<Manifest> VerifiedManifest(TOracleSession& session, ICrypto& crypto,
                                         const std::vector<std::string>& keys) {
    const auto stored = NewestManifest(session);
    if (!stored)
        return std::nullopt;
    // Keys are tried in order and the first that verifies decides; the result is still nullopt
    // when the verified bytes do not parse. No keys means nullopt.
    for (const std::string& key : keys)
        if (crypto.VerifyP256(key, stored->bytes, stored->signature))
            return ParseManifest(stored->bytes);
    return std::nullopt;
}

void StoreManifest(TOracleSession& session, const std::string& bytes,
                   const std::string& signature) {
    // Parsed only to reject unreadable bytes and to take the sequence; the given bytes themselves
    // are stored, so the signature still matches them.
    const auto manifest = ParseManifest(bytes);
    if (!manifest)
        throw Exception(L"Das Manifest ist nicht lesbar");
    // Locked before reading the highest sequence, so another writer cannot insert between that
    // read and the insert while the lock is held.
    support::Exec(session, L"lock table zemmanifest in exclusive mode");
    support::Statement highest(session, L"select coalesce(max(seq), 0) from zemmanifest");
    highest.Execute();
    highest.Fetch();
    const std::int64_t stored = highest.Integer(1);
    // Equal counts as stale: with 1,000 stored, a manifest with sequence 1,000 is refused and one
    // with 1,001 is stored.
    if (static_cast<std::int64_t>(manifest->sequence) <= stored)
        throw Exception(L"Die Folgenummer des Manifests (" + std::to_wstring(manifest->sequence) +
                        L") liegt nicht über der gespeicherten (" + std::to_wstring(stored) +
                        L"): ein neues Manifest schreiben");
    support::Statement insert(
        session, L"insert into zemmanifest (seq, signature, manifest) values (?, ?, ?)");
    insert.BindInteger(1, static_cast<std::int64_t>(manifest->sequence));
    // The raw signature is stored as Base64 text; the manifest bytes go as a binary stream whose
    // length is known in advance.
    insert.BindText(2, FromUtf8(EncodeBase64(signature)));
    insert.BindBinaryStream(
        3, [&](const support::PutData& put) { put(bytes.data(), bytes.size()); },
        static_cast<std::int64_t>(bytes.size()));
    insert.Execute();
}

std::vector<std::wstring> SignatureFaults(TOracleSession& session, ICrypto& crypto,
                                          const std::vector<std::string>& keys) {
    const auto stored = NewestManifest(session);
    // Each of the first three checks ends the whole check at its failure with a single line; only
    // after all three pass are rows compared.
    if (!stored)
        return {L"no manifest: the catalogue is not signed"};
    const bool verified = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
        return crypto.VerifyP256(key, stored->bytes, stored->signature);
    });
    if (!verified)
        return {L"the newest manifest's signature is not verified by the given key"};
    const auto manifest = ParseManifest(stored->bytes);
    if (!manifest)
        return {L"the newest manifest is signed but cannot be read"};
    std::vector<std::wstring> faults;
    const ManifestIndex index = IndexRows(*manifest);
    std::set<std::wstring> seen;
    for (const CatalogueRow& row : CatalogueRows(session)) {
        const ManifestRow* signedRow = SignedRow(index, row.name, row.folder, row.date);
        if (!signedRow) {
            faults.push_back(L"not signed (name, kind or date differ): " + row.name);
            continue;
        }
        // Only names are remembered, so a signed row counts as present when a catalogue row of
        // that name matched it.
        seen.insert(row.name);
        if (row.folder)
            continue;
        NullStream sink;
        // The content is unpacked through the verifying stream into a sink that discards it. A
        // mismatch surfaces as an Exception from Unpack or Check and is reported with its message,
        // and the loop goes on with the next row.
        VerifyingStream verifying(sink, crypto, *signedRow);
        try {
            Unpack(session, row.id, verifying);
            verifying.Check();
        } catch (const Exception& e) {
            faults.push_back(L"content differs from the signed one: " + row.name + L" (" +
                             e.Message() + L")");
        }
    }
    for (const ManifestRow& row : manifest->rows)
        if (!seen.count(row.name))
            faults.push_back(L"signed but not in the catalogue: " + row.name);
    return faults;
}

std::vector<std::wstring> SearchPathProblems(TOracleSession& session) {
    if (support::DbmsName(session) != L"PostgreSQL")
        return {};
    // Selects schemas on the session's search path (current_schemas without the implicit ones)
    // whose ACL grants CREATE. If a schema has no ACL, its default ACL is used. The grant must go
    // to PUBLIC (grantee 0) or to a role that current_user is not a member of and that is not a
    // superuser. The roles are joined per schema.
    support::Statement q(
        session,
        L"select n.nspname, string_agg(distinct case when a.grantee = 0 then 'PUBLIC' "
        L"else pg_get_userbyid(a.grantee) end, ', ') "
        L"from unnest(current_schemas(false)) s(name) join pg_namespace n on n.nspname = s.name "
        L"cross join lateral aclexplode(coalesce(n.nspacl, acldefault('n', n.nspowner))) a "
        L"where a.privilege_type = 'CREATE' and (a.grantee = 0 or (not pg_has_role(current_user, "
        L"a.grantee, 'MEMBER') and not (select rolsuper from pg_roles where oid = a.grantee))) "
        L"group by n.nspname order by 1");
    q.Execute();
    std::vector<std::wstring> problems;
    while (q.Fetch())
        problems.push_back(L"schema " + q.Text(1) + L" is on the publisher's search path and " +
                           q.Text(2) +
                           L" may create objects there that the publisher's statements could "
                           L"run; fix: revoke create on schema " +
                           q.Text(1) + L" from " + q.Text(2));
    return problems;
}

Sha256Digest FileSha256(ICrypto& crypto, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw Exception(L"Datei kann nicht gelesen werden: " + FromUtf8(file.string()));
    auto hash = crypto.NewSha256();
    // Reads in 64 KiB blocks. The last read falls short and fails, but gcount still holds its
    // bytes, so they are hashed; the next read gets 0 and ends the loop. Example: 100,000 bytes
    // are hashed as 65,536 and then 34,464.
    std::vector<char> block(1 << 16);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
        hash->Update(block.data(), static_cast<std::size_t>(in.gcount()));
    return hash->Finish();
}

std::vector<std::string> PublicKeysFrom(const std::wstring& textOrFile) {
    // The argument is taken as the key text itself unless it names a regular file.
    std::wstring text = textOrFile;
#ifdef _WIN32
    const std::filesystem::path file(textOrFile);
#else
    const std::filesystem::path file(ToUtf8(textOrFile));
#endif
    // The error_code form keeps key text that is no valid path from throwing.
    std::error_code error;
    if (std::filesystem::is_regular_file(file, error)) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        text = FromUtf8(content.str());
        // A settings line is taken as it stands.
        if (const std::size_t at = text.find(L"PUBLICKEY="); at != std::wstring::npos)
            text = text.substr(at + 10, text.find(L'\n', at) - at - 10);
        // Removes line ends, including the CR that a CRLF file leaves before its newline.
        text.erase(std::remove_if(text.begin(), text.end(),
                                  [](wchar_t c) { return c == L'\r' || c == L'\n'; }),
                   text.end());
    }
    const auto keys = ParsePublicKeys(text);
    // Text that cannot be parsed and text that parses to no key are refused alike.
    if (!keys || keys->empty())
        throw Exception(L"Öffentlicher Schlüssel nicht lesbar (eine Zeile Base64 der DER-Form "
                        L"oder eine Datei damit): " +
                        textOrFile);
    return *keys;
}

} // namespace zem::catalogue
