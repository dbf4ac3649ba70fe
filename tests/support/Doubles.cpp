/*
 * Provides in-memory test doubles for the file system, log files, registry, windows, processes,
 * start window view and an Oracle-style database. Files, folders and links live in maps keyed by
 * upper-cased paths, while a second map keeps each path's spelling as created for listings. Every
 * mutating file call goes through Mutate, which logs and counts it and can inject a crash or a
 * timed refusal before the call's own checks run. Failures leave a Windows-style code in
 * lastError. Output and log handles keep a reference to the file system and their upper-cased key,
 * so they must not outlive it. A query builds all its rows in Execute, and field reads then index
 * the current row until Next passes the end.
 */
#include "tests/support/Doubles.h"

#include "update/Manifest.h"
#include "platform/posix/PosixCrypto.h"

#include "app/StartWindow.h"
#include "update/UpdateRun.h"
#include "util/PathText.h"
#include "util/ProfileText.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace zem::test {

// Copies each char as one byte, with no terminator added.
Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The standard fully specifies mt19937, so a given seed yields the same n bytes on every run. Each
// byte is the low 8 bits of one draw.
Bytes RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(gen());
    return out;
}

// --- files ---

static constexpr std::wstring_view LongPrefix = L"\\\\?\\";

// Drops the long-path prefix before upper-casing, so "\\?\c:\a" and "C:\A" share one key.
static std::wstring UpperKey(const std::wstring& path) {
    return UpperCaseAscii(path.starts_with(LongPrefix) ? path.substr(LongPrefix.size()) : path);
}

// Win32 without the long-path form refuses paths of 260 characters or more.
static bool TooLong(const std::wstring& path) {
    return path.size() >= 260 && !path.starts_with(LongPrefix);
}

// The last character of ExtractFilePath's result is dropped, so a result such as "C:\A\" becomes
// the folder key form "C:\A", with no trailing separator.
static std::wstring ParentOf(const std::wstring& path) {
    std::wstring p = ExtractFilePath(path);
    if (!p.empty())
        p.pop_back();
    return p;
}

// Test setup that is not counted as a mutation. It creates any missing parent folders, then
// replaces any earlier file at that key with one whose hidden, readOnly and flushed flags are at
// their defaults.
void FakeFileSystem::AddFile(const std::wstring& path, const Bytes& content, TDateTime created) {
    AddFolder(ParentOf(path));
    files[UpperKey(path)] = FakeFile{content, created};
    names[UpperKey(path)] = path;
}

// Walks upward and inserts each folder until it reaches one that is already known or an empty
// path. Ancestors of a known folder are therefore taken as present without being checked.
void FakeFileSystem::AddFolder(const std::wstring& path) {
    std::wstring p = path;
    while (!p.empty() && !folders.count(UpperKey(p))) {
        folders.insert(UpperKey(p));
        p = ParentOf(p);
    }
}

// Returns null for a path of 260 or more characters without the long prefix, even when the file is
// stored. Such a file is reachable only through the "\\?\" form. The pointer stays valid until
// that map entry is erased.
FakeFile* FakeFileSystem::Find(const std::wstring& path) {
    auto it = files.find(UpperKey(path));
    return it == files.end() || TooLong(path) ? nullptr : &it->second;
}

// Iterates names, so results come in upper-cased key order, and stale names with no file are
// skipped. The match is a plain string prefix, so "C:\A" also matches "C:\AB\x".
std::vector<std::wstring> FakeFileSystem::FilesUnder(const std::wstring& prefix) const {
    std::vector<std::wstring> out;
    for (const auto& [key, name] : names)
        if (files.count(key) && key.rfind(UpperKey(prefix), 0) == 0 &&
            !key.ends_with(L"\\" + UpperKey(StateFileName)) &&
            !key.ends_with(L"\\" + UpperKey(ManifestCopyName)))
            out.push_back(name);
    return out;
}

// The call is logged and counted even when it fails. The crash check comes first, so from crashAt
// on every call fails with 21. A refusal is armed at the refuseAt-th call and then fails only
// calls whose op text matches exactly. Example: refuseAt 3 and refuseTimes 2. The third call,
// "rename a -> b", fails. An unrelated call passes. The next identical rename fails, and the one
// after it succeeds.
bool FakeFileSystem::Mutate(const std::wstring& op) {
    log.push_back(op);
    ++mutations;
    if (crashAt != 0 && mutations >= crashAt)
        return Fail(21); // not ready: the process is gone
    if (refuseAt != 0 && mutations == refuseAt) {
        refusedOp = op;
        refusalsLeft = refuseTimes;
    }
    if (refusalsLeft > 0 && op == refusedOp) {
        --refusalsLeft;
        return Fail(refuseCode);
    }
    return true;
}

