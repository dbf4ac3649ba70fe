#include "update/Manifest.h"

#include "util/Errors.h"
#include "util/PathText.h"

#include <cstdio>
#include <cstring>

namespace zem {

namespace {

const std::string_view Magic = "ZEM catalogue manifest 1";

std::string DateText(TDateTime date) {
    const DateTimeParts p = DecodeDateTime(FromMilliseconds(ToMilliseconds(date)));
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day,
                  p.hour, p.minute, p.second, p.millisecond);
    return text;
}

// Exactly "YYYY-MM-DD HH:MM:SS.mmm" of a date that exists: the one spelling DateText gives.
std::optional<TDateTime> ParseDateText(std::string_view text) {
    if (text.size() != 23 || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':' || text[19] != '.')
        return std::nullopt;
    const auto field = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return -1;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    const int y = field(0, 4), mo = field(5, 2), d = field(8, 2), h = field(11, 2),
              mi = field(14, 2), sec = field(17, 2), ms = field(20, 3);
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > days[mo - 1] + (mo == 2 && leap) || h < 0 ||
        h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59 || ms < 0)
        return std::nullopt;
    return EncodeDateTime(y, mo, d, h, mi, sec, ms);
}

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Lower-case hex digits only; each byte from its two digits at once (10,000 every morning).
std::optional<Sha256Digest> ParseHex(std::string_view text) {
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 16;
    };
    Sha256Digest digest{};
    if (text.size() != 64)
        return std::nullopt;
    int invalid = 0;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
        invalid |= (high | low) & 16;
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (invalid)
        return std::nullopt;
    return digest;
}

std::vector<std::string> Split(std::string_view line, char separator, std::size_t maxParts) {
    std::vector<std::string> parts;
    while (parts.size() + 1 < maxParts) {
        const std::size_t at = line.find(separator);
        if (at == std::string_view::npos)
            break;
        parts.emplace_back(line.substr(0, at));
        line.remove_prefix(at + 1);
    }
    parts.emplace_back(line);
    return parts;
}

const char* const Base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The newest manifest's row with these columns, executed.
std::unique_ptr<TOracleQuery> QueryNewestRow(TOracleSession& session, std::wstring_view columns) {
    auto q = session.NewQuery();
    q->SQL = L"select " + std::wstring(columns) +
             L" from zemmanifest where seq = (select max(seq) from zemmanifest)";
    q->Execute();
    return q;
}

} // namespace

std::string HexText(const Sha256Digest& digest) {
    static const char* const digits = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : digest) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string ManifestBytes(const Manifest& manifest) {
    std::string text = std::string(Magic) + "\n";
    text += "sequence\t" + std::to_string(manifest.sequence) + "\n";
    text += "signed\t" + manifest.signedAt + " UTC\n";
    text += "rows\t" + std::to_string(manifest.rows.size()) + "\n";
    for (const ManifestRow& row : manifest.rows) {
        for (wchar_t c : row.name)
            if (c < 0x20 || c == 0x7F)
                throw Exception(L"Der Katalogname \"" + row.name +
                                L"\" enthält ein Steuerzeichen und kann nicht signiert werden");
        if (row.name.empty())
            throw Exception(L"Ein Katalogeintrag ohne Namen kann nicht signiert werden");
        text += row.folder ? "folder\t" : "file\t";
        text += DateText(row.date) + "\t";
        text +=
            row.folder ? "-\t-\t" : std::to_string(row.size) + "\t" + HexText(row.sha256) + "\t";
        text += ToUtf8(row.name) + "\n";
    }
    return text;
}

