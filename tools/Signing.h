#pragma once
// The catalogue tool's side of the signed manifest: the manifest of the catalogue as it
// stands, storing a signed one, and checking the catalogue as a desk does.
#include "db/OracleSession.h"
#include "update/Manifest.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zem::catalogue {

// The newest manifest the database holds; nullopt without one (or without the table).
std::optional<SignedManifest> NewestManifest(TOracleSession& session);
// True when the database holds any manifest.
bool HasManifest(TOracleSession& session);

// The next sequence: above every stored one, and at least the signing time in milliseconds
// since 1970 (UTC), so that it goes up even after a restore from an older backup.
std::uint64_t NextSequence(TOracleSession& session, std::uint64_t nowMs);
std::uint64_t NowMs();

// The manifest of the catalogue as desks read it (the catalogue query, in its order), with
// the given sequence. A file row's size and hash come from the trusted manifest when it signs
// the same name, kind and date; otherwise from the stored content, unpacked as a desk does.
// Throws when a stored content cannot be unpacked.
Manifest CatalogueManifest(TOracleSession& session, ICrypto& crypto, std::uint64_t sequence,
                           const std::optional<Manifest>& trusted);

// The stored manifest when one of the keys verifies it; nullopt otherwise.
std::optional<Manifest> VerifiedManifest(TOracleSession& session, ICrypto& crypto,
                                         const std::vector<std::string>& keys);

// Stores a signed manifest. The bytes must parse; its sequence must be above every stored
// one. Throws Exception.
void StoreManifest(TOracleSession& session, const std::string& bytes, const std::string& signature);

// Checks the stored manifest and every catalogue row exactly as a desk does, each stored
// content unpacked and hashed. One line per fault; empty when everything holds.
std::vector<std::wstring> SignatureFaults(TOracleSession& session, ICrypto& crypto,
                                          const std::vector<std::string>& keys);

// PostgreSQL: the schemas on the publisher's search path where another role may create
// objects (a function or table there could be taken for one of the catalogue's while the
// publisher works). One line per schema, with its fix; empty elsewhere.
std::vector<std::wstring> SearchPathProblems(TOracleSession& session);

// The SHA-256 of a file's bytes. Throws Exception when it cannot be read.
Sha256Digest FileSha256(ICrypto& crypto, const std::filesystem::path& file);

// Reads public keys given as the key text itself or as a file holding it. Throws Exception.
std::vector<std::string> PublicKeysFrom(const std::wstring& textOrFile);

} // namespace zem::catalogue
