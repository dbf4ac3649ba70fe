#pragma once
// The administrator's log file: every trace line and every message box of a run, each
// stamped with the local time to the millisecond and the process id, passwords removed.
// Kept beside the trace, for the help desk that did not watch the debug channel.
#include "platform/Platform.h"
#include "ui/MessageBoxes.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zem {

// A log that grows past this size is renamed to its ".1" name and a new one begins.
constexpr std::int64_t LogRotateBytes = 1024 * 1024;
// A log whose renaming keeps failing (a viewer holds the older file) is tried again after
// each further quarter of LogRotateBytes, and not written once it has reached this size.
constexpr std::int64_t LogStopBytes = 4 * 1024 * 1024;

// The text with every password replaced by "***" where it stands as a value: after the
// switch "/DB_PASSWORD:" (up to the next blank, or the closing quote of a quoted value), and
// after "PWD" or "PASSWORD" as a word of its own followed by '=', with any blanks around the
// '=' (up to ';' or the end of the line, or a value in braces). Letter case of the keys is
// ignored. A value that begins with one of the known secrets is removed at least to the
// secret's end (a password may hold a blank). Nothing else is touched: a password that is
// also an ordinary word of other text stays there.
std::wstring RedactSecrets(const std::wstring& text, const std::vector<std::wstring>& secrets);

// One log line in UTF-8, ending in CRLF: "YYYY-MM-DD HH:MM:SS.mmm [pid] text". Line breaks
// inside the text become " | ", so that one event stays one line.
std::string FormatLogLine(TDateTime localTime, unsigned processId, const std::wstring& text);

// The name the full log is renamed to: "X.log" gives "X.1.log"; a name without extension
// gets ".1" appended.
std::wstring RotatedLogName(const std::wstring& path);

// What the start window knows at the end of a run.
struct RunFacts {
    bool uninstall = false;
    bool connected = false;        // a database session was logged on
    bool launched = false;         // the application's start went through
    bool aborted = false;          // Esc or a close request
    bool updateOnly = false;       // the UPDATE_ONLY switch
    int messages = 0;              // message boxes shown since the update run began
    bool launchFailed = false;     // the system did not start the application
    bool catalogueRefused = false; // the signed manifest or a row against it was refused
    int uninstallExitCode = 0;     // /U: the exit code of the removal
};
// The process's exit code: how the run ended, the same for every switch.
enum class ExitCode {
    Done = 0,              // application started, or folder up to date (update only, uninstall)
    NoDatabaseSession = 1, // the logon was refused or the client is missing
    FilesNotUpdated = 2,   // a message about a file or the catalogue (also when started after it)
    NotStartable = 3,      // the application could not be started, or the start program not run
    Aborted = 4,           // Esc or a close request before the launch
    StoppedByEntry = 5,    // a catalogue entry with cfExec 2 was replaced: no launch
    CatalogueRefused = 6,  // the catalogue's signature was refused
};
ExitCode RunExitCode(const RunFacts& facts);
// The last line of a run: how it ended, and its exit code.
std::wstring RunEndText(const RunFacts& facts);
// The last line of a run that ended outside the window's handlers.
std::wstring RunEndText(const std::wstring& how, ExitCode code);

// One message box's text as one line: line breaks become " | ".
std::wstring OneLine(const std::wstring& text);

class AdminLog {
public:
    // defaultPath: where the log goes unless the settings file names another file.
    AdminLog(ILogFiles& files, IClock& clock, unsigned processId, std::wstring defaultPath);

    const std::wstring& DefaultPath() const { return defaultPath; }
    // The first line of the run: the program's version and its command line.
    void Begin(const std::wstring& version, const std::wstring& commandLine);
    // Sets the file ("" for no log) and writes the lines that waited for it. Until this is
    // called, lines are kept in memory with their time; End opens the default file when
    // nothing was configured. Failures are skipped silently: the log never changes a run.
    void Configure(const std::wstring& path);
    // A password whose whole value is removed where it stands as one (it may hold blanks).
    void AddSecret(const std::wstring& secret);
    void Trace(const std::wstring& line);
    // A message box the user was shown.
    void Message(const std::wstring& text);
    int MessageCount() const { return messages; }
    // The last line; later calls write nothing.
    void End(const std::wstring& how);

private:
    void Add(const std::wstring& text);
    void Write(TDateTime time, const std::wstring& text);
    void Open();
    void RotateIfFull();

    ILogFiles& files;
    IClock& clock;
    unsigned processId;
    std::wstring defaultPath;
    std::wstring path;
    bool configured = false, ended = false;
    std::vector<std::pair<TDateTime, std::wstring>> pending;
    std::vector<std::wstring> secrets;
    std::unique_ptr<ILogFile> file;
    std::int64_t size = 0; // the file's size as this process knows it
    std::int64_t rotateAt = LogRotateBytes;
    int messages = 0;
};

// The trace channel with a copy of every line to the log.
class LoggedDebugOutput : public IDebugOutput {
public:
    explicit LoggedDebugOutput(IDebugOutput& inner) : inner(inner) {}
    void Output(const std::wstring& line) override;
    AdminLog* log = nullptr;

private:
    IDebugOutput& inner;
};

// Message boxes for a run that nobody watches (no interactive desktop, or /QUIET): each text
// goes to the trace as "MESSAGE: " and one line (LoggedMessageBoxes adds the log's line),
// and the run goes on as if it had been confirmed.
class QuietMessageBoxes : public IMessageBoxes {
public:
    explicit QuietMessageBoxes(IDebugOutput& trace) : trace(trace) {}
    void ShowPlain(const std::wstring& text) override;
    void ShowTranslated(const std::wstring& text, const std::wstring& buttonCaption) override;
    void ShowError(const std::wstring& text) override;

private:
    IDebugOutput& trace;
};

// The message boxes, each text also written to the log before the box is shown.
class LoggedMessageBoxes : public IMessageBoxes {
public:
    explicit LoggedMessageBoxes(IMessageBoxes& inner) : inner(inner) {}
    void ShowPlain(const std::wstring& text) override;
    void ShowTranslated(const std::wstring& text, const std::wstring& buttonCaption) override;
    void ShowError(const std::wstring& text) override;
    AdminLog* log = nullptr;
    std::wstring last; // the text of the last box shown
    int shown = 0;     // boxes shown, with or without a log

private:
    IMessageBoxes& inner;
};

} // namespace zem
