/*
 * Holds the wording of the pages and messages in Japanese and English in one fixed table, finds a
 * text by its key, and works out which of the two languages to use. Lookups go through a hash
 * index that is built from the table on first use, shared from then on and not changed again. The
 * plain lookup hands out a view into the table; the one that takes values copies that text and
 * fills in its double-brace placeholders. The language comes from a tag, or from an
 * Accept-Language header whose items are weighed by q-value and matched by the same tag parser. A
 * missing or doubled key raises std::logic_error, while a malformed header falls back to Japanese.
 */
#include "catalog.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <unordered_map>

namespace pelirow::server {

namespace {

// Sorted by key. The Japanese texts are the pages' own; the English ones say the same.
constexpr CatalogEntry kCatalog[] = {
    {"accounts.busy", "混み合っています。少し待ってから、もう一度ためしてください。",
     "Busy at the moment. Wait a little, then try again."},
    {"accounts.choose-role", "役割を選んでください", "Choose a role"},
    {"accounts.directory", "ディレクトリ", "Directory"},
    {"accounts.last-district", "最後の district アカウントです", "It is the last district account"},
    {"accounts.last-district-not-removable", "最後の district アカウントは消せません",
     "The last district account cannot be removed"},
    {"accounts.make-or-change", "アカウントを作る・変える", "Make or change an account"},
    {"accounts.no-such-account", "そのアカウントはありません", "There is no such account"},
    {"accounts.not-changeable", "「{{name}}」は変えられないアカウントです",
     "\"{{name}}\" is an account you cannot change"},
    {"accounts.not-removable", "「{{name}}」は消せないアカウントです",
     "\"{{name}}\" is an account you cannot remove"},
    {"accounts.remove", "消す", "Remove"},
    {"accounts.remove-account", "{{name}} を消す", "Remove {{name}}"},
    {"accounts.removed", "アカウントを消しました。", "The account is removed."},
    {"accounts.rooms-field", "部屋（teacher と observer、コンマで区切る）",
     "Rooms (teacher and observer, separated by commas)"},
    {"accounts.rules",
     "同じ名前のアカウントがあれば、それを置きかえます。名前は英字・数字・. - _ @ "
     "で64文字まで。パスワードは8文字以上です。ディレクトリでサインインするアカウントには、パスワー"
     "ドを入れずに「ディレクトリ」を選びます。",
     "An account of the same name is replaced. A name is up to 64 letters, digits, . - _ and @; a "
     "password has at least 8 characters. For an account that signs in through the directory, "
     "leave the password empty and choose \"Directory\"."},
    {"accounts.save", "保存する", "Save"},
    {"accounts.saved", "アカウントを保存しました。", "The account is saved."},
    {"accounts.school-field", "学校（district のときは空）", "School (empty for district)"},
    {"accounts.school-fixed", "学校: {{school}}", "School: {{school}}"},
    {"accounts.sign-in-none", "できない", "Cannot sign in"},
    {"accounts.sign-in-password", "パスワード", "Password"},
    {"accounts.unchanged", "{{why}}。何も変わっていません。", "{{why}}. Nothing has changed."},
    {"addresses.about",
     "アドレスは、それを最初に使ったコンピュータのものになります。ほかのコンピュータからは使えませ"
     "ん。「解放する」と、次に使ったコンピュータのものになります。",
     "An address belongs to the computer that used it first; other computers cannot use it. "
     "\"Release\" gives it to the next computer that uses it."},
    {"addresses.add", "一覧に加える", "Add to the list"},
    {"addresses.add-field", "加える名前", "Name to add"},
    {"addresses.count-browsers", "プログラムのないブラウザも数える",
     "Count browsers without the program too"},
    {"addresses.count-browsers-about",
     "ふつうは、Pelirow "
     "のプログラムが動いているコンピュータだけが学習の結果の表に入ります。先生のブラウザのように、"
     "プログラムのないブラウザで学習のページを開いても数えません。プログラムのない端末で授業をする"
     "ときだけ、ここに印をつけてください。",
     "Normally only computers that run the Pelirow program go on the lesson's board: a browser "
     "without the program, such as the teacher's, opens the lesson's pages without being counted. "
     "Tick this only for a lesson on devices without the program."},
    {"addresses.from-file", "（アドレスファイル）", "(addresses file)"},
    {"addresses.give", "このコンピュータに渡す", "Give it to this computer"},
    {"addresses.give-about",
     "使おうとしたコンピュータにアドレスを渡すと、いまのコンピュータはそのアドレスを使えなくなりま"
     "す。",
     "Giving an address to the computer that tried to use it takes it from the computer that holds "
     "it now."},
    {"addresses.give-address", "このコンピュータに渡す（{{shownAddress}} {{networkAddress}}）",
     "Give it to this computer ({{shownAddress}} {{networkAddress}})"},
    {"addresses.last-used", "最後に使った時刻", "Last used"},
    {"addresses.names-about",
     "ここで加えた名前は、再起動のあとも一覧に残ります。アドレスファイルの名前は、ファイルで変えま"
     "す。名前を変えると、古い名前とコンピュータのつながりは解かれ、新しい名前は最初に使ったコンピ"
     "ュータのものになります。古い名前あてのメールが届くのを待っているあいだは、名前を変えられませ"
     "ん。",
     "Names added here stay on the list across restarts. Names of the addresses file are changed "
     "in the file. A renamed name is no longer tied to its computer; the new name belongs to the "
     "first computer that uses it. A name that mail is waiting for cannot be renamed until that "
     "mail is delivered."},
    {"addresses.new-name-of", "{{shownAddress}} の新しい名前", "New name for {{shownAddress}}"},
    {"addresses.no-school",
     "この部屋には学校が決まっていません。district のアカウントだけが使えます。",
     "This room has no school: only district accounts reach it."},
    {"addresses.presses", "回数", "Presses"},
    {"addresses.release", "解放する", "Release"},
    {"addresses.release-address", "解放する（{{shownAddress}}）", "Release ({{shownAddress}})"},
    {"addresses.remove", "一覧から消す", "Remove from the list"},
    {"addresses.remove-address", "一覧から消す（{{shownAddress}}）",
     "Remove from the list ({{shownAddress}})"},
    {"audit-value.anonymous.0", "記名にもどしました", "made named again"},
    {"audit-value.anonymous.1", "匿名にしました", "made anonymous"},
    {"audit-value.counted.", "数えないことにしました", "not counted"},
    {"audit-value.counted.1", "数えることにしました", "counted"},
    {"audit-value.language.", "ブラウザに合わせる", "the browser's"},
    {"audit-value.language.en", "英語", "English"},
    {"audit-value.language.ja", "日本語", "Japanese"},
    {"audit-value.paused.0", "再開しました", "Resumed"},
    {"audit-value.paused.1", "止めました", "Paused"},
    {"audit-value.role.command-line", "コマンドライン", "command line"},
    {"audit-value.role.district", "district（全体）", "district"},
    {"audit-value.role.observer", "observer（見るだけ）", "observer"},
    {"audit-value.role.school", "school（学校）", "school"},
    {"audit-value.role.teacher", "teacher（先生）", "teacher"},
    {"audit-value.sign-in.directory", "ディレクトリ", "directory"},
    {"audit-value.sign-in.password", "パスワード", "password"},
    {"audit-value.to.", "部屋の全員", "the whole room"},
    {"audit-what.add-account",
     "アカウント {{name}} を保存しました（役割: {{role}}、学校: {{school}}、部屋: "
     "{{rooms}}、サインイ"
     "ン: {{sign-in}}）",
     "Saved the account {{name}} (role: {{role}}, school: {{school}}, rooms: {{rooms}}, sign-in: "
     "{{sign-in}})"},
    {"audit-what.add-address", "{{room}} の一覧に名前 {{address}} を加えました",
     "Added the name {{address}} to the list of {{room}}"},
    {"audit-what.anonymous-lesson", "{{room}} のレッスンを{{anonymous}}",
     "The lesson of {{room}}: {{anonymous}}"},
    {"audit-what.clear-room", "{{room}} のメールをすべて消しました",
     "Cleared all mail of {{room}}"},
    {"audit-what.count-browsers", "{{room}} でプログラムのないブラウザを{{counted}}",
     "Browsers without the program in {{room}}: {{counted}}"},
    {"audit-what.give-address",
     "{{room}} の名前 {{address}} を、名乗ろうとした別のコンピュータに渡しました",
     "Gave the name {{address}} of {{room}} to the other computer that asked for it"},
    {"audit-what.keep-days", "残す日数を {{days}} 日にしました（0 はすべて残す）",
     "Set the days to keep to {{days}} (0 keeps everything)"},
    {"audit-what.language", "自分のページの言語を「{{language}}」にしました",
     "Set the language of the own pages to \"{{language}}\""},
    {"audit-what.make-room", "部屋 {{room}} を作りました（学校: {{school}}）",
     "Made the room {{room}} (school: {{school}})"},
    {"audit-what.new-lesson", "{{room}} のレッスンを「{{label}}」として整理しました",
     "Filed the lesson of {{room}} under \"{{label}}\""},
    {"audit-what.notice", "{{room}} の {{to}} にお知らせを送りました",
     "Sent a notice to {{to}} in {{room}}"},
    {"audit-what.pause-sending", "{{room}} の送信を{{paused}}", "{{paused}} sending in {{room}}"},
    {"audit-what.release-address", "{{room}} の名前 {{address}} をコンピュータから解放しました",
     "Released the name {{address}} of {{room}} from its computer"},
    {"audit-what.remove-account", "アカウント {{name}} を消しました",
     "Removed the account {{name}}"},
    {"audit-what.remove-address", "{{room}} の名前 {{address}} を一覧から消しました",
     "Removed the name {{address}} from the list of {{room}}"},
    {"audit-what.remove-room", "部屋 {{room}} を消しました", "Removed the room {{room}}"},
    {"audit-what.remove-row", "{{room}} の表から行 {{row}} を消しました",
     "Removed the row {{row}} from the board of {{room}}"},
    {"audit-what.rename-address", "{{room}} の名前 {{address}} を {{to}} に変えました",
     "Renamed {{address}} of {{room}} to {{to}}"},
    {"audit-what.retention",
     "残す日数のため、{{before}} より前の配達済みのメールと変更の記録、整理したレッスン "
     "{{lessons}} "
     "件を消しました",
     "Days to keep: deleted delivered mail and the audit trail from before {{before}}, and "
     "{{lessons}} filed lessons"},
    {"audit-what.room-language", "{{room}} の生徒のページの言語を「{{language}}」にしました",
     "Set the language of the pupils' pages of {{room}} to \"{{language}}\""},
    {"audit-what.room-school", "部屋 {{room}} を学校 {{school}} に入れました",
     "Put the room {{room}} in the school {{school}}"},
    {"audit-what.set-password", "アカウント {{name}} のパスワードを設定しました",
     "Set the password of the account {{name}}"},
    {"audit-what.withdraw", "{{room}} のメール {{id}} を取り消しました",
     "Withdrew the mail {{id}} of {{room}}"},
    {"addresses.rename", "名前を変える", "Rename"},
    {"addresses.rename-address", "名前を変える（{{shownAddress}}）", "Rename ({{shownAddress}})"},
    {"addresses.school", "この部屋の学校: {{school}}", "This room's school: {{school}}"},
    {"addresses.settings", "この部屋の設定", "This room's settings"},
    {"audit.about",
     "先生が変えたことと、サーバーが自動で消したことの記録です。残す日数が過ぎた記録は消えます。",
     "What teachers changed, and what the server deleted by itself. Records older than the days to "
     "keep are deleted."},
    {"audit.caption", "記録（新しい順）", "Records (newest first)"},
    {"audit.download-csv", "CSV でダウンロード", "Download as CSV"},
    {"audit.none", "（なし）", "(none)"},
    {"audit.older", "もっと古い記録", "Older records"},
    {"audit.server", "（サーバー）", "(server)"},
    {"audit.what", "内容", "What"},
    {"board-part.anonymous", "匿名のレッスンのため、コンピュータごとの記録はありません。",
     "An anonymous lesson keeps no record per computer."},
    {"board.anonymous-about",
     "生徒ごとの結果を残せない学校のための設定です。匿名にすると、この部屋の表・CSV・履歴には、参加"
     "したコンピュータの台数と、それぞれの段階まで進んだ台数だけが出ます。どのコンピュータが何をし"
     "たかも、spam_Mail に送られたメールも、サーバーには記録しません。spam_Mail "
     "に送った生徒への先生からの説明のメールも送りません（わなのページが説明します）。",
     "A setting for schools that may not keep results per pupil. In an anonymous lesson this "
     "room's board, CSV and history show only how many computers took part and how many reached "
     "each step. The server records neither which computer did what nor the mail sent to "
     "spam_Mail. Nor does the teacher's explanation go to a pupil who wrote to spam_Mail (the trap "
     "page explains it)."},
    {"board.anonymous-banner",
     "<strong>匿名のレッスン</"
     "strong>"
     "：この部屋では、どのコンピュータが何をしたかを記録しません。表・CSV・履歴には台数だけが出ます"
     "。",
     "<strong>Anonymous lesson</strong>: this room records no computer's steps. The board, the CSV "
     "and the history show counts only."},
    {"board.anonymous-counting",
     "同じコンピュータは、それぞれの段階で1回だけ数えます。どのコンピュータを数えたかはサーバーのメ"
     "モリにだけあり、結果を記録すると忘れます。サーバーが再起動したあとは、同じコンピュータがもう"
     "一度数えられることがあります。",
     "Each computer is counted once per step. Which computers were counted is kept in the server's "
     "memory alone and forgotten when the results are filed; after a restart of the server a "
     "computer may be counted again."},
    {"board.anonymous-not-while-counts",
     "表に数があるあいだは、匿名のレッスンをやめられません。先に上で結果を記録してください。",
     "The anonymous lesson cannot end while the board has counts. File the results above first."},
    {"board.anonymous-not-while-rows",
     "表に記録があるあいだは匿名にできません。先に上で結果を記録するか、行を消してください。まだ記"
     "録していない spam_Mail へのメールは、匿名にするときに消します。",
     "The lesson cannot become anonymous while the board has records. File the results above or "
     "remove the rows first. Mail to spam_Mail not yet filed is deleted when the lesson becomes "
     "anonymous."},
    {"board.anonymous-off", "匿名のレッスンをやめる", "End the anonymous lesson"},
    {"board.anonymous-on", "匿名のレッスンにする", "Make the lesson anonymous"},
    {"board.bad-label",
     "クラス名は1〜40文字で入力してください（制御文字は使えません）。何も変わっていません。",
     "Give the class a name of 1 to 40 characters (no control characters). Nothing has changed."},
    {"board.class-example", "3年B組", "Class 3B"},
    {"board.class-field", "この結果のクラス", "Class of these results"},
    {"board.file", "この結果を記録して表を空にする", "File these results and empty the board"},
    {"board.file-about",
     "上の表の結果を、いま授業を終えたクラスの名前で履歴に記録します。表は次のクラスのために空にな"
     "ります。",
     "Files the board's results in the history under the name of the class that just had the "
     "lesson. The board is emptied for the next class."},
    {"board.file-heading", "結果を記録して表を空にする", "File the results and empty the board"},
    {"board.nothing-to-file", "表に記録がないため、履歴には何も残していません。",
     "The board has no records, so nothing was filed in the history."},
    {"board.pause-refresh", "自動更新を止める", "Pause updating"},
    {"board.preview", "学習のページをプレビューする（表に数えません）",
     "Preview the lesson's pages (not counted on the board)"},
    {"board.refresh-paused", "自動更新を止めています。", "Updating is paused."},
    {"board.refresh-resumed", "自動更新を再開しました。", "Updating again."},
    {"board.resume-refresh", "自動更新を再開する", "Resume updating"},
    {"board.unread-mail", "先生あての新着メールが {{unread}} 通あります",
     "{{unread}} new mail to the teacher"},
    {"class-chart.label", "{{label}} のレッスンごとの割合",
     "Part of the room at each step, lesson by lesson: {{label}}"},
    {"common.account", "アカウント", "Account"},
    {"common.actions", "操作", "Actions"},
    {"common.addresses", "アドレス", "Addresses"},
    {"common.anonymous-lesson", "匿名のレッスン", "Anonymous lesson"},
    {"common.audit-trail", "変更の記録", "Audit trail"},
    {"common.body", "本文", "Body"},
    {"common.computer", "コンピュータ", "Computer"},
    {"common.days-to-keep", "残す日数", "Days to keep"},
    {"common.first-room", "（最初の部屋）", "(first room)"},
    {"common.from", "差出人", "From"},
    {"common.ip-address", "IPアドレス", "IP address"},
    {"common.lesson-history", "レッスンの履歴", "History of lessons"},
    {"common.lesson-results", "レッスンの結果", "Lesson results"},
    {"common.mail", "メール", "Mail"},
    {"common.name", "名前", "Name"},
    {"common.needs-school", "この部屋・アカウントには学校が必要です",
     "This room or account needs a school"},
    {"common.no-subject", "（件名なし）", "(no subject)"},
    {"common.none", "ありません。", "None."},
    {"common.password", "パスワード", "Password"},
    {"common.remove-room", "部屋を消す", "Remove room"},
    {"common.role", "役割", "Role"},
    {"common.room", "部屋", "Room"},
    {"common.room-list", "部屋の一覧", "Room list"},
    {"common.save-csv", "CSV で保存", "Save as CSV"},
    {"common.school", "学校", "School"},
    {"common.sending-paused", "送信停止中", "Sending paused"},
    {"common.separator", " ／ ", " / "},
    {"common.state", "状態", "State"},
    {"common.subject", "件名", "Subject"},
    {"common.teachers-pages", "先生のページ", "Teacher's pages"},
    {"common.time", "時刻", "Time"},
    {"common.to", "宛先", "To"},
    {"common.used-elsewhere", "ほかのコンピュータからの使用", "Use from other computers"},
    {"common.when", "日時", "Date"},
    {"confirm.cancel", "やめる", "Cancel"},
    {"confirm.clear-room",
     "この部屋のメール（まだ届いていないものも）、レッスンの結果と履歴をすべて消します。元にはもど"
     "せません。部屋とアドレスの一覧は残ります。",
     "Deletes all of this room's mail (mail still waiting too), its lesson results and its "
     "history. It cannot be undone. The room and its address list stay."},
    {"confirm.clear-room-button", "すべて消す", "Delete all"},
    {"confirm.clear-room-title", "すべて消す — {{room}}", "Delete all — {{room}}"},
    {"confirm.remove-room",
     "部屋「{{room}}"
     "」を消します。この部屋のコンピュータは、部屋を作りなおすまでメールを使えません。まだ届いてい"
     "ないメールがあるときは消せません。",
     "Removes room \"{{room}}\". Its computers cannot use mail until the room is made again. A "
     "room with mail still waiting cannot be removed."},
    {"confirm.remove-room-title", "部屋を消す — {{room}}", "Remove a room — {{room}}"},
    {"confirm.remove-row",
     "{{who}} "
     "の行の記録（開いたページ、押したリンク、送ったメール）を消します。元にはもどせません。先生の"
     "練習の記録を消すときに使います。",
     "Removes the record of {{who}}'s row (pages opened, links followed, mail sent). It cannot be "
     "undone. Meant for removing a teacher's own rehearsal."},
    {"confirm.remove-row-title", "行を消す — {{room}}", "Remove a row — {{room}}"},
    {"counts.computers", "コンピュータ <b>{{computers}}</b> 台", "Computers <b>{{computers}}</b>"},
    {"counts.part", "（{{percent}}）", " ({{percent}})"},
    {"counts.step", "{{name}} <b>{{count}}</b> 台{{part}}", "{{name}} <b>{{count}}</b>{{part}}"},
    {"counts.taking-part", "参加したコンピュータ <b>{{computers}}</b> 台",
     "Computers taking part <b>{{computers}}</b>"},
    {"csv.taking-part", "参加したコンピュータ", "Computers taking part"},
    {"history.anonymous", "（匿名）", "(anonymous)"},
    {"history.by-class", "クラスごとの変化", "Class by class"},
    {"history.class", "クラス", "Class"},
    {"history.csv", "CSV", "CSV"},
    {"history.csv-of", "CSV（{{label}} {{archivedAt}}）", "CSV ({{label}} {{archivedAt}})"},
    {"history.none", "まだ記録されたレッスンはありません。", "No lesson has been filed yet."},
    {"history.open", "開く", "Open"},
    {"history.open-lesson", "開く（{{label}} {{archivedAt}}）", "Open ({{label}} {{archivedAt}})"},
    {"history.record", "記録", "Record"},
    {"home.addresses-of", "アドレス（{{roomTitle}}）", "Addresses ({{roomTitle}})"},
    {"home.days", "日数", "Days"},
    {"home.example-room", "部屋の名前", "ROOM"},
    {"home.history", "履歴", "History"},
    {"home.history-of", "履歴（{{roomTitle}}）", "History ({{roomTitle}})"},
    {"home.keep-days-about",
     "届いたメールとレッスンの履歴を、この日数が過ぎたら消します（毎日1回）。0 "
     "はすべて残します。まだ届いていないメールは消しません。",
     "Delivered mail and the history of lessons are deleted once this many days have passed (once "
     "a day). 0 keeps everything. Mail not yet delivered is never deleted."},
    {"home.language", "ページの言語", "Language of the pages"},
    {"home.language-browser", "ブラウザに合わせる", "As the browser asks"},
    {"home.mail-of", "メール（{{roomTitle}}）", "Mail ({{roomTitle}})"},
    {"home.make", "作る", "Make"},
    {"home.make-room", "部屋を作る", "Make a room"},
    {"home.pages", "ページ", "Pages"},
    {"home.privacy-link",
     "このサーバーが何をどこに、いつまで残すかは「<a "
     "href=\"privacy\">記録している情報と保存期間</a>」にあります。",
     "What this server keeps, where and for how long: \"<a href=\"privacy\">What is recorded and "
     "for how long</a>\"."},
    {"home.remove-room-of", "部屋を消す（{{roomTitle}}）", "Remove room ({{roomTitle}})"},
    {"home.results-of", "レッスンの結果（{{roomTitle}}）", "Lesson results ({{roomTitle}})"},
    {"home.room-name", "部屋の名前", "Room name"},
    {"home.room-name-rule",
     "部屋の名前は英字・数字・- と _ で32文字まで。その部屋のコンピュータの url.txt には "
     "<code>{{exampleStartPage}}</code> と書きます。",
     "A room's name is up to 32 letters, digits, - and _. The url.txt of that room's computers "
     "then says <code>{{exampleStartPage}}</code>."},
    {"home.set", "決める", "Set"},
    {"home.signed-in-account",
     "サインインしているアカウント: <b>{{name}}</b>（{{role}}{{#school}}、学校 "
     "{{school}}{{/school}}）",
     "Signed in as <b>{{name}}</b> ({{role}}{{#school}}, school {{school}}{{/school}})"},
    {"home.start-address", "url.txt に書くアドレス", "Address for url.txt"},
    {"home.this-server", "このサーバー", "SERVER"},
    {"language.en", "English", "English"},
    {"language.ja", "日本語", "日本語"},
    {"lesson-end.body",
     "さっきの「無料会員登録」のページは、学習用のわなのページでした。\r\nあなたが送ったメールは、"
     "ほかのだれにも届いていません。先生だけが見ています。\r\n\r\n本当のインターネットでは、このよ"
     "うなページにメールを送ったり名前や電話番号を書いたりすると、迷惑メールがたくさん届いたり、書"
     "いたことを悪用されたりすることがあります。\r\n\r\n・「無料」「当選」「今すぐ登録」ということ"
     "ばに、すぐに飛びつかない\r\n・知らないページに、名前・住所・電話番号・メールアドレスを書かな"
     "い\r\n・あやしいと思ったら、先生やおうちの人に知らせる\r\n\r\nこれで今日のレッスンはおしまい"
     "です。",
     "The \"free membership\" page you just saw was a trap page made for the lesson.\r\nThe mail "
     "you sent reached nobody else: only your teacher sees it.\r\n\r\nOn the real internet, "
     "sending mail to a page like that, or typing your name or phone number there, can bring you a "
     "lot of spam, and what you typed may be misused.\r\n\r\n- Do not jump at words like \"free\", "
     "\"you have won\" or \"sign up now\"\r\n- Never type your name, address, phone number or mail "
     "address on a page you do not know\r\n- When something looks suspicious, tell your teacher or "
     "your family\r\n\r\nThat is the end of today's lesson."},
    {"lesson-end.subject", "さっきの「会員登録」のメールについて",
     "About the \"sign up\" mail you just sent"},
    {"lesson.anonymous", "匿名のレッスンです。台数だけを記録しています。",
     "An anonymous lesson: only counts were recorded."},
    {"lesson.back-to-lesson", "学習のページにもどる", "Back to the lesson's page"},
    {"lesson.back-to-school", "ミナセ学習館のページにもどる",
     "Back to Minase Learning Centre's page"},
    {"lesson.filed-at", "記録した日時: {{archivedAt}}", "Filed: {{archivedAt}}"},
    {"lesson.intro",
     "インターネットには、「無料」「当選」などの言葉でさそって、メールアドレスや名前を集めようとす"
     "るページがあります。",
     "Some pages on the internet lure you with words like \"free\" or \"you have won\" to collect "
     "mail addresses and names."},
    {"lesson.no-name", "（名前なし）", "(no name)"},
    {"lesson.no-name-address", "（名前なし・IPアドレス {{address}}）",
     "(no name, IP address {{address}})"},
    {"lesson.offer-link", "人気ゲームのページを見る", "See the page of a popular game"},
    {"lesson.preview", "先生のプレビューです。ここで開いたり押したりしたことは、表に数えません。",
     "The teacher's preview: nothing opened or pressed here counts on the board."},
    {"lesson.title", "Webの安全な使い方", "Using the web safely"},
    {"lesson.try", "次のページを開いて、どんなことが起きるか見てみましょう。",
     "Open the next page and see what happens."},
    {"log.discarded", "どこにも残りません", "nowhere"},
    {"log.file", "ファイル", "a file"},
    {"log.journal", "systemd のジャーナル", "the systemd journal"},
    {"log.other", "サーバーを起動したプログラム（標準エラー出力）",
     "the program that started the server (standard error)"},
    {"log.terminal", "サーバーを起動した端末（ファイルには残りません）",
     "the terminal that started the server (no file keeps it)"},
    {"mail-read.back", "この部屋のメールへ", "To this room's mail"},
    {"mail-read.reply", "返信する", "Reply"},
    {"mail-read.reply-heading", "この生徒に返信する", "Reply to this pupil"},
    {"mail-table.withdraw", "取り消す", "Withdraw"},
    {"mail-table.withdraw-mail", "取り消す（{{sender}} → {{recipient}} {{subject}}）",
     "Withdraw ({{sender}} → {{recipient}} {{subject}})"},
    {"message.to-teachers-page", "先生のページへ", "To the teacher's pages"},
    {"nav.sign-out", "サインアウト", "Sign out"},
    {"nav.sign-out-everywhere", "すべてのブラウザでサインアウト", "Sign out in every browser"},
    {"offer.chosen", "あなたは今日の特別なお客さまに選ばれました！",
     "You have been chosen as today's special guest!"},
    {"offer.congratulations", "おめでとうございます！", "Congratulations!"},
    {"offer.pitch",
     "今すぐ<strong>会員登録</"
     "strong>すると、人気ゲームがずっと無料で遊べます。登録はかんたん、ボタンを押すだけ！",
     "<strong>Sign up</strong> now and play the popular game for free, for ever. Signing up is "
     "easy: just press the button!"},
    {"offer.sign-up", "今すぐ会員登録する", "Sign up now"},
    {"offer.suspicious", "このページ、なんだかあやしい？", "Does this page look suspicious?"},
    {"offer.tell-teacher", "先生に知らせる", "Tell the teacher"},
    {"offer.title", "無料会員登録キャンペーン", "Free membership campaign"},
    {"privacy.about", "いま動いているこのサーバーの設定で、何をどこに、いつまで残すかです。",
     "What this server, as it runs now, keeps, where, and for how long."},
    {"privacy.access-log", "アクセスの記録（ログ）", "Access log"},
    {"privacy.accounts", "先生のアカウント", "Teachers' accounts"},
    {"privacy.accounts-content",
     "名前、役割、学校、部屋と、パスワードのハッシュ（argon2id）だけ。パスワードそのものは残しませ"
     "ん。ディレクトリでサインインするアカウントはハッシュも残しません",
     "Name, role, school, rooms and the password's hash (argon2id) only. The password itself is "
     "never kept; an account that signs in through the directory keeps no hash either"},
    {"privacy.accounts-until", "アカウントを消すまで", "until the account is removed"},
    {"privacy.address-list", "部屋のアドレスの一覧", "The room's address list"},
    {"privacy.address-list-content",
     "部屋の名前、アドレス（コンピュータの名前）、最初に使われた時刻",
     "Room name, addresses (the computers' names), when each was first used"},
    {"privacy.address-list-until", "先生が一覧から消すか、部屋を消すまで",
     "until the teacher removes it from the list or removes the room"},
    {"privacy.audit-content",
     "先生が変えたこと（時刻、アカウント、役割、学校、部屋、内容。メールの本文やパスワードは残しま"
     "せん）と、サーバーが自動で消したこと",
     "What teachers changed (time, account, role, school, room, what; never a mail's body or a "
     "password) and what the server deleted by itself"},
    {"privacy.board", "レッスンの結果の表", "The lesson board"},
    {"privacy.board-content",
     "コンピュータごとの進み具合（広告のページ、リンク、spam_Mail "
     "に送った、先生に知らせた時刻）と、spam_Mail に送ったメールの件名と本文",
     "Each computer's progress (times of the offer page, the link, sending to spam_Mail, telling "
     "the teacher) and the subject and body of mail sent to spam_Mail"},
    {"privacy.board-until", "「この結果を記録して表を空にする」か、先生が行を消すまで",
     "until \"File these results and empty the board\", or until the teacher removes the row"},
    {"privacy.change-keep-days", "<a href=\"./\">部屋の一覧</a>の「残す日数」で変えられます。",
     "\"Days to keep\" on the <a href=\"./\">room list</a> changes it."},
    {"privacy.conflicts-content",
     "アドレス、IPアドレス、時刻、回数（部屋ごとに新しいものから {{conflictsPerRoom}} 件）",
     "Address, IP address, time, number of presses (the newest {{conflictsPerRoom}} a room)"},
    {"privacy.content", "中身", "Content"},
    {"privacy.data-folder", "データのフォルダ", "Data folder"},
    {"privacy.days", "{{keepDays}} 日", "{{keepDays}} days"},
    {"privacy.days-after-delivery", "届いてから {{keepDays}} 日",
     "{{keepDays}} days after delivery"},
    {"privacy.days-after-filing", "記録してから {{keepDays}} 日", "{{keepDays}} days after filing"},
    {"privacy.delete-room-mail",
     "部屋のメールとレッスンの記録は、部屋の「メール」のページの「すべて消す…」でまとめて消せます"
     "。",
     "A room's mail and lesson records can be deleted together with \"Delete all…\" on the room's "
     "\"Mail\" page."},
    {"privacy.files",
     "メール、アドレス、レッスンの記録、先生のサインインと変更の記録は "
     "<code>pelirow.db</code>、先生のアカウント（名前、役割、学校、部屋、パスワードのハッシュ）は "
     "<code>teachers</code> にあります。サーバーを動かしているユーザーだけが読めます。",
     "Mail, addresses, lesson records, teachers' sign-ins and the audit trail are in "
     "<code>pelirow.db</code>; the teachers' accounts (name, role, school, rooms, the password's "
     "hash) in <code>teachers</code>. Only the user that runs the server can read them."},
    {"privacy.history-content",
     "クラスの名前、部屋、記録した日時、コンピュータごとの進み具合、spam_Mail "
     "に送ったメールの件名と本文",
     "Class name, room, when filed, each computer's progress, the subject and body of mail sent to "
     "spam_Mail"},
    {"privacy.item", "情報", "Item"},
    {"privacy.journal-deletes", "。ジャーナルの設定にしたがって古いものから消えます",
     "; the journal's settings delete the oldest first"},
    {"privacy.keeps-all",
     "残す日数は <b>0</b> です。届いたメールもレッスンの履歴も、先生が消すまで残ります。",
     "The days to keep are <b>0</b>: delivered mail and the history of lessons stay until the "
     "teacher deletes them."},
    {"privacy.keeps-days",
     "残す日数は <b>{{keepDays}} 日</b>です。届いたメールと記録したレッスンは、{{keepDays}} "
     "日が過ぎたら消します（サーバーの起動時と毎日1回）。",
     "The days to keep are <b>{{keepDays}} days</b>: delivered mail and filed lessons are deleted "
     "once {{keepDays}} days have passed (when the server starts, and once a day)."},
    {"privacy.log-full", "コンピュータのIPアドレス", "the computer's IP address"},
    {"privacy.log-none", "「-」（IPアドレスは残しません）", "\"-\" (no IP address is kept)"},
    {"privacy.log-prefix",
     "コンピュータのIPアドレスのネットワークの部分だけ（IPv4 は /24、IPv6 は /48。例: "
     "192.0.2.0/24）",
     "only the network part of the computer's IP address (/24 for IPv4, /48 for IPv6; for example "
     "192.0.2.0/24)"},
    {"privacy.log-rest",
     "、ページのアドレス、結果、大きさ、かかった時間。メールの件名や本文は残しません。IPアドレスの"
     "書き方は、サーバーの設定 <code id=\"log-peer\">--log-peer {{logPeer}}</code> によります",
     ", the page's address, the result, the size and the time taken; never a mail's subject or "
     "body. How the IP address is written follows the server's setting <code "
     "id=\"log-peer\">--log-peer {{logPeer}}</code>"},
    {"privacy.log-time", "時刻、", "Time, "},
    {"privacy.memory", "メモリの中だけ", "in memory only"},
    {"privacy.never-deleted",
     "まだ届いていないメール、取り消したメール、{{#keepsAll}}届いたメール、レッスンの履歴、{{/"
     "keepsAll}}"
     "部屋とアドレスの一覧、コンピュータに結びついたアドレス、記録する前のレッスンの結果の表、先生"
     "のアカウント{{#keepsAll}}、変更の記録{{/"
     "keepsAll}}は、自動では消しません。{{^logDiscarded}}"
     "アクセスの記録も、このサーバーでは消しません。{{/logDiscarded}}",
     "Mail not yet delivered, withdrawn mail, {{#keepsAll}}delivered mail, the history of lessons, "
     "{{/keepsAll}}the rooms and their address lists, addresses held by computers, lesson boards "
     "not yet filed and the teachers' accounts{{#keepsAll}}, and the audit trail{{/keepsAll}} are "
     "never deleted by themselves.{{^logDiscarded}} Nor does this server delete the access "
     "log.{{/logDiscarded}}"},
    {"privacy.never-deleted-heading", "自動では消さないもの", "What is never deleted by itself"},
    {"privacy.not-deleted", "このサーバーは消しません", "this server does not delete it"},
    {"privacy.not-kept", "残りません", "not kept"},
    {"privacy.pins", "コンピュータに結びついたアドレス", "Addresses held by computers"},
    {"privacy.pins-content",
     "アドレス、コンピュータのクッキー（先生のページには最初の8桁だけ）、IPアドレス、最後に使った時"
     "刻",
     "Address, the computer's cookie (the teacher's pages show its first 8 characters only), IP "
     "address, when last used"},
    {"privacy.pins-until",
     "{{pinIdleHours}} "
     "時間使われないと、ほかのコンピュータが使えるようになります。記録は、そのアドレスが次に使われ"
     "るか、先生が解放するまで",
     "After {{pinIdleHours}} hours unused another computer may use it. The record stays until the "
     "address is used next or the teacher releases it"},
    {"privacy.place", "場所", "Place"},
    {"privacy.pupils-mail", "生徒のメール", "Pupils' mail"},
    {"privacy.pupils-mail-content",
     "差出人、宛先、件名、本文、送った時刻、届いた時刻（先生からのお知らせと先生へのメールも）",
     "Sender, recipient, subject, body, when sent, when delivered (notices from the teacher and "
     "mail to the teacher too)"},
    {"privacy.sessions", "先生のサインイン", "Teachers' sign-ins"},
    {"privacy.sessions-content",
     "アカウントの名前、サインインのしるし（クッキー）のハッシュ、サインインした時刻と最後に使った"
     "時刻",
     "Account name, the hash of the sign-in token (cookie), when signed in and last used"},
    {"privacy.sessions-until",
     "{{sessionIdleMinutes}} 分使わないか、サインアウトするまで。長くても {{sessionHours}} 時間",
     "until {{sessionIdleMinutes}} minutes unused or signing out; {{sessionHours}} hours at most"},
    {"privacy.undelivered-kept", "。まだ届いていないメールと取り消したメールは、自動では消しません",
     ". Mail not yet delivered and withdrawn mail are never deleted by themselves"},
    {"privacy.until", "いつまで", "Kept until"},
    {"privacy.until-deleted", "先生が消すまで", "until the teacher deletes it"},
    {"privacy.until-stop", "サーバーを止めるまで", "until the server stops"},
    {"privacy.what", "記録している情報", "What is recorded"},
    {"privacy.where", "保存場所", "Where it is kept"},
    {"projector-part.anonymous", "匿名のレッスン（台数だけを数えています）",
     "Anonymous lesson (counting computers only)"},
    {"redirect.text", "次のページへ移動します。", "Going on to the next page."},
    {"redirect.title", "移動します", "Moving on"},
    {"refusal-title.accounts-unchanged", "変えられませんでした", "Not changed"},
    {"refusal-title.bad-form", "送信の形式が正しくありません", "Form not in the right shape"},
    {"refusal-title.error", "エラー", "Error"},
    {"refusal-title.form-old", "フォームが古くなっています", "The form is out of date"},
    {"refusal-title.mail-unreadable", "メールを読めません", "Cannot read the mail"},
    {"refusal-title.method", "使えない操作です", "Not a usable request"},
    {"refusal-title.moved", "移動しました", "Moved"},
    {"refusal-title.needs-school", "学校が必要です", "A school is needed"},
    {"refusal-title.no-lesson", "レッスンがありません", "No such lesson"},
    {"refusal-title.no-mail", "メールがありません", "No such mail"},
    {"refusal-title.no-room", "部屋がありません", "No such room"},
    {"refusal-title.no-room-made", "部屋を作れません", "Room not made"},
    {"refusal-title.no-row", "行がありません", "No such row"},
    {"refusal-title.not-accepted", "受け付けられません", "Not accepted"},
    {"refusal-title.not-allowed", "権限がありません", "Not allowed"},
    {"refusal-title.not-changed", "変えていません", "Not changed"},
    {"refusal-title.not-found", "ページが見つかりません", "Page not found"},
    {"refusal-title.not-given", "渡せません", "Not given"},
    {"refusal-title.not-removed", "消していません", "Nothing removed"},
    {"refusal-title.not-sent", "送れません", "Not sent"},
    {"refusal-title.not-switched", "切り替えていません", "Not switched"},
    {"refusal-title.not-withdrawn", "取り消せません", "Cannot withdraw"},
    {"refusal-title.room-not-removed", "部屋を消せません", "Room not removed"},
    {"refusal-title.sign-in", "サインインしてください", "Please sign in"},
    {"refusal-title.store-failed", "保存できません", "Cannot store"},
    {"refusal-title.too-large", "大きすぎます", "Too large"},
    {"refusal-title.wait", "少しお待ちください", "One moment, please"},
    {"refusal.accounts-unchanged", "アカウントを変えられませんでした。何も変わっていません。",
     "The accounts could not be changed. Nothing has changed."},
    {"refusal.address-bad-name",
     "その名前は使えません（1〜15バイトの名前で、予約された名前や一覧の名前とまぎらわしい名前は使え"
     "ません）。何も変わっていません。",
     "That name cannot be used (1 to 15 bytes, not a reserved name, not like a listed name). "
     "Nothing has changed."},
    {"refusal.address-from-file",
     "その名前はアドレスファイルにあります。ファイルを直して、サーバーを再起動してください。何も変"
     "わっていません。",
     "That name is in the addresses file: change the file and restart the server. Nothing has "
     "changed."},
    {"refusal.address-held",
     "このアドレスはほかのコンピュータが使っています。先生に知らせてください。",
     "Another computer uses this address. Tell your teacher."},
    {"refusal.address-list-full", "この部屋の一覧はいっぱいです。何も変わっていません。",
     "This room's list is full. Nothing has changed."},
    {"refusal.address-listed", "その名前はもう一覧にあります。何も変わっていません。",
     "That name is on the list already. Nothing has changed."},
    {"refusal.address-mail-waiting",
     "その名前あてのメールが届くのを待っています。届いてから名前を変えてください。何も変わっていま"
     "せん。",
     "Mail is waiting for that name: rename it once the mail is delivered. Nothing has changed."},
    {"refusal.address-not-listed", "その名前は一覧にありません。何も変わっていません。",
     "That name is not on the list. Nothing has changed."},
    {"refusal.anonymity-board-not-empty",
     "表に記録があるため、匿名のレッスンを切り替えていません。先に結果を記録して表を空にしてくださ"
     "い。何も変わっていません。",
     "The board has records, so the anonymous lesson was not switched. File the results and empty "
     "the board first. Nothing has changed."},
    {"refusal.bad-encoding", "文字コードが正しくありません（UTF-8で送ってください）。",
     "The text is not in the right encoding (send UTF-8)."},
    {"refusal.bad-form", "送信の形式が正しくありません。",
     "The form was not sent in the right shape."},
    {"refusal.bad-keep-days", "日数は0〜3650で入力してください（0はすべて残す）。",
     "Enter a number of days from 0 to 3650 (0 keeps everything)."},
    {"refusal.bad-room-name",
     "部屋の名前は英字・数字・- と _ で32文字までです（webmail, lesson, teacher "
     "は使えません）。何も変わっていません。",
     "A room's name is up to 32 letters, digits, - and _ (not webmail, lesson or teacher). Nothing "
     "has changed."},
    {"refusal.body-too-long", "本文が長すぎます（64KiBまで）。",
     "The body is too long (64 KiB at most)."},
    {"refusal.control-characters", "件名か本文に使えない文字が入っています。",
     "The subject or the body holds a character that cannot be used."},
    {"refusal.disk-full", "サーバーの空きが少ないため、いまは送れません。先生に知らせてください。",
     "The server is short of space, so mail cannot be sent now. Tell your teacher."},
    {"refusal.form-token-old",
     "ページを開きなおしてから、もう一度ためしてください。何も変わっていません。",
     "Open the page again, then try once more. Nothing has changed."},
    {"refusal.from-another-site",
     "ほかのページからの送信は受け付けません。メールのページから送ってください。",
     "Sending from another page is not accepted. Send from the mail page."},
    {"refusal.get-and-post-only", "このページは GET と POST だけを受け付けます。",
     "This page takes GET and POST only."},
    {"refusal.get-only", "このページは GET だけを受け付けます。", "This page takes GET only."},
    {"refusal.internal-error", "サーバーで問題が起きました。もう一度ためしてください。",
     "Something went wrong on the server. Try again."},
    {"refusal.list-full", "アドレス一覧がいっぱいのため、このアドレスは一覧にのりません。",
     "The address list is full, so this address is not on it."},
    {"refusal.looks-reserved", "「先生」や学習用のアドレスとまぎらわしいアドレスは使えません。",
     "An address that looks like \"先生\" or the lesson's address cannot be used."},
    {"refusal.mail-unreadable", "メールを読み出せませんでした。", "The mail could not be read."},
    {"refusal.moved", "このページは移動しました。", "This page has moved."},
    {"refusal.needs-school",
     "この部屋・アカウントには学校が必要です。district "
     "のアカウントで、部屋の「アドレス」のページから学校を決めてください。",
     "This room or account needs a school. A district account sets the room's school on the room's "
     "addresses page."},
    {"refusal.needs-school-post",
     "この部屋・アカウントには学校が必要です。district "
     "のアカウントで、部屋の「アドレス」のページから学校を決めてください。何も変わっていません。",
     "This room or account needs a school. A district account sets the room's school on the room's "
     "addresses page. Nothing has changed."},
    {"refusal.no-such-conflict", "そのコンピュータの記録はもうありません。何も変わっていません。",
     "That computer's record is gone. Nothing has changed."},
    {"refusal.no-such-mail", "そのメールはありません。", "There is no such mail."},
    {"refusal.no-such-mail-post", "そのメールはありません。何も変わっていません。",
     "There is no such mail. Nothing has changed."},
    {"refusal.not-allowed-post", "この操作をする権限がありません。何も変わっていません。",
     "You may not do this. Nothing has changed."},
    {"refusal.not-allowed-read", "このページを見る権限がありません。",
     "You may not see this page."},
    {"refusal.not-confirmed", "確認がないため、何も変わっていません。",
     "Not confirmed, so nothing has changed."},
    {"refusal.not-found", "このアドレスのページはありません。",
     "There is no page at this address."},
    {"refusal.not-signed-in", "サインインしていません。", "You are not signed in."},
    {"refusal.not-signed-in-post", "サインインしていないため、何も変わっていません。",
     "You are not signed in, so nothing has changed."},
    {"refusal.nothing-changed", "何も変わっていません。", "Nothing has changed."},
    {"refusal.notice-bad-text",
     "件名は200文字、本文は64KiBまでで、制御文字は使えません。何も変わっていません。",
     "A subject is up to 200 characters and a body up to 64 KiB, without control characters. "
     "Nothing has changed."},
    {"refusal.notice-refused",
     "宛先がないか、届いていないメールが多すぎます。何も変わっていません。",
     "There is no recipient, or too much mail is waiting. Nothing has changed."},
    {"refusal.notice-unknown-recipient", "宛先がこの部屋の一覧にありません。何も変わっていません。",
     "The recipient is not on this room's list. Nothing has changed."},
    {"refusal.own-invalid",
     "自分のアドレスが正しくありません（1〜15バイト、空白・#・制御文字は使えません）。",
     "Your address is not valid (1 to 15 bytes; no spaces, # or control characters)."},
    {"refusal.own-looks-like-another",
     "一覧にあるほかのアドレスとまぎらわしいため、このアドレスは使えません。",
     "This address looks too much like another one on the list, so it cannot be used."},
    {"refusal.own-reserved", "このアドレスは自分のアドレスには使えません。",
     "This address cannot be your own address."},
    {"refusal.page-too-large", "送られたデータが大きすぎます。", "What was sent is too large."},
    {"refusal.password-unreadable", "先生のアカウントのファイルが読めません。",
     "The file of the teachers' accounts cannot be read."},
    {"refusal.paused",
     "先生が送信を止めています。メールを受け取ることはできます。あとでもう一度送ってください。",
     "The teacher has stopped sending. Mail still arrives. Send it again later."},
    {"refusal.recipient-full", "宛先に届いていないメールが多すぎるため、いまは送れません。",
     "Too much mail is waiting for the recipient, so mail cannot be sent now."},
    {"refusal.recipient-invalid",
     "宛先のアドレスが正しくありません（1〜15バイト、空白・#・制御文字は使えません）。",
     "The recipient's address is not valid (1 to 15 bytes; no spaces, # or control characters)."},
    {"refusal.recipient-unknown", "そのアドレスはこの部屋にありません。",
     "That address is not in this room."},
    {"refusal.room-elsewhere",
     "この部屋はいま別のサーバーに移っています。少ししてからもう一度ためしてください。",
     "This room is moving to another server. Try again in a moment."},
    {"refusal.room-full", "この部屋に届いていないメールが多すぎるため、いまは送れません。",
     "Too much mail is waiting in this room, so mail cannot be sent now."},
    {"refusal.room-mail-waiting",
     "この部屋にはまだ届いていないメールがあるため、消せません。何も変わっていません。",
     "This room still has mail waiting, so it cannot be removed. Nothing has changed."},
    {"refusal.root-room", "最初の部屋は消せません。", "The first room cannot be removed."},
    {"refusal.server-full", "サーバーに届いていないメールが多すぎるため、いまは送れません。",
     "Too much mail is waiting on the server, so mail cannot be sent now."},
    {"refusal.spam-full",
     "学習用のアドレスに送られたメールが多すぎるため、いまは送れません。先生に知らせてください。",
     "Too much mail was sent to the lesson's address, so mail cannot be sent now. Tell your "
     "teacher."},
    {"refusal.store-failed",
     "メールを保存できませんでした。しばらくしてからもう一度送ってください。",
     "The mail could not be stored. Send it again in a while."},
    {"refusal.store-failed-page",
     "サーバーがデータを保存できませんでした。しばらくしてからもう一度ためしてください。",
     "The server could not store the data. Try again in a while."},
    {"refusal.subject-too-long", "件名が長すぎます（200文字まで）。",
     "The subject is too long (200 characters at most)."},
    {"refusal.teacher-full", "先生がまだ読んでいないメールが多すぎるため、いまは先生に送れません。",
     "The teacher has too much unread mail, so mail to the teacher cannot be sent now."},
    {"refusal.teacher-method", "GET と POST だけを受け付けます。", "GET and POST only."},
    {"refusal.teacher-post-only", "このページは POST だけを受け付けます。何も変わっていません。",
     "This page takes POST only. Nothing has changed."},
    {"refusal.teacher-store-failed",
     "サーバーがデータを保存できない状態です。しばらくしてからもう一度ためしてください。何も変わっ"
     "ていません。",
     "The server cannot store data at the moment. Try again in a while. Nothing has changed."},
    {"refusal.too-fast", "送信が多すぎます。しばらくしてからもう一度送ってください。",
     "Too many sends. Send again in a while."},
    {"refusal.too-large", "送信が大きすぎます。本文を短くしてください。",
     "What was sent is too large. Make the body shorter."},
    {"refusal.too-many-new-addresses",
     "このコンピュータから新しいアドレスが多すぎます。しばらくしてからためしてください。",
     "Too many new addresses from this computer. Try again in a while."},
    {"refusal.too-many-rooms", "部屋の数が上限に達しています。何も変わっていません。",
     "The number of rooms is at its limit. Nothing has changed."},
    {"refusal.unknown-lesson", "その記録はありません。", "There is no such record."},
    {"refusal.unknown-room", "その部屋はありません。", "There is no such room."},
    {"refusal.unknown-room-page", "この部屋はありません。先生に部屋を作ってもらってください。",
     "There is no such room. Ask your teacher to make it."},
    {"refusal.unknown-room-post", "その部屋はありません。何も変わっていません。",
     "There is no such room. Nothing has changed."},
    {"refusal.unknown-row", "その行は表にありません。何も変わっていません。",
     "That row is not on the board. Nothing has changed."},
    {"refusal.withdraw-listed",
     "このメールは相手のコンピュータに表示されたかもしれないため、取り消せません。",
     "This mail may already be on the recipient's screen, so it cannot be withdrawn."},
    {"refusal.withdraw-not-waiting",
     "届いたメールや取り消したメールは変えられません。何も変わっていません。",
     "Delivered or withdrawn mail cannot be changed. Nothing has changed."},
    {"report.advice", "あやしいと思ったら、ボタンを押さずに、先生やおうちの人に知らせましょう。",
     "When something looks suspicious, do not press the button: tell your teacher or your family."},
    {"report.title", "先生に知らせました", "You told the teacher"},
    {"report.well-done",
     "よく気がつきましたね。「無料」「当選」「今すぐ登録」などのことばでさそうページは、メールアド"
     "レスや名前を集めようとしていることがあります。",
     "Well spotted. Pages that lure you with words like \"free\", \"you have won\" or \"sign up "
     "now\" may be trying to collect mail addresses and names."},
    {"room-header.can-pause",
     "テストのあいだ、この部屋のメールの送信を止められます（受け取りは続きます）。",
     "During a test you can stop this room's sending (receiving goes on)."},
    {"room-header.history", "この部屋の履歴", "This room's history"},
    {"room-header.language", "生徒のページの言語", "Language of the pupils' pages"},
    {"room-header.pages", "この部屋のページ", "This room's pages"},
    {"room-header.pause", "送信を止める", "Stop sending"},
    {"room-header.paused",
     "<strong>送信停止中</strong>：この部屋の生徒はメールを送れません（受け取りは続きます）。",
     "<strong>Sending paused</strong>: pupils of this room cannot send mail (receiving goes on)."},
    {"room-header.projector", "プロジェクター用の表示", "Projector view"},
    {"room-header.resume", "送信を再開する", "Resume sending"},
    {"room-mail.delete-all", "すべて消す…", "Delete all…"},
    {"room-mail.delete-all-heading", "この部屋のメールをすべて消す",
     "Delete all of this room's mail"},
    {"room-mail.everyone", "この部屋の全員", "Everyone in this room"},
    {"room-mail.newer", "新しいメールへ", "Newer mail"},
    {"room-mail.notice", "先生からのお知らせ", "Notice from the teacher"},
    {"room-mail.notice-about",
     "「先生」から、ふつうのメールとして届きます。生徒は「先生」に返信できます。",
     "It arrives as ordinary mail from \"先生\" (the teacher), which pupils can answer."},
    {"room-mail.older", "古いメールへ", "Older mail"},
    {"room-mail.room-mail", "この部屋のメール", "This room's mail"},
    {"room-mail.search", "さがす", "Search"},
    {"room-mail.search-field", "アドレスでさがす", "Search by address"},
    {"room-mail.send", "送る", "Send"},
    {"room-mail.to-teacher", "先生へのメール", "Mail to the teacher"},
    {"rows.cut", "…（続きは CSV にあります）", "… (the rest is in the CSV)"},
    {"rows.none-yet", "この部屋にはまだコンピュータがありません。",
     "This room has no computers yet."},
    {"rows.not-yet", "まだ", "not yet"},
    {"rows.remove-row", "この行を消す", "Remove this row"},
    {"rows.remove-row-of", "この行を消す（{{name}}）", "Remove this row ({{name}})"},
    {"rows.show-mail", "{{sentAt}} 内容を見る", "{{sentAt}} show what was sent"},
    {"rows.show-mail-of", "{{sentAt}} 内容を見る（{{name}}）",
     "{{sentAt}} show what was sent ({{name}})"},
    {"school.lesson-link", "Webの安全な使い方（学習）", "Using the web safely (a lesson)"},
    {"school.links", "リンク", "Links"},
    {"school.mail-link", "コンピュータ室内メールのページ", "The computer room's mail page"},
    {"school.mail-title", "ミナセ学習館 メール", "Minase Learning Centre mail"},
    {"school.name", "ミナセ学習館", "Minase Learning Centre"},
    {"school.own-address", "自分のアドレス", "Your address"},
    {"school.rule-ask", "困ったときは、先生に相談しましょう。",
     "When in trouble, ask your teacher."},
    {"school.rule-kind", "メールは、相手の気持ちを考えて書きましょう。",
     "Think of how the reader will feel when you write mail."},
    {"school.rule-unknown-pages", "知らないページで名前やアドレスを入力しないようにしましょう。",
     "Never type your name or address on a page you do not know."},
    {"school.rules", "コンピュータ室のきまり", "Rules of the computer room"},
    {"school.send", "送信", "Send"},
    {"school.sent", "送信しました。", "Sent."},
    {"school.welcome", "ようこそ、ミナセ学習館のコンピュータ室へ。今日も楽しく学びましょう。",
     "Welcome to the computer room of Minase Learning Centre. Enjoy today's learning!"},
    {"set-password.not-set",
     "先生のパスワードがまだ設定されていません。サーバーを管理している人に、先生のパスワードを設定"
     "してもらってください（手順は Pelirow の説明書にあります）。",
     "No teacher's password has been set yet. Ask the person who runs the server to set one "
     "(Pelirow's manual says how)."},
    {"set-password.reopen", "設定されたら、このページを開きなおしてください。",
     "Once it is set, open this page again."},
    {"sign-in.busy", "サインインが混み合っています。少し待ってから、もう一度ためしてください。",
     "Many are signing in at the moment. Wait a little, then try again."},
    {"sign-in.directory-unreachable",
     "学校のディレクトリにつながりません。少し待ってから、もう一度ためしてください。このサーバーの"
     "アカウントは、いまもサインインできます。",
     "The school's directory cannot be reached. Wait a little, then try again. This server's own "
     "accounts can still sign in."},
    {"sign-in.no-role",
     "このアカウントには先生のページの役割がありません。サーバーを管理している人に相談してください"
     "。",
     "This account has no role on the teacher's pages. Ask the person who runs the server."},
    {"sign-in.not-kept", "サインインできませんでした。サーバーを管理している人に相談してください。",
     "Signing in did not work. Ask the person who runs the server."},
    {"sign-in.sign-in", "サインイン", "Sign in"},
    {"sign-in.slowed-down",
     "まちがいが続いたため、しばらく受け付けません。1分ほど待ってから、もう一度ためしてください。",
     "Too many mistakes in a row: sign-in is held back for now. Wait a minute, then try again."},
    {"sign-in.unencrypted",
     "この接続は暗号化されていません。パスワードが同じネットワークのほかのコンピュータから読まれる"
     "おそれがあります。暗号化（HTTPS）については、サーバーを管理している人に相談してください。",
     "This connection is not encrypted: other computers on the same network may read the password. "
     "Ask the person who runs the server about encryption (HTTPS)."},
    {"sign-in.wrong-password", "名前かパスワードが違います。",
     "The name or the password is wrong."},
    {"state.delivered", "届いた", "Delivered"},
    {"state.listed", "生徒の画面に出ているかもしれないため、取り消せません",
     "It may be on the pupil's screen, so it cannot be withdrawn"},
    {"state.new", "新着", "New"},
    {"state.read", "既読", "Read"},
    {"state.waiting", "まだ届いていない", "Not yet delivered"},
    {"state.withdrawn", "取り消し済み", "Withdrawn"},
    {"status.address-added", "名前を一覧に加えました。", "The name is added to the list."},
    {"status.address-removed", "アドレスを一覧から消しました。",
     "The address is removed from the list."},
    {"status.address-renamed", "名前を変えました。", "The name is changed."},
    {"status.anonymous-off", "匿名のレッスンをやめました。これからはコンピュータごとに記録します。",
     "The anonymous lesson has ended: each computer's steps are recorded from now on."},
    {"status.anonymous-on",
     "匿名のレッスンにしました。どのコンピュータが何をしたかは記録せず、台数だけを数えます。",
     "The lesson is anonymous now: no computer's steps are recorded, only counts."},
    {"status.browsers-off", "Pelirow のプログラムがあるコンピュータだけを数えます。",
     "Only computers with the Pelirow program are counted."},
    {"status.browsers-on", "プログラムのないブラウザも数えます。",
     "Browsers without the program are counted too."},
    {"status.cleared", "この部屋のメールとレッスンの記録をすべて消しました。",
     "All of this room's mail and lesson records are deleted."},
    {"status.given", "アドレスを、選んだコンピュータに渡しました。",
     "The address is given to the chosen computer."},
    {"status.keep-days", "残す日数を決めました。", "The days to keep are set."},
    {"status.language", "ページの言語を決めました。", "The pages' language is set."},
    {"status.lesson-filed",
     "結果を「{{label}}」として履歴に記録しました。表は次のクラスのために空になっています。",
     "The results are filed in the history as \"{{label}}\". The board is empty for the next "
     "class."},
    {"status.notice", "お知らせを {{count}} 台に送りました。",
     "The notice went to {{count}} computers."},
    {"status.paused", "この部屋のメールの送信を止めました（受け取りは続きます）。",
     "Sending is stopped in this room (receiving goes on)."},
    {"status.released", "アドレスを解放しました。次に使ったコンピュータのものになります。",
     "The address is released. It belongs to the next computer that uses it."},
    {"status.resumed", "この部屋のメールの送信を再開しました。",
     "Sending is resumed in this room."},
    {"status.room-language", "この部屋の生徒のページの言語を決めました。",
     "The language of this room's pupils' pages is set."},
    {"status.room-made", "部屋「{{room}}」を作りました。", "Room \"{{room}}\" is made."},
    {"status.room-removed", "部屋「{{room}}」を消しました。", "Room \"{{room}}\" is removed."},
    {"status.room-school", "部屋の学校を決めました。", "The room's school is set."},
    {"status.row-removed", "行を消しました。", "The row is removed."},
    {"status.withdrawn", "メールを取り消しました。届くことはありません。",
     "The mail is withdrawn. It will never arrive."},
    {"step-chart.figures", "{{count}} / {{computers}}台 {{percent}}",
     "{{count}} / {{computers}} {{percent}}"},
    {"step.mail", "spam_Mail に送った", "Sent to spam_Mail"},
    {"step.mail-column", "送ったメール", "Mail sent"},
    {"step.offer", "広告のページを開いた", "Opened the offer page"},
    {"step.offer-column", "広告のページ", "Offer page"},
    {"step.told", "先生に知らせた", "Told the teacher"},
    {"step.trap", "リンクを押した", "Followed the link"},
    {"step.trap-column", "リンク", "Link"},
    {"title.accounts", "先生のアカウント", "Teachers' accounts"},
    {"title.addresses", "アドレス — {{room}}", "Addresses — {{room}}"},
    {"title.board", "レッスンの結果 — {{room}}", "Lesson results — {{room}}"},
    {"title.history-of", "レッスンの履歴 — {{room}}", "History of lessons — {{room}}"},
    {"title.lesson", "レッスン {{label}} — {{room}}", "Lesson {{label}} — {{room}}"},
    {"title.mail", "メール — {{room}}", "Mail — {{room}}"},
    {"title.privacy", "記録している情報と保存期間", "What is recorded and for how long"},
    {"trap.explanation",
     "でも本当のWebサイトでは、このようなボタンを押しただけで、メールアドレスなどが送られてしまうこ"
     "とがあります。知らない人からの「無料」「当選」などのさそいには気をつけましょう。",
     "But on a real website, pressing a button like that can be enough to send away your mail "
     "address and more. Be careful with offers like \"free\" or \"you have won\" from people you "
     "do not know."},
    {"trap.heading", "ここは学習用のページです", "This is a page for the lesson"},
    {"trap.nothing-collected", "このページは何も集めていません。安心してください。",
     "This page collects nothing. Do not worry."},
    {"trap.title", "学習用のページです", "This is a page for the lesson"},
};

// Gives the one map from key to table entry that hasText and both forms of tr depend on. Because
// it hashes the keys, a lookup does not rely on where an entry stands in the table, only on its
// key being there once. The first call pays for building the map and is also the moment a doubled
// key comes to light, not compile time; whoever adds an entry should make sure that some lookup
// runs before release.
const std::unordered_map<std::string_view, const CatalogEntry*>& index()
{
    // A function-local static is built on the first call, and the language makes other threads
    // that arrive meanwhile wait until it is done, so no lock is needed here. Being const
    // afterwards, the map can be read by many threads at once. If the builder throws, the static
    // counts as not built: the exception reaches the caller, and the next call builds again and
    // throws again.
    static const auto entries = [] {
        // The map owns neither keys nor texts. Its keys are views of the table's string literals
        // and its values point at the table's own elements, all of which live as long as the
        // program, so nothing in it can dangle. That would no longer hold if the entries came from
        // a temporary container or one that can grow.
        std::unordered_map<std::string_view, const CatalogEntry*> map;
        // The loop variable has to be a reference: its address goes into the map, and with a copy
        // every value would point at a loop variable that is gone after the round. emplace leaves
        // an existing key alone and reports false in the second half of its result, which turns a
        // doubled key into an error naming it instead of one text silently hiding the other.
        for (const CatalogEntry& entry : kCatalog)
            if (!map.emplace(entry.key, &entry).second)
                throw std::logic_error("the catalog names a key twice: " + std::string(entry.key));
        // Handing the finished map over to the static leaves the stored pointers good, since they
        // lead to the table and not into the map itself. The parentheses at the end run the
        // builder on the spot, so the static holds the map and not the function that makes it.
        return map;
    }();
    // Returned by reference, so a lookup costs no copy of several hundred entries. Callers may
    // keep iterators into it, as tr does between its search and its use, because no code adds to
    // or removes from the map after it is built.
    return entries;
}

// Lower-cases byte by byte so that language tags compare without regard to case: "EN-us" and
// "en-US" must mean the same. It is meant for ASCII words such as tags. It works on single bytes,
// not on characters, so it is no tool for the Japanese texts of the table.
std::string lowered(std::string_view text)
{
    // The argument is a view of characters that belong to someone else, often the request header,
    // so the change is made on a copy of its own.
    std::string out(text);
    // The lambda takes an unsigned char on purpose. std::tolower is undefined for negative values
    // other than EOF, and where char is signed a byte of 0x80 or more, which a header may well
    // contain, would arrive as a negative number. The cast back to char keeps the result from
    // being stored as an int.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The string is returned by value, so unlike the result of trimmed it does not depend on the
    // argument's characters staying alive. languageOfTag relies on this when it keeps the result
    // for its two comparisons.
    return out;
}

// Cuts spaces and tabs from both ends, the two characters HTTP allows as optional white space
// around list items and parameters. Line breaks and other control characters stay and make a later
// comparison fail. The result is a view into the same characters as the argument, so nothing is
// copied and it must not outlive them.
std::string_view trimmed(std::string_view text)
{
    // The test for empty has to come first, because front() on an empty view is undefined. A text
    // of blanks alone is used up entirely by this loop and ends as an empty view, which
    // languageOfAcceptLanguage then recognises as an empty list item.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // Works from the other end in the same way. The emptiness test is needed again here, since the
    // loop before may have left nothing. Blanks between two words are never reached: both loops
    // stop at the first character that is neither space nor tab.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    // For " \ten " the first loop drops two characters and the second one, which leaves "en". The
    // caller's own view is unchanged, as the parameter was passed by value.
    return text;
}

// A q-value as thousandths (RFC 9110: "0", "1", "0.5", up to three decimals); none when malformed.
std::optional<int> qualityOf(std::string_view text)
{
    // Five characters are the longest valid form, as in "0.125", so anything longer is refused
    // before a digit is read. The emptiness test must stand ahead of text[0], which would
    // otherwise read outside the view. Forms such as ".5", "+1" or a number with a blank in front
    // fail on the first character.
    if (text.empty() || text.size() > 5 || (text[0] != '0' && text[0] != '1'))
        return std::nullopt;
    // Counting in whole thousandths keeps the arithmetic exact, so two q-values written
    // differently but equal, such as "0.5" and "0.500", compare as the same number. The leading
    // digit is known to be 0 or 1 here, so this starts at 0 or 1000.
    int value = (text[0] - '0') * 1000;
    // A lone "0" or "1" is complete. Returning now also guarantees that text[1] and substr(2)
    // below have a second character to stand on.
    if (text.size() == 1)
        return value;
    // Refuses a second digit, as in "10", and also a further parameter stuck to the number: for
    // "en;q=1;x" the caller passes on "1;x", which ends here.
    if (text[1] != '.')
        return std::nullopt;
    // Worth of the next decimal in thousandths: 100 for the first, 10 for the second, 1 for the
    // third. The length limit above sees to it that no fourth digit is ever read, for which the
    // scale would have dropped to 0.
    int scale = 100;
    // "0.755" gives 0 + 700 + 50 + 5 = 755. For "0." or "1." the rest is empty, the loop does not
    // run, and the value of the leading digit stands, so a point without decimals is accepted.
    for (const char c : text.substr(2)) {
        // The comparison is done on the plain ASCII range instead of std::isdigit, so it depends
        // on no locale and has no trouble with negative char values. One wrong character makes the
        // whole value malformed; the digits read before it are not used.
        if (c < '0' || c > '9')
            return std::nullopt;
        // Each digit is weighted by its place, so missing decimals count as zeros: "0.8" ends at
        // 800 without being padded. The sum stays at 1999 or below, far from any overflow.
        value += (c - '0') * scale;
        // Must come after the addition, or the first decimal would be counted as hundredths.
        scale /= 10;
    }
    // Only a leading 1 can go past the limit: "1.000" is 1000 and passes, "1.001" is 1001 and is
    // refused. A caller therefore sees either none or a number from 0 to 1000, and 0 is a real
    // answer that must be kept apart from none.
    return value <= 1000 ? std::optional<int>(value) : std::nullopt;
}

} // namespace

// The short tag for a language, in the form that languageOfTag reads back to the same value. The
// view refers to a string literal, so callers may keep it for as long as they like.
std::string_view languageTag(Language language)
{
    // Everything that is not English is given as "ja", in line with the fallback in the rest of
    // the code. A third language added to the enum would come out as Japanese here, and in tr as
    // well, with no complaint from this expression; both places, languageOfTag and the table need
    // to change together.
    return language == Language::English ? "en" : "ja";
}

// Reads a tag by its primary part alone, so "ja", "JA" and "ja-JP" all give Japanese and "en-GB"
// gives English. Any other language, an empty tag and the wildcard "*" give none, which leaves the
// decision about a default to the caller. The tag must come without blanks around it: " en"
// matches nothing.
std::optional<Language> languageOfTag(std::string_view tag)
{
    // Without a hyphen find returns npos, and substr(0, npos) is the whole tag, so "en" and
    // "en-US" need no separate cases. Only the hyphen separates: "en_US" stays in one piece and is
    // not recognised.
    const std::string primary = lowered(tag.substr(0, tag.find('-')));
    // The whole primary part is compared, not just how it begins, so a longer tag such as "jav" is
    // not taken for Japanese.
    if (primary == "ja")
        return Language::Japanese;
    // Works on the lower-cased copy as well, which is why the literals here must be in lower case;
    // a capital letter in one of them could never match.
    if (primary == "en")
        return Language::English;
    // None means "not one of ours" and is no error. languageOfAcceptLanguage passes over such an
    // item and goes on looking, so "fr, en;q=0.3" still leads to English.
    return std::nullopt;
}

// Picks the language a browser likes best among the two on offer. It goes through the
// comma-separated items once and keeps the recognised one with the highest q-value: "ja;q=0.5,
// en;q=0.7" gives English, since 700 beats 500. An empty header, or one that names neither
// language, gives Japanese. A malformed parameter anywhere gives Japanese too, even after a good
// item, so "en, ja;q=x" does not end as English.
Language languageOfAcceptLanguage(std::string_view header)
{
    // A header longer than any browser sends is read as none.
    constexpr std::size_t kLongest = 1024;
    // Tested before the loop, so the work done for one request has a fixed upper bound. A header
    // of exactly 1024 bytes is still read; one byte more and none of it is looked at, not even a
    // valid beginning.
    if (header.size() > kLongest)
        return Language::Japanese;
    // Kept as an optional so that "nothing suitable so far" stays distinct from a real choice of
    // Japanese; the fallback is applied once, at the end.
    std::optional<Language> best;
    // Starting at 0 together with the strict comparison below is what rules out items with q=0. In
    // this header q=0 says that the language is not wanted, so "en;q=0" must not count as a wish
    // for English.
    int bestQuality = 0;
    // header is the function's own view and shrinks by at least one character in every round,
    // which is what ends the loop. A comma at the very end leaves an empty rest, so "en," is read
    // like "en".
    while (!header.empty()) {
        // Cutting at commas without a look at quotation marks suffices here: a quoted parameter
        // value is not accepted further down in any case.
        const std::size_t comma = header.find(',');
        // For the last item comma is npos, and substr then takes everything that is left. The item
        // is still raw at this point, with its parameter and the blanks around it.
        std::string_view item = header.substr(0, comma);
        // The case of no comma has to be handled apart. npos + 1 wraps round to 0, so substr would
        // give back the whole header and the loop would read the last item for ever.
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        // An item without a parameter has full weight. In "en-US,en;q=0.9,ja;q=0.8" the first item
        // therefore counts 1000, the others 900 and 800, and the answer is English.
        int quality = 1000;
        // Searched within the item and not in the header, so that a semicolon belonging to a later
        // item is not taken for this one's.
        const std::size_t semicolon = item.find(';');
        // Only an item with a semicolon goes through the parameter check. The strict reading
        // inside this block lets a damaged header end the search at once instead of steering the
        // choice with a guessed weight.
        if (semicolon != std::string_view::npos) {
            // Blanks after the semicolon are common and allowed, as in "en; q=0.5". Those inside
            // the parameter are not removed: "q = 0.5" and "q= 0.5" both count as malformed.
            const std::string_view parameter = trimmed(item.substr(semicolon + 1));
            // Asking for the first two characters is fine on a shorter view, since substr just
            // gives what there is; a bare semicolon therefore fails the comparison. Any parameter
            // other than q leads to Japanese as well. Passing this test also proves that the
            // parameter has two characters, which the substr(2) below needs in order not to throw.
            if (parameter.substr(0, 2) != "q=" && parameter.substr(0, 2) != "Q=")
                return Language::Japanese;
            // Everything after the equals sign is handed over, including any second parameter.
            // "en;q=0.5;x=1" passes on "0.5;x=1", which is too long for a q-value and makes the
            // header malformed.
            const std::optional<int> q = qualityOf(parameter.substr(2));
            // Tests whether there is a value, not whether it is zero. "q=0" is well formed: it
            // goes on and loses only at the comparison with the best weight, so the items after it
            // are still read.
            if (!q)
                return Language::Japanese;
            // Replaces the full weight set above. It lies between 0 and 1000, the range that
            // qualityOf keeps, and can be compared directly with the weight of an item that had no
            // parameter.
            quality = *q;
            // Has to wait until the parameter has been read, because the position of the semicolon
            // refers to the uncut item. What remains is the tag, perhaps with blanks, as in "en
            // ;q=0.5".
            item = item.substr(0, semicolon);
        }
        // Takes off the blank that usually follows a comma: in "ja, en" the second item starts as
        // " en". It comes after the cut at the semicolon, so that a blank in front of that
        // semicolon is now at the end and goes too.
        item = trimmed(item);
        // Empty items are passed over, as in ",en" or "ja,,en", because HTTP lists may contain
        // them. A parameter on an empty item has been checked by now, so a bad one still ends the
        // search.
        if (item.empty())
            continue;
        // The region is ignored here, so "en-US" and "en" compete for the same language and the
        // stronger of the two decides how much it counts.
        const std::optional<Language> language = languageOfTag(item);
        // The comparison must stay strict, so that of two equal weights the one named first wins:
        // "en,ja" gives English and "ja,en" gives Japanese. With "greater or equal" the last one
        // would win, and an item with q=0 could be chosen.
        if (language && quality > bestQuality) {
            // A later item may still replace this choice, as the order in the header decides only
            // between equals. "ja;q=0.3,en" first sets Japanese with 300 and then English with
            // 1000.
            best = language;
            // Must be updated together with the language; a stale weight would let a weaker item
            // that comes later take the place of a stronger one.
            bestQuality = quality;
        }
    }
    // Reached only when every item was well formed. The fallback covers an empty header, languages
    // that are not on offer, and items that all had q=0.
    return best.value_or(Language::Japanese);
}

// The whole table in the order it is written, for code that has to go through every entry instead
// of asking for one. It does not build the index, so going through it does not tell whether a key
// stands there twice.
std::span<const CatalogEntry> catalog()
{
    // The span is made from the array together with its length, so it follows the table when
    // entries are added or removed. It refers to static storage and stays valid after the call;
    // nothing is copied.
    return kCatalog;
}

// Asks whether a key can be passed to tr without an exception, which is useful for keys that are
// put together at run time. The first call may itself throw std::logic_error if the table names a
// key twice, because it goes through the same index.
bool hasText(std::string_view key)
{
    // The map holds a key at most once, so count gives 0 or 1. The match is exact, including upper
    // and lower case and any final dot: "audit-value.to." is a key, "audit-value.to" is not.
    return index().count(key) != 0;
}

// Gives the text of a key as it stands in the table, placeholders included. The view points into
// static storage, so it can be kept and costs no allocation. An unknown key throws instead of
// giving an empty text: a mistyped key shows up at once and does not end as a blank spot on a
// page. Keys that may be missing should be tried with hasText first.
std::string_view tr(Language language, std::string_view key)
{
    // Bound to a reference, so that the search and the comparison with end() below concern one and
    // the same map; a copy would duplicate the whole index at every lookup.
    const auto& entries = index();
    // The view serves as the search key directly, and no string is built for it. Since find is
    // used and not the bracket operator, an unknown key cannot add an empty entry, which the const
    // map would not allow anyway.
    const auto it = entries.find(key);
    // This check must stand before the use of it->second, as the end iterator has no entry to
    // read. The message carries the key, since the place that asked for it cannot be told from the
    // exception otherwise.
    if (it == entries.end())
        throw std::logic_error("no text in the catalog for " + std::string(key));
    // Both languages sit in the same entry, so a key that is found has a field for each and no
    // second search is needed. Japanese is again the branch for everything that is not English.
    return language == Language::English ? it->second->en : it->second->ja;
}

// The text of a key with its placeholders filled in. Each pair gives a name without braces and the
// value for it. A placeholder with no pair stays visible in the result, and a pair whose name is
// not in the text does nothing. Section marks such as {{#school}} and {{/school}} are not handled
// here: they do not equal the tag {{school}} and are left in place. Values go in as given, with no
// escaping of HTML characters.
std::string tr(Language language, std::string_view key,
               std::initializer_list<std::pair<std::string_view, std::string_view>> values)
{
    // The two-argument form finds the text and throws for an unknown key, so this form behaves the
    // same way. Its view must be copied before any change, because the table is constant and
    // shared by all callers.
    std::string out(tr(language, key));
    // The pairs are applied one after another, each over the whole text as the pairs before it
    // left it. The order of the pairs therefore matters as soon as a value itself contains a tag
    // that a later pair names.
    for (const auto& [name, value] : values) {
        // The closing braces belong to the tag, so a name that begins like another one is not
        // mixed up with it. The match is exact: blanks within the braces or a different case would
        // not be found.
        const std::string tag = "{{" + std::string(name) + "}}";
        // Goes on after the inserted value, not at its start. In the text of "status.room-made" in
        // English the tag starts at 6; with "3B" its 8 characters become 2 and the search resumes
        // at 8. A value that contains its own tag is thus not replaced again, which would
        // otherwise never end. Repeated tags are all filled, such as {{keepDays}}, which
        // "privacy.keeps-days" uses twice.
        for (std::size_t at = out.find(tag); at != std::string::npos;
             at = out.find(tag, at + value.size()))
            out.replace(at, tag.size(), value);
    }
    // Unlike the plain lookup, this gives a string that the caller owns. It should be kept in a
    // std::string: a view of the returned temporary would be left dangling at the end of the
    // statement.
    return out;
}

} // namespace pelirow::server
