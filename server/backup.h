#pragma once

#include <cstdio>
#include <string>

namespace pelirow::server {

// --backup: a consistent copy of FOLDER's store in `file`, made with SQLite's online backup, so
// also while a server uses the folder. It is written beside `file` and renamed into place: no
// half copy ever stands under that name, and the data folder is only read. Says what it copied
// on `out`; exit code 0, or 1 with the problem on `err`.
int backupCommand(const std::string& folder, const std::string& file, std::FILE* out,
                  std::FILE* err);

// --restore: puts the copy `file` in place of FOLDER's store. Refused while a server holds the
// folder, and for a copy that is damaged, no store of this server's, or of a newer release. The
// store it replaces is kept beside it (pelirow.db.before-restore-TIME, its WAL folded in first),
// and no WAL or index of the old store is left to be read over the new one. Says what it
// restored on `out`; exit code 0, or 1 with the problem on `err`.
int restoreCommand(const std::string& folder, const std::string& file, std::FILE* out,
                   std::FILE* err);

// --copy-to: every table of FOLDER's SQLite store (upgraded first, if of an older release) into
// the PostgreSQL database `url`, in one transaction, so that a server started with --store on
// it holds every mail, room, pin, lesson and session as the folder did. Refused while a server
// holds the folder and for a database that holds a store already; nothing is written then. Says
// how many rows of each table it copied on `out`; exit code 0, or 1 with the problem on `err`.
int copyToCommand(const std::string& folder, const std::string& url, std::FILE* out,
                  std::FILE* err);

} // namespace pelirow::server
