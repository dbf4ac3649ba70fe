// zem_remove_user_folders: what the installers do, as administrator or SYSTEM, in folders that
// users may write or could have prepared, and the rights they set.
//
//   zem_remove_user_folders [--out FILE] [--log] ALIAS
//       removes <profile>\AppData\Local\ZEM\<ALIAS> from every profile of the machine's
//       profile list (the ZEM folder above stays: it holds the user's log).
//   zem_remove_user_folders [--out FILE] [--log] --program-folders FOLDER ALIAS
//       removes the folders FOLDER\<ALIAS>_*_EXE in which earlier versions kept the
//       application, writable for Users; each folder and file gets the install folder's rights
//       before it goes, so that whatever stays is no longer writable for Users.
//   zem_remove_user_folders [--log] --lock FOLDER...
//       gives each FOLDER the install folder's rights: owner Administrators, nothing
//       inherited, Full control for Administrators and SYSTEM, Read & execute for Users.
//   zem_remove_user_folders --prepare-log
//       makes %ProgramData%\ZEM\ZEM_Setup.log, the installers' log, ready for appending: the
//       folder and the file readable and writable for administrators and SYSTEM only.
//
// Users could swap any folder of theirs for a link between a check and a removal by path, so
// that the administrator removes something else. Therefore nothing in such a tree is opened by
// a full path: each item is opened relative to the handle of its parent, which stays open
// (without sharing delete, so nobody can rename it) until its content is gone; each handle is
// asked itself whether it is a link, and everything is removed through its own handle. A link
// (junction, symbolic link, mount point) is removed as the link and never entered. In a
// profile whose AppData, Local or ZEM folder is a link nothing is touched.
//
// A user must not be able to keep the package on the machine: items are opened with backup
// semantics and the backup, restore and take-ownership privileges enabled, so a deny entry in
// a user's own folder does not stop the removal; where access is still denied, the item is
// taken over (owner Administrators, access for administrators only), unless it is a file that
// has further hard links. A file's attributes are never changed when it has further hard
// links: they belong to the other names as well. What still stays is reported, not waited for.
//
// Writes one line per removed folder and per item that stays ("zem_remove_user_folders: could
// not remove PATH: WHY") to standard output, with --out to FILE (UTF-16LE without a byte-order
// mark, for the installer to read back) and with --log to the installers' log. Exit code 0
// when everything went, 1 when something stayed (reported), 2 on a usage error, 3 when rights
// could not be set or the log could not be prepared.
#include "platform/win32/Handle.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <winternl.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apcRoutine,
                                               PVOID apcContext, PIO_STATUS_BLOCK io, PVOID buffer,
                                               ULONG length, int informationClass,
                                               BOOLEAN returnSingleEntry, PUNICODE_STRING mask,
                                               BOOLEAN restartScan);

namespace {

using zem::win::ScopedKernelHandle;
using zem::win::ScopedKey;

constexpr wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr wchar_t kLogName[] = L"ZEM_Setup.log";
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS kNotFound = static_cast<NTSTATUS>(0xC0000034);     // OBJECT_NAME_NOT_FOUND
constexpr NTSTATUS kCollision = static_cast<NTSTATUS>(0xC0000035);    // OBJECT_NAME_COLLISION
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003A); // OBJECT_PATH_NOT_FOUND
constexpr int kFileIdBothDirectoryInformation = 37;
constexpr int kFileDispositionInformation = 13;
constexpr int kFileDispositionInformationEx = 64;
constexpr ULONG kDispositionDelete = 0x1;
constexpr ULONG kDispositionIgnoreReadOnly = 0x10;
// The install folder's rights, and those of what only administrators may read.
constexpr wchar_t kFolderRights[] =
    L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
constexpr wchar_t kAdminsOnly[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
// Bounds against a tree that its owner keeps growing while it goes, or nests deeper than any
// program folder does: beyond them the folder is reported as left, never waited for.
constexpr std::size_t kMaxEntries = 1000000; // per folder
constexpr int kMaxDepth = 256;               // folders below the removed folder

bool IsAlias(std::wstring_view alias) {
    auto alnum = [](wchar_t c) {
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
    };
    if (alias.empty() || alias.size() > 64 || !alnum(alias[0]))
        return false;
    for (wchar_t c : alias)
        if (!alnum(c) && c != L'_' && c != L'.' && c != L'-')
            return false;
    return true;
}

// The system's text without its full stop: it stands inside a report line.
std::wstring SystemText(DWORD code) {
    std::wstring text = zem::win::SystemMessage(code);
    while (!text.empty() && text.back() == L'.')
        text.pop_back();
    return text;
}

std::wstring StatusText(NTSTATUS status) {
    return SystemText(RtlNtStatusToDosError(status));
}

void WriteBytes(HANDLE h, const void* data, size_t size) {
    DWORD written = 0;
    WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr);
}