std::optional<Manifest> ParseManifest(std::string_view bytes) {
    // Each field is read in the one spelling ManifestBytes writes, so that the parse gives
    // the bytes back exactly without writing them again (10,000 rows every morning).
    std::size_t at = 0;
    const auto line = [&]() -> std::optional<std::string_view> {
        const std::size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string_view l = bytes.substr(at, end - at);
        at = end + 1;
        return l;
    };
    const auto field = [&](const char* key) -> std::optional<std::string_view> {
        const auto l = line();
        const std::string_view k(key);
        if (!l || l->size() <= k.size() || l->substr(0, k.size()) != k || (*l)[k.size()] != '\t')
            return std::nullopt;
        return l->substr(k.size() + 1);
    };
    const auto magic = line();
    if (!magic || *magic != Magic)
        return std::nullopt;
    const auto sequence = field("sequence");
    const auto signedAt = field("signed");
    const auto rows = field("rows");
    if (!sequence || !signedAt || !rows)
        return std::nullopt;
    const auto seq = ParseNumber(*sequence);
    const auto count = ParseNumber(*rows);
    if (!seq || !count || signedAt->size() < 4 ||
        signedAt->substr(signedAt->size() - 4) != " UTC" ||
        signedAt->find('\t') != std::string_view::npos || *count > bytes.size() / 10)
        return std::nullopt;
    Manifest m;
    m.sequence = *seq;
    m.signedAt = std::string(signedAt->substr(0, signedAt->size() - 4));
    m.rows.reserve(static_cast<std::size_t>(*count));
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto l = line();
        if (!l)
            return std::nullopt;
        std::string_view f[5];
        std::string_view rest = *l;
        for (int k = 0; k < 4; ++k) {
            const std::size_t tab = rest.find('\t');
            if (tab == std::string_view::npos)
                return std::nullopt;
            f[k] = rest.substr(0, tab);
            rest.remove_prefix(tab + 1);
        }
        f[4] = rest;
        ManifestRow row;
        row.folder = f[0] == "folder";
        const auto date = ParseDateText(f[1]);
        if ((!row.folder && f[0] != "file") || !date || f[4].empty())
            return std::nullopt;
        row.date = *date;
        if (row.folder) {
            if (f[2] != "-" || f[3] != "-")
                return std::nullopt;
        } else {
            const auto size = ParseNumber(f[2]);
            const auto digest = ParseHex(f[3]);
            if (!size || !digest)
                return std::nullopt;
            row.size = *size;
            row.sha256 = *digest;
        }
        bool ascii = true;
        for (char c : f[4]) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return std::nullopt;
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        }
        row.name = FromUtf8(f[4]);
        if (!ascii && ToUtf8(row.name) != f[4]) // not UTF-8 as written
            return std::nullopt;
        m.rows.push_back(std::move(row));
    }
    if (at != bytes.size() || IndexRows(m).size() != m.rows.size())
        return std::nullopt;
    return m;
}

std::unique_ptr<TOracleQuery> QueryNewestManifest(TOracleSession& session) {
    return QueryNewestRow(session, L"seq, signature, manifest");
}

std::optional<ManifestDigest> QueryNewestDigest(TOracleSession& session) {
    const auto q = QueryNewestRow(session, L"signature, digest");
    if (q->Eof())
        return std::nullopt;
    const auto signature = DecodeBase64(ToUtf8(q->FieldAsString(L"signature")));
    return ManifestDigest{signature.value_or(""), ToUtf8(q->FieldAsString(L"digest"))};
}

std::optional<SignedManifest> ReadSignedManifest(TOracleQuery& query, std::int64_t maxBytes) {
    if (query.Eof())
        return std::nullopt;
    const auto signature = DecodeBase64(ToUtf8(query.FieldAsString(L"signature")));
    TLOBLocator& lob = query.LOBField(L"manifest");
    const std::int64_t size = lob.Size();
    if (!signature || size < 0 || size > maxBytes)
        return SignedManifest{};
    SignedManifest m{std::string(static_cast<std::size_t>(size), '\0'), *signature};
    std::size_t got = 0, n = 0;
    while (got < m.bytes.size() && (n = lob.Read(m.bytes.data() + got, m.bytes.size() - got)))
        got += n;
    m.bytes.resize(got);
    return m;
}

std::string StateBytes(const FolderState& state) {
    std::string text;
    if (state.sequence != 0)
        text = "sequence\t" + std::to_string(state.sequence) + "\nmanifest\t" +
               state.manifestSha256 + "\n";
    for (const std::wstring& name : state.placed)
        text += "placed\t" + ToUtf8(name) + "\n";
    return text;
}

std::optional<FolderState> ParseState(std::string_view bytes) {
    std::vector<std::string> lines = Split(bytes, '\n', std::string::npos);
    if (!lines.back().empty())
        return std::nullopt;
    lines.pop_back();
    FolderState state;
    std::size_t i = 0;
    if (!lines.empty() && lines[0].rfind("sequence\t", 0) == 0) {
        const auto n = ParseNumber(lines[0].substr(9));
        if (!n || *n == 0 || lines.size() < 2 || lines[1].rfind("manifest\t", 0) != 0 ||
            !ParseHex(lines[1].substr(9)))
            return std::nullopt;
        state.sequence = *n;
        state.manifestSha256 = lines[1].substr(9);
        i = 2;
    }
    for (; i < lines.size(); ++i) {
        if (lines[i].rfind("placed\t", 0) != 0 || lines[i].size() == 7)
            return std::nullopt;
        state.placed.push_back(FromUtf8(lines[i].substr(7)));
    }
    return state;
}

std::string Sha256Hex(ICrypto& crypto, std::string_view bytes) {
    auto hash = crypto.NewSha256();
    hash->Update(bytes.data(), bytes.size());
    return HexText(hash->Finish());
}

