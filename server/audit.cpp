/*
 * Turns a change into one line of text for the audit trail and turns such a line back into words
 * for a page. Writing goes through auditText, which checks the key and names, cleans and cuts the
 * values, then escapes them. Reading goes through readAuditText, which tells a coded row from an
 * older one by its leading mark and splits it into key and values; auditWords then looks the key
 * up in the catalog and fills the values into its sentence. The functions share no state, and rows
 * are cleaned again on reading, so what a page gets does not depend on who wrote the row.
 */
#include "audit.h"

#include "text.h"

#include <algorithm>

namespace pelirow::server {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD
constexpr char kCodedMark = '@';

// `text` as valid UTF-8 without control characters, whole.
std::string cleaned(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t length = decodeUtf8At(text, i, cp);
        if (length == 0 || isControlCharacter(cp))
            out += kReplacement;
        else
            out.append(text.substr(i, length));
        // A byte that does not decode has length 0 and is stepped over singly, or the loop would
        // stand still. A control character of two bytes is stepped over whole and leaves one mark,
        // not two.
        i += std::max<std::size_t>(length, 1);
    }
    return out;
}

// Spaces, '=', '%' and the mark '@' are shut out, so a key or a name can be stored unescaped and
// still be split off again.
bool isKeyText(std::string_view key)
{
    if (key.empty() || key.size() > 64)
        return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

// '%' has to be escaped as well as the space: "5% a" becomes "5%25%20a", and a value that really
// contains "%20" comes back as those three characters, not as a space.
std::string escaped(std::string_view value)
{
    std::string out;
    for (char c : value) {
        if (c == '%')
            out += "%25";
        else if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

// "NAME=VALUE NAME=VALUE …" of a coded row (values escaped), or of a row of an earlier release
// (values as they were, spaces among them).
std::vector<AuditParam> paramsOf(std::string_view text, bool coded)
{
    std::vector<AuditParam> params;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        const std::string_view token = text.substr(start, end - start);
        start = end + 1;
        const std::size_t eq = token.find('=');
        // In an older row a token without a name continues the value before it: " room=Class 4 B"
        // gives the tokens "", "room=Class", "4" and "B", and so one value "Class 4 B". The empty
        // first token has no value to join and is dropped.
        if (eq == std::string_view::npos || eq == 0) {
            if (!coded && !params.empty())
                params.back().value += " " + std::string(token);
            continue;
        }
        std::string value(token.substr(eq + 1));
        // Cleaned after decoding, because an escape can stand for a control character. A value
        // that does not decode is kept as stored.
        if (coded)
            value = cleaned(percentDecode(value, false).value_or(value));
        params.push_back({std::string(token.substr(0, eq)), std::move(value)});
    }
    return params;
}

// `text` with each {{name}} filled in with its value of `values`, or `none` when it has none;
// one pass, so that a value is never read for tags.
std::string filled(std::string_view text, const std::vector<AuditParam>& values,
                   std::string_view none)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t open = text.find("{{", at);
        const std::size_t close = open == std::string_view::npos ? open : text.find("}}", open);
        // An opening "{{" without its "}}" is no tag: the rest of the text is copied as it stands.
        if (close == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, open - at));
        const std::string_view name = text.substr(open + 2, close - open - 2);
        const auto value = std::find_if(values.begin(), values.end(),
                                        [&](const AuditParam& v) { return v.name == name; });
        out.append(value == values.end() ? none : std::string_view(value->value));
        at = close + 2;
    }
    return out;
}

} // namespace

std::string auditValue(std::string_view text)
{
    // The cut comes last because cleaning can lengthen the text: 120 undecodable bytes become 360
    // bytes of marks, of which 40 marks remain.
    return std::string(cutBytes(cleaned(text), kMaxAuditValueBytes));
}

std::string auditText(std::string_view key, const std::vector<AuditParam>& params)
{
    std::string text(1, kCodedMark);
    text += isKeyText(key) ? key : std::string_view("change");
    for (std::size_t i = 0; i < params.size() && i < kMaxAuditParams; ++i) {
        if (!isKeyText(params[i].name))
            continue;
        // Cut first, escaped second, so that no escape is cut in half; 120 bytes of spaces are
        // stored as 360.
        text += " " + params[i].name + "=" + escaped(auditValue(params[i].value));
    }
    return text;
}

AuditWhat readAuditText(std::string_view stored)
{
    AuditWhat what;
    what.text = cleaned(stored);
    const bool coded = !stored.empty() && stored.front() == kCodedMark;
    // `body` and `key` are views into what.text, which must stay unchanged until the parameters
    // are read.
    const std::string_view body = coded ? std::string_view(what.text).substr(1) : what.text;
    const std::string_view key = body.substr(0, body.find(' '));
    // A row of an earlier release names the page of its change first, which is its key now;
    // any other sentence stays one.
    if (!isKeyText(key) || (!coded && !hasText("audit-what." + std::string(key))))
        return what;
    what.key = std::string(key);
    what.params = paramsOf(body.substr(key.size()), coded);
    return what;
}

std::string auditWords(Language language, const AuditRow& row)
{
    const AuditWhat what = readAuditText(row.what);
    if (what.key.empty())
        return what.text;
    const std::string sentence = "audit-what." + what.key;
    if (!hasText(sentence)) {
        std::string shown = what.key;
        for (const AuditParam& param : what.params)
            shown += " " + param.name + "=" + param.value;
        return shown;
    }
    // The row's own room stands first, and filled() takes the first match, so a parameter also
    // named "room" cannot displace it.
    std::vector<AuditParam> values{{"room", row.room.empty() ? "-" : row.room}};
    for (const AuditParam& param : what.params) {
        const std::string word = "audit-value." + param.name + "." + param.value;
        // The catalog's word for this very value goes before the value itself, so "role" with
        // "teacher" looks for "audit-value.role.teacher".
        values.push_back({param.name, hasText(word) ? std::string(tr(language, word))
                                      : param.value.empty()
                                          ? std::string(tr(language, "audit.none"))
                                          : param.value});
    }
    return filled(tr(language, sentence), values, tr(language, "audit.none"));
}

std::string auditRoleWords(Language language, std::string_view role)
{
    if (role.empty())
        return {};
    const std::string key = "audit-value.role." + std::string(role);
    return hasText(key) ? std::string(tr(language, key)) : cleaned(role);
}

} // namespace pelirow::server
