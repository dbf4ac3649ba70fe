#pragma once
// The update run: brings the program folder up to date with the database's file catalogue,
// then asks the start window for the launch or the close.
#include "db/OracleSession.h"
#include "platform/Platform.h"
#include "ui/MessageCatalogue.h"
#include "ui/StartWindowView.h"
#include "update/ContentTransfer.h"

namespace zem {

extern const wchar_t* const CatalogueQuery;

// What a run fetched and which catalogue it now holds, for the desk's report.
struct UpdateRunTally {
    // Set at the end of a run that read the catalogue: the newest date among its file
    // entries (CatalogueVersionText); empty when the run ended before that.
    std::wstring catalogueVersion;
    std::int64_t files = 0, bytes = 0; // contents fetched, and their stored bytes
};

// A catalogue date as the version desks report: "YYYY-MM-DD HH:MM:SS".
std::wstring CatalogueVersionText(TDateTime newestDate);

// Threads that flush fetched files while the run writes the next ones. Measured with many
// small files: four flushes under way get through them about three times as fast as one,
// more add little (the disk takes concurrent flushes as one batch).
inline constexpr unsigned DefaultFlushThreads = 4;

struct UpdateRunContext {
    TOracleSession* session; // null when the session object could not be built
    std::wstring programFolder;
    bool updateOnly; // the UPDATE_ONLY switch: never launch
    TraceLine SendDebugStr;
    Platform& platform;
    IStartWindowView& view;
    IMessageBoxes& boxes;
    const TsiLang& siLang1;
    std::wstring& EXE;
    TDateTime& fStartTime;
    ProgressCallback progress;
    // The settings file's public keys for the catalogue's signature; empty: not checked.
    std::wstring publicKeys = {};
    // A line for the administrator's log only, not the trace.
    TraceLine logLine = {};
    // Set when the signed manifest, or a catalogue row against it, was refused.
    bool* catalogueRefused = nullptr;
    UpdateRunTally tally{}; // filled by the run
    // 0: each file is flushed on the run's own thread when its turn to take its name comes
    // (for doubles that are not thread-safe).
    unsigned flushThreads = DefaultFlushThreads;
};

// Runs the whole update and posts WM_DOSTART or WM_DOFINISH. Errors are reported here.
void RunUpdate(UpdateRunContext& context);

} // namespace zem
