// zem_remove_user_folders [--out FILE] ALIAS
//
// Removes <profile>\AppData\Local\ZEM\<ALIAS> from every profile of the machine's profile list,
// run by the uninstallers as an administrator or SYSTEM. Those folders belong to the users,
// who could swap any folder below their profile for a link between a check and a removal by
// path, so that the administrator removes something else. Therefore nothing below the profile
// folder is ever opened by a full path: AppData, Local, ZEM, the alias's folder and everything
// in it are each opened relative to the handle of their parent, which stays open (without
// sharing delete, so nobody can rename it) until its content is gone; each handle is asked
// itself whether it is a link, and everything is removed through its own handle. A link
// (junction, symbolic link, mount point) is removed as the link and never entered. In a
// profile whose AppData, Local or ZEM folder is a link nothing is touched. The ZEM folder
// stays: it holds the user's log.
//
// Writes one line per removed folder and per item that stays ("zem_remove_user_folders: could
// not remove PATH: WHY") to standard output and, with --out, to FILE (UTF-16LE without a byte-order
// mark, for the installer to read back). Exit code 0 when every folder went, 1 when something
// stayed, 2 on a usage error.
#include "platform/win32/Handle.h"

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
constexpr NTSTATUS kNotFound = static_cast<NTSTATUS>(0xC0000034);     // OBJECT_NAME_NOT_FOUND
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003A); // OBJECT_PATH_NOT_FOUND
constexpr int kFileIdBothDirectoryInformation = 37;
// Bounds against a tree that its owner keeps growing while it goes, or nests deeper than any
// program folder does: beyond them the folder is reported as left, never waited for.
constexpr std::size_t kMaxEntries = 1000000; // per folder
constexpr int kMaxDepth = 256;               // folders below the alias's folder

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

// Standard output and, optionally, the file named by --out.
class Report {
public:
    explicit Report(ScopedKernelHandle file) : file(std::move(file)) {}
    void Line(const std::wstring& text) {
        std::wstring line = L"zem_remove_user_folders: " + text + L"\r\n";
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        if (out && out != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            if (GetConsoleMode(out, &mode)) {
                WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            } else {
                int n = WideCharToMultiByte(CP_ACP, 0, line.data(), static_cast<int>(line.size()),
                                            nullptr, 0, nullptr, nullptr);
                std::string bytes(static_cast<size_t>(n), '\0');
                WideCharToMultiByte(CP_ACP, 0, line.data(), static_cast<int>(line.size()),
                                    bytes.data(), n, nullptr, nullptr);
                Write(out, bytes.data(), bytes.size());
            }
        }
        if (file)
            Write(file.Get(), line.data(), line.size() * sizeof(wchar_t));
    }
    void Failed(const std::wstring& path, const std::wstring& why) {
        Line(L"could not remove " + path + L": " + why);
        ++failures;
    }
    int Failures() const { return failures; }

private:
    static void Write(HANDLE h, const void* data, size_t size) {
        DWORD written = 0;
        WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr);
    }
    ScopedKernelHandle file;
    int failures = 0;
};

struct Relative {
    UNICODE_STRING name;
    OBJECT_ATTRIBUTES attributes;
    Relative(HANDLE parent, std::wstring_view text) {
        name.Buffer = const_cast<wchar_t*>(text.data());
        name.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
        name.MaximumLength = name.Length;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, parent, nullptr);
    }
};

// Opens NAME inside the folder PARENT, the item itself and never what a link points to, and
// so that nobody can rename or delete it while the handle is open. Files and folders alike:
// the caller tells them apart by the handle (Wine loses a folder's attributes on a handle
// opened with FILE_DIRECTORY_FILE).
NTSTATUS OpenChild(HANDLE parent, std::wstring_view name, ACCESS_MASK access,
                   ScopedKernelHandle& handle) {
    Relative target(parent, name);
    IO_STATUS_BLOCK io{};
    return NtCreateFile(handle.Receive(), access | SYNCHRONIZE, &target.attributes, &io, nullptr, 0,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                        FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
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

bool MarkForDeletion(HANDLE item, std::wstring& why) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (SetFileInformationByHandle(item, FileDispositionInfo, &disposition, sizeof disposition))
        return true;
    why = SystemText(GetLastError());
    return false;
}

// A read-only file or folder refuses deletion: the attribute goes first, through the handle.
void ClearReadOnly(HANDLE item, DWORD attributes) {
    if (!(attributes & FILE_ATTRIBUTE_READONLY))
        return;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(item, FileBasicInfo, &basic, sizeof basic);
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

Outcome RemoveItem(HANDLE parent, const std::wstring& name, DWORD listed, const std::wstring& path,
                   Report& report, int depth = 0);

// Removes everything in the folder held open (DEPTH folders below the alias's); true when all
// of it went.
bool EmptyFolder(HANDLE folder, const std::wstring& path, Report& report, int depth) {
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
        if (RemoveItem(folder, entry.name, entry.attributes, path + L"\\" + entry.name, report,
                       depth + 1) == Outcome::Stayed)
            all = false;
    return all;
}

// Removes NAME inside the folder PARENT (LISTED: its attributes in the parent's listing), a
// link as the link, a folder with its content. Reports what stays.
Outcome RemoveItem(HANDLE parent, const std::wstring& name, DWORD listed, const std::wstring& path,
                   Report& report, int depth) {
    ScopedKernelHandle item;
    NTSTATUS status = OpenChild(parent, name,
                                DELETE | FILE_LIST_DIRECTORY | FILE_TRAVERSE |
                                    FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                item);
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
        // The link itself: its attributes may be those of what it points to, so they stay.
        if (MarkForDeletion(item.Get(), why))
            return Outcome::Removed;
        report.Failed(path, why);
        return Outcome::Stayed;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !EmptyFolder(item.Get(), path, report, depth))
        return Outcome::Stayed; // what stayed inside is reported; the folder itself is not
    ClearReadOnly(item.Get(), attributes);
    if (MarkForDeletion(item.Get(), why))
        return Outcome::Removed;
    report.Failed(path, why);
    return Outcome::Stayed;
}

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
    if (RemoveItem(parent, alias, ListedAttributes(parent, alias), target, report) ==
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

int Usage() {
    fputs("usage: zem_remove_user_folders [--out FILE] ALIAS\n", stderr);
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring alias, out;
    for (int i = 1; i < argc; ++i) {
        std::wstring_view arg = argv[i];
        if (arg == L"--out" && i + 1 < argc && out.empty())
            out = argv[++i];
        else if (alias.empty() && !arg.starts_with(L"-"))
            alias = arg;
        else
            return Usage();
    }
    if (!IsAlias(alias))
        return Usage();
    ScopedKernelHandle file;
    if (!out.empty()) {
        file.Reset(CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            fprintf(stderr, "zem_remove_user_folders: cannot create %ls: %ls\n", out.c_str(),
                    SystemText(GetLastError()).c_str());
            return 2;
        }
    }
    Report report(std::move(file));
    std::vector<std::wstring> profiles;
    std::wstring why;
    if (!ProfileFolders(profiles, why))
        report.Failed(L"the folders of alias " + alias,
                      L"cannot read HKLM\\" + std::wstring(kProfileList) + L": " + why);
    for (const std::wstring& profile : profiles)
        RemoveFromProfile(profile, alias, report);
    return report.Failures() ? 1 : 0;
}