std::string Narrow(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                        nullptr, nullptr);
    return bytes;
}

// Standard output, the file named by --out, and the installers' log.
class Report {
public:
    void Line(const std::wstring& text) {
        std::wstring line = L"zem_remove_user_folders: " + text + L"\r\n";
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        if (out && out != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            if (GetConsoleMode(out, &mode))
                WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            else {
                std::string bytes = Narrow(line);
                WriteBytes(out, bytes.data(), bytes.size());
            }
        }
        if (file)
            WriteBytes(file.Get(), line.data(), line.size() * sizeof(wchar_t));
        if (log) {
            // Lines there begin with the installers' name, whichever wrote them.
            std::string bytes = Narrow(L"ZEM_Setup: " + text + L"\r\n");
            WriteBytes(log.Get(), bytes.data(), bytes.size());
        }
    }
    void Failed(const std::wstring& path, const std::wstring& why) {
        Line(L"could not remove " + path + L": " + why);
        ++failures;
    }
    void RightsFailed(const std::wstring& path, const std::wstring& why) {
        Line(L"could not set the rights of " + path + L": " + why);
        ++rightsFailures;
    }
    int ExitCode() const { return rightsFailures ? 3 : failures ? 1 : 0; }

    ScopedKernelHandle file;
    ScopedKernelHandle log;

private:
    int failures = 0;
    int rightsFailures = 0;
};

struct Relative {
    UNICODE_STRING name;
    OBJECT_ATTRIBUTES attributes;
    Relative(HANDLE parent, std::wstring_view text, PSECURITY_DESCRIPTOR rights = nullptr) {
        name.Buffer = const_cast<wchar_t*>(text.data());
        name.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
        name.MaximumLength = name.Length;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, parent, rights);
    }
};

// A security descriptor from its text form, freed on every path.
class Rights {
public:
    explicit Rights(const wchar_t* sddl) {
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                             nullptr);
    }
    Rights(const Rights&) = delete;
    Rights& operator=(const Rights&) = delete;
    ~Rights() {
        if (descriptor)
            LocalFree(descriptor);
    }
    PSECURITY_DESCRIPTOR Get() const { return descriptor; }

    // Sets owner and protected DACL of the item held by ITEM (opened with WRITE_OWNER and
    // WRITE_DAC); 0 or the error.
    DWORD ApplyTo(HANDLE item) const {
        PSID owner = nullptr;
        PACL dacl = nullptr;
        BOOL defaulted = FALSE, present = FALSE;
        if (!descriptor || !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
            !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
            return ERROR_INVALID_SECURITY_DESCR;
        return SetSecurityInfo(item, SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                   PROTECTED_DACL_SECURITY_INFORMATION,
                               owner, nullptr, dacl, nullptr);
    }

private:
    PSECURITY_DESCRIPTOR descriptor = nullptr;
};

// Backup and restore let an administrator open any item for removal whatever its DACL says;
// take-ownership is the way in where they are missing. Enabled where the token holds them.
void EnablePrivileges() {
    ScopedKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                          token.Receive()))
        return;
    for (const wchar_t* name : {SE_BACKUP_NAME, SE_RESTORE_NAME, SE_TAKE_OWNERSHIP_NAME}) {
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid))
            AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr);
    }
}

NTSTATUS Open(HANDLE parent, std::wstring_view name, ACCESS_MASK access, ULONG share,
              ScopedKernelHandle& handle) {
    Relative target(parent, name);
    IO_STATUS_BLOCK io{};
    return NtCreateFile(handle.Receive(), access | SYNCHRONIZE, &target.attributes, &io, nullptr, 0,
                        share, FILE_OPEN,
                        FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT |
                            FILE_SYNCHRONOUS_IO_NONALERT,
                        nullptr, 0);
}