ManifestCheck CheckManifest(ICrypto& crypto, const std::vector<std::string>& keys,
                            const std::optional<SignedManifest>& stored,
                            const std::optional<FolderState>& accepted) {
    ManifestCheck check;
    if (!stored)
        return check;
    bool verified = false;
    for (const std::string& key : keys)
        verified = verified || crypto.VerifyP256(key, stored->bytes, stored->signature);
    if (!verified) {
        check.verdict = ManifestVerdict::NotVerified;
        return check;
    }
    check.manifestSha256 = Sha256Hex(crypto, stored->bytes);
    auto manifest = ParseManifest(stored->bytes);
    if (!manifest) {
        check.verdict = ManifestVerdict::Malformed;
        return check;
    }
    check.manifest = std::move(*manifest);
    if (accepted && check.manifest.sequence < accepted->sequence)
        check.verdict = ManifestVerdict::Older;
    else if (accepted && accepted->sequence != 0 && check.manifest.sequence == accepted->sequence &&
             check.manifestSha256 != accepted->manifestSha256)
        check.verdict = ManifestVerdict::OtherContent;
    else
        check.verdict = ManifestVerdict::Accepted;
    return check;
}

ManifestIndex IndexRows(const Manifest& manifest) {
    ManifestIndex index;
    for (const ManifestRow& row : manifest.rows)
        index.emplace(row.name, &row);
    return index;
}

const ManifestRow* SignedRow(const ManifestIndex& index, const std::wstring& name, bool folder,
                             TDateTime date) {
    const auto it = index.find(name);
    return it != index.end() && SignsRow(*it->second, folder, date) ? it->second : nullptr;
}

bool SignsRow(const ManifestRow& row, bool folder, TDateTime date) {
    return row.folder == folder && SameMillisecond(row.date, date);
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    std::string bytes;
    unsigned buffer = 0;
    int bits = 0;
    std::size_t padding = 0, symbols = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        const char* at = c == '\0' ? nullptr : std::strchr(Base64Alphabet, c);
        if (at == nullptr || padding > 0)
            return std::nullopt;
        ++symbols;
        buffer = (buffer << 6) | static_cast<unsigned>(at - Base64Alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    if ((symbols + padding) % 4 != 0 || padding > 2 || symbols % 4 == 1)
        return std::nullopt;
    return bytes;
}

std::string EncodeBase64(std::string_view bytes) {
    std::string text;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            text += Base64Alphabet[(v >> shift) & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        text += Base64Alphabet[(v >> 18) & 63];
        text += Base64Alphabet[(v >> 12) & 63];
        text += i + 1 < bytes.size() ? Base64Alphabet[(v >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::vector<std::string>> ParsePublicKeys(const std::wstring& text) {
    std::vector<std::string> keys;
    for (const std::string& part : Split(ToUtf8(text), ',', std::string::npos)) {
        const std::size_t first = part.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        const std::size_t last = part.find_last_not_of(" \t");
        auto key = DecodeBase64(part.substr(first, last - first + 1));
        if (!key || key->empty())
            return std::nullopt;
        keys.push_back(std::move(*key));
    }
    return keys;
}

namespace {
constexpr std::size_t HashBlock = 1 << 20;
constexpr std::size_t HashBlocksWaiting = 4;
} // namespace

VerifyingStream::VerifyingStream(IOutputStream& out, ICrypto& crypto, const ManifestRow& row)
    : out(out), hash(crypto.NewSha256()), row(row) {
    hasher = std::thread([this] {
        for (;;) {
            std::vector<std::uint8_t> block;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return !blocks.empty() || ended; });
                if (blocks.empty())
                    return;
                block = std::move(blocks.front());
                blocks.pop_front();
            }
            changed.notify_all();
            hash->Update(block.data(), block.size());
            block.clear();
            std::lock_guard lock(mutex);
            spare.push_back(std::move(block));
        }
    });
}

VerifyingStream::~VerifyingStream() {
    Finish();
}

void VerifyingStream::Hand(std::vector<std::uint8_t> block) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return blocks.size() < HashBlocksWaiting; });
    blocks.push_back(std::move(block));
    lock.unlock();
    changed.notify_all();
}

void VerifyingStream::Finish() {
    if (!hasher.joinable())
        return;
    if (!pending.empty())
        Hand(std::move(pending));
    {
        std::lock_guard lock(mutex);
        ended = true;
    }
    changed.notify_all();
    hasher.join();
}

void VerifyingStream::Write(const void* data, std::size_t n) {
    count += n;
    if (count > row.size)
        throw EContentRefused(L"mehr als die signierten " + std::to_wstring(row.size) + L" Bytes");
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    pending.insert(pending.end(), bytes, bytes + n);
    if (pending.size() >= HashBlock) {
        Hand(std::move(pending));
        pending = {};
        {
            // A hashed block again: its memory is mapped already.
            std::lock_guard lock(mutex);
            if (!spare.empty()) {
                pending = std::move(spare.back());
                spare.pop_back();
            }
        }
        pending.reserve(HashBlock + 65536);
    }
    out.Write(data, n);
}

void VerifyingStream::Check() {
    Finish();
    if (count != row.size)
        throw EContentRefused(std::to_wstring(count) + L" statt der signierten " +
                              std::to_wstring(row.size) + L" Bytes");
    if (hash->Finish() != row.sha256)
        throw EContentRefused(L"SHA-256 weicht vom signierten Wert ab");
}

} // namespace zem
