-- The same catalogue objects on Oracle, for administrators.
-- Run it as the publishing account, which then owns the catalogue; desks log on with another
-- account that may only read it. Set reader to that account (the USERNAME of the desks'
-- settings file) before running; a DBA then creates its synonyms (README: Two accounts).
DEFINE reader = ZEMUSER

create table zemfiles (
    cfid     number(10) primary key,
    cfname   varchar2(255) not null,
    cfattr   number(10) default 32 not null,
    cfexec   number(10) default 0 not null,
    cfdate   timestamp(3) not null,
    cffile   blob,
    cfvolume varchar2(64) default 'ZEM_HOME\EXE' not null
);

create table zemconfig (mandantname varchar2(100));

-- The signed manifests: the bytes exactly as the publisher signed them, the signature as
-- base64 of its DER form. Desks take the newest.
create table zemmanifest (
    seq       number(19) primary key,
    signature varchar2(200) not null,
    manifest  blob not null
);

create or replace package zemvolume as
    function GetPathForId(id in number) return varchar2;
end zemvolume;
/
create or replace package body zemvolume as
    function GetPathForId(id in number) return varchar2 is
        result varchar2(64);
    begin
        select cfvolume into result from zemfiles where cfid = id;
        return result;
    end;
end zemvolume;
/

-- What each desk reports about its last run (README: Seeing the desks). Desks write only
-- through zemdesk_report, which runs with its owner's rights (definer's rights): the desks'
-- account may call it and nothing else of these objects.
create table zemdesks (
    computer      varchar2(64 char) not null,
    username      varchar2(64 char) not null,
    alias         varchar2(64 char) not null,
    version       varchar2(32 char),
    catalogue     varchar2(32 char),
    outcome       varchar2(32 char),
    ended         varchar2(200 char),
    files         number(19) not null,
    bytes         number(19) not null,
    duration_ms   number(19) not null,
    message       varchar2(500 char),
    reported      date not null,
    prev_outcome  varchar2(32 char),
    prev_ended    varchar2(200 char),
    prev_reported date,
    primary key (computer, username, alias)
);
-- No new desk is recorded once zemdesks holds this many rows.
create table zemdesklimit (maxrows number(19) not null);
insert into zemdesklimit values (100000);
commit;

create or replace procedure zemdesk_report(
    p_computer in varchar2, p_user in varchar2, p_alias in varchar2, p_version in varchar2,
    p_catalogue in varchar2, p_outcome in varchar2, p_ended in varchar2, p_files in number,
    p_bytes in number, p_duration_ms in number, p_message in varchar2) authid definer is
    -- Oracle keeps '' as null: an empty key part is stored as '-'.
    v_computer varchar2(64 char) := nvl(substr(regexp_replace(p_computer, '[[:cntrl:]]', ' '), 1, 64), '-');
    v_user varchar2(64 char) := nvl(substr(regexp_replace(p_user, '[[:cntrl:]]', ' '), 1, 64), '-');
    v_alias varchar2(64 char) := nvl(substr(regexp_replace(p_alias, '[[:cntrl:]]', ' '), 1, 64), '-');
    v_version varchar2(32 char) := substr(regexp_replace(p_version, '[[:cntrl:]]', ' '), 1, 32);
    v_catalogue varchar2(32 char) := substr(regexp_replace(p_catalogue, '[[:cntrl:]]', ' '), 1, 32);
    v_outcome varchar2(32 char) := substr(regexp_replace(p_outcome, '[[:cntrl:]]', ' '), 1, 32);
    v_ended varchar2(200 char) := substr(regexp_replace(p_ended, '[[:cntrl:]]', ' '), 1, 200);
    v_message varchar2(500 char) := substr(regexp_replace(p_message, '[[:cntrl:]]', ' '), 1, 500);
    v_files number(19) := greatest(nvl(p_files, 0), 0);
    v_bytes number(19) := greatest(nvl(p_bytes, 0), 0);
    v_duration number(19) := greatest(nvl(p_duration_ms, 0), 0);
    v_limit number(19);
    v_rows number(19);
begin
    update zemdesks set version = v_version, catalogue = nvl(v_catalogue, catalogue),
           outcome = v_outcome, ended = v_ended, files = v_files, bytes = v_bytes,
           duration_ms = v_duration, message = v_message, reported = sysdate,
           prev_outcome = outcome, prev_ended = ended, prev_reported = reported
     where computer = v_computer and username = v_user and alias = v_alias;
    if sql%rowcount = 0 then
        select nvl(min(maxrows), 100000) into v_limit from zemdesklimit;
        select count(*) into v_rows from zemdesks;
        if v_rows >= v_limit then
            raise_application_error(-20027, 'zemdesks holds its limit of ' || v_limit ||
                                    ' rows; no new desk is recorded');
        end if;
        insert into zemdesks (computer, username, alias, version, catalogue, outcome, ended,
                              files, bytes, duration_ms, message, reported)
        values (v_computer, v_user, v_alias, v_version, v_catalogue, v_outcome, v_ended,
                v_files, v_bytes, v_duration, v_message, sysdate);
    end if;
exception
    when dup_val_on_index then null; -- the same desk twice at the same moment
end zemdesk_report;
/

-- What desks use, and nothing more: reading both tables (a BLOB is read with the table's
-- SELECT), calling the package and reporting their runs. Nothing on zemdesks or
-- zemdesklimit: every desk user knows the desks' password.
grant select on zemfiles to &reader;
grant select on zemconfig to &reader;
grant select on zemmanifest to &reader;
grant execute on zemvolume to &reader;
grant execute on zemdesk_report to &reader;
