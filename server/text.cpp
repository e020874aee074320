/*
 * Turns raw request bytes into checked text and stored text into what a page or header may carry.
 * The code-point loops in the checks and in withDirectionShown first call isValidUtf8 and then
 * step with nextCodePoint, which relies on decodeUtf8At. Query parameters go through decodeForm
 * and percentDecode, and stored text leaves through appendServedText, which relies on
 * appendHtmlEscaped. Functions returning a string_view hand back a piece of the caller's bytes, so
 * that text must outlive the result. No state is kept between calls.
 */
#include "text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace pelirow::server {
namespace {

// Decodes one code point of valid UTF-8 at i and advances i.
char32_t nextCodePoint(std::string_view s, std::size_t& i)
{
    // decodeUtf8At leaves cp alone when it fails, so U+FFFD then stands for the bad byte. The step
    // of at least 1 keeps the callers' loops moving even there.
    char32_t cp = 0xFFFD;
    i += std::max<std::size_t>(decodeUtf8At(s, i, cp), 1);
    return cp;
}

// Spaces, zero-width characters and direction controls: none of them belongs in an address that
// pupils read off a list.
bool isInvisibleOrSpace(char32_t cp)
{
    return cp == 0x20 || cp == 0xA0 || cp == 0x1680 || isDirectionControl(cp) ||
           (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) ||
           (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF ||
           // Shown as nothing or as a blank: soft hyphens, joiners, variation selectors,
           // Hangul fillers, tags, and the braille pattern that is a blank.
           u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
           cp == 0x2800;
}

// ASCII digits alone, whatever the locale; unlike std::isdigit it also takes a negative char, as
// UTF-8 bytes may be.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Gives -1 for anything else, which percentDecode tests for.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// kAddressEnd has the same text as kFieldEnd, so these three cover all four markers. A new marker
// must be added here, or appendServedText will not break it.
constexpr std::array<std::string_view, 3> kMarkers = {kFieldEnd, kEntryEnd, kNameListEnd};

} // namespace

// Reads the lead byte for the sequence length and the smallest value that length may encode, then
// gathers six bits from each continuation byte. C0 and C1 could only start overlong forms and F5
// upwards would pass U+10FFFF, so they fall through to the refusal. Empty text is valid.
bool isValidUtf8(std::string_view s)
{
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        int extra;
        char32_t min;
        char32_t cp;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            extra = 1;
            min = 0x80;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            extra = 2;
            min = 0x800;
            cp = b0 & 0x0F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            extra = 3;
            min = 0x10000;
            cp = b0 & 0x07;
        } else {
            return false;
        }
        // Needs extra + 1 bytes from i on: E5 85 at the end leaves 2 with extra 2, and is refused
        // before s[i + k] could read past the end.
        if (n - i <= static_cast<std::size_t>(extra))
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Refuses overlong forms (E0 80 AF gives 0x2F, below 0x800), surrogates (ED A0 80 gives
        // 0xD800) and values past the last code point (F4 90 80 80 gives 0x110000).
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Counts the bytes that are not continuation bytes, so the six bytes of "先生" count as 2.
std::size_t utf8Length(std::string_view s)
{
    std::size_t count = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

// The reserved words are compared with their case, so "Teacher" is a room name while "teacher" is
// not. The empty segment is refused too; a caller that means the room without a prefix has to
// handle it itself.
bool isRoomName(std::string_view segment)
{
    if (segment.empty() || segment.size() > 32 || segment == "webmail" || segment == "lesson" ||
        segment == "teacher")
        return false;
    return std::all_of(segment.begin(), segment.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

// Requires i < s.size(). The length is guessed from the lead byte alone; a stray continuation byte
// gets 2, and isValidUtf8 then turns it down.
std::size_t decodeUtf8At(std::string_view s, std::size_t i, char32_t& cp)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    const std::size_t length = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    if (i + length > s.size() || !isValidUtf8(s.substr(i, length)))
        return 0;
    // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4. For E5 85 88 cp goes 0x5, 0x145, 0x5148, which is 先.
    cp = length == 1 ? b0 : b0 & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return length;
}

bool isControlCharacter(char32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

bool isDirectionControl(char32_t cp)
{
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

std::string_view cutBytes(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    // text[end] is the first byte dropped. While it is a continuation byte the cut would split a
    // character, so it moves back: "先生" cut to 4 bytes goes from 4 to 3 and keeps "先".
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string_view cutChars(std::string_view text, std::size_t maxChars)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // chars is compared before it is raised, so the cut falls at the start of character
        // maxChars + 1, after all bytes of the one before.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == maxChars)
            return text.substr(0, i);
    }
    return text;
}

bool isLowerHex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Reports the first problem met, so an overlong address with a bad character is TooLong. The limit
// is in bytes: five characters of three bytes each fill it. UTF-8 is checked before the loop
// because nextCodePoint expects valid text.
AddressProblem checkAddress(std::string_view address)
{
    if (address.empty())
        return AddressProblem::Empty;
    if (address.size() > kMaxAddressBytes)
        return AddressProblem::TooLong;
    if (!isValidUtf8(address))
        return AddressProblem::BadCharacter;
    for (std::size_t i = 0; i < address.size();) {
        const char32_t cp = nextCodePoint(address, i);
        if (isControlCharacter(cp) || isInvisibleOrSpace(cp) || cp == '#')
            return AddressProblem::BadCharacter;
    }
    return AddressProblem::None;
}

// Throws std::runtime_error when ICU fails, rather than return a key that would compare wrongly.
// NFKC keeps case, so "A" and "a" have different keys, while full-width "Ａ" has the key of "A".
std::string addressLookKey(std::string_view address)
{
    UErrorCode status = U_ZERO_ERROR;
    // A shared instance owned by ICU, which must not be deleted.
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status) || !nfkc)
        throw std::runtime_error("the Unicode tables of ICU cannot be read");
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(address.data(), static_cast<std::int32_t>(address.size())));
    const icu::UnicodeString normal = nfkc->normalize(text, status);
    if (U_FAILURE(status))
        throw std::runtime_error("an address cannot be normalised");
    std::string key;
    normal.toUTF8String(key);
    return key;
}

bool posesAs(std::string_view address, std::string_view reserved)
{
    // The exact address is let through first, since its key would of course match.
    return address != reserved && addressLookKey(address) == addressLookKey(reserved);
}

// A tab is the one control character allowed; line ends are refused. The length is judged after
// the loop, so a control character is reported even in a subject that is too long. 200 characters
// pass, 201 do not.
TextProblem checkSubject(std::string_view subject)
{
    if (!isValidUtf8(subject))
        return TextProblem::BadUtf8;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < subject.size(); ++chars) {
        const char32_t cp = nextCodePoint(subject, i);
        if ((isControlCharacter(cp) && cp != '\t') || isDirectionControl(cp))
            return TextProblem::ControlCharacter;
    }
    return chars > kMaxSubjectChars ? TextProblem::TooLong : TextProblem::None;
}

// Unlike in a subject, line ends and direction controls are allowed, and the limit counts bytes.
// Pages that must not apply those direction controls need withDirectionShown.
TextProblem checkBody(std::string_view body)
{
    if (!isValidUtf8(body))
        return TextProblem::BadUtf8;
    if (body.size() > kMaxBodyBytes)
        return TextProblem::TooLong;
    for (std::size_t i = 0; i < body.size();) {
        const char32_t cp = nextCodePoint(body, i);
        if (isControlCharacter(cp) && cp != '\t' && cp != '\r' && cp != '\n')
            return TextProblem::ControlCharacter;
    }
    return TextProblem::None;
}

void appendHtmlEscaped(std::string& out, std::string_view text)
{
    // Going byte by byte is enough: the five characters are ASCII, and no byte of a longer UTF-8
    // sequence equals one of them.
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
}

std::optional<std::int64_t> wholeNumber(std::string_view text)
{
    std::int64_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops at the first character that does not fit, so "12a" parses as 12 and is
    // caught by the end test. Empty text, a leading space or '+', and overflow give nothing.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

std::string percentEncoded(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Unsigned, because a negative char would index kHex out of bounds. 先 becomes %E5%85%88,
        // and a space %20 rather than '+'.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            u == '-' || u == '.' || u == '_' || u == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

std::string withDirectionShown(std::string_view text)
{
    if (!isValidUtf8(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    // Start of the text not yet copied; it moves past each replaced character, and the rest is
    // appended after the loop.
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const char32_t cp = nextCodePoint(text, i);
        if (!isDirectionControl(cp))
            continue;
        out.append(text.substr(from, at - from));
        // Direction controls go no higher than U+2069, so a mark has 8 characters and its end
        // fits.
        char mark[16];
        std::snprintf(mark, sizeof mark, "[U+%04X]", static_cast<unsigned>(cp));
        out += mark;
        from = i;
    }
    out.append(text.substr(from));
    return out;
}

std::string htmlEscaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    appendHtmlEscaped(out, text);
    return out;
}

void appendServedText(std::string& out, std::string_view text)
{
    // Every served text is followed by a marker, which starts with '#'; a marker that this '#'
    // would complete is broken as well.
    std::string normalized;
    normalized.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            normalized += '\n';
            // Skips the LF of a CR LF, so the pair gives one line end and a lone CR gives one too.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            normalized += text[i];
        }
    }
    // Taken before the '#' is added, so that '#' takes part in the marker match but is never
    // written out.
    const std::size_t length = normalized.size();
    normalized += '#';
    const std::string_view lookahead = normalized;

    constexpr std::string_view kZeroWidthSpace = "\xE2\x80\x8B";
    for (std::size_t i = 0; i < length; ++i) {
        const char c = lookahead[i];
        // Escaping goes to `out` while the match reads the raw text, so the '#' in "&#39;" is
        // never taken for the start of a marker.
        appendHtmlEscaped(out, std::string_view(&c, 1));
        if (c != '#')
            continue;
        const std::string_view rest = lookahead.substr(i);
        for (std::string_view marker : kMarkers) {
            // Text "a#c" is looked at as "a#c#", matches at its '#', and comes out with U+200B
            // between '#' and 'c'. Only one character is passed per turn, so in "#c#c#" both
            // overlapping markers are broken. Near the end substr gives a shorter piece, which
            // cannot match.
            if (rest.substr(0, marker.size()) == marker) {
                out += kZeroWidthSpace;
                break;
            }
        }
    }
}

bool naturalLess(std::string_view a, std::string_view b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            std::size_t si = i;
            std::size_t sj = j;
            // Drops leading zeros but keeps the last digit, so "000" compares as "0".
            while (si + 1 < ei && a[si] == '0')
                ++si;
            while (sj + 1 < ej && b[sj] == '0')
                ++sj;
            const std::string_view da = a.substr(si, ei - si);
            const std::string_view db = b.substr(sj, ej - sj);
            // Without leading zeros the longer run is the larger number: "2" comes before "10".
            // Comparing lengths and then digits works for runs of any length, where converting to
            // an integer could overflow.
            if (da.size() != db.size())
                return da.size() < db.size();
            if (da != db)
                return da < db;
            i = ei;
            j = ej;
            continue;
        }
        const char ca = lowerAscii(a[i]);
        const char cb = lowerAscii(b[j]);
        // Compared unsigned, so that UTF-8 bytes sort after ASCII even where char is signed.
        if (ca != cb)
            return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
        ++i;
        ++j;
    }
    // When just one text has ended, it comes first.
    if ((i < a.size()) != (j < b.size()))
        return i >= a.size();
    // Both ended with no difference so far, as with "pc02" and "pc2" or "PC1" and "pc1"; the bytes
    // decide. A map keyed with NaturalLess would otherwise merge such names.
    return a < b;
}

