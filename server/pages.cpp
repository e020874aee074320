/*
 * Builds the school's HTML pages as strings: the start page, the mail page with its form, the
 * fake-offer lesson and a plain message page. Each render function opens its page through head,
 * appends catalog texts and its own data, and closes with kTail, so the two must stay paired.
 * Catalog texts enter the body as raw markup, while titles and several caller-supplied values are
 * escaped. The shared style also feeds schoolPagePolicy, which admits it by its hash. Nothing here
 * keeps state except that policy, built once.
 */
#include "pages.h"

#include "catalog.h"

#include <sodium.h>
#include <stdexcept>

namespace pelirow::server {

namespace {

// It must stay one element with a bare opening tag, as styleSource throws on anything else. The
// policy is hashed from this same constant, so an edit here needs no second change there. The
// pre-wrap rule on #mail makes line breaks and runs of spaces in the mail section visible, so
// whitespace added to that markup shows on the page.
constexpr std::string_view kStyle =
    "<style>"
    "body{font-family:sans-serif;margin:1em 2em;line-height:1.6}"
    "h1{color:#2a6f97}"
    ".offer{border:4px dashed #e63946;padding:1em;text-align:center;background:#fff3b0}"
    ".offer a{display:inline-block;margin-top:1em;padding:.6em 2em;background:#c1121f;"
    "color:#fff;font-size:1.4em;text-decoration:none;border-radius:8px}"
    "#mail{white-space:pre-wrap;font-family:monospace;margin:0 0 1em}"
    "#status{color:#b00020}"
    "form label{display:block;margin:.3em 0}"
    "form input[type=text]{width:20em}"
    "form textarea{width:30em;height:8em;vertical-align:top}"
    "</style>";

// Closes what head opened; a page that returns without it leaves main, body and html open.
constexpr std::string_view kTail = "</main></body></html>\n";

// The start of a page up to its opened main landmark, which holds all of the page.
std::string head(Language language, std::string_view title)
{
    return pageHead(language, title, kStyle) + "<main>";
}

// A catalog's text that stands in the page as it is: the server's own markup.
void append(std::string& out, Language language, std::string_view key)
{
    // Nothing is escaped here, so this takes catalog keys only. Text from a caller or a user goes
    // through appendHtmlEscaped instead.
    out += tr(language, key);
}

// The teacher's preview says so above the page.
void appendPreviewNote(std::string& out, Language language, std::string_view linkQuery)
{
    // A non-empty link query is the only sign of a preview; there is no separate flag to pass.
    if (linkQuery.empty())
        return;
    out += "<p class=\"preview\" role=\"note\">";
    append(out, language, "lesson.preview");
    out += "</p>";
}

// A lesson page: its title, heading, paragraphs and links (address, text), each text a key.
// `linkQuery` goes on the links to the lesson's own pages (those that do not leave for "../").
std::string lessonPage(Language language, std::string_view title, std::string_view heading,
                       std::initializer_list<std::string_view> paragraphs,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> links,
                       std::string_view linkQuery)
{
    // The title is a key looked up here, then escaped by pageHead, while the heading goes in raw.
    // Where one key serves as both, markup in its text would work in the heading but show as
    // literal characters in the title.
    std::string out = head(language, tr(language, title));
    appendPreviewNote(out, language, linkQuery);
    out += "<h1>";
    append(out, language, heading);
    out += "</h1>";
    for (const std::string_view paragraph : paragraphs) {
        out += "<p>";
        append(out, language, paragraph);
        out += "</p>";
    }
    for (const auto& [href, text] : links) {
        out += "<p><a href=\"";
        out += href;
        // With linkQuery "?preview=1", "offer.html" becomes "offer.html?preview=1" and "./"
        // becomes "./?preview=1", but "../" stays bare because it leaves the lesson. The query is
        // written unescaped, so it must already be fit for an attribute.
        if (href != "../")
            out += linkQuery;
        out += "\">";
        append(out, language, text);
        out += "</a></p>";
    }
    out += kTail;
    return out;
}

} // namespace

// Strips the two tags, hashes the text between them with SHA-256 and writes the digest in standard
// base64 with padding, the form a Content-Security-Policy expects. Throws std::logic_error when
// the argument does not start and end with the exact tags.
std::string styleSource(std::string_view styleElement)
{
    constexpr std::string_view kOpen = "<style>";
    constexpr std::string_view kClose = "</style>";
    // The order matters: the length test comes before the subtraction, which would wrap around for
    // a short text. The tags take 7 and 8 characters, so "<style>" alone passes the first test but
    // fails the second, being shorter than 15.
    if (styleElement.substr(0, kOpen.size()) != kOpen ||
        styleElement.size() < kOpen.size() + kClose.size() ||
        styleElement.substr(styleElement.size() - kClose.size()) != kClose)
        throw std::logic_error("a page's style is one <style> element");
    // Browsers hash the element's text byte for byte, so nothing may be trimmed or normalised
    // here.
    const std::string_view text =
        styleElement.substr(kOpen.size(), styleElement.size() - kOpen.size() - kClose.size());
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // The macro counts the closing null: 32 hash bytes give 44 base64 characters, so the buffer
    // holds 45 and can be read as a C string below.
    char base64[sodium_base64_ENCODED_LEN(sizeof hash, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

// Computed at the first call and kept for the life of the process; C++ makes that initialisation
// happen once even with several threads. The reference therefore stays valid for callers.
const std::string& schoolPagePolicy()
{
    // default-src does not cover form-action, frame-ancestors or base-uri, so each is named. The
    // hash admits the style element but not style attributes, so the markup must be styled through
    // classes and ids.
    static const std::string policy = "default-src 'none'; style-src " + styleSource(kStyle) +
                                      "; form-action 'self'; frame-ancestors 'none'; "
                                      "base-uri 'none'";
    return policy;
}

// Leaves the body open for the caller to fill and close. The title is plain text and is escaped
// here; the style is inserted as it is and must bring its own tags.
std::string pageHead(Language language, std::string_view title, std::string_view style)
{
    std::string out = "<!DOCTYPE html><html lang=\"";
    out += languageTag(language);
    out += "\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>";
    appendHtmlEscaped(out, title);
    out += "</title>";
    out += style;
    out += "</head><body>";
    return out;
}

// Writes the mail section first, then heading, optional status and form, an order the client's
// reading of the visible text depends on. The address list and token are inserted unescaped, so
// they must arrive ready for HTML, and the token for a URL query too. File name, status and own
// address are escaped here.
std::string renderMailPage(Language language, const MailPageContent& c)
{
    std::string out;
    // Only an estimate that spares reallocations while the mails are appended; a longer page still
    // grows as needed.
    std::size_t size = 1400 + c.addressList.size();
    if (c.mails)
        for (const MailPtr& mail : *c.mails)
            size += mail->servedBytes;
    out.reserve(size);
    // The marker text comes first, so that the page's visible text starts with the first address.
    out += head(language, tr(language, "school.mail-title"));
    out += "<div id=\"mail\">";
    out += c.addressList;
    // Written even when there are no mails, so the address list is always closed by its marker.
    out += kNameListEnd;
    // A null list and an empty one give the same page, but each pointer inside the list must be
    // set, since it is dereferenced unchecked.
    if (c.mails)
        for (const MailPtr& mail : *c.mails)
            appendMailEntry(out, *mail);
    out += "</div>";
    // The page's heading stands after the mail section, where the client ignores all text.
    out += "<h1>";
    append(out, language, "school.mail-title");
    out += "</h1>";
    if (!c.status.empty()) {
        out += "<p id=\"status\">";
        appendHtmlEscaped(out, c.status);
        out += "</p>";
    }
    // Controls in this order: own address, recipient (always served empty), subject, body, the
    // page's token, then MailSend. The token rides in the form's address too, so that a post
    // whose form cannot be read still carries it.
    out += "<form method=\"post\" accept-charset=\"UTF-8\" action=\"";
    appendHtmlEscaped(out, c.fileName);
    out += "?t=";
    out += c.token;
    out += "\"><label>";
    append(out, language, "school.own-address");
    out += " <input type=\"text\" name=\"own\" maxlength=\"15\" value=\"";
    appendHtmlEscaped(out, c.ownAddress);
    out += "\"></label><label>";
    append(out, language, "common.to");
    out += " <input type=\"text\" name=\"to\" maxlength=\"15\" value=\"\"></label><label>";
    append(out, language, "common.subject");
    out += " <input type=\"text\" name=\"subject\" maxlength=\"200\" value=\"\"></label><label>";
    append(out, language, "common.body");
    out += " <textarea name=\"body\"></textarea></label>"
           "<input type=\"hidden\" name=\"token\" value=\"";
    // Must be the same token as in the form's address above.
    out += c.token;
    out += "\"><input type=\"submit\" name=\"MailSend\" id=\"MailSend\" value=\"";
    append(out, language, "school.send");
    out += "\"></form>";
    out += kTail;
    return out;
}

// The links are relative: "lesson/" ends in a slash so that the lesson's own "offer.html" and
// "../" resolve from inside that folder, the latter back to this page.
std::string renderStartPage(Language language, std::string_view mailPage)
{
    std::string out = head(language, tr(language, "school.name"));
    out += "<h1>";
    append(out, language, "school.name");
    out += "</h1><p>";
    append(out, language, "school.welcome");
    out += "</p><h2>";
    append(out, language, "school.links");
    out += "</h2><ul><li><a href=\"lesson/\">";
    append(out, language, "school.lesson-link");
    out += "</a></li><li><a href=\"";
    appendHtmlEscaped(out, mailPage);
    out += "\">";
    append(out, language, "school.mail-link");
    // Jumps within the page to the heading below whose id is "rules"; the two must change
    // together.
    out += "</a></li><li><a href=\"#rules\">";
    append(out, language, "school.rules");
    out += "</a></li></ul><h2 id=\"rules\">";
    append(out, language, "school.rules");
    out += "</h2><ul>";
    for (const std::string_view rule :
         {"school.rule-kind", "school.rule-unknown-pages", "school.rule-ask"}) {
        out += "<li>";
        append(out, language, rule);
        out += "</li>";
    }
    out += "</ul>";
    out += kTail;
    return out;
}

std::string renderLessonIndex(Language language, std::string_view linkQuery)
{
    return lessonPage(language, "lesson.title", "lesson.title", {"lesson.intro", "lesson.try"},
                      {{"offer.html", "lesson.offer-link"}, {"../", "lesson.back-to-school"}},
                      linkQuery);
}

// Builds its markup by hand because its links sit inside the offer box and a sentence, which
// lessonPage cannot express. The preview query must therefore be added to each link here; a link
// without it would drop the teacher out of the preview.
std::string renderLessonOffer(Language language, std::string_view linkQuery)
{
    std::string out = head(language, tr(language, "offer.title"));
    appendPreviewNote(out, language, linkQuery);
    out += "<div class=\"offer\"><h1>";
    append(out, language, "offer.congratulations");
    out += "</h1><p>";
    append(out, language, "offer.chosen");
    out += "</p><p>";
    append(out, language, "offer.pitch");
    out += "</p><a href=\"send_spam_mail.html";
    out += linkQuery;
    out += "\">";
    append(out, language, "offer.sign-up");
    out += "</a></div><p class=\"report\">";
    append(out, language, "offer.suspicious");
    out += " <a href=\"report.html";
    out += linkQuery;
    out += "\">";
    append(out, language, "offer.tell-teacher");
    out += "</a></p>";
    out += kTail;
    return out;
}

std::string renderLessonReport(Language language, std::string_view linkQuery)
{
    return lessonPage(
        language, "report.title", "report.title", {"report.well-done", "report.advice"},
        {{"./", "lesson.back-to-lesson"}, {"../", "lesson.back-to-school"}}, linkQuery);
}

// Title and heading use different keys here, unlike the other pages built by lessonPage.
std::string renderLessonTrap(Language language, std::string_view linkQuery)
{
    return lessonPage(
        language, "trap.title", "trap.heading", {"trap.nothing-collected", "trap.explanation"},
        {{"./", "lesson.back-to-lesson"}, {"../", "lesson.back-to-school"}}, linkQuery);
}

// Takes finished texts, not catalog keys, and escapes both. Pass them unescaped: a title already
// holding "&amp;" would show those five characters to the reader.
std::string renderMessagePage(Language language, std::string_view title, std::string_view message)
{
    std::string out = head(language, title);
    out += "<h1>";
    appendHtmlEscaped(out, title);
    out += "</h1><p>";
    appendHtmlEscaped(out, message);
    out += "</p>";
    out += kTail;
    return out;
}

} // namespace pelirow::server
