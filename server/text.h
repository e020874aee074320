#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelirow::server {

// The markers of the mail page's visible text. A served text never contains one.
inline constexpr std::string_view kAddressEnd = "#c#";
inline constexpr std::string_view kFieldEnd = "#c#";
inline constexpr std::string_view kEntryEnd = "#s#";
inline constexpr std::string_view kNameListEnd = "#WebMailNameEnd#";

// Mail to this address is kept apart for the teacher; it is never registered, listed or delivered.
inline constexpr std::string_view kSpamAddress = "spam_Mail";
// The teacher's address in every room: notices come from it, and what pupils send to it is
// shown on the teacher's page. No computer may use it as its own.
inline constexpr std::string_view kTeacherAddress = "先生";

inline constexpr std::size_t kMaxAddressBytes = 15;
inline constexpr std::size_t kMaxSubjectChars = 200;
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;

// Room names: the first path segment. "" is the room without a prefix.
bool isRoomName(std::string_view segment);

bool isValidUtf8(std::string_view text);
// Code points in valid UTF-8.
std::size_t utf8Length(std::string_view text);
// The first `maxChars` characters of valid UTF-8 `text`, or all of it.
std::string_view cutChars(std::string_view text, std::size_t maxChars);
// The longest prefix of valid UTF-8 `text` of at most `maxBytes` that ends at a character.
std::string_view cutBytes(std::string_view text, std::size_t maxBytes);
// The code point at byte `i` of `text` and its length in bytes; length 0 where the bytes there
// are not valid UTF-8.
std::size_t decodeUtf8At(std::string_view text, std::size_t i, char32_t& cp);
// C0 and C1 controls and DEL.
bool isControlCharacter(char32_t cp);
// Characters that change the direction of the text around them: "a\u202Egpj.exe" shows as
// "aexe.jpg".
bool isDirectionControl(char32_t cp);
// Whether every byte is a hex digit 0-9, a-f (an empty text too): tokens, cookies, keys.
bool isLowerHex(std::string_view text);

enum class AddressProblem {
    None,
    Empty,
    TooLong,
    // control, space, an invisible character (zero-width, a variation selector, a filler),
    // '#' (which every marker starts with) or broken UTF-8
    BadCharacter,
};
AddressProblem checkAddress(std::string_view address);
// What an address looks like on a pupil's screen, for telling look-alikes apart: its Unicode
// compatibility form (NFKC), in which full-width letters, the Kangxi radicals and other
// compatibility forms are the characters they show. Two valid addresses with the same key look
// the same, or nearly so, in a browser's address list. `address` must be valid UTF-8.
std::string addressLookKey(std::string_view address);
// Whether `address` looks like `reserved` without being it.
bool posesAs(std::string_view address, std::string_view reserved);

enum class TextProblem { None, BadUtf8, ControlCharacter, TooLong };
TextProblem checkSubject(std::string_view subject);
TextProblem checkBody(std::string_view body);

// HTML-escapes text for element content and attribute values.
void appendHtmlEscaped(std::string& out, std::string_view text);
// `text` read whole as a decimal number (an optional '-', then digits, nothing else); nothing
// when it is not one or does not fit.
std::optional<std::int64_t> wholeNumber(std::string_view text);
// Every byte but unreserved characters percent-encoded: for a query or a header's filename*.
std::string percentEncoded(std::string_view text);
// Every character that changes the text's direction shown as "[U+202E]" instead of applied: for
// the teacher's pages, which show what pupils typed. Text that is not UTF-8 is left as it is.
std::string withDirectionShown(std::string_view text);
std::string htmlEscaped(std::string_view text);

// Appends a stored text as it must stand between two markers of the visible text: each marker
// that could be read inside it (also one completed by the '#' of the marker that follows it) is
// broken with U+200B after its first '#', line ends become LF as the HTML parser makes them,
// and the result is HTML-escaped.
void appendServedText(std::string& out, std::string_view text);

// Natural order: digit runs compare by value (pc2 before pc10), letters without regard to case;
// ties fall back to plain byte order, so distinct texts never compare equal.
bool naturalLess(std::string_view a, std::string_view b);
struct NaturalLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return naturalLess(a, b); }
};

// application/x-www-form-urlencoded. nullopt when a percent escape is broken.
struct FormField {
    std::string name;
    std::string value;
};
std::optional<std::vector<FormField>> decodeForm(std::string_view body);
// Whether a request body of this Content-Type is a form decodeForm reads: none given, or
// application/x-www-form-urlencoded in any case, with or without parameters.
bool isFormContentType(std::string_view contentType);
// Whether `text` starts with lower-case ASCII `prefix`, ignoring the case of ASCII letters.
bool startsWithNoCase(std::string_view text, std::string_view prefix);
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

// Value of one query parameter of a request target, or empty.
std::string queryParameter(std::string_view target, std::string_view name);
// The same, or nothing when the target has no such parameter (an empty value is a value).
std::optional<std::string> queryParameterIfAny(std::string_view target, std::string_view name);

// The value of the first cookie called `name` in a Cookie header, or empty. The first is the one
// with the longest path: a room's own cookie comes before the root's.
std::string_view cookieValue(std::string_view header, std::string_view name);

// "2026/12/16 10:15" in the server's local time.
std::string mailDateText(std::time_t when);
// `when` (seconds since the epoch) in the server's local time, as strftime's `format` writes it.
std::string localTimeText(std::int64_t when, const char* format);

// A line as read from a file or terminal: one line end (LF, CR LF or CR) taken off.
std::string_view withoutLineEnd(std::string_view line);

} // namespace pelirow::server