// The result may hold any byte, NUL and broken UTF-8 included, so callers check the decoded text,
// not the encoded one.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both hex digits must be there: "%4" at the end is broken.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    // The size test comes first, since std::equal reads as many characters of `text` as the prefix
    // has. Only `text` is lowered, so a prefix with a capital never matches.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char p, char t) { return p == lowerAscii(t); });
}

bool isFormContentType(std::string_view contentType)
{
    return contentType.empty() ||
           startsWithNoCase(contentType, "application/x-www-form-urlencoded");
}

std::optional<std::vector<FormField>> decodeForm(std::string_view body)
{
    std::vector<FormField> fields;
    std::size_t start = 0;
    // The last pair sets start to size + 1, which ends the loop. An empty body therefore gives an
    // empty list, not nullopt, and "a=1&&b" gives a with "1" and b with an empty value.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view pair = body.substr(start, end - start);
        start = end + 1;
        if (pair.empty())
            continue;
        const std::size_t eq = pair.find('=');
        // Split before decoding, so an escaped "%26" or "%3D" stays part of its name or value.
        // Only the first '=' divides: "a=b=c" is a with "b=c".
        auto name = percentDecode(pair.substr(0, eq), true);
        auto value = eq == std::string_view::npos ? std::optional<std::string>(std::string())
                                                  : percentDecode(pair.substr(eq + 1), true);
        if (!name || !value)
            return std::nullopt;
        fields.push_back({std::move(*name), std::move(*value)});
    }
    return fields;
}

