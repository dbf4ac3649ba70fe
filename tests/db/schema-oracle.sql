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

-- What desks use, and nothing more: reading both tables (a BLOB is read with the table's
-- SELECT) and calling the package.
grant select on zemfiles to &reader;
grant select on zemconfig to &reader;
grant select on zemmanifest to &reader;
grant execute on zemvolume to &reader;
