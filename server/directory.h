#pragma once

#include "accounts.h"
#include "result.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pelirow::server {

// Signing teachers in by the district's LDAP directory: the directory checks the password, and
// the groups a teacher is in give the account's role, school and rooms. No password is stored.
//
// The settings file: "key = value" lines, whole-line '#' comments, and group lines
//   url = ldaps://HOST[:PORT] | ldap://HOST[:PORT]     (required)
//   start_tls = yes | no          yes is required for ldap:// (no password ever goes in plain
//                                 text) and refused for ldaps://, which is TLS from its start
//   ca_file = FILE                (required) the CA certificate(s) the directory's certificate
//                                 must chain to; its name must match HOST, always
//   bind_dn = DN                  a service account for the searches; without it they are
//   bind_password_file = FILE     anonymous. Both or neither; the file is the server's user's
//                                 alone (mode 600), its first line the password
//   base = DN                     (required) where the teachers' entries are searched
//   filter = FILTER               default (uid={name}); {name} is the name signed in with,
//                                 escaped as a filter value. It must find exactly one entry
//   group_base = DN               where the groups are searched; default: base
//   group_filter = FILTER         default (member={dn}); {dn} is the teacher's entry, escaped
//   timeout_seconds = N           1 to 60, default 5: the most one sign-in waits for the
//                                 directory in all
//   group GROUP-DN = ROLE [SCHOOL] [rooms=ROOM,ROOM...]
//                                 a group's members get ROLE: district (no school, no rooms),
//                                 school (a school, no rooms), teacher or observer (a school,
//                                 rooms if any). At least one group line is required.
// Relative file names are of the settings file's folder. A group DN is matched whatever its
// case and spacing, so it may be written as the directory shows it or not.
//
// In several mapped groups, the widest role wins (District, School, Teacher, Observer). Of the
// groups of that role, the first in the file gives the school, and every one of them of that
// school adds its rooms: a teacher in "5a teachers" and "5b teachers" of one school gets both
// rooms; a teacher in groups of two schools belongs to the one whose line comes first.

struct DirectoryGroup {
    std::string dn; // as written
    Role role = Role::Observer;
    std::string school;          // empty for District
    std::set<std::string> rooms; // Teacher and Observer only
};

struct DirectorySettings {
    std::string url;  // without a trailing '/'
    std::string host; // the name the directory's certificate must have
    bool startTls = false;
    std::string caFile;
    std::string bindDn;       // empty: the searches are anonymous
    std::string bindPassword; // read from bind_password_file; a secret, never logged
    std::string base;
    std::string filter = "(uid={name})";
    std::string groupBase; // base when the file gives none
    std::string groupFilter = "(member={dn})";
    int timeoutSeconds = 5;
    std::vector<DirectoryGroup> groups; // in the file's order
};

// The settings, or "FILE:LINE: why" (or "FILE: why" for what no one line says) for the first
// problem: a malformed or unknown line, a bad value, a missing key, an unusable file.
Result<DirectorySettings> readDirectorySettings(const std::string& path);

enum class DirectoryOutcome {
    SignedIn,
    // The password was wrong, or no entry has the name, or it is no account name: one answer,
    // so that nobody learns from it which names exist.
    WrongPassword,
    // The password was right, but the teacher is in no group of the settings.
    NoRole,
    // The directory could not be asked: no connection, TLS failed (its certificate, most
    // often), no answer in time, the service account refused, or a search refused.
    Unreachable,
};

struct DirectoryAnswer {
    DirectoryOutcome outcome = DirectoryOutcome::Unreachable;
    Account account; // SignedIn: the name signed in with and what its groups give
    // One line for the server's log, never for a page: it tells an unknown name from a wrong
    // password. It never holds a password.
    std::string reason;
};

// Asks the directory whether `password` is the password of the entry named `name`, and which
// groups it is in. Blocking, for a worker thread, at most the settings' timeout (the name
// lookup of the host aside); any number may run at once, each on a connection of its own
// that changes no setting of the process. An empty password is refused before any bind,
// since directories take an empty simple bind as an anonymous one.
DirectoryAnswer signInByDirectory(const DirectorySettings& settings, std::string_view name,
                                  std::string_view password);

// The account that `groupDns`, the groups an entry is in, give the account `name` (the rules
// above); nullopt when none is a group of the settings.
std::optional<Account> accountFromGroups(const DirectorySettings& settings, std::string_view name,
                                         const std::vector<std::string>& groupDns);

// `value` as an LDAP filter's assertion value (RFC 4515): '*', '(', ')', '\', and every byte
// that is no printable ASCII as \XX, so that it matches only itself.
std::string escapeFilterValue(std::string_view value);

} // namespace pelirow::server
