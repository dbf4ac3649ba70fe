#pragma once
// The signed manifest of the file catalogue: what the publisher signed away from the database,
// and the checks a desk makes before it fetches anything. The manifest is UTF-8 text, one
// line per item, fields separated by a tab:
//
//   ZEM catalogue manifest 1
//   sequence <n>                      only goes up; a desk refuses a lower one
//   signed <YYYY-MM-DD HH:MM:SS> UTC
//   rows <count>
//   file <date> <size> <sha256> <name>    per catalogue row, in the catalogue's order;
//   folder <date> - - <name>              date "YYYY-MM-DD HH:MM:SS.mmm" as stored
//
// The bytes are stored exactly as signed and verified as they are; a parse must give them
// back byte for byte, so there is one spelling of every manifest.
#include "db/OracleSession.h"
#include "platform/Platform.h"
#include "util/DateTime.h"
#include "util/Errors.h"
#include "util/Stream.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cstdint>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem {

using Sha256Digest = std::array<std::uint8_t, 32>;

struct ManifestRow {
    std::wstring name; // cfname exactly as stored
    bool folder = false;
    TDateTime date = 0; // cfdate; compared to the millisecond
    std::uint64_t size = 0;
    Sha256Digest sha256{}; // of the unpacked content; zero for a folder
};

struct Manifest {
    std::uint64_t sequence = 0;
    std::string signedAt; // "YYYY-MM-DD HH:MM:SS", UTC
    std::vector<ManifestRow> rows;
};

// The bytes a signature covers. Throws Exception for a name that cannot stand in a line.
std::string ManifestBytes(const Manifest& manifest);
// The manifest when the bytes are exactly what ManifestBytes gives for it; nullopt otherwise
// (also for two rows of one name).
std::optional<Manifest> ParseManifest(std::string_view bytes);

// A manifest as the database holds it.
struct SignedManifest {
    std::string bytes;
    std::string signature; // DER ECDSA-Sig-Value
};

// The newest manifest the catalogue holds, for reading with ReadSignedManifest. Throws
// EOracleError (also when the catalogue has no manifest table).
std::unique_ptr<TOracleQuery> QueryNewestManifest(TOracleSession& session);
// The newest manifest's signature and the SHA-256 of its bytes as the server keeps it (a
// generated column), for a desk that holds those bytes already. nullopt without a manifest.
// Throws EOracleError, also where the table has no such column (Oracle).
struct ManifestDigest {
    std::string signature; // DER
    std::string sha256;    // lower-case hex
};
std::optional<ManifestDigest> QueryNewestDigest(TOracleSession& session);
// The current row's manifest; nullopt without a row. A manifest of more than maxBytes, or a
// signature that is not base64, is read as an empty one (it verifies under no key). Throws
// EOracleError.
std::optional<SignedManifest> ReadSignedManifest(TOracleQuery& query, std::int64_t maxBytes);

// What the start program keeps in the program folder between runs (StateFileName), written
// like any program file: the highest manifest it accepted (sequence 0: none), and the
// catalogue names of the files it placed there itself.
struct FolderState {
    std::uint64_t sequence = 0;
    std::string manifestSha256; // lower-case hex
    std::vector<std::wstring> placed;
};
inline constexpr const wchar_t* StateFileName = L"ZEM_Start.state";
// Beside it, the bytes of the accepted manifest: fetched again only when the server's differ.
inline constexpr const wchar_t* ManifestCopyName = L"ZEM_Start.manifest";
std::string StateBytes(const FolderState& state);
std::optional<FolderState> ParseState(std::string_view bytes);

enum class ManifestVerdict {
    Accepted,
    Missing,      // no manifest in the database
    NotVerified,  // no configured key verifies the signature
    Malformed,    // signed, but not a manifest this program reads
    Older,        // a lower sequence than the folder accepted
    OtherContent, // the accepted sequence with other bytes
};

struct ManifestCheck {
    ManifestVerdict verdict = ManifestVerdict::Missing;
    Manifest manifest;          // when accepted
    std::string manifestSha256; // hex of the bytes, when the signature verified
};

// The checks before anything is fetched, in this order: a manifest is there, one of the keys
// (DER SubjectPublicKeyInfo) verifies its signature, it parses, and its sequence is not below
// the accepted one, nor equal with other bytes.
ManifestCheck CheckManifest(ICrypto& crypto, const std::vector<std::string>& keys,
                            const std::optional<SignedManifest>& stored,
                            const std::optional<FolderState>& accepted);

// The manifest's rows by name, as stored; the names stay in the manifest.
using ManifestIndex = std::unordered_map<std::wstring_view, const ManifestRow*>;
ManifestIndex IndexRows(const Manifest& manifest);
// The signed row of a catalogue row: same name, kind and date; null when there is none.
const ManifestRow* SignedRow(const ManifestIndex& index, const std::wstring& name, bool folder,
                             TDateTime date);
// Whether the signed row of that name signs a catalogue row of this kind and date.
bool SignsRow(const ManifestRow& row, bool folder, TDateTime date);

// The public keys of the settings file: one line of base64 DER SubjectPublicKeyInfo each,
// separated by commas. nullopt when one of them is not base64.
std::optional<std::vector<std::string>> ParsePublicKeys(const std::wstring& text);

std::optional<std::string> DecodeBase64(std::string_view text);
std::string EncodeBase64(std::string_view bytes);
std::string HexText(const Sha256Digest& digest);

// The content does not match its signed row (size or SHA-256).
class EContentRefused : public Exception {
public:
    explicit EContentRefused(const std::wstring& message) : Exception(message) {}
};

// Passes writes on while hashing them; throws EContentRefused as soon as more than the signed
// size arrives, and from Check() when size or hash differ. So a content that unpacks to more
// than its signed size never fills the disk. The hashing runs on a thread of its own, on
// copies of the data in blocks of 1 MiB, at most 4 waiting, each used again once hashed: a
// large file costs its write and not its hash as well. The thread touches nothing but its
// blocks and the hash.
class VerifyingStream : public IOutputStream {
public:
    VerifyingStream(IOutputStream& out, ICrypto& crypto, const ManifestRow& row);
    ~VerifyingStream() override;
    VerifyingStream(const VerifyingStream&) = delete;
    VerifyingStream& operator=(const VerifyingStream&) = delete;
    void Write(const void* data, std::size_t n) override;
    void ExpectSize(std::size_t n) override { out.ExpectSize(n); }
    void Check();

private:
    void Hand(std::vector<std::uint8_t> block); // to the hashing thread; waits while 4 wait
    void Finish();                              // hands the rest over, waits for the thread

    IOutputStream& out;
    std::unique_ptr<ISha256> hash;
    const ManifestRow& row;
    std::uint64_t count = 0;
    std::vector<std::uint8_t> pending;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<std::uint8_t>> blocks;
    std::vector<std::vector<std::uint8_t>> spare; // hashed, for the next data
    bool ended = false;
    std::thread hasher;
};

// The SHA-256 of the bytes, as hex.
std::string Sha256Hex(ICrypto& crypto, std::string_view bytes);

} // namespace zem
