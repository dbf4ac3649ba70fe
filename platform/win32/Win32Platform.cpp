#include "platform/win32/Win32Platform.h"

#include "platform/win32/Handle.h"
#include "util/Errors.h"
#include "util/PathText.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace zem::win {

std::wstring SystemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text =
        n ? TrimRight(std::wstring(buffer, n)) : L"Systemfehler " + std::to_wstring(code);
    if (buffer)
        LocalFree(buffer);
    return text;
}

void ThrowLastError(const std::wstring& what) {
    DWORD code = GetLastError();
    throw EInOutError(what + L": " + SystemMessage(code), code);
}

namespace {

// FILETIME counts 100 ns since 1601-01-01; TDateTime counts days since 1899-12-30.
constexpr double FileTimeDaysOffset = 109205.0;
constexpr double TicksPerDay = 864000000000.0;

TDateTime FromFileTime(const FILETIME& ft) {
    ULARGE_INTEGER v{};
    v.LowPart = ft.dwLowDateTime;
    v.HighPart = ft.dwHighDateTime;
    return static_cast<double>(v.QuadPart) / TicksPerDay - FileTimeDaysOffset;
}

FILETIME ToFileTime(TDateTime t) {
    ULARGE_INTEGER v{};
    v.QuadPart = static_cast<ULONGLONG>(ToMilliseconds(t + FileTimeDaysOffset)) * 10000ULL;
    FILETIME ft{v.LowPart, v.HighPart};
    return ft;
}

class Win32File : public IOutputFile {
public:
    Win32File(HANDLE h, std::wstring p) : handle(h), path(std::move(p)) {}
    void Write(const void* data, std::size_t n) override {
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n), written = 0;
            if (!WriteFile(handle.Get(), p, chunk, &written, nullptr))
                ThrowLastError(L"Die Datei \"" + path + L"\" kann nicht geschrieben werden");
            p += written;
            n -= written;
        }
    }
    void Flush() override {
        if (!FlushFileBuffers(handle.Get()))
            ThrowLastError(L"Die Datei \"" + path + L"\" kann nicht gespeichert werden");
    }
    void Close() override {
        if (!CloseHandle(handle.Release()))
            ThrowLastError(L"Die Datei \"" + path + L"\" kann nicht geschlossen werden");
    }

private:
    ScopedKernelHandle handle;
    std::wstring path;
};

ScopedKernelHandle OpenForAttributes(const std::wstring& path, DWORD access) {
    return ScopedKernelHandle(
        CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// A SID as text ("S-1-5-32-544"); empty when it cannot be converted.
std::wstring SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return std::wstring();
    std::wstring result = text;
    LocalFree(text);
    return result;
}

class Win32Key : public IRegistryKey {
public:
    explicit Win32Key(HKEY h) : key(h) {}
    std::optional<std::wstring> ReadString(const std::wstring& name) override {
        DWORD type = 0, size = 0;
        LONG rc = RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS)
            return std::nullopt;
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            throw ERegistryError(L"Ungültiger Datentyp für '" + name + L"'");
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type,
                             reinterpret_cast<BYTE*>(buffer.data()), &bytes) != ERROR_SUCCESS)
            return std::nullopt;
        return std::wstring(buffer.data());
    }

private:
    ScopedKey key;
};

} // namespace

// --- files ---

