-- A second catalogue whose content column is bytea instead of a large object, in its own
-- schema: a session with "set search_path to zembytea, public" publishes and reads it
-- (zemconfig and zemvolume.GetPathForId are shared with the first one).
drop schema if exists zembytea cascade;
create schema zembytea;
create table zembytea.zemfiles (
    cfid     integer primary key,
    cfname   varchar(255) not null,
    cfattr   integer not null default 32,
    cfexec   integer not null default 0,
    cfdate   timestamp(3) not null,
    cffile   bytea,
    cfvolume varchar(64) not null default 'ZEM_HOME\EXE'
);

-- zemvolume.getpathforid reads the first catalogue's table only (its search path is fixed):
-- in this test database it also answers for the rows of this one.
create or replace function zemvolume.getpathforid(id integer) returns varchar
    language sql stable set search_path = pg_catalog, pg_temp as $$
    select coalesce((select cfvolume from public.zemfiles where cfid = id),
                    (select cfvolume from zembytea.zemfiles where cfid = id)) $$;
