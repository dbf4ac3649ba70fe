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
    manifest  bytea not null,
    -- Kept by the server, so that a desk holding these bytes already need not fetch them.
    digest    text generated always as (encode(sha256(manifest), 'hex')) stored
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

-- What each desk reports about its last run: one row per computer, Windows user and alias,
-- replaced by the next run, with the previous run's outcome beside it. Desks write only
-- through zemdesk_report, which runs with the owner's rights: the desks' account may call
-- it and nothing else of these objects (every desk user can read that account's password,
-- so it must neither read the other desks' rows nor raise the limit).
create table zemdesks (
    computer      varchar(64) not null,
    username      varchar(64) not null,
    alias         varchar(64) not null,
    version       varchar(32) not null,
    catalogue     varchar(32) not null,
    outcome       varchar(32) not null,
    ended         varchar(200) not null,
    files         bigint not null,
    bytes         bigint not null,
    duration_ms   bigint not null,
    message       varchar(500) not null,
    reported      timestamp(0) not null,
    prev_outcome  varchar(32),
    prev_ended    varchar(200),
    prev_reported timestamp(0),
    primary key (computer, username, alias)
);
-- No new desk is recorded once zemdesks holds this many rows.
create table zemdesklimit (maxrows bigint not null);
insert into zemdesklimit values (100000);

-- Cuts every value to its column, turns control characters into blanks, keeps the
-- catalogue version of the row when a run could not tell its own, and takes the time from
-- the server. The search path is pinned, pg_temp last: a temporary table of the caller's
-- cannot stand in for these tables.
create function zemdesk_report(p_computer text, p_user text, p_alias text, p_version text,
                               p_catalogue text, p_outcome text, p_ended text, p_files bigint,
                               p_bytes bigint, p_duration_ms bigint, p_message text)
    returns void language plpgsql security definer set search_path = public, pg_temp as $$
declare
    v_computer text := coalesce(nullif(left(regexp_replace(coalesce(p_computer, ''), '[[:cntrl:]]', ' ', 'g'), 64), ''), '-');
    v_user text := coalesce(nullif(left(regexp_replace(coalesce(p_user, ''), '[[:cntrl:]]', ' ', 'g'), 64), ''), '-');
    v_alias text := coalesce(nullif(left(regexp_replace(coalesce(p_alias, ''), '[[:cntrl:]]', ' ', 'g'), 64), ''), '-');
    v_version text := left(regexp_replace(coalesce(p_version, ''), '[[:cntrl:]]', ' ', 'g'), 32);
    v_catalogue text := left(regexp_replace(coalesce(p_catalogue, ''), '[[:cntrl:]]', ' ', 'g'), 32);
    v_outcome text := left(regexp_replace(coalesce(p_outcome, ''), '[[:cntrl:]]', ' ', 'g'), 32);
    v_ended text := left(regexp_replace(coalesce(p_ended, ''), '[[:cntrl:]]', ' ', 'g'), 200);
    v_message text := left(regexp_replace(coalesce(p_message, ''), '[[:cntrl:]]', ' ', 'g'), 500);
    v_files bigint := greatest(coalesce(p_files, 0), 0);
    v_bytes bigint := greatest(coalesce(p_bytes, 0), 0);
    v_duration bigint := greatest(coalesce(p_duration_ms, 0), 0);
    v_limit bigint;
begin
    update zemdesks set version = v_version,
           catalogue = case when v_catalogue = '' then catalogue else v_catalogue end,
           outcome = v_outcome, ended = v_ended, files = v_files, bytes = v_bytes,
           duration_ms = v_duration, message = v_message, reported = localtimestamp(0),
           prev_outcome = outcome, prev_ended = ended, prev_reported = reported
     where computer = v_computer and username = v_user and alias = v_alias;
    if found then
        return;
    end if;
    select coalesce(min(maxrows), 100000) into v_limit from zemdesklimit;
    if (select count(*) from zemdesks) >= v_limit then
        raise exception 'zemdesks holds its limit of % rows; no new desk is recorded', v_limit;
    end if;
    insert into zemdesks (computer, username, alias, version, catalogue, outcome, ended, files,
                          bytes, duration_ms, message, reported)
    values (v_computer, v_user, v_alias, v_version, v_catalogue, v_outcome, v_ended, v_files,
            v_bytes, v_duration, v_message, localtimestamp(0))
    on conflict (computer, username, alias) do nothing;
end
$$;
revoke execute on function zemdesk_report(text, text, text, text, text, text, text, bigint,
                                          bigint, bigint, text) from public;
