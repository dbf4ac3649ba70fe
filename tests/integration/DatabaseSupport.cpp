#include "tests/integration/DatabaseSupport.h"

#include "tools/Catalogue.h"

namespace zem::test {

void StoreEntry(TOracleSession& session, std::int64_t id, const std::wstring& name,
                std::int64_t attr, const std::wstring& date, const Bytes& content,
                std::int64_t exec) {
    support::Statement insert(
        session, L"insert into zemfiles (cfid, cfname, cfattr, cfexec, cfdate, cffile) "
                 L"values (?, ?, ?, ?, ?, ?)");
    insert.BindInteger(1, id);
    insert.BindText(2, name);
    insert.BindInteger(3, attr);
    insert.BindInteger(4, exec);
    insert.BindDate(5, catalogue::ParseDate(date).value());
    insert.BindBinaryStream(
        6, [&](const support::PutData& put) { put(content.data(), content.size()); },
        static_cast<std::int64_t>(content.size()));
    insert.Execute();
}

std::unique_ptr<TOracleSession> NewPublisherCatalogue() {
    auto publisher = Connect(PublisherDatabase, Publisher, PublisherPassword);
    // What an earlier run left goes first.
    Exec(*publisher,
         L"drop table if exists zemfiles, zemconfig, zemmanifest, zemdesks, zemdesklimit cascade");
    Exec(*publisher, L"drop schema if exists zemvolume cascade");
    Exec(*publisher, L"drop function if exists zemfiles_lo_readers()");
    Exec(*publisher, L"drop function if exists zemdesk_report(text, text, text, text, text, text, "
                     L"text, bigint, bigint, bigint, text)");
    Exec(*publisher, L"select lo_unlink(oid) from pg_largeobject_metadata "
                     L"where lomowner = (select oid from pg_roles where rolname = current_user)");
    catalogue::Init(*publisher, std::filesystem::path(ZEM_SOURCE_DIR) / "tests/db/schema.sql",
                    Desk);
    // The driver learns the type lo when it logs on; the first init has just created it.
    return Connect(PublisherDatabase, Publisher, PublisherPassword);
}

} // namespace zem::test