// The number of names of the file held by ITEM (hard links), or 0 when it cannot be asked.
ULONG Links(HANDLE item) {
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(item, FileStandardInfo, &standard, sizeof standard))
        return 0;
    return standard.Directory ? 1 : standard.NumberOfLinks;
}

// Makes NAME inside PARENT the administrators' (owner, then a DACL for administrators only)
// where even backup semantics were refused. Never a file with further hard links: its rights
// are the other names' as well.
NTSTATUS TakeOver(HANDLE parent, std::wstring_view name) {
    static const Rights adminsOnly(kAdminsOnly);
    ScopedKernelHandle item;
    NTSTATUS status = Open(parent, name, WRITE_OWNER | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, item);
    if (!NT_SUCCESS(status))
        return status;
    if (Links(item.Get()) != 1)
        return kAccessDenied;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(adminsOnly.Get(), &owner, &defaulted) ||
        SetSecurityInfo(item.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr,
                        nullptr, nullptr) != ERROR_SUCCESS)
        return kAccessDenied;
    // As owner now, the administrators may write the DACL.
    status = Open(parent, name, WRITE_DAC | WRITE_OWNER, FILE_SHARE_READ | FILE_SHARE_WRITE, item);
    if (!NT_SUCCESS(status))
        return status;
    return adminsOnly.ApplyTo(item.Get()) == ERROR_SUCCESS ? 0 : kAccessDenied;
}

// Opens NAME inside the folder PARENT, the item itself and never what a link points to, and
// so that nobody can rename or delete it while the handle is open; taken over where access is
// denied. Files and folders alike: the caller tells them apart by the handle (Wine loses a
// folder's attributes on a handle opened with FILE_DIRECTORY_FILE).
NTSTATUS OpenChild(HANDLE parent, std::wstring_view name, ACCESS_MASK access,
                   ScopedKernelHandle& handle) {
    NTSTATUS status = Open(parent, name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, handle);
    if (status == kAccessDenied && NT_SUCCESS(TakeOver(parent, name)))
        status = Open(parent, name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, handle);
    return status;
}

// The attributes of NAME as the listing of the folder PARENT shows them, or 0. Wine shows a
// Unix symbolic link to a folder as a reparse point only there: a handle opened on it is one of
// what it points to.
DWORD ListedAttributes(HANDLE parent, std::wstring_view name) {
    Relative target(parent, name);
    alignas(8) unsigned char buffer[sizeof(FILE_ID_BOTH_DIR_INFO) + 512 * sizeof(wchar_t)];
    IO_STATUS_BLOCK io{};
    if (!NT_SUCCESS(NtQueryDirectoryFile(parent, nullptr, nullptr, nullptr, &io, buffer,
                                         sizeof buffer, kFileIdBothDirectoryInformation, TRUE,
                                         &target.name, TRUE)))
        return 0;
    return reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buffer)->FileAttributes;
}

// The attributes of an opened item as its handle shows them, with the reparse-point bit also
// when LISTED (its attributes in its parent's listing) has it: a link either way. False when
// the handle cannot be asked.
bool Attributes(HANDLE item, DWORD listed, DWORD& attributes) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(item, FileBasicInfo, &basic, sizeof basic))
        return false;
    attributes = basic.FileAttributes | (listed & FILE_ATTRIBUTE_REPARSE_POINT);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(item, FileAttributeTagInfo, &tag, sizeof tag))
        attributes |= tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    return true;
}

// Deletes the item held by ITEM (ATTRIBUTES as Attributes gave them) when its handle closes.
// Read-only items go without their attribute being touched where the system can (Windows 10
// 1809 and later). Elsewhere the attribute has to be cleared first, which is done only where
// it changes nothing but this item: not on a link (whose attributes may be its target's), and
// not on a file with further hard links.
bool MarkForDeletion(HANDLE item, DWORD attributes, std::wstring& why) {
    IO_STATUS_BLOCK io{};
    ULONG flags = kDispositionDelete | kDispositionIgnoreReadOnly;
    NTSTATUS status = NtSetInformationFile(item, &io, &flags, sizeof flags,
                                           FILE_INFORMATION_CLASS(kFileDispositionInformationEx));
    if (NT_SUCCESS(status))
        return true;
    if (status != kInvalidInfoClass && status != kInvalidParameter && status != kNotImplemented &&
        status != kNotSupported) {
        why = StatusText(status);
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (Links(item) != 1) {
            why = L"read-only, and the file has further hard links, whose attribute that is too";
            return false;
        }
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(item, FileBasicInfo, &basic, sizeof basic);
    }
    BOOLEAN remove = TRUE;
    status = NtSetInformationFile(item, &io, &remove, sizeof remove,
                                  FILE_INFORMATION_CLASS(kFileDispositionInformation));
    if (NT_SUCCESS(status))
        return true;
    why = StatusText(status);
    return false;
}

