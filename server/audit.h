#pragma once

#include "catalog.h"
#include "changes.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelirow::server {

// What a row of the audit trail says was changed: a key that names the change and the values
// it was made with, stored as "@KEY NAME=VALUE NAME=VALUE" (a value's '%' and spaces escaped
// as %25 and %20) and put in words only when a page shows it, in that page's language. Rows of
// earlier releases hold "PAGE NAME=VALUE …" or a sentence, and are read as well as they can be.
struct AuditParam {
    std::string name;
    std::string value;
};

// A value is cut to this many bytes, at the end of a character.
inline constexpr std::size_t kMaxAuditValueBytes = 120;
// Values one row holds; more are left out. With the cut above, a row stays below 3 KB.
inline constexpr std::size_t kMaxAuditParams = 8;

// `text` as a row may hold it: valid UTF-8 with each control character (NUL, line ends, DEL,
// C1) and each byte that is no UTF-8 replaced by U+FFFD, cut to kMaxAuditValueBytes.
std::string auditValue(std::string_view text);
// The stored form of the change `key` (letters, digits, '-') with `params`, each value cleaned
// as auditValue does.
std::string auditText(std::string_view key, const std::vector<AuditParam>& params);

struct AuditWhat {
    std::string key;                // empty: a sentence of an earlier release, in `text`
    std::vector<AuditParam> params; // decoded
    std::string text;               // as stored, cleaned
};
AuditWhat readAuditText(std::string_view stored);

// A row's change in words of `language`; a key the catalog has no words for is shown as stored.
std::string auditWords(Language language, const AuditRow& row);
// A row's role in words: an account's role, the command line, or nothing for the server.
std::string auditRoleWords(Language language, std::string_view role);

// The role of a row the command line wrote; its account is the system user who ran it.
inline constexpr std::string_view kCommandLineRole = "command-line";

} // namespace pelirow::server
