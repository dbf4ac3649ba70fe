// Files the start program placed and the catalogue no longer lists are removed; nothing else.
#include "tests/support/World.h"
#include "update/Manifest.h"
#include "util/PathText.h"

#include <gtest/gtest.h>

using namespace zem;
using namespace zem::test;

namespace {

const TDateTime Stamp = EncodeDateTime(2026, 3, 4, 5, 6, 7, 890);
const wchar_t* const LogPath = L"C:\\Logs\\ZEM_Start.log";

struct PlacedWorld : World {
    AdminLog adminLog{files, clock, 7, LogPath};
    PlacedWorld() {
        log = &adminLog;
        files.AddFolder(DefaultFolder);
    }
    bool Has(const std::wstring& name) { return files.Find(Folder(name)) != nullptr; }
};

// Two runs on one folder: the first with the first catalogue, the second with the second.
struct TwoRuns {
    PlacedWorld first, second;
    void Run(const std::function<void(FakeDatabase&)>& before,
             const std::function<void(FakeDatabase&)>& after,
             const std::function<void(FakeFileSystem&)>& between = nullptr) {
        before(first.db);
        first.Run({L"/UPDATE_ONLY"});
        second.files = first.files;
        if (between)
            between(second.files);
        after(second.db);
        second.Run({L"/UPDATE_ONLY"});
        second.adminLog.End(L"end");
    }
};

} // namespace

TEST(PlacedFiles, OnlyWhatTheProgramPlacedAndTheCatalogueDropped) {
    TwoRuns runs;
    runs.Run(
        [](FakeDatabase& db) {
            db.AddFile(1, L"ZEM.exe", ToBytes("exe"), Stamp);
            db.AddFolder(2, L"lib\\");
            db.AddFile(3, L"lib\\stale.dll", ToBytes("old library"), Stamp);
            db.AddFile(4, L"lib\\kept.dll", ToBytes("kept"), Stamp);
        },
        [](FakeDatabase& db) {
            db.AddFile(1, L"ZEM.exe", ToBytes("exe"), Stamp);
            db.AddFile(4, L"LIB\\KEPT.DLL", ToBytes("kept"), Stamp); // the same file on Windows
        },
        [](FakeFileSystem& files) {
            files.AddFile(std::wstring(World::DefaultFolder) + L"\\lib\\mine.txt", ToBytes("user"));
        });
    PlacedWorld& w = runs.second;
    EXPECT_FALSE(w.Has(L"lib\\stale.dll"));
    EXPECT_TRUE(w.Has(L"lib\\kept.dll"));
    EXPECT_TRUE(w.Has(L"lib\\mine.txt")); // never placed by the program
    EXPECT_TRUE(w.Has(L"ZEM.exe"));
    EXPECT_TRUE(w.boxes.boxes.empty());
    const std::string log = w.files.LogText(LogPath);
    EXPECT_NE(
        log.find("Removed, no longer in the catalogue: C:\\Apps\\ZEM_JPX_EXE\\lib\\stale.dll"),
        std::string::npos)
        << log;
    const FakeFile* stateFile = w.files.Find(w.Folder(StateFileName));
    ASSERT_TRUE(stateFile);
    const auto state =
        ParseState(std::string(stateFile->content.begin(), stateFile->content.end()));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->placed.size(), 2u); // stale.dll is no longer recorded
}

TEST(PlacedFiles, NothingIsRemovedUnlessTheWholeCatalogueWasRead) {
    const struct {
        const char* name;
        std::function<void(FakeDatabase&)> after;
    } cases[] = {
        {"a catalogue without files", [](FakeDatabase&) {}},
        {"a run stopped by an entry",
         [](FakeDatabase& db) { db.AddFile(1, L"ZEM.exe", ToBytes("new exe"), Stamp + 1, 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TwoRuns runs;
        runs.Run(
            [](FakeDatabase& db) {
                db.AddFile(1, L"ZEM.exe", ToBytes("exe"), Stamp);
                db.AddFile(2, L"old.dll", ToBytes("old"), Stamp);
            },
            c.after);
        EXPECT_TRUE(runs.second.Has(L"old.dll"));
    }
}

TEST(PlacedFiles, ARemovalThatFailsIsTriedAgainNextTime) {
    TwoRuns runs;
    runs.Run(
        [](FakeDatabase& db) {
            db.AddFile(1, L"ZEM.exe", ToBytes("exe"), Stamp);
            db.AddFile(2, L"old.dll", ToBytes("old"), Stamp);
        },
        [](FakeDatabase& db) { db.AddFile(1, L"ZEM.exe", ToBytes("exe"), Stamp); },
        [](FakeFileSystem& files) {
            files.lockedPaths.insert(
                UpperCaseAscii(std::wstring(World::DefaultFolder) + L"\\OLD.DLL"));
        });
    PlacedWorld& w = runs.second;
    EXPECT_TRUE(w.Has(L"old.dll"));
    EXPECT_TRUE(w.boxes.boxes.empty()); // no error for the user
    EXPECT_NE(w.files.LogText(LogPath).find("not removed (tried again next time)"),
              std::string::npos);

    PlacedWorld third;
    third.files = w.files;
    third.files.lockedPaths.clear();
    third.db.AddFile(1, L"ZEM.exe", ToBytes("exe"), Stamp);
    third.Run({L"/UPDATE_ONLY"});
    EXPECT_FALSE(third.Has(L"old.dll"));
}
