#pragma once
// Replacing one file of the program folder so that the file under its own name is always a
// complete version, whenever the process dies. The new content goes into a temporary file
// beside the target and is flushed to the disk; only then does the previous version become
// the backup (".old") and the new file take the target's name.
#include "platform/Platform.h"
#include "util/Errors.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zem {

// The user ended a wait for a held file (Esc, a close request).
class EAborted : public Exception {
public:
    EAborted() : Exception(L"Abbruch") {}
};

// Another program (a virus scanner, an indexer, a backup agent) may hold a file for a moment
// just when it is to be renamed, deleted or created. Such a refusal (sharing violation, lock
// violation, access denied on a file that exists) is tried again after growing pauses for
// about ten seconds; other refusals are final at once. All waits of one object share one
// budget: once it is spent, every operation gets one try and no pause, so that files held
// for good cost a run at most the budget, however many entries they concern.
class HeldFileRetry {
public:
    // Spends one pause while the path is held (keeping the window alive); false when the
    // user aborted meanwhile.
    using Wait = std::function<bool(const std::wstring& path, unsigned pauseMs)>;
    static constexpr unsigned DefaultBudgetMs = 30000;
    HeldFileRetry(IFileSystem& files, Wait wait, unsigned budgetMs = DefaultBudgetMs)
        : files(files), wait(std::move(wait)), budgetLeftMs(budgetMs) {}

    // Runs the operation until it succeeds or gives up; the outcome of its last try. Throws
    // EAborted when the wait was aborted.
    bool Run(const std::wstring& path, const std::function<bool()>& operation);
    // Creates the file as IFileSystem::CreateOutputFile does, retried the same way.
    std::unique_ptr<IOutputFile> CreateOutputFile(const std::wstring& path);
    // The pauses between tries, in milliseconds: from 50, doubled up to 1000, 10.55 s in all.
    static const std::vector<unsigned>& Pauses();
    // The system's words for the last refusal, for an error message.
    std::wstring LastErrorText() { return files.ErrorText(files.LastError()); }
    unsigned BudgetLeftMs() const { return budgetLeftMs; }

private:
    bool IsHeld(const std::wstring& path, std::uint32_t code);
    // Waits the pause, cut to what is left of the budget; false when nothing is left.
    bool Pause(const std::wstring& path, unsigned pauseMs);

    IFileSystem& files;
    Wait wait;
    unsigned budgetLeftMs;
};

// Deletes a file, clearing its read-only attribute first; false when it is still there.
bool DeleteFileForce(IFileSystem& files, const std::wstring& path);

// Repairs what a process that died while replacing the target can leave: a temporary file
// is deleted; a backup without its target is the last complete version and is renamed
// back; a backup beside its target is always older than the target and is deleted if that
// works at once (a library the running application still has loaded cannot be deleted; it
// harms nothing and is tried again by a later run). Outcomes are not examined: what is left
// makes a later step fail.
void RepairAfterCrash(IFileSystem& files, HeldFileRetry& retry, const std::wstring& target);

// The first junction, symbolic link or mount point among the folders on the way from the
// program folder (exclusive) down to the target, which starts with the folder's path; empty
// when there is none. Nothing may be written, renamed or deleted through one. plainFolders
// remembers the folders found plain, so that each is asked once per run. (A link in the
// target's own place is harmless: renames and deletions act on the link itself.)
std::wstring FirstLinkBelow(IFileSystem& files, const std::wstring& programFolder,
                            const std::wstring& target, std::set<std::wstring>& plainFolders);

class FileReplacement {
public:
    FileReplacement(IFileSystem& files, HeldFileRetry& retry, const std::wstring& target);
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    // Until Commit: the new version or the temporary file is deleted and the previous
    // version put back under the target's name. Outcomes are not examined, and nothing is
    // retried: what is left is repaired by the next run.
    ~FileReplacement();

    // The temporary file for the new content, created empty. Throws EInOutError.
    std::unique_ptr<IOutputFile> CreateTemporary();
    // Puts the written, flushed and closed temporary file in place of the target; the
    // previous version, if any, becomes the backup. Throws EInOutError when a step fails.
    void Swap();
    // Keeps the new version and deletes the backup.
    void Commit();

private:
    IFileSystem& files;
    HeldFileRetry& retry;
    std::wstring target, backup, temporary;
    bool backedUp = false, swapped = false, committed = false;
};

} // namespace zem
