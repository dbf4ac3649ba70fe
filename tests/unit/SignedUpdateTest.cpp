// The update run with a public key in the settings file: what a desk does with a catalogue
// that someone changed behind the publisher's back.
#include "platform/posix/PosixCrypto.h"
#include "tests/support/World.h"
#include "tools/SigningKey.h"
#include "update/Manifest.h"
#include "util/PathText.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zem;
using namespace zem::test;
using catalogue::SigningKey;

namespace {

const TDateTime Stamp = EncodeDateTime(2026, 3, 4, 5, 6, 7, 890);
const TDateTime Later = EncodeDateTime(2026, 3, 5, 0, 0, 0, 0);

struct SignedWorld : World {
    SigningKey publisher = SigningKey::Generate();
    PosixCrypto hashes;

    SignedWorld() {
        files.AddFolder(DefaultFolder);
        files.AddFile(
            L"C:\\Apps\\ZEM_Start.INI",
            ToBytes("[CATALOGUE]\r\nPUBLICKEY=" + EncodeBase64(publisher.PublicKeyDer()) + "\r\n"));
        files.AddFile(Folder(L"ZEM.exe"), ToBytes("old exe"), 0);
        db.AddFile(1, L"ZEM.exe", ToBytes("new exe"), Stamp);
        db.AddFolder(2, L"Hilfe\\");
        db.AddFile(3, L"Hilfe\\a.txt", ToBytes("help"), Stamp);
    }
    // Signs the catalogue as it stands now, as the publisher's tool does.
    void Sign(std::uint64_t sequence, const std::map<std::wstring, std::string>& contents,
              const SigningKey* key = nullptr) {
        Manifest m;
        m.sequence = sequence;
        m.signedAt = "2026-12-13 03:00:00";
        for (const auto& e : db.entries) {
            ManifestRow row{e.cfname, (e.cfattr & 0x10) != 0, e.cfdate, 0, {}};
            if (!row.folder) {
                const std::string& c = contents.at(e.cfname);
                auto h = hashes.NewSha256();
                h->Update(c.data(), c.size());
                row.size = c.size();
                row.sha256 = h->Finish();
            }
            m.rows.push_back(row);
        }
        const std::string bytes = ManifestBytes(m);
        db.manifest.emplace(Bytes(bytes.begin(), bytes.end()),
                            FromUtf8(EncodeBase64((key ? *key : publisher).Sign(bytes))));
    }
    void SignAsPublished(std::uint64_t sequence) {
        Sign(sequence, {{L"ZEM.exe", "new exe"}, {L"Hilfe\\a.txt", "help"}});
    }
    std::string At(const std::wstring& name) {
        FakeFile* f = files.Find(Folder(name));
        return f ? std::string(f->content.begin(), f->content.end()) : "<none>";
    }
    std::vector<std::wstring> Messages() {
        std::vector<std::wstring> texts;
        for (const auto& b : boxes.boxes)
            texts.push_back(b.text);
        return texts;
    }
    bool Launched() { return !processes.started.empty(); }
    // Before a further run on the same folder and database.
    void Again() {
        view = FakeView{};
        boxes = RecordingBoxes{};
        processes.started.clear();
        db.executed.clear();
        files.log.clear();
    }
};

bool Contains(const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
}

} // namespace

TEST(SignedUpdate, SignedCatalogueIsFetchedAndItsSequenceRemembered) {
    SignedWorld w;
    w.SignAsPublished(1000);
    w.Run();
    EXPECT_EQ(w.At(L"ZEM.exe"), "new exe");
    EXPECT_EQ(w.At(L"Hilfe\\a.txt"), "help");
    EXPECT_TRUE(w.Messages().empty());
    EXPECT_TRUE(w.Launched());
    const auto state = ParseState(w.At(StateFileName));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->sequence, 1000u);
}

TEST(SignedUpdate, RowsListedInAnotherOrderThanSignedAreSignedAllTheSame) {
    SignedWorld w;
    w.SignAsPublished(1000);
    w.db.entries[0].cfid = 9; // ZEM.exe now comes last
    w.Run();
    EXPECT_TRUE(w.Messages().empty());
    EXPECT_EQ(w.At(L"ZEM.exe"), "new exe");
    EXPECT_EQ(w.At(L"Hilfe\\a.txt"), "help");
    EXPECT_TRUE(w.Launched());
}

