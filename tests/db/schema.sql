-- The catalogue objects the start program reads, on PostgreSQL. The content column is a
-- large object (extension lo); lo_manage removes a replaced or deleted row's object.
-- Create them as the publishing account; desks log on with an account that may only read
-- (zem_catalogue init --reader, or the grants in README's "Two accounts").
create extension if not exists lo;

create table zemfiles (
    cfid     integer primary key,
    cfname   varchar(255) not null,
    cfattr   integer not null default 32,
    cfexec   integer not null default 0,
    cfdate   timestamp(3) not null,
    cffile   lo,
    cfvolume varchar(64) not null default 'ZEM_HOME\EXE'
);
create trigger zemfiles_lo before update or delete on zemfiles
    for each row execute function lo_manage(cffile);

-- Every large object has rights of its own, and each publish creates new ones: a new
-- content gets read rights for every role that may read zemfiles, so the desks' account
-- can fetch what is published after it was granted.
create function zemfiles_lo_readers() returns trigger language plpgsql
    set search_path = pg_catalog, pg_temp as $$
declare
    reader oid;
begin
    if new.cffile is not null then
        for reader in
            select distinct a.grantee
            from pg_catalog.pg_class c, pg_catalog.aclexplode(c.relacl) a
            where c.oid = tg_relid and a.privilege_type = 'SELECT' and a.grantee <> c.relowner
        loop
            execute pg_catalog.format('grant select on large object %s to %s',
                                      new.cffile::oid,
                                      case when reader = 0 then 'public'
                                           else pg_catalog.quote_ident(pg_catalog.pg_get_userbyid(reader)) end);
        end loop;
    end if;
    return new;
end
$$;
create trigger zemfiles_lo_readers after insert or update of cffile on zemfiles
    for each row execute function zemfiles_lo_readers();

create table zemconfig (mandantname varchar(100));

-- The signed manifests: the bytes exactly as the publisher signed them (zem_catalogue
-- publish --sign, sign), the signature as base64 of its DER form. Desks take the newest.
create table zemmanifest (
    seq       bigint primary key,
    signature varchar(200) not null,
    manifest  bytea not null
);

-- Every function runs with a fixed search path, so that no object another role creates in a
-- schema on the caller's path is taken for one of the catalogue's. The table's schema is
-- written into the body when it is created.
create schema zemvolume;
do $$
begin
    execute pg_catalog.format(
        'create function zemvolume.getpathforid(id integer) returns varchar language sql stable '
        'set search_path = pg_catalog, pg_temp as %L',
        pg_catalog.format('select cfvolume from %I.zemfiles where cfid = id', current_schema()));
end
$$;