bool Win32FileSystem::FileExists(const std::wstring& path) {
    DWORD attr = GetFileAttributesW(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    if (!(attr & FILE_ATTRIBUTE_REPARSE_POINT))
        return true;
    // A link counts when its target is a file.
    ScopedKernelHandle h = OpenForAttributes(path, FILE_READ_ATTRIBUTES);
    BY_HANDLE_FILE_INFORMATION info{};
    return h && GetFileInformationByHandle(h.Get(), &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Win32FileSystem::DirectoryExists(const std::wstring& path) {
    DWORD attr = GetFileAttributesW(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool Win32FileSystem::ForceDirectories(const std::wstring& path) {
    std::wstring p = path;
    while (p.size() > 1 && p.back() == L'\\')
        p.pop_back();
    if (p.empty())
        return false;
    if (DirectoryExists(p))
        return true;
    std::wstring parent = ExtractFilePath(p);
    if (!parent.empty() && parent.size() < p.size()) {
        parent.pop_back();
        if (!parent.empty() && parent.back() != L':')
            ForceDirectories(parent);
    }
    return CreateDirectoryW(p.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool Win32FileSystem::Failed() {
    lastError = GetLastError();
    return false;
}

bool Win32FileSystem::RenameFile(const std::wstring& from, const std::wstring& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) || Failed();
}

bool Win32FileSystem::ClearReadOnly(const std::wstring& path) {
    DWORD attr = GetFileAttributesW(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES)
        return Failed();
    return !(attr & FILE_ATTRIBUTE_READONLY) ||
           SetFileAttributesW(path.c_str(), attr & ~FILE_ATTRIBUTE_READONLY) || Failed();
}

bool Win32FileSystem::RemoveFile(const std::wstring& path) {
    return DeleteFileW(path.c_str()) || Failed();
}

std::wstring Win32FileSystem::ErrorText(std::uint32_t code) {
    return SystemMessage(code);
}

bool Win32FileSystem::IsLink(const std::wstring& path) {
    DWORD attr = GetFileAttributesW(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    // Junctions, mount points and symbolic links are name surrogates; other reparse points
    // (cloud placeholders, deduplicated files) are the data itself. Unreadable: a link.
    ScopedKernelHandle h(
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!h || !GetFileInformationByHandleEx(h.Get(), FileAttributeTagInfo, &tag, sizeof tag))
        return true;
    return IsReparseTagNameSurrogate(tag.ReparseTag);
}

std::wstring Win32FileSystem::FullPathName(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return std::wstring();
    std::vector<wchar_t> buffer(n + 1, L'\0');
    n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    return n == 0 || n >= buffer.size() ? std::wstring() : std::wstring(buffer.data(), n);
}

std::optional<std::wstring> Win32FileSystem::FinalPathName(const std::wstring& path) {
    ScopedKernelHandle h = OpenForAttributes(path, FILE_READ_ATTRIBUTES);
    if (!h)
        return std::nullopt;
    std::vector<wchar_t> buffer(1024, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h.Get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= buffer.size()) {
        buffer.assign(n + 1, L'\0');
        n = GetFinalPathNameByHandleW(h.Get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (n == 0 || n >= buffer.size())
        return std::nullopt;
    std::wstring final(buffer.data(), n);
    if (final.starts_with(L"\\\\?\\UNC\\"))
        return L"\\\\" + final.substr(8);
    if (final.starts_with(L"\\\\?\\"))
        return final.substr(4);
    return final;
}

std::unique_ptr<IOutputFile> Win32FileSystem::CreateOutputFile(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Failed();
        ThrowLastError(L"Die Datei \"" + path + L"\" kann nicht angelegt werden");
    }
    return std::make_unique<Win32File>(h, path);
}

std::optional<TDateTime> Win32FileSystem::GetCreationTime(const std::wstring& path) {
    const std::wstring what = L"Die Dateizeit von \"" + path + L"\" kann nicht gelesen werden";
    const auto missing = [] {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    };
    // One call without a handle: this runs for every entry of every start.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        if (missing())
            return std::nullopt;
        ThrowLastError(what);
    }
    DWORD attributes = data.dwFileAttributes;
    FILETIME created = data.ftCreationTime, local{};
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link: the time of the file it names.
        ScopedKernelHandle h = OpenForAttributes(path, FILE_READ_ATTRIBUTES);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!h || !GetFileInformationByHandle(h.Get(), &info)) {
            if (missing())
                return std::nullopt;
            ThrowLastError(what);
        }
        attributes = info.dwFileAttributes;
        created = info.ftCreationTime;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return std::nullopt;
    if (!FileTimeToLocalFileTime(&created, &local))
        ThrowLastError(what);
    return FromFileTime(local);
}

void Win32FileSystem::SetCreationTime(const std::wstring& path, TDateTime localTime) {
    FILETIME local = ToFileTime(localTime), utc{};
    ScopedKernelHandle h = OpenForAttributes(path, FILE_WRITE_ATTRIBUTES);
    if (!h || !LocalFileTimeToFileTime(&local, &utc) ||
        !SetFileTime(h.Get(), &utc, nullptr, nullptr))
        ThrowLastError(L"Die Dateizeit von \"" + path + L"\" kann nicht gesetzt werden");
}

void Win32FileSystem::SetCurrentDir(const std::wstring& path) {
    if (!SetCurrentDirectoryW(path.c_str())) {
        DWORD code = GetLastError();
        throw EInOutError(SystemMessage(code), code);
    }
}

std::vector<std::wstring> Win32FileSystem::FindPlainFiles(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data{};
    ScopedFindHandle find(FindFirstFileW((folder + L"\\*.*").c_str(), &data));
    if (!find)
        return names;
    constexpr DWORD excluded =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    do {
        if (!(data.dwFileAttributes & excluded))
            names.emplace_back(data.cFileName);
    } while (FindNextFileW(find.Get(), &data));
    return names;
}

bool Win32FileSystem::RemoveDir(const std::wstring& path) {
    return RemoveDirectoryW(path.c_str()) != 0;
}

std::vector<std::wstring> Win32FileSystem::SystemFolders() {
    std::vector<std::wstring> folders;
    wchar_t buffer[MAX_PATH];
    for (auto get : {GetWindowsDirectoryW, GetSystemDirectoryW, GetSystemWow64DirectoryW}) {
        UINT n = get(buffer, MAX_PATH);
        if (n > 0 && n < MAX_PATH)
            folders.emplace_back(buffer, n);
    }
    return folders;
}

std::optional<std::string> Win32FileSystem::ReadSmallFile(const std::wstring& path,
                                                          std::size_t maxBytes) {
    ScopedKernelHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > maxBytes)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (!bytes.empty() &&
        (!ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
         got != bytes.size()))
        return std::nullopt;
    return bytes;
}

std::optional<FileRights> Win32FileSystem::ReadRights(const std::wstring& path) {
    ScopedKernelHandle h = OpenForAttributes(path, READ_CONTROL);
    if (!h)
        return std::nullopt;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(h.Get(), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return std::nullopt;
    struct Release {
        PSECURITY_DESCRIPTOR p;
        ~Release() { LocalFree(p); }
    } release{descriptor};
    FileRights rights;
    rights.owner = SidText(owner);
    rights.noAccessList = dacl == nullptr;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            return std::nullopt;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Deny entries are left out: a refusal may name one account too many, never too few.
        if ((header->AceFlags & INHERIT_ONLY_ACE) ||
            (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
             header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE))
            continue;
        // Both kinds start with the header, the mask and the SID.
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        rights.allowed.push_back({SidText(&allowed->SidStart), allowed->Mask});
    }
    return rights;
}

std::wstring Win32FileSystem::AccountName(const std::wstring& sid) {
    PSID binary = nullptr;
    if (!ConvertStringSidToSidW(sid.c_str(), &binary))
        return sid;
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use{};
    const bool found =
        LookupAccountSidW(nullptr, binary, name, &nameSize, domain, &domainSize, &use) != 0;
    LocalFree(binary);
    if (!found)
        return sid;
    return domainSize > 0 && domain[0] ? std::wstring(domain) + L"\\" + name : std::wstring(name);
}

std::wstring Win32FileSystem::ReadProfileString(const std::wstring& path,
                                                const std::wstring& section,
                                                const std::wstring& key, const std::wstring& def) {
    wchar_t buffer[2048];
    GetPrivateProfileStringW(section.c_str(), key.c_str(), def.c_str(), buffer, 2048, path.c_str());
    return buffer;
}

// --- registry ---

std::unique_ptr<IRegistryKey> Win32Registry::CreateKey(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return std::make_unique<Win32Key>(key);
}

bool Win32Registry::DeleteKeyTree(const std::wstring& path) {
    // RegDeleteKeyW would look in the 64-bit view; open the parent in the 32-bit view and
    // delete the tree below it.
    std::size_t slash = path.find_last_of(L'\\');
    std::wstring parent = slash == std::wstring::npos ? L"" : path.substr(0, slash);
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, parent.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                      key.Receive()) != ERROR_SUCCESS)
        return false;
    return RegDeleteTreeW(key.Get(), name.c_str()) == ERROR_SUCCESS;
}

// --- windows, processes, trace, clock ---

std::uintptr_t Win32Windows::FindWindowByTitle(const std::wstring& title) {
    return reinterpret_cast<std::uintptr_t>(FindWindowW(nullptr, title.c_str()));
}

void Win32Windows::PostMessageTo(std::uintptr_t window, unsigned message) {
    PostMessageW(reinterpret_cast<HWND>(window), message, 0, 0);
}

void Win32Windows::Sleep(unsigned milliseconds) {
    ::Sleep(milliseconds);
}

bool Win32ProcessStarter::StartProcess(const std::wstring& commandLine,
                                       const std::wstring& folder) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi{};
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE,
                        CREATE_DEFAULT_ERROR_MODE | NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE,
                        nullptr, folder.empty() ? nullptr : folder.c_str(), &si, &pi))
        return false;
    // The program does not wait for the started process: its handles are closed here.
    ScopedKernelHandle process(pi.hProcess), thread(pi.hThread);
    return true;
}