struct Entry {
    std::wstring name;
    DWORD attributes;
};

// The names in the folder held open, all of them before anything is removed.
bool ListFolder(HANDLE folder, std::vector<Entry>& entries, std::wstring& why) {
    std::vector<unsigned char> buffer(64 * 1024);
    bool first = true;
    for (;;) {
        auto kind = first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;
        first = false;
        if (!GetFileInformationByHandleEx(folder, kind, buffer.data(),
                                          static_cast<DWORD>(buffer.size()))) {
            DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_FILES)
                return true;
            why = SystemText(error);
            return false;
        }
        for (size_t offset = 0;;) {
            auto* info = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
            std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                entries.push_back({std::move(name), info->FileAttributes});
            if (!info->NextEntryOffset)
                break;
            offset += info->NextEntryOffset;
        }
        if (entries.size() > kMaxEntries) {
            why = L"more than " + std::to_wstring(kMaxEntries) + L" entries";
            return false;
        }
    }
}

enum class Outcome { Absent, Removed, Stayed };

// Removes trees relative to held handles. With lockDown, every folder and every file of one
// name gets the install folder's rights before its content or itself goes.
class Remover {
public:
    Remover(Report& report, bool lockDown) : report(report), lockDown(lockDown) {}

    // Removes NAME inside the folder PARENT (LISTED: its attributes in the parent's listing), a
    // link as the link, a folder with its content. Reports what stays.
    Outcome RemoveItem(HANDLE parent, const std::wstring& name, DWORD listed,
                       const std::wstring& path, int depth = 0) {
        ScopedKernelHandle item;
        ACCESS_MASK access = DELETE | FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES |
                             FILE_WRITE_ATTRIBUTES;
        if (lockDown)
            access |= WRITE_DAC | WRITE_OWNER | READ_CONTROL;
        NTSTATUS status = OpenChild(parent, name, access, item);
        if (status == kNotFound || status == kPathNotFound)
            return Outcome::Absent;
        if (!NT_SUCCESS(status)) {
            report.Failed(path, StatusText(status));
            return Outcome::Stayed;
        }
        DWORD attributes = 0;
        if (!Attributes(item.Get(), listed, attributes)) {
            report.Failed(path, SystemText(GetLastError()));
            return Outcome::Stayed;
        }
        std::wstring why;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // The link itself: its attributes and rights may be those of what it points to.
            if (MarkForDeletion(item.Get(), attributes, why))
                return Outcome::Removed;
            report.Failed(path, why);
            return Outcome::Stayed;
        }
        if (lockDown && Links(item.Get()) == 1) {
            DWORD error = folderRights.ApplyTo(item.Get());
            if (error != ERROR_SUCCESS)
                report.RightsFailed(path, SystemText(error));
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !EmptyFolder(item.Get(), path, depth))
            return Outcome::Stayed; // what stayed inside is reported; the folder itself is not
        if (MarkForDeletion(item.Get(), attributes, why))
            return Outcome::Removed;
        report.Failed(path, why);
        return Outcome::Stayed;
    }

private:
    // Removes everything in the folder held open (DEPTH folders below the removed one); true
    // when all of it went.
    bool EmptyFolder(HANDLE folder, const std::wstring& path, int depth) {
        if (depth > kMaxDepth) {
            report.Failed(path, L"more than " + std::to_wstring(kMaxDepth) + L" folders deep");
            return false;
        }
        std::vector<Entry> entries;
        std::wstring why;
        if (!ListFolder(folder, entries, why)) {
            report.Failed(path, why);
            return false;
        }
        bool all = true;
        for (const Entry& entry : entries)
            if (RemoveItem(folder, entry.name, entry.attributes, path + L"\\" + entry.name,
                           depth + 1) == Outcome::Stayed)
                all = false;
        return all;
    }

    Report& report;
    bool lockDown;
    const Rights folderRights{kFolderRights};
};