// The link path also becomes a folder, so DirectoryExists and FinalPathName see it. The target is
// stored as given and upper-cased only when it is followed.
void FakeFileSystem::AddLink(const std::wstring& path, const std::wstring& target) {
    AddFolder(path);
    links[UpperKey(path)] = target;
}

// Keeps at least three characters, so "C:\" keeps its separator, while "C:\A\\" becomes "C:\A".
static std::wstring WithoutTrailingBackslash(std::wstring path) {
    while (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    return path;
}

// Gives a message only for 5 and 32. Any other code gets a generic text that carries its number.
std::wstring FakeFileSystem::ErrorText(std::uint32_t code) {
    switch (code) {
    case 5:
        return L"Zugriff verweigert";
    case 32:
        return L"Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess "
               L"verwendet wird";
    default:
        return L"Systemfehler " + std::to_wstring(code);
    }
}

// Only the link's own path counts. A path lying below a link is not reported as one.
bool FakeFileSystem::IsLink(const std::wstring& path) {
    return links.count(UpperKey(WithoutTrailingBackslash(path))) > 0;
}

// Windows' rules (GetFullPathNameW) for a drive or UNC path: '/' is a separator, doubled
// separators count once, "." and ".." are resolved, an element loses one trailing dot, and
// the last element all trailing dots and blanks.
std::wstring FakeFileSystem::FullPathName(const std::wstring& path) {
    std::wstring p = path;
    // After this replacement a UNC path has the root "\\", and its server and share names become
    // ordinary elements.
    std::replace(p.begin(), p.end(), L'/', L'\\');
    std::wstring root;
    if (p.size() >= 3 && p[1] == L':' && p[2] == L'\\')
        root = p.substr(0, 3);
    else if (p.starts_with(L"\\\\"))
        root = L"\\\\";
    else
        return std::wstring(); // relative paths are not modelled
    std::vector<std::wstring> elements;
    std::size_t start = root.size();
    // With a trailing separator, no element ends the string, so each element, the last one
    // included, gets only the single-dot rule.
    const bool trailing = p.back() == L'\\';
    while (start < p.size()) {
        std::size_t end = p.find(L'\\', start);
        if (end == std::wstring::npos)
            end = p.size();
        std::wstring e = p.substr(start, end - start);
        const bool last = end == p.size();
        start = end + 1;
        if (e.empty() || e == L".")
            continue;
        // A ".." at the root is dropped, so "C:\..\A" gives "C:\A".
        if (e == L"..") {
            if (!elements.empty())
                elements.pop_back();
            continue;
        }
        // Example: "C:\a.\b. .". The element "a." is not last, so it loses one dot and becomes
        // "a". "b. ." is last, so it loses all trailing dots and blanks and becomes "b". The
        // result is "C:\a\b". An element of only dots, such as "...", or one ending in two dots is
        // kept as it is.
        if (last && !trailing)
            while (!e.empty() && (e.back() == L'.' || e.back() == L' '))
                e.pop_back();
        else if (e.back() == L'.' && e.find_first_not_of(L'.') != std::wstring::npos &&
                 e[e.size() - 2] != L'.')
            e.pop_back();
        // Stripping can empty the last element, as ". " does, and an empty element is then left
        // out.
        if (!e.empty())
            elements.push_back(e);
    }
    // No trailing separator is appended, and a bare root such as "C:\" comes back unchanged.
    std::wstring full = root;
    for (std::size_t i = 0; i < elements.size(); ++i)
        full += (i ? L"\\" : L"") + elements[i];
    return full;
}

// The result is upper-cased. The path must exist as a file or folder before links are resolved,
// and the resolved path is not checked for existence.
std::optional<std::wstring> FakeFileSystem::FinalPathName(const std::wstring& path) {
    std::wstring p = WithoutTrailingBackslash(UpperKey(path));
    if (!folders.count(p) && !files.count(p))
        return std::nullopt;
    // Follows the longest linked prefix, again until none is left.
    for (int depth = 0; depth < 8; ++depth) {
        bool followed = false;
        for (const auto& [link, target] : links)
            if (p == link || p.starts_with(link + L"\\")) {
                // Example: with a link at C:\L pointing to D:\T, the path c:\l\x becomes D:\T\X,
                // because the remainder keeps its leading backslash.
                p = UpperKey(target) + p.substr(link.size());
                followed = true;
                break;
            }
        if (!followed)
            break;
    }
    return p;
}

namespace {
// Each Append looks the key up afresh. After RenameLog moves the file, appends return false, and
// if a new file appears under the old name they go there. Appends are not mutations and do not
// touch the flushed flag.
class FakeLogFile : public ILogFile {
public:
    FakeLogFile(FakeFileSystem& fs, std::wstring key) : fs(fs), key(std::move(key)) {}
    bool Append(const std::string& bytes) override {
        auto it = fs.files.find(key);
        if (it == fs.files.end())
            return false;
        it->second.content.insert(it->second.content.end(), bytes.begin(), bytes.end());
        return true;
    }

private:
    FakeFileSystem& fs;
    std::wstring key;
};
} // namespace

// Returns -1 for a missing file or a too-long path. The hook runs after the size is read, so a
// test can change the file between this read and the caller's next step.
std::int64_t FakeFileSystem::LogSize(const std::wstring& path) {
    FakeFile* f = Find(path);
    const std::int64_t size = f ? static_cast<std::int64_t>(f->content.size()) : -1;
    if (onLogSize)
        onLogSize();
    return size;
}

// Fails on a too-long path, a missing parent folder or a locked path. It creates an empty file
// only when none exists, so existing content is appended to.
std::unique_ptr<ILogFile> FakeFileSystem::OpenLog(const std::wstring& path) {
    if (TooLong(path) || !DirectoryExists(ParentOf(path)) || lockedPaths.count(UpperKey(path)))
        return nullptr;
    if (!Find(path)) {
        files[UpperKey(path)] = FakeFile{};
        names[UpperKey(path)] = path;
    }
    return std::make_unique<FakeLogFile>(*this, UpperKey(path));
}

// Counted in logRenames even when refused. Unlike RenameFile, it replaces an existing target,
// skips the length check and does not go through Mutate.
bool FakeFileSystem::RenameLog(const std::wstring& from, const std::wstring& to) {
    ++logRenames;
    auto it = files.find(UpperKey(from));
    if (it == files.end() || lockedPaths.count(UpperKey(from)) || lockedPaths.count(UpperKey(to)))
        return false;
    files[UpperKey(to)] = it->second;
    names[UpperKey(to)] = to;
    files.erase(UpperKey(from));
    names.erase(UpperKey(from));
    return true;
}

namespace {
// Acquire succeeds when this object already holds the key or no one does, and the timeout is
// ignored. The destructor releases the key only if this object took it, so a lock that got Busy
// leaves the other hold intact.
class FakeLogLock : public IProcessLock {
public:
    FakeLogLock(std::set<std::wstring>& held, std::wstring key) : held(held), key(std::move(key)) {}
    ~FakeLogLock() override {
        if (mine)
            held.erase(key);
    }
    State Acquire(unsigned) override {
        if (!mine && !held.insert(key).second)
            return State::Busy;
        mine = true;
        return State::Held;
    }

private:
    std::set<std::wstring>& held;
    std::wstring key;
    bool mine = false;
};
} // namespace

// Shares heldLogLocks, so a test can insert a key beforehand to stand for another process holding
// that log.
std::unique_ptr<IProcessLock> FakeFileSystem::LockLog(const std::wstring& path) {
    return std::make_unique<FakeLogLock>(heldLogLocks, UpperKey(path));
}

// Strips every trailing backslash, a root's included. It is not a mutation and leaves lastError
// unchanged.
bool FakeFileSystem::CreateLogFolder(const std::wstring& path) {
    std::wstring p = path;
    while (!p.empty() && p.back() == L'\\')
        p.pop_back();
    if (p.empty() || uncreatableFolders.count(UpperKey(p)))
        return false;
    AddFolder(p);
    return true;
}

std::string FakeFileSystem::LogText(const std::wstring& path) {
    FakeFile* f = Find(path);
    return f ? std::string(f->content.begin(), f->content.end()) : std::string();
}

bool FakeFileSystem::FileExists(const std::wstring& path) {
    return Find(path) != nullptr;
}

bool FakeFileSystem::DirectoryExists(const std::wstring& path) {
    return folders.count(UpperKey(path)) > 0;
}

// Mutate runs before the checks, so a crash or refusal takes precedence. Folders have a lower
// length limit of 248, and success does not reset lastError.
bool FakeFileSystem::ForceDirectories(const std::wstring& path) {
    if (!Mutate(L"mkdir " + path))
        return false;
    if (path.empty() || uncreatableFolders.count(UpperKey(path)))
        return Fail(5);
    if (path.size() >= 248 && !path.starts_with(LongPrefix))
        return Fail(206);
    AddFolder(path);
    return true;
}

// The order of checks decides which code a test sees: length, then a missing source, then an
// existing target (never replaced), then a locked source.
bool FakeFileSystem::RenameFile(const std::wstring& from, const std::wstring& to) {
    if (!Mutate(L"rename " + from + L" -> " + to))
        return false;
    if (TooLong(from) || TooLong(to))
        return Fail(206);
    auto it = files.find(UpperKey(from));
    if (it == files.end())
        return Fail(2);
    if (files.count(UpperKey(to)))
        return Fail(183);
    if (lockedPaths.count(UpperKey(from)))
        return Fail(32);
    // The flushed flag moves with the file, so an unflushed file stays at risk of a power cut
    // under its new name.
    files[UpperKey(to)] = it->second;
    names[UpperKey(to)] = to;
    files.erase(it);
    names.erase(UpperKey(from));
    return true;
}

// A read-only file fails with 5 before any lock is checked.
bool FakeFileSystem::RemoveFile(const std::wstring& path) {
    if (!Mutate(L"delete " + path))
        return false;
    FakeFile* f = Find(path);
    if (f == nullptr)
        return Fail(2);
    if (f->readOnly)
        return Fail(5);
    if (lockedPaths.count(UpperKey(path)))
        return Fail(32);
    files.erase(UpperKey(path));
    names.erase(UpperKey(path));
    return true;
}

bool FakeFileSystem::ClearReadOnly(const std::wstring& path) {
    if (!Mutate(L"attrib " + path))
        return false;
    FakeFile* f = Find(path);
    if (f == nullptr)
        return Fail(2);
    f->readOnly = false;
    return true;
}

namespace {
// Identifies its file by the key it was created under, so a rename or removal after creation makes
// files.at throw.
class FakeOutputFile : public IOutputFile {
public:
    FakeOutputFile(FakeFileSystem& fs, std::wstring key) : fs(fs), key(std::move(key)) {}
    // Leaves openForWriting even when Close was never called.
    ~FakeOutputFile() override { fs.openForWriting.erase(key); }
    void Write(const void* data, std::size_t n) override {
        if (!fs.Mutate(L"write " + key))
            throw EInOutError(L"Schreiben fehlgeschlagen", 5);
        FakeFile& f = fs.files.at(key);
        // The limit is the file's total size. A write that would cross it throws 112 and appends
        // nothing. Example: with failWritesAfter 10 and 8 bytes written, a 3-byte write fails and
        // a 2-byte write succeeds.
        if (fs.failWritesAfter >= 0 && f.content.size() + n > std::size_t(fs.failWritesAfter))
            throw EInOutError(L"Es ist nicht genügend Speicherplatz auf dem Datenträger verfügbar",
                              112);
        const auto* p = static_cast<const std::uint8_t*>(data);
        f.content.insert(f.content.end(), p, p + n);
        f.flushed = false;
    }
    void Flush() override {
        if (!fs.Mutate(L"flush " + key))
            throw EInOutError(L"Speichern fehlgeschlagen", 5);
        // Under the name it was created with: a file renamed before its flush is not saved.
        if (FakeFile* f = fs.Find(key))
            f->flushed = true;
    }
    // The file leaves openForWriting before Mutate, so a failed close still counts as closed.
    void Close() override {
        fs.openForWriting.erase(key);
        if (!fs.Mutate(L"close " + key))
            throw EInOutError(L"Schließen fehlgeschlagen", 5);
    }

private:
    FakeFileSystem& fs;
    std::wstring key;
};
} // namespace

// When Mutate fails, lastError already holds its code, 21 or refuseCode, and the throw below
// reports that code. On success the code is reset to 0 so that a stale one cannot throw.
std::unique_ptr<IOutputFile> FakeFileSystem::CreateOutputFile(const std::wstring& path) {
    if (Mutate(L"create " + path)) {
        if (TooLong(path))
            Fail(206);
        else if (!DirectoryExists(ParentOf(path)))
            Fail(3);
        else if (lockedPaths.count(UpperKey(path)))
            Fail(32);
        else if (Find(path) && Find(path)->readOnly)
            Fail(5);
        else
            lastError = 0;
    }
    if (lastError != 0)
        throw EInOutError(
            L"Datei kann nicht angelegt werden: " + path + L": " + ErrorText(lastError), lastError);
    // Truncates any existing file. A new FakeFile counts as flushed, so a created file that is
    // never written survives a power cut as empty.
    files[UpperKey(path)] = FakeFile{};
    names[UpperKey(path)] = path;
    openForWriting.insert(UpperKey(path));
    return std::make_unique<FakeOutputFile>(*this, UpperKey(path));
}

// Files are kept and only their content is lost, and their flushed flag stays false.
void FakeFileSystem::PowerCut() {
    for (auto& [key, file] : files)
        if (!file.flushed)
            file.content.clear();
}

std::optional<TDateTime> FakeFileSystem::GetCreationTime(const std::wstring& path) {
    // The length check has no long-prefix exemption, so any path of 260 or more characters throws
    // here. A missing file gives nullopt.
    if (path.size() >= 260)
        throw EInOutError(L"Dateizeit kann nicht gelesen werden: " + path, 206);
    FakeFile* f = Find(path);
    return f ? std::optional(f->created) : std::nullopt;
}

void FakeFileSystem::SetCreationTime(const std::wstring& path, TDateTime localTime) {
    FakeFile* f = Find(path);
    // The mutation is counted even when the file is missing, and every failure is reported with
    // code 3.
    if (!Mutate(L"stamp " + path) || f == nullptr || path.size() >= 260)
        throw EInOutError(L"Dateizeit kann nicht gesetzt werden: " + path, 3);
    f->created = localTime;
}

// Drops one trailing backslash for the existence check but stores the path as given. A lone "\" is
// accepted without any folder.
void FakeFileSystem::SetCurrentDir(const std::wstring& path) {
    std::wstring p = path;
    if (p.size() > 1 && p.back() == L'\\')
        p.pop_back();
    if (p != L"\\" && !DirectoryExists(p))
        throw EInOutError(L"Das System kann den angegebenen Pfad nicht finden", 3);
    currentDir = path;
}

// Lists only direct children, because no further backslash may follow the prefix. Hidden files are
// left out, names keep their spelling as created, and folders never appear because they are not in
// files.
std::vector<std::wstring> FakeFileSystem::FindPlainFiles(const std::wstring& folder) {
    std::vector<std::wstring> out;
    std::wstring prefix = UpperKey(folder) + L"\\";
    for (const auto& [key, file] : files)
        if (key.rfind(prefix, 0) == 0 && key.find(L'\\', prefix.size()) == std::wstring::npos &&
            !file.hidden)
            out.push_back(ExtractFileName(names[key]));
    return out;
}

// Fails when any file or folder lies below the path, or when the folder is unknown. None of these
// failures sets lastError.
bool FakeFileSystem::RemoveDir(const std::wstring& path) {
    if (!Mutate(L"rmdir " + path))
        return false;
    std::wstring prefix = UpperKey(path) + L"\\";
    for (const auto& [key, file] : files)
        if (key.rfind(prefix, 0) == 0)
            return false;
    for (const auto& f : folders)
        if (f.rfind(prefix, 0) == 0)
            return false;
    return folders.erase(UpperKey(path)) > 0;
}

std::optional<std::string> FakeFileSystem::ReadSmallFile(const std::wstring& path,
                                                         std::size_t maxBytes) {
    FakeFile* f = Find(path);
    // A file of exactly maxBytes is still returned.
    if (!f || f->content.size() > maxBytes)
        return std::nullopt;
    return std::string(f->content.begin(), f->content.end());
}

// Trailing backslashes are ignored, so folders given with one are found. unreadableRights takes
// precedence over an entry in rights.
std::optional<FileRights> FakeFileSystem::ReadRights(const std::wstring& path) {
    const std::wstring key = UpperKey(WithoutTrailingBackslash(path));
    if ((!files.count(key) && !folders.count(key)) || unreadableRights.count(key))
        return std::nullopt;
    auto it = rights.find(key);
    if (it != rights.end())
        return it->second;
    return FileRights{
        L"S-1-5-32-544",
        {{L"S-1-5-32-544", 0x1f01ff}, {L"S-1-5-18", 0x1f01ff}, {L"S-1-5-32-545", 0x1200a9}},
        false};
}

// An unknown SID is returned unchanged as its own name.
std::wstring FakeFileSystem::AccountName(const std::wstring& sid) {
    auto it = accounts.find(sid);
    return it == accounts.end() ? sid : it->second;
}

std::wstring FakeFileSystem::ReadProfileString(const std::wstring& path,
                                               const std::wstring& section, const std::wstring& key,
                                               const std::wstring& def) {
    FakeFile* f = Find(path);
    // A missing file is decoded as zero bytes rather than failing.
    std::string bytes = f ? std::string(f->content.begin(), f->content.end()) : std::string();
    return ProfileLookup(DecodeProfileBytes(bytes), section, key, def);
}

// --- registry ---

namespace {
// Refers directly to the Key stored in FakeRegistry::keys. Value names are looked up upper-cased,
// so tests must store them upper-cased. A value not marked as a string throws.
class FakeKey : public IRegistryKey {
public:
    explicit FakeKey(FakeRegistry::Key& k) : key(k) {}
    std::optional<std::wstring> ReadString(const std::wstring& name) override {
        auto it = key.values.find(UpperKey(name));
        if (it == key.values.end())
            return std::nullopt;
        if (!it->second.isString)
            throw ERegistryError(L"Invalid data type for '" + name + L"'");
        return it->second.text;
    }
    FakeRegistry::Key& key;
};
} // namespace

// operator[] creates an absent key, so opening one also creates it, unless failOpen is set.
std::unique_ptr<IRegistryKey> FakeRegistry::CreateKey(const std::wstring& path) {
    if (failOpen)
        return nullptr;
    return std::make_unique<FakeKey>(keys[UpperKey(path)]);
}

// Removes the key and every key below it. Matching on the key plus a backslash keeps "A\B" from
// removing "A\BC". Returns whether anything was removed.
bool FakeRegistry::DeleteKeyTree(const std::wstring& path) {
    std::wstring k = UpperKey(path);
    bool found = false;
    for (auto it = keys.begin(); it != keys.end();) {
        if (it->first == k || it->first.rfind(k + L"\\", 0) == 0) {
            it = keys.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found;
}

// --- windows, processes ---

std::uintptr_t FakeWindows::FindWindowByTitle(const std::wstring& title) {
    // The handle is the title's 1-based position in map order, with 0 meaning not found. Handles
    // shift when a window with an earlier title is erased.
    auto it = windows.find(title);
    return it == windows.end() ? 0 : std::uintptr_t(std::distance(windows.begin(), it) + 1);
}

// The handle must be valid. Each post uses up one survival: a count of 1 survives the first post
// and is erased by the second, while -1 never is.
void FakeWindows::PostMessageTo(std::uintptr_t window, unsigned message) {
    auto it = std::next(windows.begin(), static_cast<long>(window - 1));
    posted.emplace_back(it->first, message);
    if (it->second >= 0 && it->second-- == 0)
        windows.erase(it);
}

// Does not wait. It adds up the requested time, and the hook lets a test change state during the
// pause.
void FakeWindows::Sleep(unsigned milliseconds) {
    sleptMs += milliseconds;
    if (onSleep)
        onSleep(milliseconds);
}

namespace {
// A repeated Acquire on a held lock stays Held. Busy comes before Refused, so a folder held
// elsewhere reports Busy even when mayWrite is false.
class FakeLock : public IProcessLock {
public:
    FakeLock(FakeProcessLocks& locks, std::wstring name) : locks(locks), name(std::move(name)) {}
    ~FakeLock() override {
        if (held)
            locks.held.erase(name);
    }
    State Acquire(unsigned) override {
        if (held)
            return State::Held;
        if (locks.heldElsewhere.count(name) || locks.held.count(name))
            return State::Busy;
        if (!locks.mayWrite)
            return State::Refused;
        locks.held.insert(name);
        held = true;
        return State::Held;
    }

private:
    FakeProcessLocks& locks;
    std::wstring name;
    bool held = false;
};
} // namespace

// Normalises the folder to upper case without trailing backslashes and records it in opened. It
// does not acquire the lock.
std::unique_ptr<IProcessLock> FakeProcessLocks::Open(const std::wstring& folder) {
    const std::wstring name = UpperKey(WithoutTrailingBackslash(folder));
    opened.push_back(name);
    return std::make_unique<FakeLock>(*this, name);
}

bool FakeProcessStarter::StartProcess(const std::wstring& commandLine, const std::wstring& folder) {
    // A failed start is not recorded in started.
    if (fail)
        return false;
    started.emplace_back(commandLine, folder);
    return true;
}

std::optional<std::uint32_t> FakeProcessStarter::RunAndWait(const std::wstring& commandLine) {
    // Recorded even when exitCode is nullopt.
    waitedFor.push_back(commandLine);
    return exitCode;
}

std::wstring FakeProcessStarter::ExpandEnvironment(const std::wstring& text) {
    return ExpandEnvironmentReferences(text, [this](const std::wstring& name) {
        // Variable names are upper-cased before lookup, so environment keys must be stored
        // upper-cased.
        auto it = environment.find(UpperCaseAscii(name));
        return it == environment.end() ? std::nullopt : std::optional(it->second);
    });
}

// --- view ---

std::wstring FakeView::Caption(LabelId label) const {
    // An unset label gives an empty caption.
    auto it = captions.find(label);
    return it == captions.end() ? std::wstring() : it->second;
}

// openAlerts is never decremented here, so AlertCount only grows.
void FakeView::ShowAlert(const std::wstring& caption, const std::wstring& text, int) {
    alerts.emplace_back(caption, text);
    ++openAlerts;
}

// Quit only sets terminated. The dispatch and keyPress callbacks must be set, since calling an
// empty std::function throws bad_function_call.
void FakeView::Deliver(const Message& m) {
    if (m.number == Quit)
        terminated = true;
    else if (m.number == 0)
        keyPress(m.key);
    else {
        ++handled;
        dispatch(m.number);
    }
}

// The hook runs before draining, so messages it posts arrive in this same pump. The drain
// continues past Quit and also delivers messages posted during delivery.
void FakeView::ProcessMessages() {
    ++pumps;
    if (onProcessMessages)
        onProcessMessages(pumps);
    while (!queue.empty()) {
        Message m = queue.front();
        queue.pop_front();
        Deliver(m);
    }
}

// Stops as soon as terminated is set, leaving any remaining messages queued.
void FakeView::RunLoop() {
    while (!terminated && !queue.empty()) {
        Message m = queue.front();
        queue.pop_front();
        Deliver(m);
    }
}

// The callbacks are bound before Create, so messages posted during Create or FormShow reach the
// window once the loop runs. They capture the window by reference.
void RunStartWindow(TfrmMainUpdate& window, FakeView& view) {
    view.dispatch = [&window](unsigned m) { window.Dispatch(m); };
    view.keyPress = [&window](wchar_t k) { window.FormKeyPress(k); };
    window.Create();
    window.FormShow();
    view.RunLoop();
}

// --- database ---

void FakeDatabase::AddFile(std::int64_t id, const std::wstring& name, const Bytes& plain,
                           TDateTime date, std::int64_t exec) {
    // Stores the compressed form, which is what the blob query returns. Entries may be added in
    // any order because the catalogue query sorts them by id.
    entries.push_back(Entry{id, name, 0x20, exec, date, Compress(plain)});
}

void FakeDatabase::AddFolder(std::int64_t id, const std::wstring& name) {
    entries.push_back(Entry{id, name, 0x10, 0, 0, {}});
}

namespace {

struct FakeCell {
    bool isNull = false;
    std::wstring text;
    TDateTime date = 0;
};
using FakeRow = std::map<std::wstring, FakeCell>; // upper-cased column

// Holds a reference to bytes in an Entry or the manifest. Size reports the declared size, which
// may differ from the bytes actually available.
class FakeLob : public TLOBLocator {
public:
    FakeLob(const Bytes& c, std::int64_t size, int failAfter, std::exception_ptr failure)
        : content(c), size(size), failAfter(failAfter), failure(failure) {}
    std::int64_t Size() override { return size; }
    std::size_t Read(void* buffer, std::size_t n) override {
        // The stored exception is thrown by every read, not just the first.
        if (failure)
            std::rethrow_exception(failure);
        // Reads are counted from 0, so failAfter 2 lets two reads succeed and the third throw.
        if (failAfter >= 0 && reads++ == failAfter)
            throw EOracleError(L"ORA-03113: end-of-file on communication channel", 3113);
        // pos never passes the content size, so this cannot wrap, and at the end a read returns 0.
        n = std::min(n, content.size() - pos);
        if (n > 0)
            std::memcpy(buffer, content.data() + pos, n);
        pos += n;
        return n;
    }

private:
    const Bytes& content;
    std::int64_t size;
    int failAfter;
    std::exception_ptr failure;
    int reads = 0;
    std::size_t pos = 0;
};

class FakeQuery : public TOracleQuery {
public:
    explicit FakeQuery(FakeDatabase& db) : db(db) {}
    // The statement is recorded before any branch can throw, so a rejected statement still appears
    // in executed.
    void Execute() override {
        db.executed.push_back(SQL);
        rows.clear();
        index = 0;
        lob.reset();
        // All values are text except CFDATE, which is carried in the date field.
        if (SQL == CatalogueQuery) {
            std::vector<FakeDatabase::Entry> sorted = db.entries;
            std::sort(sorted.begin(), sorted.end(),
                      [](const auto& a, const auto& b) { return a.cfid < b.cfid; });
            for (const auto& e : sorted)
                rows.push_back({{L"CFID", {false, std::to_wstring(e.cfid)}},
                                {L"CFNAME", {false, e.cfname}},
                                {L"CFATTR", {false, std::to_wstring(e.cfattr)}},
                                {L"CFEXEC", {false, std::to_wstring(e.cfexec)}},
                                {L"CFDATE", {false, L"", e.cfdate}}});
        } else if (SQL == L"Select MandantName From zemconfig") {
            if (db.tenantTableMissing)
                throw EOracleError(L"ORA-00942: table or view does not exist", 942);
            for (const auto& t : db.tenants)
                rows.push_back({{L"MANDANTNAME", {!t.has_value(), t.value_or(L"")}}});
        } else if (SQL.rfind(L"select CFFILE from ZEMFILES where cfid = ", 0) == 0) {
            // 41 is the length of the prefix, so the rest is the id. One row is added per entry
            // with that id.
            std::int64_t id = std::stoll(SQL.substr(41));
            for (const auto& e : db.entries)
                if (e.cfid == id)
                    blobId = id, rows.push_back({{L"CFFILE", {}}});
        } else if (SQL.rfind(L"select signature, digest from zemmanifest", 0) == 0 &&
                   db.hashesManifest) {
            if (db.manifest) {
                PosixCrypto crypto;
                const Bytes& bytes = db.manifest->first;
                // The digest is the SHA-256 hex of the manifest bytes, widened to text.
                const std::string digest =
                    Sha256Hex(crypto, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                       bytes.size()));
                rows.push_back({{L"SIGNATURE", {false, db.manifest->second}},
                                {L"DIGEST", {false, FromUtf8(digest)}}});
            }
        } else if (SQL.rfind(L"select seq, signature, manifest from zemmanifest", 0) == 0) {
            if (db.manifest) {
                rows.push_back({{L"SIGNATURE", {false, db.manifest->second}}, {L"MANIFEST", {}}});
                // -1 tells LOBField to serve the manifest bytes instead of a catalogue entry.
                blobId = -1;
            }
        } else {
            throw EOracleError(L"ORA-00900: invalid SQL statement", 900);
        }
    }
    bool Eof() const override { return index >= rows.size(); }
    void Next() override { ++index; }
    bool FieldIsNull(std::wstring_view c) override { return Cell(c).isNull; }
    std::wstring FieldAsString(std::wstring_view c) override { return Cell(c).text; }
    std::int64_t FieldAsInteger(std::wstring_view c) override { return std::stoll(Cell(c).text); }
    TDateTime FieldAsDate(std::wstring_view c) override { return Cell(c).date; }
    TLOBLocator& LOBField(std::wstring_view c) override {
        // Called only to check that a current row and the column exist, throwing otherwise. Each
        // call replaces lob, so a reference returned earlier becomes invalid.
        Cell(c);
        if (blobId == -1)
            lob = std::make_unique<FakeLob>(db.manifest->first,
                                            std::int64_t(db.manifest->first.size()), -1, nullptr);
        for (const auto& e : db.entries)
            if (e.cfid == blobId) {
                // declaredSize, failAfterChunks and failOnRead each apply only when that id has an
                // entry, so tests can fake truncated or failing blobs.
                auto size = db.declaredSize.count(blobId) ? db.declaredSize[blobId]
                                                          : std::int64_t(e.content.size());
                auto fail = db.failAfterChunks.count(blobId) ? db.failAfterChunks[blobId] : -1;
                lob = std::make_unique<FakeLob>(e.content, size, fail,
                                                db.failOnRead.count(blobId) ? db.failOnRead[blobId]
                                                                            : nullptr);
            }
        return *lob;
    }

private:
    // Column names are upper-cased, so lookups ignore case. Reading past the last row throws 1002.
    const FakeCell& Cell(std::wstring_view column) {
        if (Eof())
            throw EOracleError(L"ORA-01002: fetch out of sequence", 1002);
        auto it = rows[index].find(UpperCaseAscii(column));
        if (it == rows[index].end())
            throw EOracleError(L"Field " + std::wstring(column) + L" does not exist", 0);
        return it->second;
    }
    FakeDatabase& db;
    std::vector<FakeRow> rows;
    std::size_t index = 0;
    std::int64_t blobId = 0;
    std::unique_ptr<FakeLob> lob;
};

} // namespace

// The logon values are copied before the checks, so a test sees them even when the logon fails.
// The checks run in order: missing client, then one queued refusal per try, then logonError.
// logonTries counts every attempt.
void FakeSession::SetConnected(bool value) {
    if (!value) {
        connected = false;
        return;
    }
    db.user = LogonUsername;
    db.password = LogonPassword;
    db.database = LogonDatabase;
    ++db.logonTries;
    if (db.clientMissing)
        throw EDatabaseClientError(L"Der Oracle-Client kann nicht geladen werden");
    if (!db.refusals.empty()) {
        EOracleError refusal = db.refusals.front();
        db.refusals.pop_front();
        throw refusal;
    }
    if (db.logonError != 0)
        throw EOracleError(L"ORA-" + std::to_wstring(db.logonError), db.logonError);
    connected = true;
}

// Each query shares the same database but keeps its own rows and blob state.
std::unique_ptr<TOracleQuery> FakeSession::NewQuery() {
    return std::make_unique<FakeQuery>(db);
}

} // namespace zem::test