std::optional<std::wstring> Win32ProcessStarter::ElevatedUser() {
    ScopedKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()))
        return std::nullopt;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size) ||
        !elevation.TokenIsElevated)
        return std::nullopt;
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size))
        return std::wstring(); // elevated, but nobody's own: no user is trusted beyond the others
    return SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

std::optional<std::uint32_t> Win32ProcessStarter::RunAndWait(const std::wstring& commandLine) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE,
                        CREATE_DEFAULT_ERROR_MODE | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si,
                        &pi))
        return std::nullopt;
    ScopedKernelHandle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.Get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.Get(), &code))
        return std::nullopt;
    return code;
}

std::wstring Win32ProcessStarter::ExpandEnvironment(const std::wstring& text) {
    DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    std::vector<wchar_t> buffer(n + 1, L'\0');
    if (n == 0 || ExpandEnvironmentStringsW(text.c_str(), buffer.data(), n + 1) == 0)
        return text;
    return buffer.data();
}

namespace {
// A hidden lock file, opened without sharing and deleted when its handle closes (also when
// the process dies). Creating it needs the right to write its folder, so that a user of a
// program folder that only administrators may change can never hold that folder's lock, and
// the name cannot be taken beforehand by anyone who may not write there.
class Win32LockFile : public IProcessLock {
public:
    explicit Win32LockFile(std::wstring path) : path(std::move(path)) {}
    ~Win32LockFile() override {
        if (!file)
            return;
        // Removes the name at once, even while someone keeps a handle to read its
        // attributes (Windows 10 on NTFS); otherwise the deletion on close does it.
        FILE_DISPOSITION_INFO_EX_ disposition{0x1 | 0x2}; // delete, POSIX semantics
        SetFileInformationByHandle(file.Get(), static_cast<FILE_INFO_BY_HANDLE_CLASS>(21),
                                   &disposition, sizeof disposition);
    }
    State Acquire(unsigned waitMs) override {
        const ULONGLONG start = GetTickCount64();
        for (;;) {
            const State state = TryOnce();
            if (state != State::Busy || GetTickCount64() - start >= waitMs)
                return state;
            ::Sleep(10);
        }
    }

private:
    struct FILE_DISPOSITION_INFO_EX_ {
        DWORD Flags;
    };
    State TryOnce() {
        if (file)
            return State::Held;
        HANDLE h = CreateFileW(
            path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
            nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            file.Reset(h);
            return State::Held;
        }
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
            return State::Busy;
        // Access denied on a lock file that is there: held (or just being deleted) by a start
        // program with rights this account lacks. Without the file: this account may not
        // write the folder.
        if (code == ERROR_ACCESS_DENIED &&
            GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return State::Busy;
        return State::Refused;
    }

    std::wstring path;
    ScopedKernelHandle file;
};
} // namespace

std::unique_ptr<IProcessLock> OpenLockFile(const std::wstring& path) {
    return std::make_unique<Win32LockFile>(path);
}

std::unique_ptr<IProcessLock> Win32ProcessLocks::Open(const std::wstring& folder) {
    std::wstring path = folder;
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return OpenLockFile(path + L"\\" + std::wstring(FolderLockName));
}

void Win32DebugOutput::Output(const std::wstring& line) {
    OutputDebugStringW(line.c_str());
}

bool InteractiveDesktop() {
    USEROBJECTFLAGS flags{};
    HWINSTA station = GetProcessWindowStation();
    if (station == nullptr ||
        !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
        return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

TDateTime Win32Clock::Now() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return EncodeDateTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                          t.wMilliseconds);
}

static wchar_t LocaleChar(LCTYPE type, wchar_t fallback) {
    wchar_t text[8] = {};
    return GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, text, 8) > 1 ? text[0] : fallback;
}

wchar_t Win32Clock::DecimalSeparator() {
    return LocaleChar(LOCALE_SDECIMAL, L'.');
}

wchar_t Win32Clock::TimeSeparator() {
    return LocaleChar(LOCALE_STIME, L':');
}

} // namespace zem::win