// Removes <profile>\AppData\Local\ZEM\<alias> of one profile folder.
void RemoveFromProfile(const std::wstring& profile, const std::wstring& alias, Report& report) {
    const std::wstring target = profile + L"\\AppData\\Local\\ZEM\\" + alias;
    // The profile folder belongs to the system: opened by its path, as the list names it.
    ScopedKernelHandle folder(
        CreateFileW(profile.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            report.Failed(target, L"not entered, " + profile + L": " + SystemText(error));
        return;
    }
    // Each folder on the way stays open: nobody can rename it or put a link in its place.
    std::wstring path = profile;
    ScopedKernelHandle parents[3];
    HANDLE parent = folder.Get();
    int depth = 0;
    for (std::wstring_view name : {L"AppData", L"Local", L"ZEM"}) {
        path += L"\\";
        path += name;
        ScopedKernelHandle& next = parents[depth++];
        NTSTATUS status = OpenChild(
            parent, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, next);
        if (status == kNotFound || status == kPathNotFound)
            return; // nothing of the alias in this profile
        if (!NT_SUCCESS(status)) {
            report.Failed(target, L"not entered, " + path + L": " + StatusText(status));
            return;
        }
        DWORD attributes = 0;
        if (!Attributes(next.Get(), ListedAttributes(parent, name), attributes)) {
            report.Failed(target, L"not entered, " + path + L": " + SystemText(GetLastError()));
            return;
        }
        // Where a link points is not ours.
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            report.Failed(target, L"not entered, " + path + L" is a link");
            return;
        }
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            report.Failed(target, L"not entered, " + path + L" is a file");
            return;
        }
        parent = next.Get();
    }
    Remover remover(report, false);
    if (remover.RemoveItem(parent, alias, ListedAttributes(parent, alias), target) ==
        Outcome::Removed)
        report.Line(L"removed " + target);
}

// Every profile folder of the machine's profile list (its native view, also for a 32-bit
// build on 64-bit Windows), with environment variables such as %SystemDrive% expanded.
bool ProfileFolders(std::vector<std::wstring>& folders, std::wstring& why) {
    ScopedKey list;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProfileList, 0, KEY_READ | KEY_WOW64_64KEY,
                            list.Receive());
    if (rc != ERROR_SUCCESS) {
        why = SystemText(static_cast<DWORD>(rc));
        return false;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t sid[256];
        DWORD sidLength = 256;
        rc = RegEnumKeyExW(list.Get(), index, sid, &sidLength, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            return true;
        if (rc != ERROR_SUCCESS) {
            why = SystemText(static_cast<DWORD>(rc));
            return false;
        }
        ScopedKey profile;
        if (RegOpenKeyExW(list.Get(), sid, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                          profile.Receive()) != ERROR_SUCCESS)
            continue;
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(profile.Get(), L"ProfileImagePath", nullptr, &type, nullptr, &size) !=
                ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            continue;
        std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
        if (RegQueryValueExW(profile.Get(), L"ProfileImagePath", nullptr, &type,
                             reinterpret_cast<BYTE*>(raw.data()), &size) != ERROR_SUCCESS)
            continue;
        raw.resize(wcsnlen(raw.c_str(), raw.size()));
        DWORD needed = ExpandEnvironmentStringsW(raw.c_str(), nullptr, 0);
        std::wstring folder(needed, L'\0');
        if (!needed || !ExpandEnvironmentStringsW(raw.c_str(), folder.data(), needed))
            continue;
        folder.resize(wcsnlen(folder.c_str(), folder.size()));
        while (folder.size() > 3 && folder.back() == L'\\')
            folder.pop_back();
        if (!folder.empty())
            folders.push_back(std::move(folder));
    }
}

bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Opens FOLDER by its path, the folder itself and never what a link points to. False, with the
// reason, when it is missing (WHY empty), a link or no folder.
bool OpenFolder(const std::wstring& folder, ACCESS_MASK access, ScopedKernelHandle& handle,
                std::wstring& why) {
    why.clear();
    handle.Reset(CreateFileW(folder.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            why = SystemText(error);
        return false;
    }
    // Wine shows a symbolic link only in the path's attributes.
    DWORD listed = GetFileAttributesW(folder.c_str());
    DWORD attributes = 0;
    if (!Attributes(handle.Get(), listed == INVALID_FILE_ATTRIBUTES ? 0 : listed, attributes))
        why = SystemText(GetLastError());
    else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        why = L"it is a link";
    else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        why = L"it is a file";
    return why.empty();
}

// Removes FOLDER\<alias>_*_EXE, locked down first.
void RemoveProgramFolders(const std::wstring& folder, const std::wstring& alias, Report& report) {
    ScopedKernelHandle handle;
    std::wstring why;
    if (!OpenFolder(folder, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, handle,
                    why)) {
        if (!why.empty())
            report.Failed(folder + L"\\" + alias + L"_*_EXE", L"not entered, " + why);
        return;
    }
    std::vector<Entry> entries;
    if (!ListFolder(handle.Get(), entries, why)) {
        report.Failed(folder + L"\\" + alias + L"_*_EXE", why);
        return;
    }
    const std::wstring_view suffix = L"_EXE";
    Remover remover(report, true);
    for (const Entry& entry : entries) {
        std::wstring_view name = entry.name;
        if (name.size() <= alias.size() + 1 + suffix.size() ||
            !EqualNoCase(name.substr(0, alias.size()), alias) || name[alias.size()] != L'_' ||
            !EqualNoCase(name.substr(name.size() - suffix.size()), suffix))
            continue;
        const std::wstring path = folder + L"\\" + entry.name;
        if (remover.RemoveItem(handle.Get(), entry.name, entry.attributes, path) ==
            Outcome::Removed)
            report.Line(L"removed " + path);
    }
}

// Gives FOLDER the install folder's rights through a handle on the folder itself.
void LockFolder(const std::wstring& folder, Report& report) {
    static const Rights rights(kFolderRights);
    ScopedKernelHandle handle;
    std::wstring why;
    if (!OpenFolder(folder, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES, handle,
                    why)) {
        report.RightsFailed(folder, why.empty() ? L"not found" : why);
        return;
    }
    DWORD error = rights.ApplyTo(handle.Get());
    if (error != ERROR_SUCCESS)
        report.RightsFailed(folder, SystemText(error));
}

// Opens or creates NAME in PARENT, for administrators only, and so that nobody else holds it:
// an item that is a link, of the wrong kind or (a file) with further hard links was made by
// someone else and goes first; an existing one gets the rights. The handle may append.
bool PrepareItem(HANDLE parent, const wchar_t* name, bool folder, ScopedKernelHandle& handle,
                 std::wstring& why) {
    static const Rights adminsOnly(kAdminsOnly);
    const ACCESS_MASK access =
        READ_CONTROL | WRITE_DAC | WRITE_OWNER | DELETE | FILE_READ_ATTRIBUTES |
        FILE_WRITE_ATTRIBUTES |
        (folder ? FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE : FILE_APPEND_DATA);
    for (int attempt = 0; attempt < 3; ++attempt) {
        Relative target(parent, name, adminsOnly.Get());
        IO_STATUS_BLOCK io{};
        // New: made with its rights. Nobody else may hold the file while it is checked.
        NTSTATUS status = NtCreateFile(
            handle.Receive(), access | SYNCHRONIZE, &target.attributes, &io, nullptr, 0,
            folder ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0, FILE_CREATE,
            (folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) | FILE_OPEN_REPARSE_POINT |
                FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
            nullptr, 0);
        if (NT_SUCCESS(status))
            return true;
        if (status != kCollision) {
            why = StatusText(status);
            return false;
        }
        status =
            Open(parent, name, access, folder ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0, handle);
        if (!NT_SUCCESS(status)) {
            why = StatusText(status); // a file another program holds open, too
            return false;
        }
        DWORD attributes = 0;
        if (!Attributes(handle.Get(), ListedAttributes(parent, name), attributes)) {
            why = SystemText(GetLastError());
            return false;
        }
        bool isFolder = attributes & FILE_ATTRIBUTE_DIRECTORY;
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && isFolder == folder &&
            Links(handle.Get()) == 1) {
            DWORD error = adminsOnly.ApplyTo(handle.Get());
            if (error == ERROR_SUCCESS)
                return true;
            why = SystemText(error);
            return false;
        }
        if (!MarkForDeletion(handle.Get(), attributes, why))
            return false;
        handle.Reset();
    }
    why = L"it keeps coming back";
    return false;
}