TEST(SignedUpdate, RefusedCatalogueChangesNothingAndStartsNothing) {
    const struct {
        const char* name;
        std::function<void(SignedWorld&)> attack;
        const wchar_t* messagePart;
    } cases[] = {
        {"no manifest", [](SignedWorld&) {}, L"nicht signiert"},
        {"signed by another key",
         [](SignedWorld& w) {
             const SigningKey other = SigningKey::Generate();
             w.Sign(1000, {{L"ZEM.exe", "new exe"}, {L"Hilfe\\a.txt", "help"}}, &other);
         },
         L"Signatur"},
        {"manifest bytes changed",
         [](SignedWorld& w) {
             w.SignAsPublished(1000);
             w.db.manifest->first[40] ^= 1;
         },
         L"Signatur"},
        {"older manifest put back",
         [](SignedWorld& w) {
             w.files.AddFile(w.Folder(StateFileName),
                             ToBytes(StateBytes({2000, std::string(64, '0'), {}})));
             w.SignAsPublished(1000);
         },
         L"älter"},
        {"unreadable key in the settings file",
         [](SignedWorld& w) {
             w.SignAsPublished(1000);
             w.files.AddFile(L"C:\\Apps\\ZEM_Start.INI",
                             ToBytes("[CATALOGUE]\r\nPUBLICKEY=not base64!\r\n"));
         },
         L"PUBLICKEY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedWorld w;
        c.attack(w);
        const auto before = w.files.files;
        w.Run();
        EXPECT_EQ(w.files.files.size(), before.size());
        EXPECT_EQ(w.At(L"ZEM.exe"), "old exe");
        EXPECT_FALSE(w.Launched());
        ASSERT_EQ(w.Messages().size(), 1u);
        EXPECT_TRUE(Contains(w.Messages()[0], c.messagePart)) << ToUtf8(w.Messages()[0]);
    }
}

TEST(SignedUpdate, RowsChangedBehindThePublishersBack) {
    const struct {
        const char* name;
        std::function<void(SignedWorld&)> attack;
        const char* exe; // ZEM.exe afterwards
        const wchar_t* messagePart;
    } cases[] = {
        {"content replaced, same date",
         [](SignedWorld& w) { w.db.entries[0].content = Compress(ToBytes("evil exe")); }, "old exe",
         L"signierten Manifest"},
        {"content that unpacks to more than its size",
         [](SignedWorld& w) { w.db.entries[0].content = Compress(ToBytes("new exe and more")); },
         "old exe", L"mehr als die signierten"},
        {"content replaced, new date",
         [](SignedWorld& w) {
             w.db.entries[0].content = Compress(ToBytes("evil exe"));
             w.db.entries[0].cfdate = Later;
         },
         "old exe", L"nicht im signierten Manifest"},
        {"row added",
         [](SignedWorld& w) { w.db.AddFile(4, L"version.dll", ToBytes("evil"), Stamp); }, "new exe",
         L"version.dll"},
        {"signed row removed", [](SignedWorld& w) { w.db.entries.erase(w.db.entries.begin() + 2); },
         "new exe", L"Hilfe\\a.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedWorld w;
        w.SignAsPublished(1000);
        c.attack(w);
        w.Run();
        EXPECT_EQ(w.At(L"ZEM.exe"), c.exe);
        EXPECT_FALSE(w.files.Find(w.Folder(L"ZEM.exe.zemnew")));
        EXPECT_FALSE(w.files.Find(w.Folder(L"version.dll")));
        EXPECT_FALSE(w.Launched());
        ASSERT_FALSE(w.Messages().empty());
        EXPECT_TRUE(Contains(w.Messages().back(), c.messagePart)) << ToUtf8(w.Messages().back());
    }
}

TEST(SignedUpdate, WithoutKeyNothingIsCheckedAndTheLogSaysSo) {
    World w;
    AdminLog log(w.files, w.clock, 7, L"C:\\Logs\\ZEM_Start.log");
    w.log = &log;
    w.files.AddFolder(World::DefaultFolder);
    w.db.AddFile(1, L"ZEM.exe", ToBytes("exe"), Stamp);
    w.Run();
    log.End(L"end");
    EXPECT_FALSE(w.processes.started.empty());
    const std::string text = w.files.LogText(L"C:\\Logs\\ZEM_Start.log");
    std::size_t count = 0;
    for (std::size_t at = text.find("Catalogue not checked"); at != std::string::npos;
         at = text.find("Catalogue not checked", at + 1))
        ++count;
    EXPECT_EQ(count, 1u);
    for (const auto& line : w.debug.lines)
        EXPECT_FALSE(Contains(line, L"Catalogue not checked"));
}

// The morning run reads the accepted manifest from the folder while the server holds the same
// bytes; anything else about the server's manifest is fetched and checked as before.
TEST(SignedUpdate, AcceptedManifestIsReadFromTheFolderWhileTheServersIsTheSame) {
    SignedWorld w;
    w.SignAsPublished(1000);
    const auto fetches = [&w] {
        return std::count_if(w.db.executed.begin(), w.db.executed.end(), [](const auto& sql) {
            return sql.rfind(L"select seq, signature, manifest", 0) == 0;
        });
    };
    const auto run = [&w] {
        w.Again();
        w.Run();
        EXPECT_TRUE(w.Messages().empty());
        EXPECT_TRUE(w.Launched());
    };
    run();
    const std::string copy(w.db.manifest->first.begin(), w.db.manifest->first.end());
    EXPECT_EQ(w.At(ManifestCopyName), copy);
    EXPECT_EQ(fetches(), 1);

    run();
    EXPECT_EQ(fetches(), 0);

    // A damaged copy is fetched again and mended.
    w.files.Find(w.Folder(ManifestCopyName))->content[40] ^= 1;
    run();
    EXPECT_EQ(fetches(), 1);
    EXPECT_EQ(w.At(ManifestCopyName), copy);

    // The server's bytes changed under the accepted signature: refused, though the copy is
    // intact.
    w.db.manifest->first[40] ^= 1;
    w.Again();
    w.Run();
    EXPECT_EQ(fetches(), 1);
    ASSERT_EQ(w.Messages().size(), 1u);
    EXPECT_TRUE(Contains(w.Messages()[0], L"Signatur")) << ToUtf8(w.Messages()[0]);
    EXPECT_EQ(w.At(ManifestCopyName), copy);
}

TEST(SignedUpdate, ServerWithoutHashFetchesTheManifestAndWritesNothingMore) {
    SignedWorld w;
    w.db.hashesManifest = false;
    w.SignAsPublished(1000);
    w.Run();
    ASSERT_TRUE(w.Launched());
    EXPECT_FALSE(w.files.Find(w.Folder(ManifestCopyName)));
    w.Again();
    w.Run();
    EXPECT_TRUE(w.Launched());
    EXPECT_TRUE(w.Messages().empty());
    for (const auto& op : w.files.log)
        EXPECT_EQ(UpperCaseAscii(op).find(L"ZEM_START.STATE"), std::wstring::npos) << ToUtf8(op);
}
