// The signed manifest: its one spelling, the checks before a desk fetches anything (a table of
// attacks), the keys of the settings file, and the check of each fetched content. Keys and
// signatures are real (OpenSSL), as the publisher's tool makes them.
#include "platform/posix/PosixCrypto.h"
#include "tools/SigningKey.h"
#include "update/Manifest.h"
#include "util/PathText.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

using namespace zem;
using catalogue::SigningKey;

namespace {

const TDateTime Stamp = EncodeDateTime(2026, 3, 4, 5, 6, 7, 890);

Manifest Sample(std::uint64_t sequence) {
    Manifest m;
    m.sequence = sequence;
    m.signedAt = "2026-12-13 02:50:00";
    ManifestRow file{L"ZEM.exe", false, Stamp, 5, {}};
    file.sha256[0] = 0xab;
    m.rows = {file, ManifestRow{L"Hilfe\\", true, Stamp, 0, {}},
              ManifestRow{L"Hilfe\\Größe mit Blank.txt", false, Stamp, 0, {}}};
    return m;
}

std::string DerOfKey(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key, &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return bytes;
}

} // namespace

TEST(Manifest, OneSpellingOnly) {
    const std::string good = ManifestBytes(Sample(1765593600000));
    ASSERT_TRUE(ParseManifest(good));
    EXPECT_EQ(ParseManifest(good)->rows[2].name, L"Hilfe\\Größe mit Blank.txt");
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const struct {
        const char* name;
        std::string bytes;
    } refused[] = {
        {"trailing bytes", good + "x"},
        {"no final line break", good.substr(0, good.size() - 1)},
        {"CRLF", replaced("\nrows", "\r\nrows")},
        {"leading zero in the sequence", replaced("sequence\t1", "sequence\t01")},
        {"row count too high", replaced("rows\t3", "rows\t4")},
        {"upper-case hash", replaced("ab00", "AB00")},
        {"date that does not exist",
         replaced("2026-03-04 05:06:07.890", "2026-02-30 05:06:07.890")},
        {"date without milliseconds", replaced("2026-03-04 05:06:07.890", "2026-03-04 05:06:07")},
        {"folder with a size",
         replaced("folder\t2026-03-04 05:06:07.890\t-", "folder\t2026-03-04 05:06:07.890\t0")},
        {"two rows of one name", replaced("Hilfe\\Größe mit Blank.txt", "ZEM.exe")},
        {"other magic", replaced("manifest 1", "manifest 2")},
        {"not UTF-8", replaced("Größe", "Gr\xf6\xdf"
                                        "e")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ParseManifest(c.bytes));
    }
    Manifest control = Sample(1);
    control.rows[0].name = L"a\tb";
    EXPECT_THROW(ManifestBytes(control), Exception);
}