// Makes %ProgramData%\ZEM\ZEM_Setup.log ready: see the top of the file. Sets FILE, when
// given, to a handle that appends to it.
bool PrepareLog(ScopedKernelHandle* file, std::wstring& why) {
    wchar_t* known = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &known))) {
        CoTaskMemFree(known);
        why = L"no ProgramData folder";
        return false;
    }
    std::wstring programData = known;
    CoTaskMemFree(known);
    ScopedKernelHandle root;
    if (!OpenFolder(programData,
                    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_SUBDIRECTORY |
                        FILE_READ_ATTRIBUTES,
                    root, why)) {
        why = programData + L": " + (why.empty() ? L"not found" : why);
        return false;
    }
    ScopedKernelHandle folder, log;
    if (!PrepareItem(root.Get(), L"ZEM", true, folder, why)) {
        why = programData + L"\\ZEM: " + why;
        return false;
    }
    if (!PrepareItem(folder.Get(), kLogName, false, log, why)) {
        why = programData + L"\\ZEM\\" + kLogName + L": " + why;
        return false;
    }
    if (file) {
        FILE_STANDARD_INFO standard{};
        if (GetFileInformationByHandleEx(log.Get(), FileStandardInfo, &standard, sizeof standard))
            SetFilePointerEx(log.Get(), standard.EndOfFile, nullptr, FILE_BEGIN);
        *file = std::move(log);
    }
    return true;
}

int Usage() {
    fputs("usage: zem_remove_user_folders [--out FILE] [--log] ALIAS\n"
          "       zem_remove_user_folders [--out FILE] [--log] --program-folders FOLDER ALIAS\n"
          "       zem_remove_user_folders [--log] --lock FOLDER...\n"
          "       zem_remove_user_folders --prepare-log\n",
          stderr);
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring out, programFolders;
    std::vector<std::wstring> words;
    bool log = false, lock = false, prepareLog = false;
    for (int i = 1; i < argc; ++i) {
        std::wstring_view arg = argv[i];
        if (arg == L"--out" && i + 1 < argc && out.empty())
            out = argv[++i];
        else if (arg == L"--program-folders" && i + 1 < argc && programFolders.empty())
            programFolders = argv[++i];
        else if (arg == L"--log")
            log = true;
        else if (arg == L"--lock")
            lock = true;
        else if (arg == L"--prepare-log")
            prepareLog = true;
        else if (!arg.starts_with(L"-"))
            words.emplace_back(arg);
        else
            return Usage();
    }
    const bool removal = !lock && !prepareLog;
    if ((lock + prepareLog + !programFolders.empty()) > 1 ||
        (prepareLog && (log || !out.empty())) || (lock && (words.empty() || !out.empty())) ||
        (removal && (words.size() != 1 || !IsAlias(words[0]))) || (prepareLog && !words.empty()))
        return Usage();
    EnablePrivileges();
    Report report;
    std::wstring why;
    if (prepareLog || log) {
        if (!PrepareLog(log ? &report.log : nullptr, why)) {
            report.Line(L"no log: " + why);
            if (prepareLog)
                return 3;
        }
        if (prepareLog)
            return 0;
    }
    if (!out.empty()) {
        report.file.Reset(CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!report.file) {
            fprintf(stderr, "zem_remove_user_folders: cannot create %ls: %ls\n", out.c_str(),
                    SystemText(GetLastError()).c_str());
            return 2;
        }
    }
    if (lock) {
        for (const std::wstring& folder : words)
            LockFolder(folder, report);
        return report.ExitCode();
    }
    const std::wstring& alias = words[0];
    if (!programFolders.empty()) {
        RemoveProgramFolders(programFolders, alias, report);
        return report.ExitCode();
    }
    std::vector<std::wstring> profiles;
    if (!ProfileFolders(profiles, why))
        report.Failed(L"the folders of alias " + alias,
                      L"cannot read HKLM\\" + std::wstring(kProfileList) + L": " + why);
    for (const std::wstring& profile : profiles)
        RemoveFromProfile(profile, alias, report);
    return report.ExitCode();
}
