#include "teacher_pages.h"

#include "pages.h"
#include "text.h"

#include <algorithm>
#include <cstdio>
#include <kainjow/mustache.hpp>
#include <stdexcept>
#include <utility>

namespace pelirow::server {

namespace {

constexpr std::string_view kStyle =
    "<style>"
    "body{font-family:sans-serif;margin:1em 2em;line-height:1.5;color:#222}"
    "h1{color:#2a6f97;font-size:1.5em}h2{font-size:1.2em;margin-top:1.5em}"
    "table{border-collapse:collapse;margin:.5em 0}"
    "th,td{border:1px solid #bbb;padding:.25em .6em;text-align:left;vertical-align:top}"
    "th{background:#e8f1f8}"
    ".mail{max-width:30em}.mail div{white-space:pre-wrap;font-size:.9em;color:#444}"
    ".warn{background:#fff3b0;border:1px solid #e0b000;padding:.5em 1em}"
    ".problem{color:#b00020;font-weight:bold}.status{color:#2a6f97;font-weight:bold}"
    "pre{background:#f4f4f4;padding:.5em 1em}"
    "form.inline{display:inline;margin:0}"
    // Every control a teacher presses in a table or a list of links is at least 24 px square.
    "td a,td button,nav a,nav button{display:inline-block;min-height:24px;min-width:24px}"
    "nav{margin-bottom:1em}nav a,nav form,nav b{margin-right:1em}"
    ".paused{background:#fde2e4;border:2px solid #b00020;padding:.5em 1em}"
    ".anonymous{background:#e0f2f1;border:2px solid #2a9d8f;padding:.5em 1em}"
    // One colour per lesson state, on the board's rows and in its chart.
    "tr.s0 td.who{border-left:.5em solid #bbb}tr.s1 td.who{border-left:.5em solid #f4a261}"
    "tr.s2 td.who{border-left:.5em solid #e76f51}tr.s3 td.who{border-left:.5em solid #b00020}"
    "tr.s4 td.who{border-left:.5em solid #2a9d8f}"
    "td.yet{color:#666}"
    "details summary{cursor:pointer;color:#2a6f97}"
    ".projector{font-size:2.2em}.projector h1{font-size:1.4em}"
    ".projector svg{width:100%;height:auto}"
    "</style>";

constexpr std::string_view kTail = "</main></body></html>\n";
// What the self-refreshing board shows of each pupil's mail body.
constexpr std::size_t kBoardBodyChars = 300;

} // namespace

const std::string& teacherPagePolicy()
{
    static const std::string policy = "default-src 'none'; script-src 'self'; connect-src 'self'; "
                                      "style-src " +
                                      styleSource(kStyle) +
                                      "; form-action 'self'; frame-ancestors 'none'; "
                                      "base-uri 'none'";
    return policy;
}

namespace {

namespace mustache = kainjow::mustache;

// The pages are mustache templates. {{name}} is escaped by the engine, with the same escaping as
// the rest of the server; {{{name}}} stands as it is, and only ever holds a chart that
// stepChartSvg() or classChartSvg() rendered. What a pupil typed is passed through
// withDirectionShown() first, which names a character that changes the direction of the text
// instead of applying it.
// Inside a section, a name that its item lacks is the page's: {{room}} and {{token}} in a row's
// form are the page's room and form token.
// A template is written over several lines for reading: each line break and the indentation after
// it are left out of the page, so a space that the page needs stands inside a line, never at its
// start or end.

// The parts that several pages share, which a template includes as {{>name}}.

// The links to the lists and the sign-out, on every page of a signed-in teacher.
constexpr std::string_view kNav = R"(
<nav aria-label="先生のページ"><a href="./">部屋の一覧</a><a href="history">レッスンの履歴</a>
<form class="inline" method="post" action="sign-out">
<input type="hidden" name="token" value="{{token}}">
<button type="submit">サインアウト</button></form>
<form class="inline" method="post" action="sign-out-everywhere">
<input type="hidden" name="token" value="{{token}}">
<button type="submit">すべてのブラウザでサインアウト</button></form></nav>
)";

// The head of every page of one room: links to its other pages, and sending paused or not. A
// paused room says so in a banner on each of them, where it can be resumed; the pause returns
// to the page it was pressed on.
constexpr std::string_view kRoomHeader = R"(
{{#roomHeader}}
<nav class="room" aria-label="この部屋のページ">
{{#pages}}
{{#current}}<b>{{caption}}</b>{{/current}}
{{^current}}<a href="{{name}}?room={{room}}">{{caption}}</a>{{/current}}
{{/pages}}
</nav><form id="sending" method="post" action="pause-sending">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="back" value="{{back}}">
<input type="hidden" name="token" value="{{token}}">
{{#paused}}
<p class="paused" role="status"><strong>送信停止中</strong>：この部屋の生徒は
メールを送れません（受け取りは続きます）。 <input type="hidden" name="paused" value="0">
<button type="submit">送信を再開する</button></p>
{{/paused}}
{{^paused}}
<p>テストのあいだ、この部屋のメールの送信を止められます
（受け取りは続きます）。 <input type="hidden" name="paused" value="1">
<button type="submit">送信を止める</button></p>
{{/paused}}
</form>
{{/roomHeader}}
)";

// The line that says what the change that led to a page did.
constexpr std::string_view kStatusLine = R"(
{{#status}}<p class="status" role="status">{{status}}</p>{{/status}}
)";

// The step counts in a sentence: "コンピュータ 4 台 ／ 広告のページを開いた 2 台（50%） ／ …". An
// anonymous board counts the computers that took part.
constexpr std::string_view kCountsLine = R"(
{{#counts}}
<p id="counts"><span data-step="computers">{{#anonymous}}参加した{{/anonymous}}コンピュータ <b>{{computers}}</b> 台</span>
{{#steps}} ／ <span data-step="{{key}}">{{name}} <b>{{count}}</b> 台{{part}}</span>{{/steps}}</p>
{{/counts}}
)";

// A table's header cells of the steps, and a row's cells of the counts: "12（30%）".
constexpr std::string_view kStepHeaders = R"(
{{#stepColumns}}<th>{{.}}</th>{{/stepColumns}}
)";
constexpr std::string_view kCountCells = R"(
{{#counts}}<td>{{computers}}</td>{{#steps}}<td>{{count}}{{part}}</td>{{/steps}}{{/counts}}
)";

// The rows of a board or an archived lesson: every computer of the room, those that did nothing
// yet too. What a pupil typed is folded away until the teacher opens it, so that a board on a
// projector shows none of it. With a form token, a row with steps can be removed (the form asks
// first, on the page it opens).
constexpr std::string_view kRowsTable = R"(
{{^hasRows}}<p>この部屋にはまだコンピュータがありません。</p>{{/hasRows}}
{{#hasRows}}
<table><tr><th>コンピュータ</th>{{>step-headers}}{{#removable}}<th>操作</th>{{/removable}}</tr>
{{#rows}}
<tr class="s{{state}}" data-row="{{id}}"><td class="who">{{name}}</td>
{{#openedOffer}}<td>{{openedOffer}}</td>{{/openedOffer}}
{{^openedOffer}}<td class="yet">まだ</td>{{/openedOffer}}
{{#followedTrap}}<td>{{followedTrap}}</td>{{/followedTrap}}
{{^followedTrap}}<td class="yet">まだ</td>{{/followedTrap}}
{{#mail}}
<td class="mail"><details><summary aria-label="{{sentAt}} 内容を見る（{{name}}）">{{sentAt}} 内容を見る</summary><b>{{subject}}</b>
<div>{{body}}{{#cut}}…（続きは CSV にあります）{{/cut}}</div></details></td>
{{/mail}}
{{^mail}}<td class="yet">まだ</td>{{/mail}}
{{#recognised}}<td>{{recognised}}</td>{{/recognised}}
{{^recognised}}<td class="yet">まだ</td>{{/recognised}}
{{#removable}}
<td>
{{#hasSteps}}
<form class="inline" method="get" action="remove-row">
<input type="hidden" name="room" value="{{room}}"><input type="hidden" name="row" value="{{id}}">
<button type="submit" aria-label="この行を消す（{{name}}）">この行を消す</button></form>
{{/hasSteps}}
</td>
{{/removable}}
</tr>
{{/rows}}
</table>
{{/hasRows}}
)";

// The part of the board that refreshes itself, and what an archived lesson shows of it. An
// anonymous lesson has counts alone.
constexpr std::string_view kBoardPart = R"(
{{>counts-line}}{{{chart}}}
{{#anonymous}}<p>匿名のレッスンのため、コンピュータごとの記録はありません。</p>{{/anonymous}}
{{^anonymous}}{{>rows-table}}{{/anonymous}}
)";

// The part of the projector's board that refreshes itself.
constexpr std::string_view kProjectorPart = R"(
{{#anonymous}}<p>匿名のレッスン（台数だけを数えています）</p>{{/anonymous}}
{{>counts-line}}{{{chart}}}
)";

// A table of mail, newest first: from, to, when, subject (which opens it) and its state, with
// a button that withdraws a mail still waiting.
constexpr std::string_view kMailTable = R"(
{{^hasMails}}<p>ありません。</p>{{/hasMails}}
{{#hasMails}}
<table><tr><th>差出人</th><th>宛先</th><th>日時</th><th>件名</th><th>状態</th></tr>
{{#mails}}
<tr><td>{{sender}}</td><td>{{recipient}}</td><td>{{date}}</td>
<td><a href="mail?room={{room}}&amp;id={{id}}">{{subject}}</a></td>
<td>{{state}}
{{#waiting}} <form class="inline" method="post" action="withdraw">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="token" value="{{token}}">
<input type="hidden" name="id" value="{{id}}"><button type="submit" aria-label="取り消す（{{sender}} → {{recipient}} {{subject}}）">取り消す</button></form>
{{/waiting}}
</td></tr>
{{/mails}}
</table>
{{/hasMails}}
)";

// Where the request log's lines go, as the server's standard error leads.
constexpr std::string_view kLogOutput = R"(
{{#logJournal}}systemd のジャーナル{{/logJournal}}
{{#logFile}}ファイル{{#logPath}} <code>{{logPath}}</code>{{/logPath}}{{/logFile}}
{{#logTerminal}}サーバーを起動した端末（ファイルには残りません）{{/logTerminal}}
{{#logDiscarded}}どこにも残りません{{/logDiscarded}}
{{#logOther}}サーバーを起動したプログラム（標準エラー出力）{{/logOther}}
)";

// The shared parts by the names that templates include them as.
constexpr std::pair<const char*, std::string_view> kPartials[] = {
    {"nav", kNav},
    {"room-header", kRoomHeader},
    {"status-line", kStatusLine},
    {"counts-line", kCountsLine},
    {"step-headers", kStepHeaders},
    {"count-cells", kCountCells},
    {"rows-table", kRowsTable},
    {"board-part", kBoardPart},
    {"projector-part", kProjectorPart},
    {"mail-table", kMailTable},
    {"log-output", kLogOutput},
};

// The charts, as inline SVG.

constexpr std::string_view kStepChart = R"(
<svg xmlns="http://www.w3.org/2000/svg" role="img" width="560" height="126" viewBox="0 0 560 126" aria-label="レッスンの結果">
{{#bars}}
<text x="0" y="{{captionY}}" font-size="14">{{caption}}</text>
<rect x="130" y="{{barY}}" height="20" width="{{fullWidth}}" fill="#eee"/>
<rect class="bar" x="130" y="{{barY}}" height="20" width="{{width}}" fill="{{colour}}"/>
<text x="{{figuresX}}" y="{{figuresY}}" font-size="14">{{count}} / {{computers}}台 {{percent}}</text>
{{/bars}}
</svg>
)";

constexpr std::string_view kClassChart = R"(
<svg xmlns="http://www.w3.org/2000/svg" role="img" class="class-chart" width="{{chartWidth}}" height="{{chartHeight}}" viewBox="0 0 {{chartWidth}} {{chartHeight}}" aria-label="{{label}} のレッスンごとの割合">
<line x1="36" y1="{{axisY}}" x2="{{chartWidth}}" y2="{{axisY}}" stroke="#888"/>
<text x="0" y="18" font-size="11">100%</text>
{{#lessons}}
{{#bars}}
<rect class="bar" x="{{x}}" y="{{y}}" width="{{barWidth}}" height="{{height}}" fill="{{colour}}">
<title>{{caption}} {{percent}}</title></rect>
{{/bars}}
<text x="{{x}}" y="{{dateY}}" font-size="11">{{date}}</text>
{{/lessons}}
</svg>
)";

// The pages. Each starts after the document's head; the title is {{title}}.

constexpr std::string_view kSetPasswordPage = R"(
<h1>{{title}}</h1>
<p>先生のパスワードがまだ設定されていません。サーバーを管理している人に、先生の
パスワードを設定してもらってください（手順は Pelirow の説明書にあります）。</p>
<p>設定されたら、このページを開きなおしてください。</p>
)";

constexpr std::string_view kSignInPage = R"(
<h1>{{title}}</h1>
{{^encrypted}}
<p class="warn">この接続は暗号化されていません。パスワードが同じネットワークの
ほかのコンピュータから読まれるおそれがあります。暗号化（HTTPS）については、
サーバーを管理している人に相談してください。</p>
{{/encrypted}}
{{#problem}}<p class="problem">{{problem}}</p>{{/problem}}
<form method="post" action="sign-in">
<p><label>名前 <input type="text" name="name" autocomplete="username" autofocus maxlength="64"
placeholder="admin">
</label></p>
<p><label>パスワード <input type="password" name="password" autocomplete="current-password" required>
</label></p><button type="submit">サインイン</button></form>
)";

constexpr std::string_view kAccountsPage = R"(
<h1>{{title}}</h1>{{>nav}}{{>status-line}}
{{#problem}}<p class="problem" role="alert">{{problem}}</p>{{/problem}}
<table><caption>アカウント</caption>
<tr><th scope="col">名前</th><th scope="col">役割</th><th scope="col">学校</th>
<th scope="col">部屋</th><th scope="col">サインイン</th><th scope="col">操作</th></tr>
{{#accounts}}
<tr><td>{{name}}</td><td>{{role}}</td><td>{{school}}</td><td>{{rooms}}</td><td>{{signIn}}</td>
<td>{{#removable}}<form class="inline" method="post" action="remove-account">
<input type="hidden" name="token" value="{{token}}"><input type="hidden" name="name" value="{{name}}">
<button type="submit" aria-label="{{name}} を消す">消す</button></form>{{/removable}}</td></tr>
{{/accounts}}
</table>
<h2>アカウントを作る・変える</h2><p>同じ名前のアカウントがあれば、それを置きかえます。
名前は英字・数字・. - _ @ で64文字まで。パスワードは8文字以上です。
ディレクトリでサインインするアカウントには、パスワードを入れずに「ディレクトリ」を選びます。</p>
<form method="post" action="add-account"><input type="hidden" name="token" value="{{token}}">
<p><label>名前 <input type="text" name="name" maxlength="64" required autocomplete="off"></label></p>
<p><label>役割 <select name="role">{{#roles}}<option value="{{value}}">{{caption}}</option>{{/roles}}</select></label></p>
{{#school}}<input type="hidden" name="school" value="{{school}}"><p>学校: {{school}}</p>{{/school}}
{{^school}}<p><label>学校（district のときは空） <input type="text" name="school" maxlength="32"
pattern="[A-Za-z0-9_\-]{0,32}"></label></p>{{/school}}
<p><label>部屋（teacher と observer、コンマで区切る） <input type="text" name="rooms"></label></p>
<p><label>サインイン <select name="sign-in"><option value="password">パスワード</option>
<option value="directory">ディレクトリ</option></select></label></p>
<p><label>パスワード <input type="password" name="password" autocomplete="new-password"></label></p>
<button type="submit">保存する</button></form>
)";

constexpr std::string_view kAuditPage = R"(
<h1>{{title}}</h1>{{>nav}}
<p>先生が変えたことと、サーバーが自動で消したことの記録です。残す日数が過ぎた記録は消えます。
<a href="audit.csv">CSV でダウンロード</a></p>
<table><caption>記録（新しい順）</caption>
<tr><th scope="col">日時</th><th scope="col">アカウント</th><th scope="col">役割</th>
<th scope="col">学校</th><th scope="col">部屋</th><th scope="col">内容</th></tr>
{{#rows}}
<tr><td>{{when}}</td><td>{{account}}</td><td>{{role}}</td><td>{{school}}</td><td>{{room}}</td>
<td>{{what}}</td></tr>
{{/rows}}
</table>
{{#older}}<p><a href="audit?before={{older}}">もっと古い記録</a></p>{{/older}}
)";

constexpr std::string_view kHomePage = R"(
<h1>{{title}}</h1>{{>nav}}{{>status-line}}
{{#account}}<p id="account">サインインしているアカウント: <b>{{name}}</b>（{{role}}{{#school}}、
学校 {{school}}{{/school}}）{{#teachers}} <a href="accounts">アカウント</a>{{/teachers}}
{{#audit}} <a href="audit">変更の記録</a>{{/audit}}</p>{{/account}}
<h2>部屋</h2>
<table><tr><th>部屋</th><th>コンピュータ</th>{{>step-headers}}
<th>url.txt に書くアドレス</th><th>ページ</th></tr>
{{#rooms}}
<tr><td>{{roomTitle}}{{#paused}} <strong class="paused">送信停止中</strong>{{/paused}}
{{#anonymous}} <strong class="anonymous">匿名のレッスン</strong>{{/anonymous}}</td>
{{>count-cells}}
<td><code>{{startPage}}</code></td>
<td><a href="board?room={{room}}" aria-label="レッスンの結果（{{roomTitle}}）">レッスンの結果</a> <a href="history?room={{room}}" aria-label="履歴（{{roomTitle}}）">履歴</a> <a href="addresses?room={{room}}" aria-label="アドレス（{{roomTitle}}）">アドレス</a> <a href="mail?room={{room}}" aria-label="メール（{{roomTitle}}）">メール</a>
{{#removable}}{{#manageRooms}} <form class="inline" method="get" action="remove-room">
<input type="hidden" name="room" value="{{room}}"><button type="submit" aria-label="部屋を消す（{{roomTitle}}）">部屋を消す</button></form>
{{/manageRooms}}{{/removable}}
</td></tr>
{{/rooms}}
</table>
{{#manageRooms}}
<h2>部屋を作る</h2><p>部屋の名前は英字・数字・- と _ で32文字まで。その部屋の
コンピュータの url.txt には <code>{{exampleStartPage}}</code> と書きます。</p>
<form method="post" action="make-room"><input type="hidden" name="token" value="{{token}}">
<label>部屋の名前 <input type="text" name="room" maxlength="32" required pattern="[A-Za-z0-9_\-]{1,32}">
</label>{{#chooseSchool}} <label>学校 <input type="text" name="school" maxlength="32"
pattern="[A-Za-z0-9_\-]{0,32}"></label>{{/chooseSchool}} <button type="submit">作る</button></form>
{{/manageRooms}}
{{#changeSettings}}
<h2>残す日数</h2><p>届いたメールとレッスンの履歴を、この日数が過ぎたら消します
（毎日1回）。0 はすべて残します。まだ届いていないメールは消しません。</p>
<form method="post" action="keep-days"><input type="hidden" name="token" value="{{token}}">
<label>日数 <input type="number" name="days" min="0" max="3650" value="{{keepDays}}">
</label> <button type="submit">決める</button></form>
{{/changeSettings}}
<p>このサーバーが何をどこに、いつまで残すかは「<a href="privacy">記録している情報と
保存期間</a>」にあります。</p>
)";

// The board refreshes itself every few seconds, row by row in place, and says politely what
// counts changed; the teacher can pause it. Without script, reloading does the same. The
// anonymous lesson is switched at the end, only while the board is empty (the server refuses it
// otherwise, and the page says why).
constexpr std::string_view kBoardPage = R"(
<h1>{{title}}</h1>{{>nav}}{{>room-header}}{{>status-line}}
{{#anonymous}}
<p class="anonymous" role="status"><strong>匿名のレッスン</strong>：この部屋では、どの
コンピュータが何をしたかを記録しません。表・CSV・履歴には台数だけが出ます。</p>
{{/anonymous}}
<p><a href="board.csv?room={{room}}">CSV で保存</a></p>
<p><button type="button" id="board-pause" hidden data-resume="自動更新を再開する" data-paused="自動更新を止めています。" data-resumed="自動更新を再開しました。">自動更新を止める</button>
<span id="board-news" role="status" aria-live="polite"></span></p>
<div id="board" data-refresh="board?room={{room}}&amp;part=1">{{>board-part}}</div>
<h2>結果を記録して表を空にする</h2><p>上の表の結果を、いま授業を終えたクラスの名前で
履歴に記録します。表は次のクラスのために空になります。</p>
<form method="post" action="new-lesson">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="token" value="{{token}}">
<label>この結果のクラス <input type="text" name="label" maxlength="40" required placeholder="3年B組">
</label> <button type="submit">この結果を記録して表を空にする</button></form>
<h2>匿名のレッスン</h2>
{{^anonymous}}
<p>生徒ごとの結果を残せない学校のための設定です。匿名にすると、この部屋の表・CSV・履歴には、
参加したコンピュータの台数と、それぞれの段階まで進んだ台数だけが出ます。どのコンピュータが
何をしたかも、spam_Mail に送られたメールも、サーバーには記録しません。spam_Mail に送った
生徒への先生からの説明のメールも送りません（わなのページが説明します）。</p>
<p>表に記録があるあいだは匿名にできません。先に上で結果を記録するか、行を消してください。
まだ記録していない spam_Mail へのメールは、匿名にするときに消します。</p>
{{/anonymous}}
{{#anonymous}}
<p>同じコンピュータは、それぞれの段階で1回だけ数えます。どのコンピュータを数えたかは
サーバーのメモリにだけあり、結果を記録すると忘れます。サーバーが再起動したあとは、同じ
コンピュータがもう一度数えられることがあります。</p>
<p>表に数があるあいだは、匿名のレッスンをやめられません。先に上で結果を記録してください。</p>
{{/anonymous}}
<form method="post" action="anonymous-lesson">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="token" value="{{token}}">
{{^anonymous}}<input type="hidden" name="anonymous" value="1">
<button type="submit">匿名のレッスンにする</button>{{/anonymous}}
{{#anonymous}}<input type="hidden" name="anonymous" value="0">
<button type="submit">匿名のレッスンをやめる</button>{{/anonymous}}
</form>
<script src="board.js"></script>
)";

constexpr std::string_view kProjectorPage = R"(
<div class="projector"><h1>レッスンの結果</h1>
<div id="board" data-refresh="projector?room={{room}}&amp;part=1">{{>projector-part}}</div>
</div><script src="board.js"></script>
)";

// The lessons, then each class lesson by lesson, oldest first: how much of the room took each
// step.
constexpr std::string_view kHistoryPage = R"(
<h1>{{title}}</h1><nav aria-label="先生のページ"><a href="./">部屋の一覧</a></nav>
{{^hasLessons}}<p>まだ記録されたレッスンはありません。</p>{{/hasLessons}}
{{#hasLessons}}
<table><tr><th>クラス</th><th>部屋</th><th>日時</th><th>コンピュータ</th>{{>step-headers}}
<th>記録</th></tr>
{{#lessons}}
<tr><td>{{label}}{{#anonymous}}（匿名）{{/anonymous}}</td><td>{{room}}</td><td>{{archivedAt}}</td>
{{>count-cells}}
<td><a href="lesson?id={{id}}" aria-label="開く（{{label}} {{archivedAt}}）">開く</a> <a href="lesson.csv?id={{id}}" aria-label="CSV（{{label}} {{archivedAt}}）">CSV</a></td></tr>
{{/lessons}}
</table>
<h2>クラスごとの変化</h2>
{{#classes}}<h3>{{label}}</h3>{{{chart}}}{{/classes}}
{{/hasLessons}}
)";

constexpr std::string_view kLessonPage = R"(
<h1>{{title}}</h1>
<nav aria-label="先生のページ"><a href="./">部屋の一覧</a><a href="history">レッスンの履歴</a>
<a href="lesson.csv?id={{id}}">CSV で保存</a></nav>
<p>記録した日時: {{archivedAt}}</p>
{{#anonymous}}<p class="anonymous">匿名のレッスンです。台数だけを記録しています。</p>{{/anonymous}}
{{>board-part}}
)";

// Who, from where: the address and the computer's network address. No part of a computer's
// cookie is shown.
constexpr std::string_view kAddressesPage = R"(
<h1>{{title}}</h1>{{>nav}}{{>room-header}}{{>status-line}}
<p>アドレスは、それを最初に使ったコンピュータのものになります。ほかのコンピュータ
からは使えません。「解放する」と、次に使ったコンピュータのものになります。</p>
<table><tr><th>アドレス</th><th>IPアドレス</th><th>最後に使った時刻</th><th>操作</th></tr>
{{#addresses}}
<tr><td>{{shownAddress}}</td><td>{{networkAddress}}</td><td>{{lastSeen}}</td><td>
{{#pinned}}
<form class="inline" method="post" action="release-address">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="address" value="{{address}}">
<input type="hidden" name="token" value="{{token}}">
<button type="submit" aria-label="解放する（{{shownAddress}}）">解放する</button></form> {{/pinned}}
<form class="inline" method="post" action="remove-address">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="address" value="{{address}}">
<input type="hidden" name="token" value="{{token}}">
<button type="submit" aria-label="一覧から消す（{{shownAddress}}）">一覧から消す</button></form> </td></tr>
{{/addresses}}
</table>
<h2>ほかのコンピュータからの使用</h2>
{{^hasConflicts}}<p>ありません。</p>{{/hasConflicts}}
{{#hasConflicts}}
<p>使おうとしたコンピュータにアドレスを渡すと、いまのコンピュータはそのアドレスを
使えなくなります。</p>
<table><tr><th>アドレス</th><th>IPアドレス</th><th>時刻</th><th>回数</th><th>操作</th></tr>
{{#conflicts}}
<tr><td>{{shownAddress}}</td><td>{{networkAddress}}</td><td>{{at}}</td><td>{{presses}}</td>
<td><form class="inline" method="post" action="give-address">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="address" value="{{address}}">
<input type="hidden" name="computer" value="{{computer}}">
<input type="hidden" name="token" value="{{token}}">
<button type="submit" aria-label="このコンピュータに渡す（{{shownAddress}} {{networkAddress}}）">このコンピュータに渡す</button></form></td></tr>
{{/conflicts}}
</table>
{{/hasConflicts}}
)";

// The notice form, what pupils sent the teacher, then a page of the room's mail with links to
// the newer and older ones.
constexpr std::string_view kRoomMailPage = R"(
<h1>{{title}}</h1>{{>nav}}{{>room-header}}{{>status-line}}
<h2>先生からのお知らせ</h2><p>「先生」から、ふつうのメールとして届きます。生徒は
「先生」に返信できます。</p>
<form method="post" action="notice">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="token" value="{{token}}">
<p><label>宛先 <select name="to"><option value="">この部屋の全員</option>
{{#recipients}}<option value="{{address}}">{{shownAddress}}</option>{{/recipients}}
</select></label></p>
<p><label>件名 <input type="text" name="subject" maxlength="200" required></label></p>
<p><label>本文<br><textarea name="body" rows="5" cols="60"></textarea></label></p>
<p><button type="submit">送る</button></p></form>
<h2>先生へのメール</h2>
{{#toTeacher}}{{>mail-table}}{{/toTeacher}}
<h2>この部屋のメール</h2>
<form method="get" action="mail"><input type="hidden" name="room" value="{{room}}">
<label>アドレスでさがす <input type="text" name="address" maxlength="15" value="{{search}}">
</label> <button type="submit">さがす</button></form>
{{#roomMail}}{{>mail-table}}{{/roomMail}}
<p>
{{#newerThan}}<a href="mail?{{listQuery}}&amp;after={{newerThan}}">新しいメールへ</a> {{/newerThan}}
{{#olderThan}}<a href="mail?{{listQuery}}&amp;before={{olderThan}}">古いメールへ</a>{{/olderThan}}
</p>
<h2>この部屋のメールをすべて消す</h2><p><a href="clear-room?room={{room}}">すべて消す…</a></p>
)";

constexpr std::string_view kMailReadPage = R"(
<h1>{{title}}</h1>{{>nav}}
<table><tr><th>差出人</th><td>{{sender}}</td></tr><tr><th>宛先</th><td>{{recipient}}</td></tr>
<tr><th>日時</th><td>{{date}}</td></tr><tr><th>件名</th><td>{{subject}}</td></tr>
<tr><th>状態</th><td>{{state}}</td></tr></table>
<pre class="body">{{body}}</pre>
<p><a href="mail?room={{room}}">この部屋のメールへ</a></p>
)";

constexpr std::string_view kConfirmPage = R"(
<h1>{{title}}</h1>{{>nav}}
<p>{{question}}</p>
<form method="post" action="{{action}}"><input type="hidden" name="room" value="{{room}}">
{{#fields}}<input type="hidden" name="{{name}}" value="{{value}}">{{/fields}}
<input type="hidden" name="token" value="{{token}}">
<input type="hidden" name="confirm" value="yes">
<button type="submit">{{button}}</button> <a href="{{back}}">やめる</a></form>
)";

// What the server stores, where and for how long, from the settings it runs with: for the
// school's privacy officer as much as for the teacher.
constexpr std::string_view kPrivacyPage = R"(
<h1>{{title}}</h1>{{>nav}}
<p>いま動いているこのサーバーの設定で、何をどこに、いつまで残すかです。</p>
<h2>保存場所</h2>
<table><tr><th>データのフォルダ</th><td><code>{{dataFolder}}</code><br>メール、アドレス、
レッスンの記録、先生のサインインと変更の記録は <code>pelirow.db</code>、先生のアカウント
（名前、役割、学校、部屋、パスワードのハッシュ）は <code>teachers</code> にあります。
サーバーを動かしているユーザーだけが読めます。</td></tr>
<tr><th>アクセスの記録（ログ）</th><td>{{>log-output}}</td></tr></table>
<h2>残す日数</h2>
{{#keepsAll}}<p id="keep-days">残す日数は <b>0</b> です。届いたメールもレッスンの履歴も、
先生が消すまで残ります。</p>{{/keepsAll}}
{{^keepsAll}}<p id="keep-days">残す日数は <b>{{keepDays}} 日</b>です。届いたメールと記録した
レッスンは、{{keepDays}} 日が過ぎたら消します（サーバーの起動時と毎日1回）。</p>{{/keepsAll}}
<p><a href="./">部屋の一覧</a>の「残す日数」で変えられます。</p>
<h2>記録している情報</h2>
<table><tr><th>情報</th><th>中身</th><th>場所</th><th>いつまで</th></tr>
<tr><td>生徒のメール</td><td>差出人、宛先、件名、本文、送った時刻、届いた時刻
（先生からのお知らせと先生へのメールも）</td><td>データのフォルダ</td>
<td>{{#keepsAll}}先生が消すまで{{/keepsAll}}{{^keepsAll}}届いてから {{keepDays}} 日{{/keepsAll}}。
まだ届いていないメールと取り消したメールは、自動では消しません</td></tr>
<tr><td>部屋のアドレスの一覧</td><td>部屋の名前、アドレス（コンピュータの名前）、
最初に使われた時刻</td><td>データのフォルダ</td><td>先生が一覧から消すか、部屋を消すまで</td></tr>
<tr><td>コンピュータに結びついたアドレス</td><td>アドレス、コンピュータのクッキー
（先生のページには最初の8桁だけ）、IPアドレス、最後に使った時刻</td><td>データのフォルダ</td>
<td>{{pinIdleHours}} 時間使われないと、ほかのコンピュータが使えるようになります。記録は、
そのアドレスが次に使われるか、先生が解放するまで</td></tr>
<tr><td>ほかのコンピュータからの使用</td><td>アドレス、IPアドレス、時刻、回数
（部屋ごとに新しいものから {{conflictsPerRoom}} 件）</td><td>メモリの中だけ</td>
<td>サーバーを止めるまで</td></tr>
<tr><td>レッスンの結果の表</td><td>コンピュータごとの進み具合（広告のページ、リンク、
spam_Mail に送った、先生に知らせた時刻）と、spam_Mail に送ったメールの件名と本文</td>
<td>データのフォルダ</td><td>「この結果を記録して表を空にする」か、先生が行を消すまで</td></tr>
<tr><td>レッスンの履歴</td><td>クラスの名前、部屋、記録した日時、コンピュータごとの進み具合、
spam_Mail に送ったメールの件名と本文</td><td>データのフォルダ</td>
<td>{{#keepsAll}}先生が消すまで{{/keepsAll}}{{^keepsAll}}記録してから {{keepDays}} 日{{/keepsAll}}</td></tr>
<tr><td>先生のサインイン</td><td>アカウントの名前、サインインのしるし（クッキー）のハッシュ、
サインインした時刻と最後に使った時刻</td>
<td>データのフォルダ</td><td>{{sessionIdleMinutes}} 分使わないか、サインアウトするまで。
長くても {{sessionHours}} 時間</td></tr>
<tr><td>先生のアカウント</td><td>名前、役割、学校、部屋と、パスワードのハッシュ（argon2id）だけ。
パスワードそのものは残しません。ディレクトリでサインインするアカウントはハッシュも残しません</td>
<td>データのフォルダ</td><td>アカウントを消すまで</td></tr>
<tr><td>変更の記録</td><td>先生が変えたこと（時刻、アカウント、役割、学校、部屋、内容。
メールの本文やパスワードは残しません）と、サーバーが自動で消したこと</td>
<td>データのフォルダ</td><td>{{#keepsAll}}先生が消すまで{{/keepsAll}}{{^keepsAll}}{{keepDays}} 日{{/keepsAll}}</td></tr>
<tr><td>アクセスの記録（ログ）</td><td>時刻、
{{#peerFull}}コンピュータのIPアドレス{{/peerFull}}
{{#peerPrefix}}コンピュータのIPアドレスのネットワークの部分だけ（IPv4 は /24、IPv6 は /48。
例: 192.0.2.0/24）{{/peerPrefix}}
{{#peerNone}}「-」（IPアドレスは残しません）{{/peerNone}}
、ページのアドレス、結果、大きさ、かかった時間。メールの件名や本文は残しません。
IPアドレスの書き方は、サーバーの設定 <code id="log-peer">--log-peer {{logPeer}}</code>
によります</td><td>{{>log-output}}</td>
<td>{{#logDiscarded}}残りません{{/logDiscarded}}{{^logDiscarded}}このサーバーは消しません
{{#logJournal}}。ジャーナルの設定にしたがって古いものから消えます{{/logJournal}}{{/logDiscarded}}</td></tr>
</table>
<h2>自動では消さないもの</h2>
<p>まだ届いていないメール、取り消したメール、{{#keepsAll}}届いたメール、レッスンの履歴、{{/keepsAll}}
部屋とアドレスの一覧、コンピュータに結びついたアドレス、記録する前のレッスンの結果の表、
先生のアカウント{{#keepsAll}}、変更の記録{{/keepsAll}}は、自動では消しません。{{^logDiscarded}}アクセスの記録も、
このサーバーでは消しません。{{/logDiscarded}}</p>
<p>部屋のメールとレッスンの記録は、部屋の「メール」のページの「すべて消す…」でまとめて
消せます。</p>
)";

constexpr std::string_view kMessagePage = R"(
<h1>{{title}}</h1><p>{{message}}</p><p><a href="/teacher/">先生のページへ</a></p>
)";

// The lesson's steps as the teacher's pages name them, with their colours.
struct StepLook {
    const char* key;    // names the step's count for the board's refresh
    const char* name;   // in the counts
    const char* column; // in the tables
    const char* colour;
};
constexpr StepLook kStepLooks[] = {{"offer", "広告のページを開いた", "広告のページ", "#f4a261"},
                                   {"trap", "リンクを押した", "リンク", "#e76f51"},
                                   {"mail", "spam_Mail に送った", "送ったメール", "#b00020"},
                                   {"told", "先生に知らせた", "先生に知らせた", "#2a9d8f"}};

std::size_t stepCount(const StepCounts& c, std::size_t step)
{
    const std::size_t counts[] = {c.openedOffer, c.followedTrap, c.sentMail, c.recognised};
    return counts[step];
}

// "40%": a part of the room's computers, rounded; empty for a room without any.
std::string percentOf(std::size_t count, std::size_t computers)
{
    if (computers == 0)
        return {};
    return std::to_string((count * 200 + computers) / (computers * 2)) + "%";
}

// "（30%）" after a step's count; nothing for a room without computers.
std::string partOfRoom(std::size_t count, std::size_t computers)
{
    return computers == 0 ? std::string() : "（" + percentOf(count, computers) + "）";
}

// The template as the engine reads it: line breaks and the indentation after them left out.
std::string joinedLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') {
            out += text[i];
            continue;
        }
        while (i + 1 < text.size() && text[i + 1] == ' ')
            ++i;
    }
    return out;
}

using Values = mustache::data;

// Renders the template `text` with `values`. Every template may also include the shared parts
// ({{>nav}}, kPartials) and list the steps' column captions ({{#stepColumns}}).
std::string fill(std::string_view text, Values values)
{
    for (const auto& [name, partial] : kPartials)
        values.set(name, mustache::partial([partial] { return joinedLines(partial); }));
    mustache::list stepColumns;
    for (const StepLook& look : kStepLooks)
        stepColumns.push_back(look.column);
    values.set("stepColumns", stepColumns);
    mustache::mustache engine(joinedLines(text));
    engine.set_custom_escape([](const std::string& raw) { return htmlEscaped(raw); });
    std::string out = engine.render(values); // nothing, when the template or a part is broken
    if (!engine.is_valid())
        throw std::logic_error("a teacher's page template: " + engine.error_message());
    return out;
}

// A whole page: the document's head with the teacher's style, `text` filled in, the end.
std::string teacherPage(std::string_view title, std::string_view text, Values values)
{
    values.set("title", std::string(title));
    return pageHead(title, kStyle) + "<main>" + fill(text, std::move(values)) + std::string(kTail);
}

// A text for a section too: {{#name}}…{{/name}} is left out when it is empty.
Values optional(std::string_view text)
{
    return text.empty() ? Values(false) : Values(std::string(text));
}

std::string localTime(std::int64_t seconds, const char* format)
{
    return seconds > 0 ? localTimeText(seconds, format) : std::string();
}

// The values that the shared parts read: the session's form token and the room.
Values pageValues(std::string_view formToken, std::string_view room = {})
{
    return mustache::object{{"token", std::string(formToken)}, {"room", std::string(room)}};
}

// The values of kRoomHeader. `page` names the page it heads.
Values roomHeader(std::string_view page, bool sendingPaused)
{
    static constexpr std::pair<std::string_view, std::string_view> kPages[] = {
        {"board", "レッスンの結果"}, {"projector", "プロジェクター用の表示"}, {"mail", "メール"},
        {"addresses", "アドレス"},   {"history", "この部屋の履歴"},
    };
    mustache::list pages;
    for (const auto& [name, caption] : kPages)
        pages.push_back(mustache::object{{"name", std::string(name)},
                                         {"caption", std::string(caption)},
                                         {"current", name == page}});
    return mustache::object{
        {"pages", pages}, {"back", std::string(page)}, {"paused", sendingPaused}};
}

// The values of kCountsLine and kCountCells.
Values countValues(const StepCounts& c)
{
    mustache::list steps;
    for (std::size_t step = 0; step < std::size(kStepLooks); ++step) {
        const std::size_t count = stepCount(c, step);
        steps.push_back(mustache::object{{"key", kStepLooks[step].key},
                                         {"name", kStepLooks[step].name},
                                         {"count", std::to_string(count)},
                                         {"part", partOfRoom(count, c.computers)}});
    }
    return mustache::object{{"computers", std::to_string(c.computers)}, {"steps", steps}};
}

// A row's colour: 0 nothing yet; 1 to 3 the furthest step into the trap; 4 told the teacher
// (and sent nothing).
int rowState(const BoardRowView& row)
{
    return row.sentMail > 0       ? 3
           : row.recognised > 0   ? 4
           : row.followedTrap > 0 ? 2
           : row.openedOffer > 0  ? 1
                                  : 0;
}

// The values of kBoardPart. A body is shown up to `bodyChars` characters: the board refreshes
// itself every few seconds, and a pupil's long text must not make every refresh large; the CSV
// holds all of it.
Values boardValues(std::string_view room, const StepCounts& counts,
                   const std::vector<BoardRowView>& rows, std::string_view formToken,
                   std::size_t bodyChars, bool anonymous)
{
    mustache::list rowList;
    for (const BoardRowView& row : rows) {
        Values mail(false);
        if (row.sentMail > 0) {
            const std::string_view body = cutChars(row.body, bodyChars);
            mail = mustache::object{{"sentAt", localTime(row.sentMail, "%H:%M:%S")},
                                    {"subject", withDirectionShown(row.subject)},
                                    {"body", withDirectionShown(body)},
                                    {"cut", body.size() < row.body.size()}};
        }
        rowList.push_back(mustache::object{
            {"id", row.id},
            {"state", std::to_string(rowState(row))},
            {"hasSteps", rowState(row) > 0},
            {"name", withDirectionShown(row.name)},
            {"openedOffer", optional(localTime(row.openedOffer, "%H:%M:%S"))},
            {"followedTrap", optional(localTime(row.followedTrap, "%H:%M:%S"))},
            {"mail", mail},
            {"recognised", optional(localTime(row.recognised, "%H:%M:%S"))},
        });
    }
    Values values = pageValues(formToken, room);
    values.set("counts", countValues(counts));
    values.set("chart", stepChartSvg(counts));
    values.set("rows", rowList);
    values.set("hasRows", !rows.empty());
    values.set("removable", !formToken.empty());
    values.set("anonymous", anonymous);
    return values;
}

} // namespace

std::string roomTitle(std::string_view room)
{
    return room.empty() ? std::string("（最初の部屋）") : std::string(room);
}

std::string stepChartSvg(const StepCounts& c)
{
    // Bars against the whole room: a full bar is every computer of it.
    constexpr int kWidth = 300;
    const std::size_t room = std::max<std::size_t>(1, c.computers);
    mustache::list bars;
    int y = 4;
    for (std::size_t step = 0; step < std::size(kStepLooks); ++step) {
        const std::size_t count = stepCount(c, step);
        bars.push_back(mustache::object{
            {"caption", kStepLooks[step].column},
            {"captionY", std::to_string(y + 18)},
            {"barY", std::to_string(y + 4)},
            {"fullWidth", std::to_string(kWidth)},
            {"width", std::to_string(kWidth * std::min(count, room) / room)},
            {"colour", kStepLooks[step].colour},
            {"figuresX", std::to_string(136 + kWidth)},
            {"figuresY", std::to_string(y + 19)},
            {"count", std::to_string(count)},
            {"percent", percentOf(count, c.computers)},
        });
        y += 30;
    }
    return fill(kStepChart,
                mustache::object{{"bars", bars}, {"computers", std::to_string(c.computers)}});
}

std::string classChartSvg(std::string_view label, const std::vector<LessonView>& lessons)
{
    // A group of bars per lesson, one bar per step, as high as its part of the room.
    constexpr int kHeight = 100;
    constexpr int kBar = 12;
    const int groupWidth = static_cast<int>(std::size(kStepLooks)) * kBar + 24;
    const int width = 40 + static_cast<int>(lessons.size()) * groupWidth;
    mustache::list groups;
    int x = 44;
    for (const LessonView& lesson : lessons) {
        const std::size_t room = std::max<std::size_t>(1, lesson.counts.computers);
        mustache::list bars;
        for (std::size_t step = 0; step < std::size(kStepLooks); ++step) {
            const std::size_t count = stepCount(lesson.counts, step);
            const int height = static_cast<int>(kHeight * std::min(count, room) / room);
            bars.push_back(mustache::object{
                {"x", std::to_string(x + int(step) * kBar)},
                {"y", std::to_string(kHeight + 10 - height)},
                {"barWidth", std::to_string(kBar - 2)},
                {"height", std::to_string(height)},
                {"colour", kStepLooks[step].colour},
                {"caption", kStepLooks[step].column},
                {"percent", percentOf(count, lesson.counts.computers)},
            });
        }
        groups.push_back(mustache::object{{"bars", bars},
                                          {"x", std::to_string(x)},
                                          {"dateY", std::to_string(kHeight + 30)},
                                          {"date", localTime(lesson.archivedAt, "%m/%d")}});
        x += groupWidth;
    }
    return fill(kClassChart, mustache::object{{"label", std::string(label)},
                                              {"chartWidth", std::to_string(width)},
                                              {"chartHeight", std::to_string(kHeight + 40)},
                                              {"axisY", std::to_string(kHeight + 10)},
                                              {"lessons", groups}});
}

std::string renderAccountsPage(const std::vector<AccountView>& accounts,
                               const std::vector<std::string>& roles, std::string_view school,
                               std::string_view problem, std::string_view status,
                               std::string_view formToken)
{
    mustache::list rows;
    for (const AccountView& a : accounts)
        rows.push_back(mustache::object{{"name", a.name},
                                        {"role", a.role},
                                        {"school", a.school},
                                        {"rooms", a.rooms},
                                        {"signIn", a.signIn},
                                        {"removable", a.removable}});
    mustache::list roleList;
    for (const std::string& role : roles)
        roleList.push_back(mustache::object{{"value", role}, {"caption", role}});
    Values values = pageValues(formToken);
    values.set("accounts", rows);
    values.set("roles", roleList);
    values.set("school", optional(school));
    values.set("problem", optional(problem));
    values.set("status", optional(status));
    return teacherPage("先生のアカウント", kAccountsPage, std::move(values));
}

std::string renderAuditPage(const std::vector<AuditRow>& rows, std::int64_t older,
                            std::string_view formToken)
{
    mustache::list list;
    for (const AuditRow& r : rows)
        list.push_back(mustache::object{
            {"when", localTime(r.at, "%Y-%m-%d %H:%M:%S")},
            {"account", r.account.empty() ? std::string("（サーバー）") : r.account},
            {"role", r.role},
            {"school", r.school},
            {"room", r.room},
            {"what", r.what}});
    Values values = pageValues(formToken);
    values.set("rows", list);
    values.set("older", optional(older > 0 ? std::to_string(older) : std::string()));
    return teacherPage("変更の記録", kAuditPage, std::move(values));
}

std::string renderSetPasswordPage()
{
    return teacherPage("先生のページ", kSetPasswordPage, Values());
}

std::string renderSignInPage(std::string_view problem, bool encrypted)
{
    return teacherPage("先生のページ", kSignInPage,
                       mustache::object{{"problem", optional(problem)}, {"encrypted", encrypted}});
}

std::string renderTeacherHome(const std::vector<RoomView>& rooms, std::string_view formToken,
                              int keepDays, std::string_view status, std::string_view server,
                              const HomeAccount& account)
{
    const auto startPage = [&server](std::string_view room) {
        return std::string(server) + "/" + (room.empty() ? "" : std::string(room) + "/") +
               "index.php";
    };
    mustache::list roomList;
    for (const RoomView& room : rooms)
        roomList.push_back(mustache::object{{"room", room.room},
                                            {"roomTitle", roomTitle(room.room)},
                                            {"paused", room.sendingPaused},
                                            {"anonymous", room.anonymous},
                                            {"counts", countValues(room.counts)},
                                            {"startPage", startPage(room.room)},
                                            {"removable", !room.room.empty()}});
    Values values = pageValues(formToken);
    values.set("status", optional(status));
    values.set("rooms", roomList);
    values.set("exampleStartPage", startPage("部屋の名前"));
    values.set("keepDays", std::to_string(keepDays));
    values.set("manageRooms", account.manageRooms);
    values.set("chooseSchool", account.chooseSchool);
    values.set("changeSettings", account.changeSettings);
    if (!account.name.empty())
        values.set("account", mustache::object{{"name", account.name},
                                               {"role", account.role},
                                               {"school", optional(account.school)},
                                               {"teachers", account.manageTeachers},
                                               {"audit", account.seeAudit}});
    return teacherPage("先生のページ", kHomePage, std::move(values));
}

std::string renderBoardPart(std::string_view room, const StepCounts& counts,
                            const std::vector<BoardRowView>& rows, std::string_view formToken,
                            bool anonymous)
{
    return fill(kBoardPart, boardValues(room, counts, rows, formToken, kBoardBodyChars, anonymous));
}

std::string renderBoardPage(std::string_view room, const StepCounts& counts,
                            const std::vector<BoardRowView>& rows, std::string_view formToken,
                            std::string_view status, bool sendingPaused, bool anonymous)
{
    Values values = boardValues(room, counts, rows, formToken, kBoardBodyChars, anonymous);
    values.set("roomHeader", roomHeader("board", sendingPaused));
    values.set("status", optional(status));
    return teacherPage("レッスンの結果 — " + roomTitle(room), kBoardPage, std::move(values));
}

std::string renderProjectorPart(const StepCounts& counts, bool anonymous)
{
    return fill(kProjectorPart, mustache::object{{"counts", countValues(counts)},
                                                 {"chart", stepChartSvg(counts)},
                                                 {"anonymous", anonymous}});
}

std::string renderProjectorPage(std::string_view room, const StepCounts& counts, bool anonymous)
{
    return teacherPage("レッスンの結果 — " + roomTitle(room), kProjectorPage,
                       mustache::object{{"room", std::string(room)},
                                        {"counts", countValues(counts)},
                                        {"chart", stepChartSvg(counts)},
                                        {"anonymous", anonymous}});
}

std::string renderHistoryPage(const std::vector<LessonView>& lessons, std::string_view room,
                              bool allRooms)
{
    mustache::list lessonList;
    for (const LessonView& lesson : lessons)
        lessonList.push_back(
            mustache::object{{"id", std::to_string(lesson.id)},
                             {"label", withDirectionShown(lesson.label)},
                             {"room", roomTitle(lesson.room)},
                             {"archivedAt", localTime(lesson.archivedAt, "%Y/%m/%d %H:%M")},
                             {"counts", countValues(lesson.counts)},
                             {"anonymous", lesson.anonymous}});

    // Each class in the order it first appears, with its lessons oldest first.
    std::vector<std::string> labels;
    for (const LessonView& lesson : lessons)
        if (std::find(labels.begin(), labels.end(), lesson.label) == labels.end())
            labels.push_back(lesson.label);
    mustache::list classes;
    for (const std::string& label : labels) {
        std::vector<LessonView> ofClass;
        for (const LessonView& lesson : lessons)
            if (lesson.label == label)
                ofClass.push_back(lesson);
        std::sort(ofClass.begin(), ofClass.end(),
                  [](const LessonView& a, const LessonView& b) { return a.id < b.id; });
        classes.push_back(mustache::object{{"label", withDirectionShown(label)},
                                           {"chart", classChartSvg(label, ofClass)}});
    }
    return teacherPage(
        allRooms ? std::string("レッスンの履歴") : "レッスンの履歴 — " + roomTitle(room),
        kHistoryPage,
        mustache::object{
            {"lessons", lessonList}, {"hasLessons", !lessons.empty()}, {"classes", classes}});
}

std::string renderLessonPage(const LessonView& lesson, const std::vector<BoardRowView>& rows)
{
    Values values =
        boardValues(lesson.room, lesson.counts, rows, {}, std::string_view::npos, lesson.anonymous);
    values.set("id", std::to_string(lesson.id));
    values.set("archivedAt", localTime(lesson.archivedAt, "%Y/%m/%d %H:%M"));
    return teacherPage("レッスン " + lesson.label + " — " + roomTitle(lesson.room), kLessonPage,
                       std::move(values));
}

std::string renderAddressesPage(std::string_view room, const std::vector<AddressView>& addresses,
                                const std::vector<ConflictView>& conflicts, bool sendingPaused,
                                std::string_view status, std::string_view formToken)
{
    mustache::list addressList;
    for (const AddressView& a : addresses)
        addressList.push_back(
            mustache::object{{"address", a.address},
                             {"shownAddress", withDirectionShown(a.address)},
                             {"networkAddress", withDirectionShown(a.networkAddress)},
                             {"lastSeen", localTime(a.lastSeen, "%Y/%m/%d %H:%M")},
                             {"pinned", a.pinned}});
    mustache::list conflictList;
    for (const ConflictView& c : conflicts)
        conflictList.push_back(
            mustache::object{{"address", c.address},
                             {"shownAddress", withDirectionShown(c.address)},
                             {"networkAddress", withDirectionShown(c.networkAddress)},
                             {"computer", c.computer},
                             {"at", localTime(c.at, "%Y/%m/%d %H:%M:%S")},
                             {"presses", std::to_string(c.presses)}});
    Values values = pageValues(formToken, room);
    values.set("roomHeader", roomHeader("addresses", sendingPaused));
    values.set("status", optional(status));
    values.set("addresses", addressList);
    values.set("conflicts", conflictList);
    values.set("hasConflicts", !conflicts.empty());
    return teacherPage("アドレス — " + roomTitle(room), kAddressesPage, std::move(values));
}

namespace {

const char* stateCaption(RoomMail::State state)
{
    switch (state) {
    case RoomMail::State::Delivered:
        return "届いた";
    case RoomMail::State::Withdrawn:
        return "取り消し済み";
    case RoomMail::State::Listed:
        return "生徒の画面に出ているかもしれないため、取り消せません";
    case RoomMail::State::New:
        return "新着";
    case RoomMail::State::Waiting:
        break;
    }
    return "まだ届いていない";
}

// The values of kMailTable.
Values mailTableValues(const std::vector<RoomMail>& mails)
{
    mustache::list mailList;
    for (const RoomMail& mail : mails)
        mailList.push_back(
            mustache::object{{"id", std::to_string(mail.id)},
                             {"sender", withDirectionShown(mail.sender)},
                             {"recipient", withDirectionShown(mail.recipient)},
                             {"date", withDirectionShown(mail.dateText)},
                             {"subject", mail.subject.empty() ? std::string("（件名なし）")
                                                              : withDirectionShown(mail.subject)},
                             {"state", stateCaption(mail.state)},
                             {"waiting", mail.state == RoomMail::State::Waiting}});
    return mustache::object{{"mails", mailList}, {"hasMails", !mails.empty()}};
}

} // namespace

std::string renderRoomMailPage(const RoomMailView& view, std::string_view formToken)
{
    mustache::list recipients;
    for (const std::string& address : view.addresses)
        if (address != kTeacherAddress)
            recipients.push_back(mustache::object{{"address", address},
                                                  {"shownAddress", withDirectionShown(address)}});
    Values values = pageValues(formToken, view.room);
    values.set("roomHeader", roomHeader("mail", view.sendingPaused));
    values.set("status", optional(view.status));
    values.set("recipients", recipients);
    values.set("toTeacher", mailTableValues(view.toTeacher));
    values.set("search", view.address);
    values.set("roomMail", mailTableValues(view.mails));
    // The list's query, which the links to newer and older mail keep.
    values.set("listQuery",
               "room=" + view.room +
                   (view.address.empty() ? "" : "&address=" + percentEncoded(view.address)));
    const bool any = !view.mails.empty();
    values.set("newerThan",
               optional(view.hasNewer && any ? std::to_string(view.mails.front().id) : ""));
    values.set("olderThan",
               optional(view.hasOlder && any ? std::to_string(view.mails.back().id) : ""));
    return teacherPage("メール — " + roomTitle(view.room), kRoomMailPage, std::move(values));
}

std::string renderMailReadPage(std::string_view room, const RoomMail& mail,
                               std::string_view formToken)
{
    Values values = pageValues(formToken, room);
    values.set("sender", withDirectionShown(mail.sender));
    values.set("recipient", withDirectionShown(mail.recipient));
    values.set("date", withDirectionShown(mail.dateText));
    values.set("subject", withDirectionShown(mail.subject));
    values.set("state", stateCaption(mail.state));
    values.set("body", withDirectionShown(mail.body));
    return teacherPage("メール — " + roomTitle(room), kMailReadPage, std::move(values));
}

std::string renderPrivacyPage(const PrivacyView& view, std::string_view formToken)
{
    using Kind = LogOutput::Kind;
    const Kind output = view.logOutput.kind;
    Values values = pageValues(formToken);
    values.set("dataFolder", view.dataFolder);
    values.set("keepsAll", view.keepDays <= 0);
    values.set("keepDays", std::to_string(view.keepDays));
    values.set("pinIdleHours", std::to_string(view.pinIdleHours));
    values.set("sessionIdleMinutes", std::to_string(view.sessionIdleMinutes));
    values.set("sessionHours", std::to_string(view.sessionHours));
    values.set("conflictsPerRoom", std::to_string(view.conflictsPerRoom));
    values.set("logPeer", std::string(logPeerName(view.logPeer)));
    values.set("peerFull", view.logPeer == LogPeer::Full);
    values.set("peerPrefix", view.logPeer == LogPeer::Prefix);
    values.set("peerNone", view.logPeer == LogPeer::None);
    values.set("logJournal", output == Kind::Journal);
    values.set("logFile", output == Kind::File);
    values.set("logPath", optional(view.logOutput.path));
    values.set("logTerminal", output == Kind::Terminal);
    values.set("logDiscarded", output == Kind::Discarded);
    values.set("logOther", output == Kind::Other);
    return teacherPage("記録している情報と保存期間", kPrivacyPage, std::move(values));
}

std::string renderConfirmPage(const Confirmation& c, std::string_view formToken)
{
    mustache::list fields;
    for (const auto& [name, value] : c.fields)
        fields.push_back(mustache::object{{"name", name}, {"value", value}});
    Values values = pageValues(formToken, c.room);
    values.set("question", c.question);
    values.set("action", c.action);
    values.set("fields", fields);
    values.set("button", c.button);
    values.set("back", c.back);
    return teacherPage(c.title, kConfirmPage, std::move(values));
}

std::string renderTeacherMessage(std::string_view title, std::string_view message)
{
    return teacherPage(title, kMessagePage, mustache::object{{"message", std::string(message)}});
}

std::string_view boardScript()
{
    return R"JS((function () {
    'use strict';
    var board = document.getElementById('board');
    if (!board || !window.fetch || !window.DOMParser) return;
    var address = board.getAttribute('data-refresh');
    var news = document.getElementById('board-news');
    var pause = document.getElementById('board-pause');
    var every = 5000;
    var timer = null;
    var paused = false;
    var loading = false; // one request at a time

    function stepTexts(root) {
        var texts = {};
        root.querySelectorAll('[data-step]').forEach(function (step) {
            texts[step.getAttribute('data-step')] = step.textContent;
        });
        return texts;
    }

    // Puts `fresh` in the place of `old`; what the teacher opened stays open, and the focus
    // moves to the same control of the new element.
    function replace(old, fresh) {
        var focused = document.activeElement;
        var controls = Array.from(old.querySelectorAll('button, a, summary, input, select'));
        var at = controls.indexOf(focused);
        var opened = Array.from(old.querySelectorAll('details')).map(function (d) { return d.open; });
        old.replaceWith(fresh);
        fresh.querySelectorAll('details').forEach(function (d, i) { if (opened[i]) d.open = true; });
        if (at >= 0) {
            var again = fresh.querySelectorAll('button, a, summary, input, select')[at];
            if (again) again.focus();
        }
    }

    // Makes a row what `fresh` is, cell by cell: a cell that did not change stays as it is.
    function updateRow(row, fresh) {
        if (row.outerHTML === fresh.outerHTML) return false;
        if (row.cells.length !== fresh.cells.length) {
            replace(row, fresh);
            return true;
        }
        row.className = fresh.className;
        Array.from(fresh.cells).forEach(function (cell, i) {
            if (row.cells[i].outerHTML !== cell.outerHTML) replace(row.cells[i], cell);
        });
        return true;
    }

    // The rows of `fresh` in its order, matched to the old ones by their key; how many changed.
    function updateTable(table, fresh) {
        var body = table.tBodies[0];
        var rows = {};
        Array.from(body.rows).forEach(function (row) {
            var key = row.getAttribute('data-row');
            if (key) rows[key] = row;
        });
        var changed = 0;
        var place = body.firstElementChild;
        Array.from(fresh.tBodies[0].rows).forEach(function (freshRow) {
            var key = freshRow.getAttribute('data-row');
            var row = key ? rows[key] : place;
            if (key) delete rows[key];
            if (!row || (!key && row.getAttribute('data-row'))) {
                body.insertBefore(freshRow, place);
                ++changed;
                return;
            }
            if (row !== place) body.insertBefore(row, place);
            if (updateRow(row, freshRow)) ++changed;
            place = row.nextElementSibling;
        });
        Object.keys(rows).forEach(function (key) {
            rows[key].remove();
            ++changed;
        });
        return changed;
    }

    // Brings the board to what the server sent, changing only what changed; how many parts
    // (rows, the counts, the chart) changed.
    function update(html) {
        var fresh = new DOMParser().parseFromString('<!DOCTYPE html><body>' + html, 'text/html').body;
        var before = stepTexts(board);
        var olds = Array.from(board.children);
        var parts = Array.from(fresh.children);
        var changed = 0;
        parts.forEach(function (node, i) {
            var old = olds[i];
            if (!old) {
                board.appendChild(node);
                ++changed;
            } else if (old.tagName === 'TABLE' && node.tagName === 'TABLE') {
                changed += updateTable(old, node);
            } else if (old.outerHTML !== node.outerHTML) {
                replace(old, node);
                ++changed;
            }
        });
        olds.slice(parts.length).forEach(function (old) {
            old.remove();
            ++changed;
        });
        var after = stepTexts(board);
        var told = Object.keys(after).filter(function (step) {
            return before[step] !== after[step];
        }).map(function (step) { return after[step]; });
        if (news && told.length) news.textContent = told.join(' ／ ');
        return changed;
    }

    function refresh() {
        timer = null;
        if (loading) return;
        loading = true;
        fetch(address, {credentials: 'same-origin', cache: 'no-store'})
            .then(function (reply) {
                // Signed out meanwhile: show the sign-in page instead of a stale board.
                if (reply.status === 403) location.reload();
                return reply.ok && !reply.redirected ? reply.text() : null;
            })
            .then(function (html) {
                if (paused) return;
                var changed = html === null ? 0 : update(html);
                board.dispatchEvent(new CustomEvent('board-refreshed', {detail: {changed: changed}}));
            })
            .catch(function () {})
            .then(function () {
                loading = false;
                if (!paused && !timer) timer = setTimeout(refresh, every);
            });
    }

    if (pause) {
        var pauseCaption = pause.textContent;
        pause.hidden = false;
        pause.addEventListener('click', function () {
            paused = !paused;
            board.toggleAttribute('data-paused', paused);
            pause.textContent = paused ? pause.getAttribute('data-resume') : pauseCaption;
            if (news) news.textContent = pause.getAttribute(paused ? 'data-paused' : 'data-resumed');
            clearTimeout(timer);
            timer = null;
            if (!paused) refresh();
        });
    }
    timer = setTimeout(refresh, every);
})();
)JS";
}

} // namespace pelirow::server
