#pragma once

#include "http_message.h"

#include <string_view>

namespace pelirow::server {

// Every way a request is refused, in one place: its status, what the user is shown and the
// log's short words. A refusal changes nothing.

// The pupils' mail page shows the text as its status line, on a page that stays usable.
inline constexpr std::string_view kBadFormText = "送信の形式が正しくありません。";
inline constexpr std::string_view kLooksReservedText =
    "「先生」や学習用のアドレスとまぎらわしいアドレスは使えません。";
inline constexpr std::string_view kControlCharacterText =
    "件名か本文に使えない文字が入っています。";
inline constexpr std::string_view kStoreFailedText =
    "メールを保存できませんでした。しばらくしてからもう一度送ってください。";
inline constexpr std::string_view kInternalErrorText =
    "サーバーで問題が起きました。もう一度ためしてください。";
inline constexpr std::string_view kFromAnotherSiteText =
    "ほかのページからの送信は受け付けません。メールのページから送ってください。";
inline constexpr Refusal kFormEncoding{400, kBadFormText, "form encoding"};
inline constexpr Refusal kMalformedForm{400, kBadFormText, "malformed form"};
inline constexpr Refusal kRepeatedField{400, kBadFormText, "repeated field"};
inline constexpr Refusal kBadEncoding{
    400, "文字コードが正しくありません（UTF-8で送ってください）。", "invalid UTF-8"};
inline constexpr Refusal kTooLarge{413, "送信が大きすぎます。本文を短くしてください。",
                                   "too large"};
inline constexpr Refusal kOwnInvalid{
    400, "自分のアドレスが正しくありません（1〜15バイト、空白・#・制御文字は使えません）。",
    "own address"};
inline constexpr Refusal kOwnReserved{400, "このアドレスは自分のアドレスには使えません。",
                                      "own address reserved"};
inline constexpr Refusal kOwnLooksReserved{400, kLooksReservedText, "own address looks reserved"};
inline constexpr Refusal kOwnLooksLikeAnother{
    403, "一覧にあるほかのアドレスとまぎらわしいため、このアドレスは使えません。",
    "own address looks like another"};
inline constexpr Refusal kFromAnotherSite{403, kFromAnotherSiteText, "post from another site"};
inline constexpr Refusal kAddressHeld{
    403, "このアドレスはほかのコンピュータが使っています。先生に知らせてください。",
    "address held"};
inline constexpr Refusal kTooManyNewAddresses{
    429, "このコンピュータから新しいアドレスが多すぎます。しばらくしてからためしてください。",
    "too many new addresses"};
inline constexpr Refusal kListFull{
    503, "アドレス一覧がいっぱいのため、このアドレスは一覧にのりません。", "pins full"};
inline constexpr Refusal kRecipientInvalid{
    400, "宛先のアドレスが正しくありません（1〜15バイト、空白・#・制御文字は使えません）。",
    "recipient"};
inline constexpr Refusal kRecipientLooksReserved{400, kLooksReservedText,
                                                 "recipient looks reserved"};
inline constexpr Refusal kDiskFull{
    503, "サーバーの空きが少ないため、いまは送れません。先生に知らせてください。",
    "disk nearly full"};
inline constexpr Refusal kSubjectTooLong{400, "件名が長すぎます（200文字まで）。",
                                         "subject too long"};
inline constexpr Refusal kSubjectCharacters{400, kControlCharacterText, "subject characters"};
inline constexpr Refusal kBodyTooLong{400, "本文が長すぎます（64KiBまで）。", "body too long"};
inline constexpr Refusal kBodyCharacters{400, kControlCharacterText, "body characters"};
inline constexpr Refusal kStoreFailed{503, kStoreFailedText, "store failed"};
inline constexpr Refusal kInternalError{500, kInternalErrorText, "internal error"};
// Past the room's bounds (MailRooms::Listing::Refusal).
inline constexpr Refusal kRecipientFull{
    503, "宛先に届いていないメールが多すぎるため、いまは送れません。", "recipient full"};
inline constexpr Refusal kRoomFull{503,
                                   "この部屋に届いていないメールが多すぎるため、いまは送れません。",
                                   "room's waiting mail full"};
inline constexpr Refusal kServerFull{
    503, "サーバーに届いていないメールが多すぎるため、いまは送れません。",
    "server's waiting mail full"};
inline constexpr Refusal kSpamFull{
    503,
    "学習用のアドレスに送られたメールが多すぎるため、いまは送れません。先生に知らせてください。",
    "spam_Mail full"};
inline constexpr Refusal kPaused{
    503, "先生が送信を止めています。メールを受け取ることはできます。あとでもう一度送ってください。",
    "sending paused"};
inline constexpr Refusal kTeacherFull{
    503, "先生がまだ読んでいないメールが多すぎるため、いまは先生に送れません。",
    "teacher's unread mail full"};
inline constexpr Refusal kTooFast{429, "送信が多すぎます。しばらくしてからもう一度送ってください。",
                                  "sends too fast"};

// Pages of their own: the server's doors, for pupils and teachers alike.
inline constexpr Refusal kUnknownRoomPage{
    404, "この部屋はありません。先生に部屋を作ってもらってください。", "unknown room",
    "部屋がありません"};
inline constexpr Refusal kNotFound{404, "このアドレスのページはありません。", "not found",
                                   "ページが見つかりません"};
inline constexpr Refusal kFromAnotherSitePage{403, kFromAnotherSiteText, "post from another site",
                                              "受け付けられません"};
inline constexpr Refusal kPageTooLarge{413, "送られたデータが大きすぎます。", "too large",
                                       "大きすぎます"};
inline constexpr Refusal kInternalErrorPage{500, kInternalErrorText, "internal error", "エラー"};
inline constexpr Refusal kGetAndPostOnly{405, "このページは GET と POST だけを受け付けます。",
                                         "method not allowed", "使えない操作です"};
inline constexpr Refusal kGetOnly{405, "このページは GET だけを受け付けます。",
                                  "method not allowed", "使えない操作です"};
inline constexpr Refusal kStoreFailedPage{
    503, "サーバーがデータを保存できませんでした。しばらくしてからもう一度ためしてください。",
    "store failed", "保存できません"};

// The teacher's pages. "何も変わっていません" tells the teacher that a post changed nothing.
inline constexpr std::string_view kNothingChanged = "何も変わっていません。";
inline constexpr Refusal kTeacherPasswordUnreadable{500, "先生のアカウントのファイルが読めません。",
                                                    "password file unreadable", "先生のページ"};
inline constexpr Refusal kTeacherMethod{405, "GET と POST だけを受け付けます。",
                                        "method not allowed", "使えない操作です"};
inline constexpr Refusal kTeacherPostOnly{
    405, "このページは POST だけを受け付けます。何も変わっていません。", "method not allowed",
    "使えない操作です"};
inline constexpr Refusal kTeacherFormEncoding{400, kNothingChanged, "form encoding",
                                              "送信の形式が正しくありません"};
inline constexpr Refusal kTeacherMalformedForm{400, kNothingChanged, "malformed form",
                                               "送信の形式が正しくありません"};
inline constexpr Refusal kNotSignedInPost{403, "サインインしていないため、何も変わっていません。",
                                          "not signed in", "サインインしてください"};
inline constexpr Refusal kNotAllowedRead{403, "このページを見る権限がありません。", "not allowed",
                                         "権限がありません"};
inline constexpr Refusal kNotAllowedPost{403,
                                         "この操作をする権限がありません。何も変わっていません。",
                                         "not allowed", "権限がありません"};
inline constexpr Refusal kAccountsUnchanged{
    409, "アカウントを変えられませんでした。何も変わっていません。", "accounts unchanged",
    "変えられませんでした"};
inline constexpr Refusal kNotSignedIn{403, "サインインしていません。", "not signed in",
                                      "サインインしてください"};
inline constexpr Refusal kFormTokenOld{
    403, "ページを開きなおしてから、もう一度ためしてください。何も変わっていません。", "form token",
    "フォームが古くなっています"};
inline constexpr Refusal kTeacherStoreFailed{
    503,
    "サーバーがデータを保存できない状態です。しばらくしてからもう一度ためしてください。何も変わっ"
    "ていません。",
    "store failed", "保存できません"};
inline constexpr Refusal kUnknownRoomRead{404, "その部屋はありません。", "unknown room",
                                          "部屋がありません"};
inline constexpr Refusal kUnknownRoomPost{404, "その部屋はありません。何も変わっていません。",
                                          "unknown room", "部屋がありません"};
inline constexpr Refusal kNotConfirmed{400, "確認がないため、何も変わっていません。",
                                       "not confirmed", "消していません"};
inline constexpr Refusal kUnknownRow{404, "その行は表にありません。何も変わっていません。",
                                     "unknown row", "行がありません"};
// The anonymous lesson changes only on an empty board: rows and counts never stand together.
inline constexpr Refusal kAnonymityBoardNotEmpty{
    409,
    "表に記録があるため、匿名のレッスンを切り替えていません。先に結果を記録して表を空にしてくださ"
    "い。何も変わっていません。",
    "anonymous lesson: board not empty", "切り替えていません"};
inline constexpr Refusal kUnknownLesson{404, "その記録はありません。", "unknown lesson",
                                        "レッスンがありません"};
inline constexpr Refusal kTooManyRooms{503, "部屋の数が上限に達しています。何も変わっていません。",
                                       "too many rooms", "部屋を作れません"};
inline constexpr Refusal kBadRoomName{
    400,
    "部屋の名前は英字・数字・- と _ で32文字までです（webmail, lesson, teacher は使えません）。何"
    "も変わっていません。",
    "bad room name", "部屋を作れません"};
inline constexpr Refusal kRoomMailWaiting{
    409, "この部屋にはまだ届いていないメールがあるため、消せません。何も変わっていません。",
    "mail waiting", "部屋を消せません"};
inline constexpr Refusal kRootRoom{400, "最初の部屋は消せません。", "root room",
                                   "部屋を消せません"};
inline constexpr Refusal kNoSuchConflict{
    404, "そのコンピュータの記録はもうありません。何も変わっていません。",
    "give address: no such conflict", "渡せません"};
inline constexpr Refusal kBadKeepDays{400, "日数は0〜3650で入力してください（0はすべて残す）。",
                                      "keep days: bad number", "変えていません"};
inline constexpr Refusal kNoSuchMail{404, "そのメールはありません。", "no such mail",
                                     "メールがありません"};
inline constexpr Refusal kNoSuchMailPost{404, "そのメールはありません。何も変わっていません。",
                                         "no such mail", "メールがありません"};
inline constexpr Refusal kMailUnreadable{503, "メールを読み出せませんでした。", "read failed",
                                         "メールを読めません"};
inline constexpr Refusal kWithdrawListed{
    409, "このメールは相手のコンピュータに表示されたかもしれないため、取り消せません。",
    "withdraw: listed", "取り消せません"};
inline constexpr Refusal kWithdrawNotWaiting{
    409, "届いたメールや取り消したメールは変えられません。何も変わっていません。",
    "withdraw: not waiting", "取り消せません"};
inline constexpr Refusal kNoticeUnknownRecipient{
    400, "宛先がこの部屋の一覧にありません。何も変わっていません。", "notice: unknown recipient",
    "送れません"};
inline constexpr Refusal kNoticeBadText{
    400, "件名は200文字、本文は64KiBまでで、制御文字は使えません。何も変わっていません。",
    "notice: bad text", "送れません"};
inline constexpr Refusal kNoticeRefused{
    503, "宛先がないか、届いていないメールが多すぎます。何も変わっていません。", "notice: refused",
    "送れません"};

} // namespace pelirow::server
