#pragma once

#include "changes.h"
#include "result.h"

#include <cstdio>
#include <string>

namespace pelirow::server {

// --backup: one file that brings the school back: a consistent copy of FOLDER's store (the
// mail, rooms, lessons, sessions, the audit trail and the key that signs the computers'
// cookies), made with SQLite's online backup, so also while a server uses the folder, with the
// teachers' accounts file (their password hashes) in a table of its own. The file is the
// owner's alone (0600), as the folder's are. It is written beside `file` and renamed into
// place: no half copy ever stands under that name, and the data folder is only read. Says what
// it copied on `out`; exit code 0, or 1 with the problem on `err`.
int backupCommand(const std::string& folder, const std::string& file, std::FILE* out,
                  std::FILE* err);

// --restore: puts the store and the accounts of the backup `file` into FOLDER, a new, empty
// folder, or with `replace` in place of the school it holds (the store and the accounts it
// replaces are kept beside them, NAME.before-restore-TIME, the store's WAL folded in first). A
// backup of an earlier release (the store alone) restores the store and leaves the accounts
// as they are. Nothing changes for a backup that is damaged, no store of this server's, of a
// newer release, or whose accounts cannot be read; nor while a server holds the folder. No WAL
// or index of the old store is left to be read over the new one. Says what it restored on
// `out`; exit code 0, or 1 with the problem on `err`.
int restoreCommand(const std::string& folder, const std::string& file, bool replace, std::FILE* out,
                   std::FILE* err);

// A row of the audit trail that a command writes: into the PostgreSQL store `storeUrl` names,
// or else the SQLite store of FOLDER (made if missing), also while a server uses it.
Result<> recordCommandLineAudit(const std::string& folder, const std::string& storeUrl,
                                const AuditRow& row);

// --copy-to: every table of FOLDER's SQLite store (upgraded first, if of an older release) into
// the PostgreSQL database `url`, in one transaction, so that a server started with --store on
// it holds every mail, room, pin, lesson and session as the folder did. Refused while a server
// holds the folder and for a database that holds a store already; nothing is written then. Says
// how many rows of each table it copied on `out`; exit code 0, or 1 with the problem on `err`.
int copyToCommand(const std::string& folder, const std::string& url, std::FILE* out,
                  std::FILE* err);

} // namespace pelirow::server
