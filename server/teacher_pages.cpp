/*
 * Turns the views that the teacher's handlers fill into HTML pages, SVG charts and the script that
 * keeps the board fresh. A render function copies its view into mustache values and passes them
 * with a template to teacherPage(), which puts head and tail around the result of fill(); the
 * parts that the board reloads go through fill() alone. fill() adds the shared parts, the step
 * captions and the catalog lookup, then renders. The order of kStepLooks is shared by tables,
 * counts and charts. Charts are rendered first and then placed into a page as finished markup.
 */
#include "teacher_pages.h"

#include "audit.h"
#include "catalog.h"
#include "pages.h"
#include "text.h"

#include <algorithm>
#include <cstdio>
#include <kainjow/mustache.hpp>
#include <stdexcept>
#include <utility>

namespace pelirow::server {

namespace {

// teacherPagePolicy() works its style-src out from this very text, and teacherPage() hands the
// same text to the head, so a page with another style block would not match the policy. The border
// colours of tr.s1 to tr.s4 repeat the bar colours of kStepLooks in order, and the class number
// comes from rowState(). Change a colour in both places, or the rows and the chart disagree.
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
    ".unread{background:#e8f1f8;border:2px solid #2a6f97;padding:.5em 1em}"
    // One colour per lesson state, on the board's rows and in its chart.
    "tr.s0 td.who{border-left:.5em solid #bbb}tr.s1 td.who{border-left:.5em solid #f4a261}"
    "tr.s2 td.who{border-left:.5em solid #e76f51}tr.s3 td.who{border-left:.5em solid #b00020}"
    "tr.s4 td.who{border-left:.5em solid #2a9d8f}"
    "td.yet{color:#666}"
    "details summary{cursor:pointer;color:#2a6f97}"
    ".projector{font-size:2.2em}.projector h1{font-size:1.4em}"
    ".projector svg{width:100%;height:auto}"
    "</style>";

// Closes the main element that teacherPage() opens right after the head.
constexpr std::string_view kTail = "</main></body></html>\n";
// What the self-refreshing board shows of each pupil's mail body.
constexpr std::size_t kBoardBodyChars = 300;

} // namespace

const std::string& teacherPagePolicy()
{
    // Built once, on the first call, and shared by later ones. What is not named falls under
    // default-src 'none', so a script must come from a file of this server, as board.js does, and
    // an inline script in a template would not run. connect-src lets that script fetch the board's
    // part. form-action, frame-ancestors and base-uri are spelled out because default-src does not
    // cover them.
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
<nav aria-label="{{#t}}common.teachers-pages{{/t}}"><a href="./">{{#t}}common.room-list{{/t}}</a>
<a href="history">{{#t}}common.lesson-history{{/t}}</a>
<form class="inline" method="post" action="sign-out">
<input type="hidden" name="token" value="{{token}}"><button type="submit">{{#t}}nav.sign-out{{/t}}
</button></form><form class="inline" method="post" action="sign-out-everywhere">
<input type="hidden" name="token" value="{{token}}"><button type="submit">{{#t}}nav.sign-out-everywhere{{/t}}
</button></form></nav>
)";

// The head of every page of one room: links to its other pages, and sending paused or not. A
// paused room says so in a banner on each of them, where it can be resumed; the pause returns
// to the page it was pressed on.
constexpr std::string_view kRoomHeader = R"(
{{#roomHeader}}<nav class="room" aria-label="{{#t}}room-header.pages{{/t}}">{{#pages}}{{#current}}
<b>{{caption}}</b>{{/current}}{{^current}}<a href="{{name}}?room={{room}}">{{caption}}</a>{{/current}}{{/pages}}
</nav><form id="sending" method="post" action="pause-sending">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="back" value="{{back}}">
<input type="hidden" name="token" value="{{token}}">{{#paused}}<p class="paused" role="status">{{#t}}room-header.paused{{/t}} <input type="hidden" name="paused" value="0">
<button type="submit">{{#t}}room-header.resume{{/t}}</button></p>{{/paused}}{{^paused}}<p>{{#t}}room-header.can-pause{{/t}} <input type="hidden" name="paused" value="1">
<button type="submit">{{#t}}room-header.pause{{/t}}</button></p>{{/paused}}</form>
<form id="room-language" method="post" action="room-language">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="back" value="{{back}}">
<input type="hidden" name="token" value="{{token}}"><p><label>{{#t}}room-header.language{{/t}} <select name="language">
<option value="ja" lang="ja"{{#roomJapanese}} selected{{/roomJapanese}}>{{#t}}language.ja{{/t}}
</option><option value="en" lang="en"{{^roomJapanese}} selected{{/roomJapanese}}>{{#t}}language.en{{/t}}
</option></select></label> <button type="submit">{{#t}}home.set{{/t}}</button></p></form>{{/roomHeader}}
)";

// The line that says what the change that led to a page did.
constexpr std::string_view kStatusLine = R"(
{{#status}}<p class="status" role="status">{{status}}</p>{{/status}}
)";

// The step counts in a sentence: "コンピュータ 4 台 ／ 広告のページを開いた 2 台（50%） ／ …". An
// anonymous board counts the computers that took part.
constexpr std::string_view kCountsLine = R"(
{{#counts}}<p id="counts"><span data-step="computers">{{#anonymous}}{{#t}}counts.taking-part{{/t}}{{/anonymous}}
{{^anonymous}}{{#t}}counts.computers{{/t}}{{/anonymous}}</span>{{#steps}}{{#t}}common.separator{{/t}}
<span data-step="{{key}}">{{#t}}counts.step{{/t}}</span>{{/steps}}</p>{{/counts}}
)";

// A table's header cells of the steps, and a row's cells of the counts: "12（30%）".
constexpr std::string_view kStepHeaders = R"(
{{#stepColumns}}<th>{{.}}</th>{{/stepColumns}}
)";
// One cell for the computers and one for each step, so a table that includes this part writes its
// own heading for the computers and then includes step-headers. The cells come from countValues()
// and the headings from fill(), both in the order of kStepLooks.
constexpr std::string_view kCountCells = R"(
{{#counts}}<td>{{computers}}</td>{{#steps}}<td>{{count}}{{part}}</td>{{/steps}}{{/counts}}
)";

// The rows of a board or an archived lesson: every computer of the room, those that did nothing
// yet too. What a pupil typed is folded away until the teacher opens it, so that a board on a
// projector shows none of it. With a form token, a row with steps can be removed (the form asks
// first, on the page it opens).
constexpr std::string_view kRowsTable = R"(
{{^hasRows}}<p>{{#t}}rows.none-yet{{/t}}</p>{{/hasRows}}{{#hasRows}}<table><tr><th>{{#t}}common.computer{{/t}}
</th>{{>step-headers}}{{#removable}}<th>{{#t}}common.actions{{/t}}</th>{{/removable}}</tr>{{#rows}}
<tr class="s{{state}}" data-row="{{id}}"><td class="who">{{name}}</td>{{#openedOffer}}<td>{{openedOffer}}
</td>{{/openedOffer}}{{^openedOffer}}<td class="yet">{{#t}}rows.not-yet{{/t}}</td>{{/openedOffer}}
{{#followedTrap}}<td>{{followedTrap}}</td>{{/followedTrap}}{{^followedTrap}}<td class="yet">{{#t}}rows.not-yet{{/t}}
</td>{{/followedTrap}}{{#mail}}<td class="mail"><details>
<summary aria-label="{{#t}}rows.show-mail-of{{/t}}">{{#t}}rows.show-mail{{/t}}</summary><b>{{subject}}
</b><div>{{body}}{{#cut}}{{#t}}rows.cut{{/t}}{{/cut}}</div></details></td>{{/mail}}{{^mail}}
<td class="yet">{{#t}}rows.not-yet{{/t}}</td>{{/mail}}{{#recognised}}<td>{{recognised}}</td>{{/recognised}}
{{^recognised}}<td class="yet">{{#t}}rows.not-yet{{/t}}</td>{{/recognised}}{{#removable}}<td>
{{#hasSteps}}<form class="inline" method="get" action="remove-row">
<input type="hidden" name="room" value="{{room}}"><input type="hidden" name="row" value="{{id}}">
<button type="submit" aria-label="{{#t}}rows.remove-row-of{{/t}}">{{#t}}rows.remove-row{{/t}}
</button></form>{{/hasSteps}}</td>{{/removable}}</tr>{{/rows}}</table>{{/hasRows}}
)";

// The part of the board that refreshes itself, and what an archived lesson shows of it. An
// anonymous lesson has counts alone.
constexpr std::string_view kBoardPart = R"(
{{>counts-line}}{{{chart}}}{{#anonymous}}<p>{{#t}}board-part.anonymous{{/t}}</p>{{/anonymous}}
{{^anonymous}}{{>rows-table}}{{/anonymous}}
)";

// The part of the projector's board that refreshes itself.
constexpr std::string_view kProjectorPart = R"(
{{#anonymous}}<p>{{#t}}projector-part.anonymous{{/t}}</p>{{/anonymous}}{{>counts-line}}{{{chart}}}
)";

// A table of mail, newest first: from, to, when, subject (which opens it) and its state, with
// a button that withdraws a mail still waiting.
constexpr std::string_view kMailTable = R"(
{{^hasMails}}<p>{{#t}}common.none{{/t}}</p>{{/hasMails}}{{#hasMails}}<table><tr><th>{{#t}}common.from{{/t}}
</th><th>{{#t}}common.to{{/t}}</th><th>{{#t}}common.when{{/t}}</th><th>{{#t}}common.subject{{/t}}
</th><th>{{#t}}common.state{{/t}}</th></tr>{{#mails}}<tr><td>{{sender}}</td><td>{{recipient}}</td>
<td>{{date}}</td><td><a href="mail?room={{room}}&amp;id={{id}}">{{subject}}</a></td><td>{{state}}
{{#waiting}} <form class="inline" method="post" action="withdraw">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="token" value="{{token}}"><input type="hidden" name="id" value="{{id}}">
<button type="submit" aria-label="{{#t}}mail-table.withdraw-mail{{/t}}">{{#t}}mail-table.withdraw{{/t}}
</button></form>{{/waiting}}</td></tr>{{/mails}}</table>{{/hasMails}}
)";

// Where the request log's lines go, as the server's standard error leads.
constexpr std::string_view kLogOutput = R"(
{{#logJournal}}{{#t}}log.journal{{/t}}{{/logJournal}}{{#logFile}}{{#t}}log.file{{/t}}{{#logPath}} <code>{{logPath}}
</code>{{/logPath}}{{/logFile}}{{#logTerminal}}{{#t}}log.terminal{{/t}}{{/logTerminal}}
{{#logDiscarded}}{{#t}}log.discarded{{/t}}{{/logDiscarded}}{{#logOther}}{{#t}}log.other{{/t}}{{/logOther}}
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
<svg xmlns="http://www.w3.org/2000/svg" role="img" width="560" height="126" viewBox="0 0 560 126" aria-label="{{#t}}common.lesson-results{{/t}}">
{{#bars}}<text x="0" y="{{captionY}}" font-size="14">{{caption}}</text>
<rect x="130" y="{{barY}}" height="20" width="{{fullWidth}}" fill="#eee"/>
<rect class="bar" x="130" y="{{barY}}" height="20" width="{{width}}" fill="{{colour}}"/>
<text x="{{figuresX}}" y="{{figuresY}}" font-size="14">{{#t}}step-chart.figures{{/t}}</text>{{/bars}}
</svg>
)";

// x means two things here. Inside the bars it is the bar's own left edge; in the text after them
// it is the lesson's, because a name is looked up in the innermost item first. The axis and the
// size of the picture are given once, beside the list of lessons. The title element inside a bar
// lets a browser show the step's caption and percentage when the pointer rests on it.
constexpr std::string_view kClassChart = R"(
<svg xmlns="http://www.w3.org/2000/svg" role="img" class="class-chart" width="{{chartWidth}}" height="{{chartHeight}}" viewBox="0 0 {{chartWidth}} {{chartHeight}}" aria-label="{{#t}}class-chart.label{{/t}}">
<line x1="36" y1="{{axisY}}" x2="{{chartWidth}}" y2="{{axisY}}" stroke="#888"/>
<text x="0" y="18" font-size="11">100%</text>{{#lessons}}{{#bars}}
<rect class="bar" x="{{x}}" y="{{y}}" width="{{barWidth}}" height="{{height}}" fill="{{colour}}">
<title>{{caption}} {{percent}}</title></rect>{{/bars}}<text x="{{x}}" y="{{dateY}}" font-size="11">{{date}}
</text>{{/lessons}}</svg>
)";

// The pages. Each starts after the document's head; the title is {{title}}.

constexpr std::string_view kSetPasswordPage = R"(
<h1>{{title}}</h1><p>{{#t}}set-password.not-set{{/t}}</p><p>{{#t}}set-password.reopen{{/t}}</p>
)";

// Shown before there is a session, so it has no form token and does not include the nav part. The
// warning appears when encrypted is false, and would also appear if the value were missing, since
// an inverted section shows in both cases.
constexpr std::string_view kSignInPage = R"(
<h1>{{title}}</h1>{{^encrypted}}<p class="warn">{{#t}}sign-in.unencrypted{{/t}}</p>{{/encrypted}}
{{#problem}}<p class="problem">{{problem}}</p>{{/problem}}<form method="post" action="sign-in"><p>
<label>{{#t}}common.name{{/t}} <input type="text" name="name" autocomplete="username" autofocus maxlength="64"placeholder="admin">
</label></p><p><label>{{#t}}common.password{{/t}} <input type="password" name="password" autocomplete="current-password" required>
</label></p><button type="submit">{{#t}}sign-in.sign-in{{/t}}</button></form>
)";

// The new account's school is either fixed or free. With school set, it goes along as a hidden
// field and a text tells of it; without it, the form has a text field. The rows of the table have
// a school of their own, which hides the page's value there. A row that is not removable gets an
// empty cell in place of the button. The password field starts empty, as no value is handed over
// for it.
constexpr std::string_view kAccountsPage = R"(
<h1>{{title}}</h1>{{>nav}}{{>status-line}}{{#problem}}<p class="problem" role="alert">{{problem}}
</p>{{/problem}}<table><caption>{{#t}}common.account{{/t}}</caption><tr><th scope="col">{{#t}}common.name{{/t}}
</th><th scope="col">{{#t}}common.role{{/t}}</th><th scope="col">{{#t}}common.school{{/t}}</th>
<th scope="col">{{#t}}common.room{{/t}}</th><th scope="col">{{#t}}sign-in.sign-in{{/t}}</th>
<th scope="col">{{#t}}common.actions{{/t}}</th></tr>{{#accounts}}<tr><td>{{name}}</td><td>{{role}}
</td><td>{{school}}</td><td>{{rooms}}</td><td>{{signIn}}</td><td>{{#removable}}
<form class="inline" method="post" action="remove-account">
<input type="hidden" name="token" value="{{token}}">
<input type="hidden" name="name" value="{{name}}">
<button type="submit" aria-label="{{#t}}accounts.remove-account{{/t}}">{{#t}}accounts.remove{{/t}}
</button></form>{{/removable}}</td></tr>{{/accounts}}</table><h2>{{#t}}accounts.make-or-change{{/t}}
</h2><p>{{#t}}accounts.rules{{/t}}</p><form method="post" action="add-account">
<input type="hidden" name="token" value="{{token}}"><p><label>{{#t}}common.name{{/t}} <input type="text" name="name" maxlength="64" required autocomplete="off">
</label></p><p><label>{{#t}}common.role{{/t}} <select name="role">{{#roles}}
<option value="{{value}}">{{caption}}</option>{{/roles}}</select></label></p>{{#school}}
<input type="hidden" name="school" value="{{school}}"><p>{{#t}}accounts.school-fixed{{/t}}</p>{{/school}}
{{^school}}<p><label>{{#t}}accounts.school-field{{/t}} <input type="text" name="school" maxlength="32" pattern="[A-Za-z0-9_\-]{0,32}">
</label></p>{{/school}}<p><label>{{#t}}accounts.rooms-field{{/t}} <input type="text" name="rooms">
</label></p><p><label>{{#t}}sign-in.sign-in{{/t}} <select name="sign-in"><option value="password">{{#t}}common.password{{/t}}
</option><option value="directory">{{#t}}accounts.directory{{/t}}</option></select></label></p><p>
<label>{{#t}}common.password{{/t}} <input type="password" name="password" autocomplete="new-password">
</label></p><button type="submit">{{#t}}accounts.save{{/t}}</button></form>
)";

// The link to older rows carries the number given as older in its before parameter. Without that
// value the paragraph is left out, which ends the paging.
constexpr std::string_view kAuditPage = R"(
<h1>{{title}}</h1>{{>nav}}<p>{{#t}}audit.about{{/t}}<a href="audit.csv">{{#t}}audit.download-csv{{/t}}
</a></p><table><caption>{{#t}}audit.caption{{/t}}</caption><tr><th scope="col">{{#t}}common.when{{/t}}
</th><th scope="col">{{#t}}common.account{{/t}}</th><th scope="col">{{#t}}common.role{{/t}}</th>
<th scope="col">{{#t}}common.school{{/t}}</th><th scope="col">{{#t}}common.room{{/t}}</th>
<th scope="col">{{#t}}audit.what{{/t}}</th></tr>{{#rows}}<tr><td>{{when}}</td><td>{{account}}</td>
<td>{{role}}</td><td>{{school}}</td><td>{{room}}</td><td>{{what}}</td></tr>{{/rows}}</table>
{{#older}}<p><a href="audit?before={{older}}">{{#t}}audit.older{{/t}}</a></p>{{/older}}
)";

// Links and forms in a row carry room, the real name, while roomTitle is for reading: the first
// room's name is empty and would leave the cell blank. The button that removes a room needs both
// removable, which the row sets, and manageRooms, which the row lacks and so takes from the page.
// The language form sits inside the account section and disappears with it.
constexpr std::string_view kHomePage = R"(
<h1>{{title}}</h1>{{>nav}}{{>status-line}}{{#account}}
<form id="language" method="post" action="language">
<input type="hidden" name="token" value="{{token}}"><p><label>{{#t}}home.language{{/t}} <select name="language">
<option value=""{{#browser}} selected{{/browser}}>{{#t}}home.language-browser{{/t}}</option>
<option value="ja" lang="ja"{{#japanese}} selected{{/japanese}}>{{#t}}language.ja{{/t}}</option>
<option value="en" lang="en"{{#english}} selected{{/english}}>{{#t}}language.en{{/t}}</option>
</select></label> <button type="submit">{{#t}}home.set{{/t}}</button></p></form><p id="account">{{#t}}home.signed-in-account{{/t}}
{{#teachers}} <a href="accounts">{{#t}}common.account{{/t}}</a>{{/teachers}}{{#audit}} <a href="audit">{{#t}}common.audit-trail{{/t}}
</a>{{/audit}}</p>{{/account}}<h2>{{#t}}common.room{{/t}}</h2><table><tr><th>{{#t}}common.room{{/t}}
</th><th>{{#t}}common.computer{{/t}}</th>{{>step-headers}}<th>{{#t}}home.start-address{{/t}}</th>
<th>{{#t}}home.pages{{/t}}</th></tr>{{#rooms}}<tr><td>{{roomTitle}}{{#paused}} <strong class="paused">{{#t}}common.sending-paused{{/t}}
</strong>{{/paused}}{{#anonymous}} <strong class="anonymous">{{#t}}common.anonymous-lesson{{/t}}
</strong>{{/anonymous}}</td>{{>count-cells}}<td><code>{{startPage}}</code></td><td>
<a href="board?room={{room}}" aria-label="{{#t}}home.results-of{{/t}}">{{#t}}common.lesson-results{{/t}}
</a> <a href="history?room={{room}}" aria-label="{{#t}}home.history-of{{/t}}">{{#t}}home.history{{/t}}
</a> <a href="addresses?room={{room}}" aria-label="{{#t}}home.addresses-of{{/t}}">{{#t}}common.addresses{{/t}}
</a> <a href="mail?room={{room}}" aria-label="{{#t}}home.mail-of{{/t}}">{{#t}}common.mail{{/t}}</a>
{{#removable}}{{#manageRooms}} <form class="inline" method="get" action="remove-room">
<input type="hidden" name="room" value="{{room}}">
<button type="submit" aria-label="{{#t}}home.remove-room-of{{/t}}">{{#t}}common.remove-room{{/t}}
</button></form>{{/manageRooms}}{{/removable}}</td></tr>{{/rooms}}</table>{{#manageRooms}}<h2>{{#t}}home.make-room{{/t}}
</h2><p>{{#t}}home.room-name-rule{{/t}}</p><form method="post" action="make-room">
<input type="hidden" name="token" value="{{token}}"><label>{{#t}}home.room-name{{/t}} <input type="text" name="room" maxlength="32" required pattern="[A-Za-z0-9_\-]{1,32}">
</label>{{#chooseSchool}} <label>{{#t}}common.school{{/t}} <input type="text" name="school" maxlength="32" pattern="[A-Za-z0-9_\-]{0,32}">
</label>{{/chooseSchool}} <button type="submit">{{#t}}home.make{{/t}}</button></form>{{/manageRooms}}
{{#changeSettings}}<h2>{{#t}}common.days-to-keep{{/t}}</h2><p>{{#t}}home.keep-days-about{{/t}}</p>
<form method="post" action="keep-days"><input type="hidden" name="token" value="{{token}}"><label>{{#t}}home.days{{/t}} <input type="number" name="days" min="0" max="3650" value="{{keepDays}}">
</label> <button type="submit">{{#t}}home.set{{/t}}</button></form>{{/changeSettings}}<p>{{#t}}home.privacy-link{{/t}}
</p>
)";

// The board refreshes itself every few seconds, row by row in place, and says politely what
// counts changed; the teacher can pause it. Without script, reloading does the same. The
// anonymous lesson is switched at the end, only while the board is empty (the server refuses it
// otherwise, and the page says why).
constexpr std::string_view kBoardPage = R"(
<h1>{{title}}</h1>{{>nav}}{{>room-header}}{{#unread}}<p class="unread" id="unread-mail">
<a href="mail?room={{room}}#to-teacher">{{#t}}board.unread-mail{{/t}}</a></p>{{/unread}}{{>status-line}}{{#anonymous}}
<p class="anonymous" role="status">{{#t}}board.anonymous-banner{{/t}}</p>{{/anonymous}}<p>
<a href="board.csv?room={{room}}">{{#t}}common.save-csv{{/t}}</a>{{#previewLink}} <a href="{{previewLink}}" target="_blank" rel="noopener" id="preview">{{#t}}board.preview{{/t}}
</a>{{/previewLink}}</p><p>
<button type="button" id="board-pause" hidden data-resume="{{#t}}board.resume-refresh{{/t}}" data-paused="{{#t}}board.refresh-paused{{/t}}" data-resumed="{{#t}}board.refresh-resumed{{/t}}">{{#t}}board.pause-refresh{{/t}}
</button>
<span id="board-news" role="status" aria-live="polite" data-separator="{{#t}}common.separator{{/t}}">
</span></p><div id="board" data-refresh="board?room={{room}}&amp;part=1">{{>board-part}}</div><h2>{{#t}}board.file-heading{{/t}}
</h2><p>{{#t}}board.file-about{{/t}}</p><form method="post" action="new-lesson">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="token" value="{{token}}"><label>{{#t}}board.class-field{{/t}} <input type="text" name="label" maxlength="40" required placeholder="{{#t}}board.class-example{{/t}}">
</label> <button type="submit">{{#t}}board.file{{/t}}</button></form><h2>{{#t}}common.anonymous-lesson{{/t}}
</h2>{{^anonymous}}<p>{{#t}}board.anonymous-about{{/t}}</p><p>{{#t}}board.anonymous-not-while-rows{{/t}}
</p>{{/anonymous}}{{#anonymous}}<p>{{#t}}board.anonymous-counting{{/t}}</p><p>{{#t}}board.anonymous-not-while-counts{{/t}}
</p>{{/anonymous}}<form method="post" action="anonymous-lesson">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="token" value="{{token}}">{{^anonymous}}
<input type="hidden" name="anonymous" value="1"><button type="submit">{{#t}}board.anonymous-on{{/t}}
</button>{{/anonymous}}{{#anonymous}}<input type="hidden" name="anonymous" value="0">
<button type="submit">{{#t}}board.anonymous-off{{/t}}</button>{{/anonymous}}</form>
<script src="board.js"></script>
)";

// There is no navigation, pause button or news line here; board.js copes with their absence and
// simply refreshes. The page gets counts and a chart but no rows, so no computer's name or pupil's
// text reaches the projector.
constexpr std::string_view kProjectorPage = R"(
<div class="projector"><h1>{{#t}}common.lesson-results{{/t}}</h1>
<div id="board" data-refresh="projector?room={{room}}&amp;part=1">{{>projector-part}}</div></div>
<script src="board.js"></script>
)";

// The lessons, then each class lesson by lesson, oldest first: how much of the room took each
// step.
constexpr std::string_view kHistoryPage = R"(
<h1>{{title}}</h1><nav aria-label="{{#t}}common.teachers-pages{{/t}}"><a href="./">{{#t}}common.room-list{{/t}}
</a></nav>{{^hasLessons}}<p>{{#t}}history.none{{/t}}</p>{{/hasLessons}}{{#hasLessons}}<table><tr>
<th>{{#t}}history.class{{/t}}</th><th>{{#t}}common.room{{/t}}</th><th>{{#t}}common.when{{/t}}</th>
<th>{{#t}}common.computer{{/t}}</th>{{>step-headers}}<th>{{#t}}history.record{{/t}}</th></tr>
{{#lessons}}<tr><td>{{label}}{{#anonymous}}{{#t}}history.anonymous{{/t}}{{/anonymous}}</td><td>{{room}}
</td><td>{{archivedAt}}</td>{{>count-cells}}<td>
<a href="lesson?id={{id}}" aria-label="{{#t}}history.open-lesson{{/t}}">{{#t}}history.open{{/t}}
</a> <a href="lesson.csv?id={{id}}" aria-label="{{#t}}history.csv-of{{/t}}">{{#t}}history.csv{{/t}}
</a></td></tr>{{/lessons}}</table><h2>{{#t}}history.by-class{{/t}}</h2>{{#classes}}<h3>{{label}}
</h3>{{{chart}}}{{/classes}}{{/hasLessons}}
)";

// Has a short navigation of its own in place of the nav part, whose sign-out forms need a form
// token that renderLessonPage() does not have. The id in the CSV link is the lesson's; the rows
// inside the board part bring their own id.
constexpr std::string_view kLessonPage = R"(
<h1>{{title}}</h1><nav aria-label="{{#t}}common.teachers-pages{{/t}}"><a href="./">{{#t}}common.room-list{{/t}}
</a><a href="history">{{#t}}common.lesson-history{{/t}}</a><a href="lesson.csv?id={{id}}">{{#t}}common.save-csv{{/t}}
</a></nav><p>{{#t}}lesson.filed-at{{/t}}</p>{{#anonymous}}<p class="anonymous">{{#t}}lesson.anonymous{{/t}}
</p>{{/anonymous}}{{>board-part}}
)";

// Who, from where: the address and the computer's network address. No part of a computer's
// cookie is shown.
constexpr std::string_view kAddressesPage = R"(
<h1>{{title}}</h1>{{>nav}}{{>room-header}}{{>status-line}}<p>{{#t}}addresses.about{{/t}}</p><table>
<tr><th>{{#t}}common.addresses{{/t}}</th><th>{{#t}}common.ip-address{{/t}}</th><th>{{#t}}addresses.last-used{{/t}}
</th><th>{{#t}}common.actions{{/t}}</th></tr>{{#addresses}}<tr><td>{{shownAddress}}{{#fromFile}} <small>{{#t}}addresses.from-file{{/t}}
</small>{{/fromFile}}</td><td>{{networkAddress}}</td><td>{{lastSeen}}</td><td>{{#pinned}}
<form class="inline" method="post" action="release-address">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="address" value="{{address}}">
<input type="hidden" name="token" value="{{token}}">
<button type="submit" aria-label="{{#t}}addresses.release-address{{/t}}">{{#t}}addresses.release{{/t}}
</button></form> {{/pinned}}{{^fromFile}}<form class="inline" method="post" action="remove-address">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="address" value="{{address}}">
<input type="hidden" name="token" value="{{token}}">
<button type="submit" aria-label="{{#t}}addresses.remove-address{{/t}}">{{#t}}addresses.remove{{/t}}
</button></form> {{#changeNames}}<form class="inline" method="post" action="rename-address">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="address" value="{{address}}">
<input type="hidden" name="token" value="{{token}}"><input type="text" name="to" maxlength="15" required size="8" aria-label="{{#t}}addresses.new-name-of{{/t}}"> <button type="submit" aria-label="{{#t}}addresses.rename-address{{/t}}">{{#t}}addresses.rename{{/t}}
</button></form>{{/changeNames}}{{/fromFile}}</td></tr>{{/addresses}}</table>{{#changeNames}}<form method="post" action="add-address">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="token" value="{{token}}"><p><label>{{#t}}addresses.add-field{{/t}} <input type="text" name="address" maxlength="15" required>
</label> <button type="submit">{{#t}}addresses.add{{/t}}</button></p></form><p>{{#t}}addresses.names-about{{/t}}
</p>{{/changeNames}}<h2>{{#t}}common.used-elsewhere{{/t}}</h2>
{{^hasConflicts}}<p>{{#t}}common.none{{/t}}</p>{{/hasConflicts}}{{#hasConflicts}}<p>{{#t}}addresses.give-about{{/t}}
</p><table><tr><th>{{#t}}common.addresses{{/t}}</th><th>{{#t}}common.ip-address{{/t}}</th><th>{{#t}}common.time{{/t}}
</th><th>{{#t}}addresses.presses{{/t}}</th><th>{{#t}}common.actions{{/t}}</th></tr>{{#conflicts}}
<tr><td>{{shownAddress}}</td><td>{{networkAddress}}</td><td>{{at}}</td><td>{{presses}}</td><td>
<form class="inline" method="post" action="give-address">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="address" value="{{address}}">
<input type="hidden" name="computer" value="{{computer}}">
<input type="hidden" name="token" value="{{token}}">
<button type="submit" aria-label="{{#t}}addresses.give-address{{/t}}">{{#t}}addresses.give{{/t}}
</button></form></td></tr>{{/conflicts}}</table>{{/hasConflicts}}<h2>{{#t}}addresses.settings{{/t}}
</h2>{{#changeNames}}<form id="count-browsers" method="post" action="count-browsers">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="token" value="{{token}}"><p><label><input type="checkbox" name="counted" value="1"{{#countsBrowsers}} checked{{/countsBrowsers}}> {{#t}}addresses.count-browsers{{/t}}
</label> <button type="submit">{{#t}}home.set{{/t}}</button></p><p>{{#t}}addresses.count-browsers-about{{/t}}
</p></form>{{/changeNames}}<p id="room-school">{{#noSchool}}{{#t}}addresses.no-school{{/t}}{{/noSchool}}{{^noSchool}}{{#t}}addresses.school{{/t}}{{/noSchool}}
</p>{{#changeSchool}}<form method="post" action="room-school">
<input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="back" value="addresses">
<input type="hidden" name="token" value="{{token}}"><p><label>{{#t}}common.school{{/t}} <input type="text" name="school" maxlength="32" pattern="[A-Za-z0-9_\-]{0,32}" value="{{school}}">
</label> <button type="submit">{{#t}}home.set{{/t}}</button></p></form>{{/changeSchool}}
)";

// The notice form, what pupils sent the teacher, then a page of the room's mail with links to
// the newer and older ones.
constexpr std::string_view kRoomMailPage = R"(
<h1>{{title}}</h1>{{>nav}}{{>room-header}}{{>status-line}}<h2>{{#t}}room-mail.notice{{/t}}</h2><p>{{#t}}room-mail.notice-about{{/t}}
</p><form method="post" action="notice"><input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="token" value="{{token}}"><p><label>{{#t}}common.to{{/t}} <select name="to">
<option value="">{{#t}}room-mail.everyone{{/t}}</option>{{#recipients}}<option value="{{address}}">{{shownAddress}}
</option>{{/recipients}}</select></label></p><p><label>{{#t}}common.subject{{/t}} <input type="text" name="subject" maxlength="200" required>
</label></p><p><label>{{#t}}common.body{{/t}}<br><textarea name="body" rows="5" cols="60">
</textarea></label></p><p><button type="submit">{{#t}}room-mail.send{{/t}}</button></p></form><h2 id="to-teacher">{{#t}}room-mail.to-teacher{{/t}}
</h2>{{#toTeacher}}{{>mail-table}}{{/toTeacher}}<h2>{{#t}}room-mail.room-mail{{/t}}</h2>
<form method="get" action="mail"><input type="hidden" name="room" value="{{room}}"><label>{{#t}}room-mail.search-field{{/t}} <input type="text" name="address" maxlength="15" value="{{search}}">
</label> <button type="submit">{{#t}}room-mail.search{{/t}}</button></form>{{#roomMail}}{{>mail-table}}{{/roomMail}}
<p>{{#newerThan}}<a href="mail?{{listQuery}}&amp;after={{newerThan}}">{{#t}}room-mail.newer{{/t}}
</a> {{/newerThan}}{{#olderThan}}<a href="mail?{{listQuery}}&amp;before={{olderThan}}">{{#t}}room-mail.older{{/t}}
</a>{{/olderThan}}</p><h2>{{#t}}room-mail.delete-all-heading{{/t}}</h2><p>
<a href="clear-room?room={{room}}">{{#t}}room-mail.delete-all{{/t}}</a></p>
)";

// The pre element keeps the line breaks of the mail visible. The reply form posts to the same
// notice action as the form on the room's mail page, with to fixed in a hidden field instead of
// chosen from a list. The whole form is left out when reply is false.
constexpr std::string_view kMailReadPage = R"(
<h1>{{title}}</h1>{{>nav}}<table><tr><th>{{#t}}common.from{{/t}}</th><td>{{sender}}</td></tr><tr>
<th>{{#t}}common.to{{/t}}</th><td>{{recipient}}</td></tr><tr><th>{{#t}}common.when{{/t}}</th><td>{{date}}
</td></tr><tr><th>{{#t}}common.subject{{/t}}</th><td>{{subject}}</td></tr><tr><th>{{#t}}common.state{{/t}}
</th><td>{{state}}</td></tr></table><pre class="body">{{body}}</pre>{{#reply}}<h2>{{#t}}mail-read.reply-heading{{/t}}
</h2><form method="post" action="notice"><input type="hidden" name="room" value="{{room}}">
<input type="hidden" name="token" value="{{token}}">
<input type="hidden" name="to" value="{{to}}"><p><label>{{#t}}common.subject{{/t}} <input type="text" name="subject" maxlength="200" required value="{{replySubject}}">
</label></p><p><label>{{#t}}common.body{{/t}}<br><textarea name="body" rows="5" cols="60">
</textarea></label></p><p><button type="submit">{{#t}}mail-read.reply{{/t}}</button></p></form>{{/reply}}<p>
<a href="mail?room={{room}}">{{#t}}mail-read.back{{/t}}</a></p>
)";

// Posts back what the action needs: the room, the extra fields, the token and confirm=yes. The
// handler has to look for that yes, as TeacherMail::clearRoom() does, because the same path also
// answers a plain GET with this question. Cancel is an ordinary link and posts nothing.
constexpr std::string_view kConfirmPage = R"(
<h1>{{title}}</h1>{{>nav}}<p>{{question}}</p><form method="post" action="{{action}}">
<input type="hidden" name="room" value="{{room}}">{{#fields}}
<input type="hidden" name="{{name}}" value="{{value}}">{{/fields}}
<input type="hidden" name="token" value="{{token}}">
<input type="hidden" name="confirm" value="yes"><button type="submit">{{button}}</button> <a href="{{back}}">{{#t}}confirm.cancel{{/t}}
</a></form>
)";

// What the server stores, where and for how long, from the settings it runs with: for the
// school's privacy officer as much as for the teacher.
constexpr std::string_view kPrivacyPage = R"(
<h1>{{title}}</h1>{{>nav}}<p>{{#t}}privacy.about{{/t}}</p><h2>{{#t}}privacy.where{{/t}}</h2><table>
<tr><th>{{#t}}privacy.data-folder{{/t}}</th><td><code>{{dataFolder}}</code><br>{{#t}}privacy.files{{/t}}
</td></tr><tr><th>{{#t}}privacy.access-log{{/t}}</th><td>{{>log-output}}</td></tr></table><h2>{{#t}}common.days-to-keep{{/t}}
</h2>{{#keepsAll}}<p id="keep-days">{{#t}}privacy.keeps-all{{/t}}</p>{{/keepsAll}}{{^keepsAll}}
<p id="keep-days">{{#t}}privacy.keeps-days{{/t}}</p>{{/keepsAll}}<p>{{#t}}privacy.change-keep-days{{/t}}
</p><h2>{{#t}}privacy.what{{/t}}</h2><table><tr><th>{{#t}}privacy.item{{/t}}</th><th>{{#t}}privacy.content{{/t}}
</th><th>{{#t}}privacy.place{{/t}}</th><th>{{#t}}privacy.until{{/t}}</th></tr><tr><td>{{#t}}privacy.pupils-mail{{/t}}
</td><td>{{#t}}privacy.pupils-mail-content{{/t}}</td><td>{{#t}}privacy.data-folder{{/t}}</td><td>
{{#keepsAll}}{{#t}}privacy.until-deleted{{/t}}{{/keepsAll}}{{^keepsAll}}{{#t}}privacy.days-after-delivery{{/t}}{{/keepsAll}}{{#t}}privacy.undelivered-kept{{/t}}
</td></tr><tr><td>{{#t}}privacy.address-list{{/t}}</td><td>{{#t}}privacy.address-list-content{{/t}}
</td><td>{{#t}}privacy.data-folder{{/t}}</td><td>{{#t}}privacy.address-list-until{{/t}}</td></tr>
<tr><td>{{#t}}privacy.pins{{/t}}</td><td>{{#t}}privacy.pins-content{{/t}}</td><td>{{#t}}privacy.data-folder{{/t}}
</td><td>{{#t}}privacy.pins-until{{/t}}</td></tr><tr><td>{{#t}}common.used-elsewhere{{/t}}</td><td>{{#t}}privacy.conflicts-content{{/t}}
</td><td>{{#t}}privacy.memory{{/t}}</td><td>{{#t}}privacy.until-stop{{/t}}</td></tr><tr><td>{{#t}}privacy.board{{/t}}
</td><td>{{#t}}privacy.board-content{{/t}}</td><td>{{#t}}privacy.data-folder{{/t}}</td><td>{{#t}}privacy.board-until{{/t}}
</td></tr><tr><td>{{#t}}common.lesson-history{{/t}}</td><td>{{#t}}privacy.history-content{{/t}}
</td><td>{{#t}}privacy.data-folder{{/t}}</td><td>{{#keepsAll}}{{#t}}privacy.until-deleted{{/t}}{{/keepsAll}}
{{^keepsAll}}{{#t}}privacy.days-after-filing{{/t}}{{/keepsAll}}</td></tr><tr><td>{{#t}}privacy.sessions{{/t}}
</td><td>{{#t}}privacy.sessions-content{{/t}}</td><td>{{#t}}privacy.data-folder{{/t}}</td><td>{{#t}}privacy.sessions-until{{/t}}
</td></tr><tr><td>{{#t}}privacy.accounts{{/t}}</td><td>{{#t}}privacy.accounts-content{{/t}}</td>
<td>{{#t}}privacy.data-folder{{/t}}</td><td>{{#t}}privacy.accounts-until{{/t}}</td></tr><tr><td>{{#t}}common.audit-trail{{/t}}
</td><td>{{#t}}privacy.audit-content{{/t}}</td><td>{{#t}}privacy.data-folder{{/t}}</td><td>
{{#keepsAll}}{{#t}}privacy.until-deleted{{/t}}{{/keepsAll}}{{^keepsAll}}{{#t}}privacy.days{{/t}}{{/keepsAll}}
</td></tr><tr><td>{{#t}}privacy.access-log{{/t}}</td><td>{{#t}}privacy.log-time{{/t}}{{#peerFull}}{{#t}}privacy.log-full{{/t}}{{/peerFull}}
{{#peerPrefix}}{{#t}}privacy.log-prefix{{/t}}{{/peerPrefix}}{{#peerNone}}{{#t}}privacy.log-none{{/t}}{{/peerNone}}{{#t}}privacy.log-rest{{/t}}
</td><td>{{>log-output}}</td><td>{{#logDiscarded}}{{#t}}privacy.not-kept{{/t}}{{/logDiscarded}}
{{^logDiscarded}}{{#t}}privacy.not-deleted{{/t}}{{#logJournal}}{{#t}}privacy.journal-deletes{{/t}}{{/logJournal}}{{/logDiscarded}}
</td></tr></table><h2>{{#t}}privacy.never-deleted-heading{{/t}}</h2><p>{{#t}}privacy.never-deleted{{/t}}
</p><p>{{#t}}privacy.delete-room-mail{{/t}}</p>
)";

// Carries no token and no shared navigation, so it can also be shown to someone who is not signed
// in. The link is written from the root, unlike the relative links of the other pages, and so
// leads to the teacher's page from whatever path the message answers.
constexpr std::string_view kMessagePage = R"(
<h1>{{title}}</h1><p>{{message}}</p><p><a href="/teacher/">{{#t}}message.to-teachers-page{{/t}}</a>
</p>
)";

// The lesson's steps as the teacher's pages name them, with their colours.
struct StepLook {
    const char* key;    // names the step's count for the board's refresh
    const char* name;   // the catalog's key of its name in the counts
    const char* column; // and in the tables
    const char* colour;
};
// The order is shared: stepCount() answers by the same index, and the charts, tables and counts
// walk this array. The keys end up in data-step attributes, by which the script tells which count
// changed, so they must differ from each other and from computers, which kCountsLine uses itself.
// The last step has one catalog key for both of its names.
constexpr StepLook kStepLooks[] = {{"offer", "step.offer", "step.offer-column", "#f4a261"},
                                   {"trap", "step.trap", "step.trap-column", "#e76f51"},
                                   {"mail", "step.mail", "step.mail-column", "#b00020"},
                                   {"told", "step.told", "step.told", "#2a9d8f"}};

std::size_t stepCount(const StepCounts& c, std::size_t step)
{
    // The positions in this list must match kStepLooks, or a count appears under another step's
    // caption. The index is not checked: the callers stay below the size of kStepLooks, so a step
    // added there needs its count here.
    const std::size_t counts[] = {c.openedOffer, c.followedTrap, c.sentMail, c.recognised};
    return counts[step];
}

// "40%": a part of the room's computers, rounded; empty for a room without any.
std::string percentOf(std::size_t count, std::size_t computers)
{
    // Without this, a room without computers would divide by zero below.
    if (computers == 0)
        return {};
    // Adding half of the divisor before dividing rounds to the nearest whole number without
    // floating point. 2 of 3 gives (400 + 3) / 6 = 67, and 1 of 8 gives (200 + 8) / 16 = 13. A
    // count above the number of computers gives more than 100%.
    return std::to_string((count * 200 + computers) / (computers * 2)) + "%";
}

// "（30%）" after a step's count; nothing for a room without computers.
std::string partOfRoom(Language language, std::size_t count, std::size_t computers)
{
    return computers == 0 ? std::string()
                          : tr(language, "counts.part", {{"percent", percentOf(count, computers)}});
}

// The template as the engine reads it: line breaks and the indentation after them left out.
std::string joinedLines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A line break is dropped together with the spaces after it: a, a line break, two spaces
        // and b become ab. That also removes the line break with which each raw string starts.
        // Only spaces are skipped, so a tab used as indentation would stay in the page.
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

// Renders the template `text` with `values` in `language`. Every template may also include the
// shared parts ({{>nav}}, kPartials), list the steps' column captions ({{#stepColumns}}) and
// name a text of the catalog ({{#t}}key{{/t}}), whose own tags are filled in where it stands.
std::string fill(Language language, std::string_view text, Values values)
{
    // The shared parts are put in after the page's values, so a value with one of their names
    // would be replaced; roomHeader and the part room-header differ for that reason in spelling
    // alone. Each part is a function that the engine runs when a template includes it, and a part
    // may include others, as rows-table does with step-headers. The captured view points at
    // constant text and stays valid.
    for (const auto& [name, partial] : kPartials)
        values.set(name, mustache::partial([partial] { return joinedLines(partial); }));
    mustache::list stepColumns;
    // Plain strings and not objects, since the header template prints each item itself with a dot.
    for (const StepLook& look : kStepLooks)
        stepColumns.push_back(std::string(tr(language, look.column)));
    values.set("stepColumns", stepColumns);
    // The engine hands over the raw text between the tags, which is the catalog key, and renders
    // what comes back as a template. A catalog text can therefore name a value in reach where it
    // stands, such as the sender in a row of mail. Before removing a value that no template names,
    // check the catalog's texts for it.
    values.set("t", mustache::lambda([language](const std::string& key) {
                   return std::string(tr(language, key));
               }));
    // Lines are joined before the values are filled in, so line breaks inside a value, such as the
    // body of a mail, are kept.
    mustache::mustache engine(joinedLines(text));
    engine.set_custom_escape([](const std::string& raw) { return htmlEscaped(raw); });
    std::string out = engine.render(values); // nothing, when the template or a part is broken
    // Templates and catalog texts belong to the program, so one that cannot be parsed is a
    // programming error: it throws with the engine's message instead of letting an empty page out.
    if (!engine.is_valid())
        throw std::logic_error("a teacher's page template: " + engine.error_message());
    return out;
}

// A whole page: the document's head with the teacher's style, `text` filled in, the end.
std::string teacherPage(Language language, std::string_view title, std::string_view text,
                        Values values)
{
    // The heading in the template and the title in the head get the same text. The values must be
    // an object, even an empty one, as set() has no effect on a plain flag or text.
    values.set("title", std::string(title));
    return pageHead(language, title, kStyle) + "<main>" + fill(language, text, std::move(values)) +
           std::string(kTail);
}

// A text for a section too: {{#name}}…{{/name}} is left out when it is empty.
Values optional(std::string_view text)
{
    // The engine leaves a section out for false, an empty list or a missing value, but not for an
    // empty string, so an empty text has to become false.
    return text.empty() ? Values(false) : Values(std::string(text));
}

std::string localTime(std::int64_t seconds, const char* format)
{
    // Zero or less stands for something that has not happened and gives an empty text. Passed
    // through optional(), that selects the not-yet cell of kRowsTable.
    return seconds > 0 ? localTimeText(seconds, format) : std::string();
}

// The values that the shared parts read: the session's form token and the room.
Values pageValues(std::string_view formToken, std::string_view room = {})
{
    // An empty room is also the name of the first room, so this value alone does not tell whether
    // a page belongs to a room. The token does more than fill forms: boardValues() offers the
    // removal of rows only when there is one.
    return mustache::object{{"token", std::string(formToken)}, {"room", std::string(room)}};
}

// The values of kRoomHeader. `page` names the page it heads.
Values roomHeader(Language language, std::string_view page, bool sendingPaused,
                  Language roomLanguage)
{
    // The first text of a pair is the path of the link and also what page is compared with, so the
    // caller must pass one of these names for its own entry to stand in bold instead of as a link.
    // The second is a catalog key.
    static constexpr std::pair<std::string_view, std::string_view> kPages[] = {
        {"board", "common.lesson-results"},
        {"projector", "room-header.projector"},
        {"mail", "common.mail"},
        {"addresses", "common.addresses"},
        {"history", "room-header.history"},
    };
    mustache::list pages;
    for (const auto& [name, caption] : kPages)
        pages.push_back(mustache::object{{"name", std::string(name)},
                                         {"caption", std::string(tr(language, caption))},
                                         {"current", name == page}});
    // back is posted with the pause and language forms and names the page they were sent from. One
    // flag is enough for the language: anything but Japanese leaves English as the selected entry.
    return mustache::object{{"pages", pages},
                            {"back", std::string(page)},
                            {"paused", sendingPaused},
                            {"roomJapanese", roomLanguage == Language::Japanese}};
}

// The values of kCountsLine and kCountCells.
Values countValues(Language language, const StepCounts& c)
{
    mustache::list steps;
    // Walks the steps in the order of kStepLooks, so the cells line up with the captions that
    // fill() lists. With 12 computers of which 3 opened the offer, the first entry holds the count
    // 3 and the part for 25%.
    for (std::size_t step = 0; step < std::size(kStepLooks); ++step) {
        const std::size_t count = stepCount(c, step);
        steps.push_back(mustache::object{{"key", kStepLooks[step].key},
                                         {"name", std::string(tr(language, kStepLooks[step].name))},
                                         {"count", std::to_string(count)},
                                         {"part", partOfRoom(language, count, c.computers)}});
    }
    // Figures are turned into text first, because the engine's values are texts, flags, lists and
    // objects, with no type for numbers.
    return mustache::object{{"computers", std::to_string(c.computers)}, {"steps", steps}};
}

// A row's colour: 0 nothing yet; 1 to 3 the furthest step into the trap; 4 told the teacher
// (and sent nothing).
int rowState(const BoardRowView& row)
{
    // The mail is tested first, so a row with both sentMail and recognised set stays at 3. Without
    // a sent mail, recognised outranks the steps before it: a row with openedOffer, followedTrap
    // and recognised set is 4, not 2. The number picks the colour class in kStyle, and
    // boardValues() takes 0 to mean that the row has nothing to remove.
    return row.sentMail > 0       ? 3
           : row.recognised > 0   ? 4
           : row.followedTrap > 0 ? 2
           : row.openedOffer > 0  ? 1
                                  : 0;
}

// The values of kBoardPart. A body is shown up to `bodyChars` characters: the board refreshes
// itself every few seconds, and a pupil's long text must not make every refresh large; the CSV
// holds all of it.
Values boardValues(Language language, std::string_view room, const StepCounts& counts,
                   const std::vector<BoardRowView>& rows, std::string_view formToken,
                   std::size_t bodyChars, bool anonymous)
{
    mustache::list rowList;
    for (const BoardRowView& row : rows) {
        // False makes the template show the not-yet cell; a row whose mail was sent gets an object
        // with the mail's values instead.
        Values mail(false);
        if (row.sentMail > 0) {
            // The text is cut before direction characters are written out, so the limit counts
            // what the pupil wrote and not the names put in for it. cut compares the lengths
            // before and after: with a limit of 300, a text of 500 characters is shortened and
            // flagged, and one of 300 is shown whole.
            const std::string_view body = cutChars(row.body, bodyChars);
            mail = mustache::object{{"sentAt", localTime(row.sentMail, "%H:%M:%S")},
                                    {"subject", withDirectionShown(row.subject)},
                                    {"body", withDirectionShown(body)},
                                    {"cut", body.size() < row.body.size()}};
        }
        // The keys are those that kRowsTable names. Each step's time goes through optional(), so
        // that its cell holds either a time or the not-yet text. id becomes data-row, by which the
        // script matches a row with its earlier self, so it has to stay the same between refreshes
        // and differ between rows.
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
    values.set("counts", countValues(language, counts));
    values.set("chart", stepChartSvg(language, counts));
    values.set("rows", rowList);
    // A section over a list repeats for each row, so the frame of the table and the line for a
    // board without rows need a flag of their own.
    values.set("hasRows", !rows.empty());
    // The token decides whether the table has a column of actions; renderLessonPage() passes none,
    // so an archived lesson has no such column. Rows given for an anonymous lesson are put into
    // the values too, but kBoardPart then leaves the table out.
    values.set("removable", !formToken.empty());
    values.set("anonymous", anonymous);
    return values;
}

} // namespace

std::string roomTitle(Language language, std::string_view room)
{
    // The first room has an empty name and gets a caption from the catalog. The result is for
    // reading and changes with the language, so links and forms must keep using the name itself.
    return std::string(room.empty() ? tr(language, "common.first-room") : room);
}

std::string stepChartSvg(Language language, const StepCounts& c)
{
    // Bars against the whole room: a full bar is every computer of it.
    constexpr int kWidth = 300;
    // At least 1, because the bar widths are divided by it. The percentage below still uses the
    // real number of computers and is empty when there are none.
    const std::size_t room = std::max<std::size_t>(1, c.computers);
    mustache::list bars;
    // Each step takes 30 units of height: the bars start at 8, 38, 68 and 98, and the last one
    // ends at 118, inside the fixed height of 126 in kStepChart. A fifth step would need a taller
    // picture.
    int y = 4;
    for (std::size_t step = 0; step < std::size(kStepLooks); ++step) {
        const std::size_t count = stepCount(c, step);
        // 3 of 12 computers give a bar of 300 * 3 / 12 = 75 next to a figure of 25%. The
        // multiplication has to come first, as 3 / 12 in whole numbers is 0. min() keeps the bar
        // within the full width if a count exceeds the computers, while the figure still shows the
        // real count. The figures stand at 436, 6 to the right of a full bar, which runs from 130
        // to 430.
        bars.push_back(mustache::object{
            {"caption", std::string(tr(language, kStepLooks[step].column))},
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
    // computers is set beside the bars and not in each of them; it is in reach from inside a bar,
    // so the text of the figures can name it.
    return fill(language, kStepChart,
                mustache::object{{"bars", bars}, {"computers", std::to_string(c.computers)}});
}

std::string classChartSvg(Language language, std::string_view label,
                          const std::vector<LessonView>& lessons)
{
    // A group of bars per lesson, one bar per step, as high as its part of the room.
    constexpr int kHeight = 100;
    // Each step has 12 units, of which the bar fills 10, so that neighbours stand 2 apart.
    constexpr int kBar = 12;
    // Four steps of 12 plus a gap of 24 make 72 for each lesson, and the chart grows with their
    // number: three lessons give a width of 40 + 3 * 72 = 256, with groups starting at 44, 116 and
    // 188. The axis starts a little to the left of them, at 36.
    const int groupWidth = static_cast<int>(std::size(kStepLooks)) * kBar + 24;
    const int width = 40 + static_cast<int>(lessons.size()) * groupWidth;
    mustache::list groups;
    int x = 44;
    for (const LessonView& lesson : lessons) {
        // Each lesson is measured against its own computers, so lessons in rooms of different
        // sizes compare by share. The minimum of 1 avoids a division by zero for a lesson without
        // computers.
        const std::size_t room = std::max<std::size_t>(1, lesson.counts.computers);
        mustache::list bars;
        for (std::size_t step = 0; step < std::size(kStepLooks); ++step) {
            const std::size_t count = stepCount(lesson.counts, step);
            // The bars stand on the axis at 110 and grow upwards, while SVG counts y downwards, so
            // y is 110 less the height. 9 of 30 computers give a height of 30 and y = 80. The
            // count is capped at the room, so a full bar reaches from 110 up to 10 and no further.
            const int height = static_cast<int>(kHeight * std::min(count, room) / room);
            bars.push_back(mustache::object{
                {"x", std::to_string(x + int(step) * kBar)},
                {"y", std::to_string(kHeight + 10 - height)},
                {"barWidth", std::to_string(kBar - 2)},
                {"height", std::to_string(height)},
                {"colour", kStepLooks[step].colour},
                {"caption", std::string(tr(language, kStepLooks[step].column))},
                {"percent", percentOf(count, lesson.counts.computers)},
            });
        }
        // The lesson's own x puts the date under the left edge of its group, 20 below the axis;
        // the chart's height of 140 leaves room for it.
        groups.push_back(mustache::object{{"bars", bars},
                                          {"x", std::to_string(x)},
                                          {"dateY", std::to_string(kHeight + 30)},
                                          {"date", localTime(lesson.archivedAt, "%m/%d")}});
        x += groupWidth;
    }
    return fill(language, kClassChart,
                mustache::object{{"label", std::string(label)},
                                 {"chartWidth", std::to_string(width)},
                                 {"chartHeight", std::to_string(kHeight + 40)},
                                 {"axisY", std::to_string(kHeight + 10)},
                                 {"lessons", groups}});
}

std::string renderAccountsPage(Language language, const std::vector<AccountView>& accounts,
                               const std::vector<std::string>& roles, std::string_view school,
                               std::string_view problem, std::string_view status,
                               std::string_view formToken)
{
    mustache::list rows;
    // Every key is set in each row, even to an empty text, because a name missing from a row is
    // looked up in the page: an account without a school would otherwise show the school meant for
    // the form below.
    for (const AccountView& a : accounts)
        rows.push_back(mustache::object{{"name", a.name},
                                        {"role", a.role},
                                        {"school", a.school},
                                        {"rooms", a.rooms},
                                        {"signIn", a.signIn},
                                        {"removable", a.removable}});
    mustache::list roleList;
    // The same text is what the teacher reads and what the form posts, so the handler gets back a
    // role exactly as the list was given.
    for (const std::string& role : roles)
        roleList.push_back(mustache::object{{"value", role}, {"caption", role}});
    Values values = pageValues(formToken);
    values.set("accounts", rows);
    values.set("roles", roleList);
    values.set("school", optional(school));
    values.set("problem", optional(problem));
    values.set("status", optional(status));
    return teacherPage(language, tr(language, "title.accounts"), kAccountsPage, std::move(values));
}

std::string renderAuditPage(Language language, const std::vector<AuditRow>& rows,
                            std::int64_t older, std::string_view formToken)
{
    mustache::list list;
    // The words for the role and for what was done are made here, in the reader's language, so the
    // same entry reads differently to teachers with different languages. An entry without an
    // account is shown under the catalog's word for the server.
    for (const AuditRow& r : rows)
        list.push_back(mustache::object{
            {"when", localTime(r.at, "%Y-%m-%d %H:%M:%S")},
            {"account", r.account.empty() ? std::string(tr(language, "audit.server")) : r.account},
            {"role", auditRoleWords(language, r.role)},
            {"school", r.school},
            {"room", r.room},
            {"what", auditWords(language, r)}});
    Values values = pageValues(formToken);
    values.set("rows", list);
    // Zero or less means that there is no older page, and the link disappears.
    values.set("older", optional(older > 0 ? std::to_string(older) : std::string()));
    return teacherPage(language, tr(language, "common.audit-trail"), kAuditPage, std::move(values));
}

std::string renderSetPasswordPage(Language language)
{
    // The empty object is enough: teacherPage() adds the title, and fill() the texts.
    return teacherPage(language, tr(language, "common.teachers-pages"), kSetPasswordPage, Values());
}

std::string renderSignInPage(Language language, std::string_view problem, bool encrypted)
{
    return teacherPage(language, tr(language, "common.teachers-pages"), kSignInPage,
                       mustache::object{{"problem", optional(problem)}, {"encrypted", encrypted}});
}

std::string renderTeacherHome(Language language, const std::vector<RoomView>& rooms,
                              std::string_view formToken, int keepDays, std::string_view status,
                              std::string_view server, const HomeAccount& account)
{
    // The first room lies at the root and the others in a folder of their name: after the server's
    // address, an empty room gives /index.php and room 3b gives /3b/index.php. server must come
    // without a slash at its end, or there would be two.
    const auto startPage = [&server](std::string_view room) {
        return std::string(server) + "/" + (room.empty() ? "" : std::string(room) + "/") +
               "index.php";
    };
    mustache::list roomList;
    // The first room, whose name is empty, does not get the button that removes a room, whatever
    // the account may do. counts is an object inside the row, which kCountCells opens as a
    // section, so its computers and steps are the row's own.
    for (const RoomView& room : rooms)
        roomList.push_back(mustache::object{{"room", room.room},
                                            {"roomTitle", roomTitle(language, room.room)},
                                            {"paused", room.sendingPaused},
                                            {"anonymous", room.anonymous},
                                            {"counts", countValues(language, room.counts)},
                                            {"startPage", startPage(room.room)},
                                            {"removable", !room.room.empty()}});
    Values values = pageValues(formToken);
    values.set("status", optional(status));
    values.set("rooms", roomList);
    // kHomePage does not name this value itself; it is there for the catalog's texts, which can
    // read the page's values. The example room's name comes from the catalog too and goes through
    // the same path rule as the real rooms.
    values.set("exampleStartPage", startPage(tr(language, "home.example-room")));
    values.set("keepDays", std::to_string(keepDays));
    values.set("manageRooms", account.manageRooms);
    values.set("chooseSchool", account.chooseSchool);
    values.set("changeSettings", account.changeSettings);
    // Without a name the whole account section is missing, and with it the language form and the
    // links to the accounts and the audit trail. An account without a language has the browser's
    // entry selected: comparing an unset optional with a language is false, so the other two flags
    // stay off.
    if (!account.name.empty())
        values.set("account", mustache::object{{"name", account.name},
                                               {"role", account.role},
                                               {"school", optional(account.school)},
                                               {"teachers", account.manageTeachers},
                                               {"audit", account.seeAudit},
                                               {"browser", !account.language},
                                               {"japanese", account.language == Language::Japanese},
                                               {"english", account.language == Language::English}});
    return teacherPage(language, tr(language, "common.teachers-pages"), kHomePage,
                       std::move(values));
}

std::string renderBoardPart(Language language, std::string_view room, const StepCounts& counts,
                            const std::vector<BoardRowView>& rows, std::string_view formToken,
                            bool anonymous)
{
    // Rendered without head and style, as the script puts the result into the board that is
    // already on the page. The values come from boardValues() with the same limit as in
    // renderBoardPage(), so a refresh with nothing new gives the same markup and the script leaves
    // the board alone.
    return fill(language, kBoardPart,
                boardValues(language, room, counts, rows, formToken, kBoardBodyChars, anonymous));
}

std::string renderBoardPage(Language language, std::string_view room, const StepCounts& counts,
                            const std::vector<BoardRowView>& rows, std::string_view formToken,
                            std::string_view status, bool sendingPaused, bool anonymous,
                            Language roomLanguage, const BoardHead& head)
{
    // The board's values come first and those of the page around it are added. The room header,
    // the status line and the link to unread mail stand outside the element that refreshes itself,
    // so they keep what they said until the page is loaded again.
    Values values =
        boardValues(language, room, counts, rows, formToken, kBoardBodyChars, anonymous);
    values.set("roomHeader", roomHeader(language, "board", sendingPaused, roomLanguage));
    values.set("status", optional(status));
    values.set("previewLink", optional(head.previewLink));
    // The link needs both head.showsMail and a count above zero. The number is handed on as text,
    // which opens the section and can be named by the caption inside it.
    values.set("unread", head.showsMail && head.unreadToTeacher > 0
                             ? Values(std::to_string(head.unreadToTeacher))
                             : Values(false));
    return teacherPage(language, tr(language, "title.board", {{"room", roomTitle(language, room)}}),
                       kBoardPage, std::move(values));
}

std::string renderProjectorPart(Language language, const StepCounts& counts, bool anonymous)
{
    // Keep these values the same as those in renderProjectorPage(): the script compares this part
    // with what the page holds, and a difference would be taken for a change at the first refresh.
    return fill(language, kProjectorPart,
                mustache::object{{"counts", countValues(language, counts)},
                                 {"chart", stepChartSvg(language, counts)},
                                 {"anonymous", anonymous}});
}

std::string renderProjectorPage(Language language, std::string_view room, const StepCounts& counts,
                                bool anonymous)
{
    // No form token is needed, as the page has no form. room is there for the address in
    // data-refresh.
    return teacherPage(language, tr(language, "title.board", {{"room", roomTitle(language, room)}}),
                       kProjectorPage,
                       mustache::object{{"room", std::string(room)},
                                        {"counts", countValues(language, counts)},
                                        {"chart", stepChartSvg(language, counts)},
                                        {"anonymous", anonymous}});
}

std::string renderHistoryPage(Language language, const std::vector<LessonView>& lessons,
                              std::string_view room, bool allRooms)
{
    mustache::list lessonList;
    // The table keeps the order in which the caller gives the lessons; the sorting further down
    // concerns the charts alone.
    for (const LessonView& lesson : lessons)
        lessonList.push_back(
            mustache::object{{"id", std::to_string(lesson.id)},
                             {"label", withDirectionShown(lesson.label)},
                             {"room", roomTitle(language, lesson.room)},
                             {"archivedAt", localTime(lesson.archivedAt, "%Y/%m/%d %H:%M")},
                             {"counts", countValues(language, lesson.counts)},
                             {"anonymous", lesson.anonymous}});

    // Each class in the order it first appears, with its lessons oldest first.
    std::vector<std::string> labels;
    // Lessons labelled 1-A, 1-B and 1-A give the labels 1-A and 1-B. Classes are told apart by
    // their label alone, so lessons filed under the same label in two rooms share one chart.
    for (const LessonView& lesson : lessons)
        if (std::find(labels.begin(), labels.end(), lesson.label) == labels.end())
            labels.push_back(lesson.label);
    mustache::list classes;
    for (const std::string& label : labels) {
        std::vector<LessonView> ofClass;
        for (const LessonView& lesson : lessons)
            if (lesson.label == label)
                ofClass.push_back(lesson);
        // The id stands for age here: the lower one counts as older, which gives a fixed order
        // even for lessons filed in the same second. Copies are sorted, so the caller's list and
        // the table stay as they were.
        std::sort(ofClass.begin(), ofClass.end(),
                  [](const LessonView& a, const LessonView& b) { return a.id < b.id; });
        // Lessons are grouped by the label as stored; the heading shows it with direction
        // characters written out.
        classes.push_back(mustache::object{{"label", withDirectionShown(label)},
                                           {"chart", classChartSvg(language, label, ofClass)}});
    }
    // allRooms is a flag of its own because an empty room name means the first room and cannot
    // also stand for all of them.
    return teacherPage(
        language,
        allRooms ? std::string(tr(language, "common.lesson-history"))
                 : tr(language, "title.history-of", {{"room", roomTitle(language, room)}}),
        kHistoryPage,
        mustache::object{
            {"lessons", lessonList}, {"hasLessons", !lessons.empty()}, {"classes", classes}});
}

std::string renderLessonPage(Language language, const LessonView& lesson,
                             const std::vector<BoardRowView>& rows)
{
    // The empty token leaves out the column of actions, and npos lifts the limit on the mail text.
    // The live board is cut because it is fetched again and again; this page has no script and is
    // sent once, so it can hold the whole text.
    Values values = boardValues(language, lesson.room, lesson.counts, rows, {},
                                std::string_view::npos, lesson.anonymous);
    values.set("id", std::to_string(lesson.id));
    values.set("archivedAt", localTime(lesson.archivedAt, "%Y/%m/%d %H:%M"));
    return teacherPage(language,
                       tr(language, "title.lesson",
                          {{"label", lesson.label}, {"room", roomTitle(language, lesson.room)}}),
                       kLessonPage, std::move(values));
}

std::string renderAddressesPage(Language language, std::string_view room,
                                const std::vector<AddressView>& addresses,
                                const std::vector<ConflictView>& conflicts, bool sendingPaused,
                                std::string_view status, std::string_view formToken,
                                Language roomLanguage, const RoomSettingsView& settings)
{
    mustache::list addressList;
    // address goes back to the server in the forms and must stay exactly as stored, while
    // shownAddress is for the eye, with direction characters named. Posting the shown text instead
    // could name an address that the room does not have.
    for (const AddressView& a : addresses)
        addressList.push_back(
            mustache::object{{"address", a.address},
                             {"shownAddress", withDirectionShown(a.address)},
                             {"networkAddress", withDirectionShown(a.networkAddress)},
                             {"lastSeen", localTime(a.lastSeen, "%Y/%m/%d %H:%M")},
                             {"pinned", a.pinned},
                             {"fromFile", a.fromFile}});
    mustache::list conflictList;
    // computer goes into a hidden field of the give form and is not shown in the table. It tells
    // the server which computer is to get the address, as several rows may concern the same one.
    for (const ConflictView& c : conflicts)
        conflictList.push_back(
            mustache::object{{"address", c.address},
                             {"shownAddress", withDirectionShown(c.address)},
                             {"networkAddress", withDirectionShown(c.networkAddress)},
                             {"computer", c.computer},
                             {"at", localTime(c.at, "%Y/%m/%d %H:%M:%S")},
                             {"presses", std::to_string(c.presses)}});
    Values values = pageValues(formToken, room);
    values.set("roomHeader", roomHeader(language, "addresses", sendingPaused, roomLanguage));
    values.set("status", optional(status));
    values.set("addresses", addressList);
    values.set("conflicts", conflictList);
    values.set("hasConflicts", !conflicts.empty());
    // These flags choose which forms appear. Whatever they say, kAddressesPage offers neither
    // removal nor renaming for an address that comes from the file.
    values.set("changeNames", settings.changeNames);
    values.set("countsBrowsers", settings.countsBrowsers);
    values.set("changeSchool", settings.changeSchool);
    values.set("school", settings.school);
    // A flag of its own, since school has to remain a text for the value of its input field, and
    // an empty text would still open a section.
    values.set("noSchool", settings.school.empty());
    return teacherPage(language,
                       tr(language, "title.addresses", {{"room", roomTitle(language, room)}}),
                       kAddressesPage, std::move(values));
}

namespace {

std::string stateCaption(Language language, RoomMail::State state)
{
    // Waiting is the one state listed here that leaves the switch and gets its caption at the end,
    // where a value outside the list would end up too. There is no default, so a compiler that
    // checks switches over enumerations can point out a state added later.
    switch (state) {
    case RoomMail::State::Delivered:
        return std::string(tr(language, "state.delivered"));
    case RoomMail::State::Withdrawn:
        return std::string(tr(language, "state.withdrawn"));
    case RoomMail::State::Listed:
        return std::string(tr(language, "state.listed"));
    case RoomMail::State::New:
        return std::string(tr(language, "state.new"));
    case RoomMail::State::Read:
        return std::string(tr(language, "state.read"));
    case RoomMail::State::Waiting:
        break;
    }
    return std::string(tr(language, "state.waiting"));
}

// The values of kMailTable.
Values mailTableValues(Language language, const std::vector<RoomMail>& mails)
{
    // The mail page uses this twice. Each result sits under its own name, toTeacher or roomMail,
    // and the shared table reads mails and hasMails from the section it stands in, while room and
    // token come from the page.
    mustache::list mailList;
    // waiting is true for the state Waiting alone, so the withdraw button is missing for Listed,
    // which TeacherMail::roomMail() sets for a mail that already stands on a page's list. An empty
    // subject gets a text in its place, because the subject is the link that opens the mail and
    // would have nothing to press.
    for (const RoomMail& mail : mails)
        mailList.push_back(mustache::object{
            {"id", std::to_string(mail.id)},
            {"sender", withDirectionShown(mail.sender)},
            {"recipient", withDirectionShown(mail.recipient)},
            {"date", withDirectionShown(mail.dateText)},
            {"subject", mail.subject.empty() ? std::string(tr(language, "common.no-subject"))
                                             : withDirectionShown(mail.subject)},
            {"state", stateCaption(language, mail.state)},
            {"waiting", mail.state == RoomMail::State::Waiting}});
    return mustache::object{{"mails", mailList}, {"hasMails", !mails.empty()}};
}

} // namespace

std::string renderRoomMailPage(Language language, const RoomMailView& view,
                               std::string_view formToken)
{
    // The teacher's own address is left out of the choices, as a notice goes to pupils. The entry
    // for everyone stands in the template, with an empty value.
    mustache::list recipients;
    for (const std::string& address : view.addresses)
        if (address != kTeacherAddress)
            recipients.push_back(mustache::object{{"address", address},
                                                  {"shownAddress", withDirectionShown(address)}});
    Values values = pageValues(formToken, view.room);
    values.set("roomHeader", roomHeader(language, "mail", view.sendingPaused, view.roomLanguage));
    values.set("status", optional(view.status));
    values.set("recipients", recipients);
    values.set("toTeacher", mailTableValues(language, view.toTeacher));
    values.set("search", view.address);
    values.set("roomMail", mailTableValues(language, view.mails));
    // The list's query, which the links to newer and older mail keep.
    values.set("listQuery",
               "room=" + view.room +
                   (view.address.empty() ? "" : "&address=" + percentEncoded(view.address)));
    // front() and back() need at least one mail, so a page without mail has no links even when
    // hasNewer or hasOlder is set. The list runs newest first: a page with mails 150 to 101 links
    // to after=150 and before=101, so the next page starts right beside it without repeating a
    // mail.
    const bool any = !view.mails.empty();
    values.set("newerThan",
               optional(view.hasNewer && any ? std::to_string(view.mails.front().id) : ""));
    values.set("olderThan",
               optional(view.hasOlder && any ? std::to_string(view.mails.back().id) : ""));
    return teacherPage(language,
                       tr(language, "title.mail", {{"room", roomTitle(language, view.room)}}),
                       kRoomMailPage, std::move(values));
}

std::string renderMailReadPage(Language language, std::string_view room, const RoomMail& mail,
                               std::string_view formToken, bool replyable)
{
    Values values = pageValues(formToken, room);
    values.set("sender", withDirectionShown(mail.sender));
    // The answer goes to the pupil as the teacher's notice; its subject starts "Re:" once.
    Values reply(false);
    if (replyable) {
        // The test is for exactly Re: at the start. Hello becomes Re: Hello, and Re: Hello stays
        // as it is, but RE: Hello becomes Re: RE: Hello.
        const std::string subject =
            mail.subject.starts_with("Re:") ? mail.subject : "Re: " + mail.subject;
        // to is the address as stored, because it is posted back as the recipient. The subject is
        // cut after the prefix is added, so that the whole of it fits the 200 characters of the
        // form's field.
        reply = mustache::object{{"to", mail.sender},
                                 {"replySubject", std::string(cutChars(subject, 200))}};
    }
    values.set("reply", reply);
    values.set("recipient", withDirectionShown(mail.recipient));
    values.set("date", withDirectionShown(mail.dateText));
    values.set("subject", withDirectionShown(mail.subject));
    values.set("state", stateCaption(language, mail.state));
    values.set("body", withDirectionShown(mail.body));
    return teacherPage(language, tr(language, "title.mail", {{"room", roomTitle(language, room)}}),
                       kMailReadPage, std::move(values));
}

std::string renderPrivacyPage(Language language, const PrivacyView& view,
                              std::string_view formToken)
{
    using Kind = LogOutput::Kind;
    const Kind output = view.logOutput.kind;
    Values values = pageValues(formToken);
    values.set("dataFolder", view.dataFolder);
    // Zero or fewer days means that nothing is deleted for its age. The flag chooses between two
    // sets of texts in several rows of the page.
    values.set("keepsAll", view.keepDays <= 0);
    // kPrivacyPage does not name these figures itself; they are there for the catalog's texts,
    // which the engine fills with the page's values. They are taken from the view and not written
    // into the texts, so the page follows the settings it describes.
    values.set("keepDays", std::to_string(view.keepDays));
    values.set("pinIdleHours", std::to_string(view.pinIdleHours));
    values.set("sessionIdleMinutes", std::to_string(view.sessionIdleMinutes));
    values.set("sessionHours", std::to_string(view.sessionHours));
    values.set("conflictsPerRoom", std::to_string(view.conflictsPerRoom));
    values.set("logPeer", std::string(logPeerName(view.logPeer)));
    values.set("peerFull", view.logPeer == LogPeer::Full);
    values.set("peerPrefix", view.logPeer == LogPeer::Prefix);
    values.set("peerNone", view.logPeer == LogPeer::None);
    // kLogOutput has a section for each kind, and since all five flags compare the same value, at
    // most one of them is true. logPath is read inside the section for a file, so a path given
    // with another kind is not shown.
    values.set("logJournal", output == Kind::Journal);
    values.set("logFile", output == Kind::File);
    values.set("logPath", optional(view.logOutput.path));
    values.set("logTerminal", output == Kind::Terminal);
    values.set("logDiscarded", output == Kind::Discarded);
    values.set("logOther", output == Kind::Other);
    return teacherPage(language, tr(language, "title.privacy"), kPrivacyPage, std::move(values));
}

std::string renderConfirmPage(Language language, const Confirmation& c, std::string_view formToken)
{
    mustache::list fields;
    // Each pair becomes a hidden input in the order given, so the confirmed post brings back what
    // the question was about.
    for (const auto& [name, value] : c.fields)
        fields.push_back(mustache::object{{"name", name}, {"value", value}});
    Values values = pageValues(formToken, c.room);
    values.set("question", c.question);
    values.set("action", c.action);
    values.set("fields", fields);
    values.set("button", c.button);
    values.set("back", c.back);
    // The title, like the question and the button, arrives as finished text in the teacher's
    // language. action and back are used as they are, as paths relative to the page.
    return teacherPage(language, c.title, kConfirmPage, std::move(values));
}

std::string renderTeacherMessage(Language language, std::string_view title,
                                 std::string_view message)
{
    // Title and message arrive as finished text and not as catalog keys, so the caller translates
    // them first, as teacherRefusal() does.
    return teacherPage(language, title, kMessagePage,
                       mustache::object{{"message", std::string(message)}});
}

// The script works on the element with the id board and reads its address from data-refresh, which
// lets the board and the projector share it. Without that element, fetch or DOMParser it stops,
// and the page stays as loaded. Every turn fetches the part, compares it with what stands there
// and sets the next timer of five seconds once the answer or a failure is in, so a slow reply does
// not pile up requests. An answer that arrives while paused is dropped.
std::string_view boardScript()
{
    // Table rows are matched by data-row and the board's other children by position, so opened
    // mail and the focus survive a refresh. Changed counts are found by data-step and joined into
    // board-news. The templates must therefore keep the ids board, board-news and board-pause,
    // these attributes and the order of the board's parts. A 403 reloads the page; another failure
    // leaves the board as it is until the next turn. The text must not contain the closing
    // sequence of this raw string.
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
        var opened = Array.from(old.querySelectorAll('details')).map(function (d) {
            return d.open;
        });
        old.replaceWith(fresh);
        fresh.querySelectorAll('details').forEach(function (d, i) {
            if (opened[i]) d.open = true;
        });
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
        var fresh = new DOMParser()
            .parseFromString('<!DOCTYPE html><body>' + html, 'text/html').body;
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
        if (news && told.length) news.textContent = told.join(news.getAttribute('data-separator'));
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
                board.dispatchEvent(
                    new CustomEvent('board-refreshed', {detail: {changed: changed}}));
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
            if (news)
                news.textContent = pause.getAttribute(paused ? 'data-paused' : 'data-resumed');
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
