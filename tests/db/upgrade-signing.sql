-- Brings a catalogue made before signing up to date on PostgreSQL: the manifest table, read
-- by every role that reads zemfiles, and the catalogue's functions with a fixed search path.
-- Run as the publishing account: zem_catalogue ... upgrade tests/db/upgrade-signing.sql
-- (Oracle: create the zemmanifest table of schema-oracle.sql and grant select on it to the
-- desks' account.)
create table if not exists zemmanifest (
    seq       bigint primary key,
    signature varchar(200) not null,
    manifest  bytea not null
);
alter table zemmanifest add column if not exists
    digest text generated always as (pg_catalog.encode(pg_catalog.sha256(manifest), 'hex')) stored;

do $$
declare
    reader oid;
begin
    for reader in
        select distinct a.grantee
        from pg_catalog.pg_class c, pg_catalog.aclexplode(c.relacl) a
        where c.oid = 'zemfiles'::regclass and a.privilege_type = 'SELECT'
          and a.grantee <> c.relowner
    loop
        execute pg_catalog.format('grant select on zemmanifest to %s',
                                  case when reader = 0 then 'public'
                                       else pg_catalog.quote_ident(pg_catalog.pg_get_userbyid(reader)) end);
    end loop;
end
$$;

alter function zemfiles_lo_readers() set search_path = pg_catalog, pg_temp;

do $$
begin
    execute pg_catalog.format(
        'create or replace function zemvolume.getpathforid(id integer) returns varchar '
        'language sql stable set search_path = pg_catalog, pg_temp as %L',
        pg_catalog.format('select cfvolume from %I.zemfiles where cfid = id', current_schema()));
end
$$;
