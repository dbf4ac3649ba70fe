#include "app/AdminLog.h"

#include "util/PathText.h"

#include <cstdio>
#include <cwctype>

namespace zem {

namespace {

bool StartsWithNoCase(const std::wstring& text, std::size_t at, std::wstring_view key) {
    if (text.size() - at < key.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (std::towupper(text[at + i]) != std::towupper(key[i]))
            return false;
    return true;
}

// The end of a value that starts at `at`: a quoted one up to its closing quote, a braced
// one up to its closing brace ("}}" stands for '}'), any other up to one of `stops`.
std::size_t ValueEnd(const std::wstring& text, std::size_t at, const wchar_t* stops) {
    if (at < text.size() && text[at] == L'"') {
        std::size_t close = text.find(L'"', at + 1);
        return close == std::wstring::npos ? text.size() : close + 1;
    }
    if (at < text.size() && text[at] == L'{') {
        for (std::size_t i = at + 1; i < text.size(); ++i) {
            if (text[i] != L'}')
                continue;
            if (i + 1 < text.size() && text[i + 1] == L'}') {
                ++i;
                continue;
            }
            return i + 1;
        }
        return text.size();
    }
    std::size_t end = text.find_first_of(stops, at);
    return end == std::wstring::npos ? text.size() : end;
}

std::wstring RedactKeys(const std::wstring& text) {
    struct Key {
        std::wstring_view name;
        const wchar_t* stops;
    };
    static constexpr Key keys[] = {{L"/DB_PASSWORD:", L" \t"},
                                   {L"-DB_PASSWORD:", L" \t"},
                                   {L"PASSWORD=", L";"},
                                   {L"PWD=", L";"}};
    std::wstring out;
    std::size_t i = 0;
    while (i < text.size()) {
        bool matched = false;
        for (const Key& k : keys) {
            if (!StartsWithNoCase(text, i, k.name))
                continue;
            std::size_t at = i + k.name.size();
            out.append(text, i, k.name.size());
            out += L"***";
            i = ValueEnd(text, at, k.stops);
            matched = true;
            break;
        }
        if (!matched)
            out += text[i++];
    }
    return out;
}

} // namespace

std::wstring RedactSecrets(const std::wstring& text, const std::vector<std::wstring>& secrets) {
    // The known secrets first: a key's value ends at a blank, a password need not.
    std::wstring out = text;
    for (const std::wstring& secret : secrets) {
        if (secret.empty())
            continue;
        for (std::size_t at = out.find(secret); at != std::wstring::npos;
             at = out.find(secret, at + 3))
            out.replace(at, secret.size(), L"***");
    }
    return RedactKeys(out);
}

std::string FormatLogLine(TDateTime localTime, unsigned processId, const std::wstring& text) {
    const DateTimeParts t = DecodeDateTime(localTime);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%u] ", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.millisecond, processId);
    std::wstring flat;
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L'\r' || c == L'\n') {
            // "\r\n", "\n\r" and single breaks alike
            if (i + 1 < text.size() && (text[i + 1] == L'\r' || text[i + 1] == L'\n') &&
                text[i + 1] != c)
                ++i;
            flat += L" | ";
        } else {
            flat += c;
        }
    }
    return stamp + ToUtf8(flat) + "\r\n";
}

std::wstring RotatedLogName(const std::wstring& path) {
    std::size_t slash = path.find_last_of(L"\\/");
    std::size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return path + L".1";
    return path.substr(0, dot) + L".1" + path.substr(dot);
}

std::wstring RunEndText(const RunFacts& f) {
    const std::wstring messages =
        f.messages == 1 ? L"1 message" : std::to_wstring(f.messages) + L" messages";
    if (f.uninstall)
        return L"run ended: uninstall";
    if (f.launched)
        return f.messages ? L"run ended: application started (after " + messages + L")"
                          : L"run ended: application started";
    if (f.launchFailed)
        return L"run ended: error (the application could not be started)";
    if (f.aborted)
        return L"run ended: aborted by the user";
    if (!f.connected)
        return L"run ended: error (no database session)";
    if (f.messages)
        return L"run ended: error (" + messages + L")";
    if (f.updateOnly)
        return L"run ended: update only";
    return L"run ended: stopped by a catalogue entry, application not started";
}

AdminLog::AdminLog(ILogFiles& f, IClock& c, unsigned pid, std::wstring defaultLogPath)
    : files(f), clock(c), processId(pid), defaultPath(std::move(defaultLogPath)) {}

void AdminLog::Begin(const std::wstring& version, const std::wstring& commandLine) {
    Add(L"ZEM_Start " + version + L" started: " + commandLine);
}

void AdminLog::Configure(const std::wstring& logPath) {
    if (configured)
        return;
    configured = true;
    path = logPath;
    if (!path.empty())
        Open();
    for (const auto& [time, text] : pending)
        Write(time, text);
    pending.clear();
}

void AdminLog::AddSecret(const std::wstring& secret) {
    if (!secret.empty())
        secrets.push_back(secret);
}

void AdminLog::Trace(const std::wstring& line) {
    Add(line);
}

void AdminLog::Message(const std::wstring& text) {
    ++messages;
    Add(L"MESSAGE: " + text);
}

void AdminLog::End(const std::wstring& how) {
    if (ended)
        return;
    Add(how);
    if (!configured)
        Configure(defaultPath);
    ended = true;
    file.reset();
}

void AdminLog::Add(const std::wstring& text) {
    if (ended)
        return;
    const TDateTime now = clock.Now();
    if (!configured)
        pending.emplace_back(now, text);
    else
        Write(now, text);
}

void AdminLog::Open() {
    const std::wstring folder = ExtractFilePath(path);
    if (!folder.empty())
        files.CreateLogFolder(folder);
    size = files.LogSize(path);
    if (size > LogRotateBytes) {
        files.RenameLog(path, RotatedLogName(path));
        size = files.LogSize(path);
    }
    file = files.OpenLog(path);
    if (size < 0)
        size = 0;
}

void AdminLog::RotateIfFull() {
    if (size <= LogRotateBytes)
        return;
    // Another start program may have rotated it already; then this one's handle writes
    // into the renamed file, and the new one is opened afresh.
    file.reset();
    Open();
}

void AdminLog::Write(TDateTime time, const std::wstring& text) {
    if (!file)
        return; // no log, or it cannot be opened: skipped
    const std::string line = FormatLogLine(time, processId, RedactSecrets(text, secrets));
    if (file->Append(line))
        size += static_cast<std::int64_t>(line.size());
    RotateIfFull();
}

void LoggedDebugOutput::Output(const std::wstring& line) {
    inner.Output(line);
    if (log)
        log->Trace(line);
}

void LoggedMessageBoxes::ShowPlain(const std::wstring& text) {
    last = text;
    ++shown;
    if (log)
        log->Message(text);
    inner.ShowPlain(text);
}

void LoggedMessageBoxes::ShowTranslated(const std::wstring& text,
                                        const std::wstring& buttonCaption) {
    last = text;
    ++shown;
    if (log)
        log->Message(text);
    inner.ShowTranslated(text, buttonCaption);
}

void LoggedMessageBoxes::ShowError(const std::wstring& text) {
    last = text;
    ++shown;
    if (log)
        log->Message(text);
    inner.ShowError(text);
}

} // namespace zem
