/*
 * Replaces files through a temporary file and a swap. HeldFileRetry wraps each file operation in
 * retries that follow a fixed pause schedule and draw on one shared budget. FileReplacement uses
 * it to create the temporary file, move the target to the backup, and move the temporary file to
 * the target. Its flags backedUp, swapped and committed tell the destructor what to undo.
 * RepairAfterCrash clears what an interrupted replacement left, and FirstLinkBelow finds links on
 * the way to a target. The expected order is CreateTemporary, then writing, flushing and closing
 * the file, then Swap, then Commit.
 */
#include "update/FileReplacement.h"

#include "update/TargetPath.h"
#include "util/PathText.h"

#include <algorithm>

namespace zem {

namespace {
// These are the Windows error codes ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION and
// ERROR_LOCK_VIOLATION.
constexpr std::uint32_t AccessDenied = 5, SharingViolation = 32, LockViolation = 33;

// The backup or temporary name beside the target, in the long-path form where it needs it.
std::wstring Beside(const std::wstring& target, std::wstring_view suffix) {
    return LongPathForm(target + std::wstring(suffix));
}
} // namespace

// Computed once: 50, 100, 200, 400 and 800, then 1000 until the total reaches 10000. That makes
// 1550 plus nine times 1000, so 14 pauses and 10550 ms in all.
const std::vector<unsigned>& HeldFileRetry::Pauses() {
    static const std::vector<unsigned> pauses = [] {
        std::vector<unsigned> p;
        unsigned total = 0;
        for (unsigned pause = 50; total < 10000; pause = std::min(2 * pause, 1000u)) {
            p.push_back(pause);
            total += pause;
        }
        return p;
    }();
    return pauses;
}

bool HeldFileRetry::IsHeld(const std::wstring& path, std::uint32_t code) {
    // Access denied is also what a file pending deletion answers; on a missing file it means
    // missing rights, which waiting does not mend.
    return code == SharingViolation || code == LockViolation ||
           (code == AccessDenied && files.FileExists(path));
}

bool HeldFileRetry::Pause(const std::wstring& path, unsigned pauseMs) {
    // With 120 ms of budget left, a 400 ms pause waits 120 ms; after that every Pause returns
    // false.
    pauseMs = std::min(pauseMs, budgetLeftMs);
    if (pauseMs == 0)
        return false;
    budgetLeftMs -= pauseMs;
    // The budget is already spent for this pause when the abort throws EAborted.
    if (!wait(path, pauseMs))
        throw EAborted();
    return true;
}

bool HeldFileRetry::Run(const std::wstring& path, const std::function<bool()>& operation) {
    // Makes at most 15 tries: 14 with a pause after each and one final try. LastError is read
    // directly after the failed try, so it reflects that try.
    for (unsigned pause : Pauses()) {
        if (operation())
            return true;
        if (!IsHeld(path, files.LastError()) || !Pause(path, pause))
            return false;
    }
    return operation();
}

// Works like Run, but a failure arrives as an EInOutError whose Code is judged; a refusal that is
// not a hold is rethrown at once.
std::unique_ptr<IOutputFile> HeldFileRetry::CreateOutputFile(const std::wstring& path) {
    for (unsigned pause : Pauses()) {
        try {
            return files.CreateOutputFile(path);
        } catch (const EInOutError& e) {
            if (!IsHeld(path, e.Code) || !Pause(path, pause))
                throw;
        }
    }
    return files.CreateOutputFile(path);
}

bool DeleteFileForce(IFileSystem& files, const std::wstring& path) {
    // The outcome of ClearReadOnly is ignored, and a file that is already gone counts as deleted.
    files.ClearReadOnly(path);
    return files.RemoveFile(path) || !files.FileExists(path);
}

void RepairAfterCrash(IFileSystem& files, HeldFileRetry& retry, const std::wstring& target) {
    const std::wstring backup = Beside(target, BackupSuffix);
    const std::wstring temporary = Beside(target, TempSuffix);
    // The temporary file goes first; then the backup decides whether to delete itself or to
    // restore the target.
    if (files.FileExists(temporary))
        retry.Run(temporary, [&] { return DeleteFileForce(files, temporary); });
    if (!files.FileExists(backup))
        return;
    // Beside an existing target, the backup is deleted with one try only; without a target, it is
    // renamed back with retries.
    if (files.FileExists(target))
        DeleteFileForce(files, backup);
    else
        retry.Run(backup, [&] { return files.RenameFile(backup, target); });
}

std::wstring FirstLinkBelow(IFileSystem& files, const std::wstring& programFolder,
                            const std::wstring& target, std::set<std::wstring>& plainFolders) {
    // After the same normalization as the composed target, base.size() is where the part below the
    // program folder starts.
    std::wstring base = AddBackslash(programFolder);
    StripSlashes(base); // as in the composed target
    // For base "C:\P\" and target "C:\P\a\b\f.dll", this checks "C:\P\a" and then "C:\P\a\b"; the
    // program folder and the target itself are never checked.
    for (std::size_t end = target.find(L'\\', base.size()); end != std::wstring::npos;
         end = target.find(L'\\', end + 1)) {
        std::wstring folder = target.substr(0, end);
        if (plainFolders.count(folder))
            continue;
        // A found link is returned without being cached, so it is asked again next time.
        if (files.IsLink(LongPathForm(folder, MaxFolderPath)))
            return folder;
        plainFolders.insert(std::move(folder));
    }
    return std::wstring();
}

FileReplacement::FileReplacement(IFileSystem& files, HeldFileRetry& retry,
                                 const std::wstring& target)
    : files(files), retry(retry), target(target), backup(Beside(target, BackupSuffix)),
      temporary(Beside(target, TempSuffix)) {}

FileReplacement::~FileReplacement() {
    if (committed)
        return;
    if (swapped)
        files.RemoveFile(target);
    // Should the previous version not come back, the complete new one takes its place rather
    // than leaving nothing under the target's name.
    if (backedUp && !files.RenameFile(backup, target) && !swapped)
        files.RenameFile(temporary, target);
    // The temporary file still exists only while the swap has not happened.
    if (!swapped)
        DeleteFileForce(files, temporary);
}

std::unique_ptr<IOutputFile> FileReplacement::CreateTemporary() {
    return retry.CreateOutputFile(temporary);
}

void FileReplacement::Swap() {
    if (files.FileExists(target)) {
        // A backup left by an earlier run is deleted first, so the target's rename does not meet
        // an existing name.
        if (files.FileExists(backup) &&
            !retry.Run(backup, [&] { return DeleteFileForce(files, backup); }))
            throw EInOutError(L"Die alte Sicherung \"" + target + std::wstring(BackupSuffix) +
                                  L"\" kann nicht gelöscht werden: " + retry.LastErrorText(),
                              files.LastError());
        if (!retry.Run(target, [&] { return files.RenameFile(target, backup); }))
            throw EInOutError(L"Die Datei \"" + target + L"\" kann nicht gesichert werden: " +
                                  retry.LastErrorText(),
                              files.LastError());
        // Set only after the rename succeeded, so the destructor restores only a backup that
        // really exists.
        backedUp = true;
    }
    if (!retry.Run(temporary, [&] { return files.RenameFile(temporary, target); }))
        throw EInOutError(L"Die neue Fassung von \"" + target +
                              L"\" kann nicht an ihren Platz gebracht werden: " +
                              retry.LastErrorText(),
                          files.LastError());
    swapped = true;
}

// Set before the deletion, so the destructor leaves everything alone whatever the deletion does.
// The deletion is not retried; a backup that is still held is removed later by RepairAfterCrash,
// because its target exists.
void FileReplacement::Commit() {
    committed = true;
    // The new version is complete under its name: a backup that is still held stays for a
    // later run.
    if (backedUp)
        DeleteFileForce(files, backup);
}

} // namespace zem