// The first of several parameters with the name wins. One broken escape anywhere in the query
// makes decodeForm fail, and then no parameter is found.
std::optional<std::string> queryParameterIfAny(std::string_view target, std::string_view name)
{
    const std::size_t q = target.find('?');
    if (q == std::string_view::npos)
        return std::nullopt;
    std::string_view query = target.substr(q + 1);
    if (const std::size_t hash = query.find('#'); hash != std::string_view::npos)
        query = query.substr(0, hash);
    if (auto fields = decodeForm(query)) {
        for (auto& field : *fields)
            if (field.name == name)
                return std::move(field.value);
    }
    return std::nullopt;
}

std::string queryParameter(std::string_view target, std::string_view name)
{
    return queryParameterIfAny(target, name).value_or(std::string());
}

// The name is matched with its case, and the value is returned as sent, without percent-decoding.
// For "sid=1; sid=2" the answer is "1".
std::string_view cookieValue(std::string_view header, std::string_view name)
{
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        std::string_view pair = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t'))
            pair.remove_prefix(1);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos || pair.substr(0, equals) != name)
            continue;
        std::string_view value = pair.substr(equals + 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        return value;
    }
    return {};
}

std::string localTimeText(std::int64_t when, const char* format)
{
    const auto t = static_cast<std::time_t>(when);
    std::tm local{};
    // The reentrant form writes into `local`; std::localtime would share one buffer between
    // threads.
    localtime_r(&t, &local);
    char buffer[64];
    // strftime returns 0 when the text does not fit into 64 bytes, end included, so a longer
    // format gives an empty string.
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

std::string mailDateText(std::time_t when)
{
    return localTimeText(when, "%Y/%m/%d %H:%M");
}

std::string_view withoutLineEnd(std::string_view line)
{
    // LF goes before CR, so "a\r\n" loses both, while "a\n\n" keeps its first LF.
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace pelirow::server