TEST(Manifest, ChecksBeforeAnythingIsFetched) {
    PosixCrypto crypto;
    const SigningKey publisher = SigningKey::Generate(), other = SigningKey::Generate();
    const std::string current = ManifestBytes(Sample(200)), older = ManifestBytes(Sample(100));
    const std::string currentHash = Sha256Hex(crypto, current);
    const auto signedBy = [](const SigningKey& k, const std::string& bytes) {
        return SignedManifest{bytes, k.Sign(bytes)};
    };
    std::string flipped = current;
    flipped[flipped.size() - 3] ^= 1;
    SignedManifest badSignature = signedBy(publisher, current);
    badSignature.signature[badSignature.signature.size() - 1] ^= 1;
    SignedManifest truncatedSignature = signedBy(publisher, current);
    truncatedSignature.signature.resize(truncatedSignature.signature.size() - 1);
    SignedManifest trailingSignature = signedBy(publisher, current);
    trailingSignature.signature += '\0';

    EVP_PKEY* p384 = EVP_EC_gen("secp384r1");
    const std::string p384Key = DerOfKey(p384);
    EVP_PKEY_free(p384);
    const std::string key = publisher.PublicKeyDer();

    const FolderState at150{150, std::string(64, '0'), {}};
    const FolderState at200{200, currentHash, {}};
    const FolderState at200Other{200, std::string(64, '0'), {}};
    const struct {
        const char* name;
        std::vector<std::string> keys;
        std::optional<SignedManifest> stored;
        std::optional<FolderState> accepted;
        ManifestVerdict verdict;
    } cases[] = {
        {"first manifest",
         {key},
         signedBy(publisher, current),
         std::nullopt,
         ManifestVerdict::Accepted},
        {"newer than accepted",
         {key},
         signedBy(publisher, current),
         at150,
         ManifestVerdict::Accepted},
        {"the same again", {key}, signedBy(publisher, current), at200, ManifestVerdict::Accepted},
        {"second of two keys",
         {other.PublicKeyDer(), key},
         signedBy(publisher, current),
         std::nullopt,
         ManifestVerdict::Accepted},
        {"removed", {key}, std::nullopt, std::nullopt, ManifestVerdict::Missing},
        {"bytes flipped",
         {key},
         SignedManifest{flipped, publisher.Sign(current)},
         std::nullopt,
         ManifestVerdict::NotVerified},
        {"signed by another key",
         {key},
         signedBy(other, current),
         std::nullopt,
         ManifestVerdict::NotVerified},
        {"signature changed", {key}, badSignature, std::nullopt, ManifestVerdict::NotVerified},
        {"signature cut short",
         {key},
         truncatedSignature,
         std::nullopt,
         ManifestVerdict::NotVerified},
        {"bytes after the signature",
         {key},
         trailingSignature,
         std::nullopt,
         ManifestVerdict::NotVerified},
        {"empty signature",
         {key},
         SignedManifest{current, ""},
         std::nullopt,
         ManifestVerdict::NotVerified},
        {"key of another curve",
         {p384Key},
         signedBy(publisher, current),
         std::nullopt,
         ManifestVerdict::NotVerified},
        {"key that is no key",
         {"\x30\x03\x02\x01\x01"},
         signedBy(publisher, current),
         std::nullopt,
         ManifestVerdict::NotVerified},
        {"key cut short",
         {key.substr(0, key.size() - 1)},
         signedBy(publisher, current),
         std::nullopt,
         ManifestVerdict::NotVerified},
        {"older one put back", {key}, signedBy(publisher, older), at150, ManifestVerdict::Older},
        {"same sequence, other bytes",
         {key},
         signedBy(publisher, current),
         at200Other,
         ManifestVerdict::OtherContent},
        {"signed, but no manifest",
         {key},
         signedBy(publisher, "sequence 9\n"),
         std::nullopt,
         ManifestVerdict::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ManifestCheck check = CheckManifest(crypto, c.keys, c.stored, c.accepted);
        EXPECT_EQ(check.verdict, c.verdict);
        if (c.verdict == ManifestVerdict::Accepted) {
            EXPECT_EQ(check.manifestSha256, currentHash);
        }
    }
}

TEST(Manifest, KeysAndStateAsWritten) {
    const SigningKey k = SigningKey::Generate();
    const std::string line = EncodeBase64(k.PublicKeyDer());
    const auto one = ParsePublicKeys(FromUtf8(line));
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, std::vector<std::string>{k.PublicKeyDer()});
    const auto two = ParsePublicKeys(FromUtf8(" " + line + " , " + line + ","));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->size(), 2u);
    EXPECT_FALSE(ParsePublicKeys(FromUtf8(line.substr(1)))); // not a whole base64 text
    EXPECT_FALSE(ParsePublicKeys(FromUtf8(line + "!")));     // not base64
    EXPECT_FALSE(ParsePublicKeys(FromUtf8("=" + line)));     // padding first
    EXPECT_TRUE(ParsePublicKeys(L"")->empty());
    for (const char* text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"})
        EXPECT_EQ(DecodeBase64(EncodeBase64(text)), std::string(text));

    // Both PEM forms openssl writes.
    EXPECT_NO_THROW(SigningKey::FromPem(k.PrivateKeyPem()));
    EXPECT_THROW(
        SigningKey::FromPem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"),
        Exception);

    const FolderState state{1765593600123, std::string(64, 'a'), {L"ZEM.exe", L"lib\\Größe.dll"}};
    const auto back = ParseState(StateBytes(state));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sequence, state.sequence);
    EXPECT_EQ(back->placed, state.placed);
    const auto unsignedFolder = ParseState(StateBytes({0, "", {L"ZEM.exe"}}));
    ASSERT_TRUE(unsignedFolder);
    EXPECT_EQ(unsignedFolder->sequence, 0u);
    EXPECT_TRUE(ParseState("")); // an empty folder
    EXPECT_FALSE(ParseState("sequence\t12\n"));
    EXPECT_FALSE(ParseState(StateBytes(state) + "x"));
    EXPECT_FALSE(ParseState("placed\t\n"));
}

TEST(Manifest, FetchedContentMustMatchItsRow) {
    PosixCrypto crypto;
    const std::string content = "hello";
    auto hash = crypto.NewSha256();
    hash->Update(content.data(), content.size());
    const ManifestRow row{L"a.txt", false, Stamp, content.size(), hash->Finish()};

    struct Sink : IOutputStream {
        void Write(const void*, std::size_t n) override { written += n; }
        std::size_t written = 0;
    };
    {
        Sink sink;
        VerifyingStream v(sink, crypto, row);
        v.Write("hel", 3);
        v.Write("lo", 2);
        EXPECT_NO_THROW(v.Check());
        EXPECT_EQ(sink.written, 5u);
    }
    {
        // More than the signed size never reaches the file.
        Sink sink;
        VerifyingStream v(sink, crypto, row);
        v.Write("hello", 5);
        EXPECT_THROW(v.Write("!", 1), EContentRefused);
        EXPECT_EQ(sink.written, 5u);
    }
    {
        Sink sink;
        VerifyingStream v(sink, crypto, row);
        v.Write("hell", 4);
        EXPECT_THROW(v.Check(), EContentRefused);
    }
    {
        Sink sink;
        VerifyingStream v(sink, crypto, row);
        v.Write("jello", 5);
        EXPECT_THROW(v.Check(), EContentRefused);
    }
}
