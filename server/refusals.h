/*
 * Constant refusals that request handlers pick from and turn into a response. Each joins an HTTP
 * status, a catalog key for the user's text and a few words for the log; those shown as a page of
 * their own add a catalog key for the title. For the mail page, PupilPages::refusedPress
 * translates the text into the status line and puts "refused: " before the log words. Several
 * refusals share a text or a title, so it is often the log words that tell the causes apart.
 */
#pragma once

#include "http_message.h"

#include <string_view>

namespace pelirow::server {

// Every way a request is refused, in one place: its status, what the user is shown (the keys of
// its text and title in the catalog) and the log's short words. A refusal changes nothing.

// The pupils' mail page shows the text as its status line, on a page that stays usable.
inline constexpr std::string_view kBadFormText = "refusal.bad-form";
// Shared by the own address and the recipient: the user reads the same text for both, and the log
// words say which field it was.
inline constexpr std::string_view kLooksReservedText = "refusal.looks-reserved";
// Shared by the subject and the body, which again differ only in their log words.
inline constexpr std::string_view kControlCharacterText = "refusal.control-characters";
inline constexpr std::string_view kStoreFailedText = "refusal.store-failed";
// Used by the mail page's refusal and by the stand-alone page, so a change of this key changes
// both.
inline constexpr std::string_view kInternalErrorText = "refusal.internal-error";
inline constexpr std::string_view kFromAnotherSiteText = "refusal.from-another-site";
// readPressForm returns pointers to these constants, and a null pointer means that the form is
// fine. They must therefore keep static storage, which inline constexpr at namespace scope gives
// them.
inline constexpr Refusal kFormEncoding{400, kBadFormText, "form encoding"};
inline constexpr Refusal kMalformedForm{400, kBadFormText, "malformed form"};
// Raised only for the five fields a press reads: "own=a&own=b" is refused, while a repeated
// unknown name is skipped.
inline constexpr Refusal kRepeatedField{400, kBadFormText, "repeated field"};
// Every field's name and value is checked before the fields are sorted out, so bad UTF-8 counts
// even in a field that is otherwise ignored, and is reported ahead of a repeated field.
inline constexpr Refusal kBadEncoding{400, "refusal.bad-encoding", "invalid UTF-8"};
inline constexpr Refusal kTooLarge{413, "refusal.too-large", "too large"};
// refusedPress puts the own address back on the page only when checkAddress finds no problem with
// it; otherwise the page comes back without one.
inline constexpr Refusal kOwnInvalid{400, "refusal.own-invalid", "own address"};
inline constexpr Refusal kOwnReserved{400, "refusal.own-reserved", "own address reserved"};
inline constexpr Refusal kOwnLooksReserved{400, kLooksReservedText, "own address looks reserved"};
// 403 and not 400 as for the own-address refusals above: in HTTP's terms the request is
// understood, but not permitted.
inline constexpr Refusal kOwnLooksLikeAnother{403, "refusal.own-looks-like-another",
                                              "own address looks like another"};
inline constexpr Refusal kFromAnotherSite{403, kFromAnotherSiteText, "post from another site"};
inline constexpr Refusal kAddressHeld{403, "refusal.address-held", "address held"};
// 429 is HTTP's status for too many requests in a given time, so this is about pace, unlike the
// 503 of a full list.
inline constexpr Refusal kTooManyNewAddresses{429, "refusal.too-many-new-addresses",
                                              "too many new addresses"};
// Its text has a second use: a press that succeeds while the address list is full gets it appended
// to its status line, without this status code. The wording in the catalog has to suit both cases.
inline constexpr Refusal kListFull{503, "refusal.list-full", "pins full"};
inline constexpr Refusal kRecipientInvalid{400, "refusal.recipient-invalid", "recipient"};
// Nobody in the room has the address: its mail would wait for ever.
inline constexpr Refusal kRecipientUnknown{400, "refusal.recipient-unknown", "recipient unknown"};
inline constexpr Refusal kRecipientLooksReserved{400, kLooksReservedText,
                                                 "recipient looks reserved"};
// 503 marks a condition of the server and not a mistake in the form, so the same press may succeed
// later.
inline constexpr Refusal kDiskFull{503, "refusal.disk-full", "disk nearly full"};
inline constexpr Refusal kSubjectTooLong{400, "refusal.subject-too-long", "subject too long"};
inline constexpr Refusal kSubjectCharacters{400, kControlCharacterText, "subject characters"};
inline constexpr Refusal kBodyTooLong{400, "refusal.body-too-long", "body too long"};
inline constexpr Refusal kBodyCharacters{400, kControlCharacterText, "body characters"};
// PupilPages::press tests for an unwritable store before it reads the form. The page sent back
// then carries the token from the query and no own address.
inline constexpr Refusal kStoreFailed{503, kStoreFailedText, "store failed"};
// The room is served by another server of the store, or is moving to this one.
inline constexpr Refusal kRoomElsewhere{503, "refusal.room-elsewhere", "room held elsewhere"};
inline constexpr Refusal kInternalError{500, kInternalErrorText, "internal error"};
// Past the room's bounds (MailRooms::Listing::Refusal).
inline constexpr Refusal kRecipientFull{503, "refusal.recipient-full", "recipient full"};
// The limits on waiting mail answer 503, but kTooFast below answers 429, because there the
// sender's own pace is the cause.
inline constexpr Refusal kRoomFull{503, "refusal.room-full", "room's waiting mail full"};
inline constexpr Refusal kServerFull{503, "refusal.server-full", "server's waiting mail full"};
inline constexpr Refusal kSpamFull{503, "refusal.spam-full", "spam_Mail full"};
inline constexpr Refusal kPaused{503, "refusal.paused", "sending paused"};
inline constexpr Refusal kTeacherFull{503, "refusal.teacher-full", "teacher's unread mail full"};
inline constexpr Refusal kTooFast{429, "refusal.too-fast", "sends too fast"};

// Pages of their own: the server's doors, for pupils and teachers alike.
inline constexpr Refusal kUnknownRoomPage{404, "refusal.unknown-room-page", "unknown room",
                                          "refusal-title.no-room"};
// The fourth value is the key of the page's title. The mail page's refusals above leave it out, as
// refusedPress reads only the status, the text and the log words.
inline constexpr Refusal kNotFound{404, "refusal.not-found", "not found",
                                   "refusal-title.not-found"};
// Same status, text and log words as kFromAnotherSite; only the title is added.
inline constexpr Refusal kFromAnotherSitePage{403, kFromAnotherSiteText, "post from another site",
                                              "refusal-title.not-accepted"};
inline constexpr Refusal kPageTooLarge{413, "refusal.page-too-large", "too large",
                                       "refusal-title.too-large"};
inline constexpr Refusal kInternalErrorPage{500, kInternalErrorText, "internal error",
                                            "refusal-title.error"};
// Shares its status, title and log words with kGetOnly. The text alone tells the user which
// methods are accepted, so choose the constant by what the path takes.
inline constexpr Refusal kGetAndPostOnly{405, "refusal.get-and-post-only", "method not allowed",
                                         "refusal-title.method"};
inline constexpr Refusal kGetOnly{405, "refusal.get-only", "method not allowed",
                                  "refusal-title.method"};
// Has a text key of its own, unlike kRoomElsewherePage below, which reuses the mail page's key.
inline constexpr Refusal kStoreFailedPage{503, "refusal.store-failed-page", "store failed",
                                          "refusal-title.store-failed"};
inline constexpr Refusal kRoomElsewherePage{503, "refusal.room-elsewhere", "room held elsewhere",
                                            "refusal-title.wait"};

// The teacher's pages. kNothingChanged tells the teacher that a post changed nothing.
inline constexpr std::string_view kNothingChanged = "refusal.nothing-changed";
// The title comes from the catalog's "common." keys and not from "refusal-title." as on the other
// pages.
inline constexpr Refusal kTeacherPasswordUnreadable{
    500, "refusal.password-unreadable", "password file unreadable", "common.teachers-pages"};
inline constexpr Refusal kTeacherMethod{405, "refusal.teacher-method", "method not allowed",
                                        "refusal-title.method"};
inline constexpr Refusal kTeacherPostOnly{405, "refusal.teacher-post-only", "method not allowed",
                                          "refusal-title.method"};
// Text and title are the same as for kTeacherMalformedForm. The log words also match those of the
// pupils' kFormEncoding, so they do not show which kind of page was asked for.
inline constexpr Refusal kTeacherFormEncoding{400, kNothingChanged, "form encoding",
                                              "refusal-title.bad-form"};
inline constexpr Refusal kTeacherMalformedForm{400, kNothingChanged, "malformed form",
                                               "refusal-title.bad-form"};
// The post's counterpart of kNotSignedIn: status, title and log words agree, and only the text
// differs. The Read and Post pairs below are split in the same way, so a handler has to pick by
// the kind of request.
inline constexpr Refusal kNotSignedInPost{403, "refusal.not-signed-in-post", "not signed in",
                                          "refusal-title.sign-in"};
inline constexpr Refusal kNotAllowedRead{403, "refusal.not-allowed-read", "not allowed",
                                         "refusal-title.not-allowed"};
inline constexpr Refusal kNotAllowedPost{403, "refusal.not-allowed-post", "not allowed",
                                         "refusal-title.not-allowed"};
// 409 stands for a clash with the present state, not for a badly written request; the other 409
// refusals below follow the same rule.
inline constexpr Refusal kAccountsUnchanged{409, "refusal.accounts-unchanged", "accounts unchanged",
                                            "refusal-title.accounts-unchanged"};
inline constexpr Refusal kNotSignedIn{403, "refusal.not-signed-in", "not signed in",
                                      "refusal-title.sign-in"};
inline constexpr Refusal kFormTokenOld{403, "refusal.form-token-old", "form token",
                                       "refusal-title.form-old"};
// One of three refusals logged as "store failed", all with 503; each has its own text key.
inline constexpr Refusal kTeacherStoreFailed{503, "refusal.teacher-store-failed", "store failed",
                                             "refusal-title.store-failed"};
inline constexpr Refusal kUnknownRoomRead{404, "refusal.unknown-room", "unknown room",
                                          "refusal-title.no-room"};
inline constexpr Refusal kUnknownRoomPost{404, "refusal.unknown-room-post", "unknown room",
                                          "refusal-title.no-room"};
inline constexpr Refusal kNotConfirmed{400, "refusal.not-confirmed", "not confirmed",
                                       "refusal-title.not-removed"};
inline constexpr Refusal kUnknownRow{404, "refusal.unknown-row", "unknown row",
                                     "refusal-title.no-row"};
// The anonymous lesson changes only on an empty board: rows and counts never stand together.
inline constexpr Refusal kAnonymityBoardNotEmpty{409, "refusal.anonymity-board-not-empty",
                                                 "anonymous lesson: board not empty",
                                                 "refusal-title.not-switched"};
inline constexpr Refusal kUnknownLesson{404, "refusal.unknown-lesson", "unknown lesson",
                                        "refusal-title.no-lesson"};
// Shares its title with kBadRoomName, but 503 blames the server's limit and 400 there blames the
// name that was given.
inline constexpr Refusal kTooManyRooms{503, "refusal.too-many-rooms", "too many rooms",
                                       "refusal-title.no-room-made"};
inline constexpr Refusal kBadRoomName{400, "refusal.bad-room-name", "bad room name",
                                      "refusal-title.no-room-made"};
// Shares its title with kRootRoom. Here 409 depends on the mail that is waiting now, while the 400
// of kRootRoom lies in the request itself.
inline constexpr Refusal kRoomMailWaiting{409, "refusal.room-mail-waiting", "mail waiting",
                                          "refusal-title.room-not-removed"};
inline constexpr Refusal kRootRoom{400, "refusal.root-room", "root room",
                                   "refusal-title.room-not-removed"};
inline constexpr Refusal kNoSuchConflict{
    404, "refusal.no-such-conflict", "give address: no such conflict", "refusal-title.not-given"};
inline constexpr Refusal kBadKeepDays{400, "refusal.bad-keep-days", "keep days: bad number",
                                      "refusal-title.not-changed"};
inline constexpr Refusal kNoSuchMail{404, "refusal.no-such-mail", "no such mail",
                                     "refusal-title.no-mail"};
inline constexpr Refusal kNoSuchMailPost{404, "refusal.no-such-mail-post", "no such mail",
                                         "refusal-title.no-mail"};
// 503 and not 404: the log words say that reading failed, which must not be mistaken for a mail
// that does not exist.
inline constexpr Refusal kMailUnreadable{503, "refusal.mail-unreadable", "read failed",
                                         "refusal-title.mail-unreadable"};
// Both withdrawal refusals have the same title; the words after "withdraw:" in the log tell them
// apart.
inline constexpr Refusal kWithdrawListed{409, "refusal.withdraw-listed", "withdraw: listed",
                                         "refusal-title.not-withdrawn"};
inline constexpr Refusal kWithdrawNotWaiting{
    409, "refusal.withdraw-not-waiting", "withdraw: not waiting", "refusal-title.not-withdrawn"};
inline constexpr Refusal kNoticeUnknownRecipient{
    400, "refusal.notice-unknown-recipient", "notice: unknown recipient", "refusal-title.not-sent"};
inline constexpr Refusal kNoticeBadText{400, "refusal.notice-bad-text", "notice: bad text",
                                        "refusal-title.not-sent"};
// 503 where the other two notice refusals give 400: those are about what the teacher entered, this
// one is not.
inline constexpr Refusal kNoticeRefused{503, "refusal.notice-refused", "notice: refused",
                                        "refusal-title.not-sent"};
// A name the teacher lists, renames or takes off a room's list.
inline constexpr Refusal kAddressBadName{400, "refusal.address-bad-name", "address: bad name",
                                         "refusal-title.not-changed"};
inline constexpr Refusal kAddressListed{409, "refusal.address-listed", "address: listed",
                                        "refusal-title.not-changed"};
inline constexpr Refusal kAddressListFull{409, "refusal.address-list-full", "address: list full",
                                          "refusal-title.not-changed"};
// 404 among the 409s, since the name asked for is missing from the list rather than in conflict
// with it.
inline constexpr Refusal kAddressNotListed{404, "refusal.address-not-listed", "address: not listed",
                                           "refusal-title.not-changed"};
inline constexpr Refusal kAddressFromFile{409, "refusal.address-from-file",
                                          "address: from the addresses file",
                                          "refusal-title.not-changed"};
// The title "not-changed" is common to all the address refusals and to kBadKeepDays, so the text
// has to carry the reason.
inline constexpr Refusal kAddressMailWaiting{409, "refusal.address-mail-waiting",
                                             "address: mail waiting", "refusal-title.not-changed"};
// A room of no school, which only a district account reaches, for an account of a school.
inline constexpr Refusal kNeedsSchoolRead{403, "refusal.needs-school", "needs a school",
                                          "refusal-title.needs-school"};
// Logged with the same words as kNeedsSchoolRead; only the text key differs.
inline constexpr Refusal kNeedsSchoolPost{403, "refusal.needs-school-post", "needs a school",
                                          "refusal-title.needs-school"};

} // namespace pelirow::server
