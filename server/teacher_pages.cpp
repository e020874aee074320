#include "teacher_pages.h"

#include "pages.h"
#include "text.h"

#include <algorithm>
#include <ctime>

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
    "nav{margin-bottom:1em}nav a,nav form,nav b{margin-right:1em}"
    ".paused{background:#fde2e4;border:2px solid #b00020;padding:.5em 1em}"
    // One colour per lesson state, on the board's rows and in its chart.
    "tr.s0 td.who{border-left:.5em solid #bbb}tr.s1 td.who{border-left:.5em solid #f4a261}"
    "tr.s2 td.who{border-left:.5em solid #e76f51}tr.s3 td.who{border-left:.5em solid #b00020}"
    "tr.s4 td.who{border-left:.5em solid #2a9d8f}"
    "td.yet{color:#888}"
    "details summary{cursor:pointer;color:#2a6f97}"
    ".projector{font-size:2.2em}.projector h1{font-size:1.4em}"
    ".projector svg{width:100%;height:auto}"
    "</style>";

std::string head(std::string_view title)
{
    std::string out = pageHead(title, kStyle) + "<h1>";
    appendHtmlEscaped(out, title);
    out += "</h1>";
    return out;
}

constexpr std::string_view kTail = "</body></html>\n";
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

void appendHiddenField(std::string& out, std::string_view name, std::string_view value)
{
    out += "<input type=\"hidden\" name=\"";
    appendHtmlEscaped(out, name);
    out += "\" value=\"";
    appendHtmlEscaped(out, value);
    out += "\">";
}

void appendTokenField(std::string& out, std::string_view formToken)
{
    appendHiddenField(out, "token", formToken);
}

void appendRoomField(std::string& out, std::string_view room)
{
    appendHiddenField(out, "room", room);
}

// Room names are letters, digits, '_' and '-': they stand in a query as they are.
std::string roomQuery(std::string_view room)
{
    std::string out = "room=";
    appendHtmlEscaped(out, room);
    return out;
}

std::string localTime(std::int64_t seconds, const char* format)
{
    return seconds > 0 ? localTimeText(seconds, format) : std::string();
}

void appendNav(std::string& out, std::string_view formToken)
{
    out += "<nav><a href=\"./\">部屋の一覧</a><a href=\"history\">レッスンの履歴</a>"
           "<form class=\"inline\" method=\"post\" action=\"sign-out\">";
    appendTokenField(out, formToken);
    out += "<button type=\"submit\">サインアウト</button></form></nav>";
}

// The head of every page of one room: links to its other pages, and sending paused or not. A
// paused room says so in a banner on each of them, where it can be resumed; the pause returns
// to the page it was pressed on.
void appendRoomHeader(std::string& out, std::string_view room, std::string_view page,
                      bool sendingPaused, std::string_view formToken)
{
    static constexpr std::pair<std::string_view, std::string_view> kPages[] = {
        {"board", "レッスンの結果"}, {"projector", "プロジェクター用の表示"}, {"mail", "メール"},
        {"addresses", "アドレス"},   {"history", "この部屋の履歴"},
    };
    out += "<nav class=\"room\">";
    for (const auto& [name, caption] : kPages) {
        if (name == page) {
            out += "<b>" + std::string(caption) + "</b>";
            continue;
        }
        out += "<a href=\"" + std::string(name) + "?" + roomQuery(room) + "\">" +
               std::string(caption) + "</a>";
    }
    out += "</nav><form id=\"sending\" method=\"post\" action=\"pause-sending\">";
    appendRoomField(out, room);
    appendHiddenField(out, "back", page);
    appendTokenField(out, formToken);
    if (sendingPaused)
        out += "<p class=\"paused\" role=\"status\"><strong>送信停止中</strong>：この部屋の生徒は"
               "メールを送れません（受け取りは続きます）。 <input type=\"hidden\" name=\"paused\" "
               "value=\"0\"><button type=\"submit\">送信を再開する</button></p>";
    else
        out += "<p>テストのあいだ、この部屋のメールの送信を止められます（受け取りは続きます）。 "
               "<input type=\"hidden\" name=\"paused\" value=\"1\">"
               "<button type=\"submit\">送信を止める</button></p>";
    out += "</form>";
}

// The line that says what the change that led to a page did.
void appendStatus(std::string& out, std::string_view status)
{
    if (status.empty())
        return;
    out += "<p class=\"status\" role=\"status\">";
    appendHtmlEscaped(out, status);
    out += "</p>";
}

// The lesson's steps as the teacher's pages name them, with their colours.
struct StepLook {
    const char* name;   // in the counts
    const char* column; // in the tables
    const char* colour;
};
constexpr StepLook kStepLooks[] = {{"広告のページを開いた", "広告のページ", "#f4a261"},
                                   {"リンクを押した", "リンク", "#e76f51"},
                                   {"spam_Mail に送った", "送ったメール", "#b00020"},
                                   {"先生に知らせた", "先生に知らせた", "#2a9d8f"}};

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

void appendCounts(std::string& out, const StepCounts& c)
{
    out += "<p id=\"counts\">コンピュータ <b>" + std::to_string(c.computers) + "</b> 台";
    for (std::size_t step = 0; step < std::size(kStepLooks); ++step) {
        const std::size_t count = stepCount(c, step);
        out += " ／ " + std::string(kStepLooks[step].name) + " <b>" + std::to_string(count) +
               "</b> 台" + partOfRoom(count, c.computers);
    }
    out += "</p>";
}

// A table's cells of the step counts: "12（30%）".
void appendCountCells(std::string& out, const StepCounts& c)
{
    for (std::size_t step = 0; step < std::size(kStepLooks); ++step) {
        const std::size_t count = stepCount(c, step);
        out += "<td>" + std::to_string(count) + partOfRoom(count, c.computers) + "</td>";
    }
}

// A table's header cells of the steps.
void appendStepHeaders(std::string& out)
{
    for (const StepLook& look : kStepLooks)
        out += std::string("<th>") + look.column + "</th>";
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

void appendStepCell(std::string& out, std::int64_t at)
{
    out += at > 0 ? "<td>" + localTime(at, "%H:%M:%S") + "</td>" : "<td class=\"yet\">まだ</td>";
}

// The rows of a board or an archived lesson: every computer of the room, those that did nothing
// yet too. What a pupil typed is folded away until the teacher opens it, so that a board on a
// projector shows none of it. With a form token, a row with steps can be removed. A body is
// shown up to `bodyChars` characters: the board refreshes itself every few seconds, and a
// pupil's long text must not make every refresh large; the CSV holds all of it.
void appendRows(std::string& out, std::string_view room, const std::vector<BoardRowView>& rows,
                std::string_view formToken, std::size_t bodyChars)
{
    if (rows.empty()) {
        out += "<p>この部屋にはまだコンピュータがありません。</p>";
        return;
    }
    out += "<table><tr><th>コンピュータ</th>";
    appendStepHeaders(out);
    if (!formToken.empty())
        out += "<th></th>";
    out += "</tr>";
    for (const BoardRowView& row : rows) {
        out += "<tr class=\"s" + std::to_string(rowState(row)) + "\" data-row=\"";
        appendHtmlEscaped(out, row.id);
        out += "\"><td class=\"who\">";
        appendHtmlShown(out, row.name);
        out += "</td>";
        appendStepCell(out, row.openedOffer);
        appendStepCell(out, row.followedTrap);
        if (row.sentMail > 0) {
            out += "<td class=\"mail\"><details><summary>" + localTime(row.sentMail, "%H:%M:%S") +
                   " 内容を見る</summary><b>";
            appendHtmlShown(out, row.subject);
            out += "</b><div>";
            const std::string_view shown = cutChars(row.body, bodyChars);
            appendHtmlShown(out, shown);
            if (shown.size() < row.body.size())
                out += "…（続きは CSV にあります）";
            out += "</div></details></td>";
        } else {
            appendStepCell(out, 0);
        }
        appendStepCell(out, row.recognised);
        if (!formToken.empty()) {
            out += "<td>";
            if (rowState(row) > 0) {
                // Asks first (the page it opens), then removes.
                out += "<form class=\"inline\" method=\"get\" action=\"remove-row\">";
                appendRoomField(out, room);
                out += "<input type=\"hidden\" name=\"row\" value=\"";
                appendHtmlEscaped(out, row.id);
                out += "\"><button type=\"submit\">この行を消す</button></form>";
            }
            out += "</td>";
        }
        out += "</tr>";
    }
    out += "</table>";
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
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" width=\"560\" "
                      "height=\"126\" viewBox=\"0 0 560 126\" aria-label=\"レッスンの結果\">";
    int y = 4;
    for (std::size_t step = 0; step < std::size(kStepLooks); ++step) {
        const std::size_t count = std::min(stepCount(c, step), room);
        const int width = static_cast<int>(kWidth * count / room);
        out += "<text x=\"0\" y=\"" + std::to_string(y + 18) + "\" font-size=\"14\">" +
               kStepLooks[step].column + "</text><rect x=\"130\" y=\"" + std::to_string(y + 4) +
               "\" height=\"20\" width=\"" + std::to_string(kWidth) +
               "\" fill=\"#eee\"/><rect class=\"bar\" x=\"130\" y=\"" + std::to_string(y + 4) +
               "\" height=\"20\" width=\"" + std::to_string(width) + "\" fill=\"" +
               kStepLooks[step].colour + "\"/><text x=\"" + std::to_string(136 + kWidth) +
               "\" y=\"" + std::to_string(y + 19) + "\" font-size=\"14\">" +
               std::to_string(stepCount(c, step)) + " / " + std::to_string(c.computers) + "台 " +
               percentOf(stepCount(c, step), c.computers) + "</text>";
        y += 30;
    }
    out += "</svg>";
    return out;
}

std::string classChartSvg(std::string_view label, const std::vector<LessonView>& lessons)
{
    // A group of bars per lesson, one bar per step, as high as its part of the room.
    constexpr int kHeight = 100;
    constexpr int kBar = 12;
    const int groupWidth = static_cast<int>(std::size(kStepLooks)) * kBar + 24;
    const int width = 40 + static_cast<int>(lessons.size()) * groupWidth;
    std::string out =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" class=\"class-chart\" "
        "width=\"" +
        std::to_string(width) + "\" height=\"" + std::to_string(kHeight + 40) +
        "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(kHeight + 40) +
        "\" aria-label=\"";
    appendHtmlEscaped(out, label);
    out += " のレッスンごとの割合\"><line x1=\"36\" y1=\"" + std::to_string(kHeight + 10) +
           "\" x2=\"" + std::to_string(width) + "\" y2=\"" + std::to_string(kHeight + 10) +
           "\" stroke=\"#888\"/><text x=\"0\" y=\"18\" font-size=\"11\">100%</text>";
    int x = 44;
    for (const LessonView& lesson : lessons) {
        const std::size_t room = std::max<std::size_t>(1, lesson.counts.computers);
        for (std::size_t step = 0; step < std::size(kStepLooks); ++step) {
            const int height =
                static_cast<int>(kHeight * std::min(stepCount(lesson.counts, step), room) / room);
            out += "<rect class=\"bar\" x=\"" + std::to_string(x + int(step) * kBar) + "\" y=\"" +
                   std::to_string(kHeight + 10 - height) + "\" width=\"" +
                   std::to_string(kBar - 2) + "\" height=\"" + std::to_string(height) +
                   "\" fill=\"" + kStepLooks[step].colour + "\"><title>" + kStepLooks[step].column +
                   " " + percentOf(stepCount(lesson.counts, step), lesson.counts.computers) +
                   "</title></rect>";
        }
        out += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(kHeight + 30) +
               "\" font-size=\"11\">" + localTime(lesson.archivedAt, "%m/%d") + "</text>";
        x += groupWidth;
    }
    out += "</svg>";
    return out;
}

std::string renderSetPasswordPage()
{
    std::string out = head("先生のページ");
    out += "<p>先生のパスワードがまだ設定されていません。サーバーを管理している人に、先生の"
           "パスワードを設定してもらってください（手順は Pelirow の説明書にあります）。</p>"
           "<p>設定されたら、このページを開きなおしてください。</p>";
    out += kTail;
    return out;
}

std::string renderSignInPage(std::string_view problem, bool encrypted)
{
    std::string out = head("先生のページ");
    if (!encrypted)
        out += "<p class=\"warn\">この接続は暗号化されていません。パスワードが同じネットワークの"
               "ほかのコンピュータから読まれるおそれがあります。暗号化（HTTPS）については、"
               "サーバーを管理している人に相談してください。</p>";
    if (!problem.empty()) {
        out += "<p class=\"problem\">";
        appendHtmlEscaped(out, problem);
        out += "</p>";
    }
    out += "<form method=\"post\" action=\"sign-in\"><label>パスワード "
           "<input type=\"password\" name=\"password\" autocomplete=\"current-password\" "
           "autofocus required></label> <button type=\"submit\">サインイン</button></form>";
    out += kTail;
    return out;
}

std::string renderTeacherHome(const std::vector<RoomView>& rooms, std::string_view formToken,
                              int keepDays, std::string_view status, std::string_view server)
{
    const auto startPage = [&server](std::string_view room) {
        return std::string(server) + "/" + (room.empty() ? "" : std::string(room) + "/") +
               "index.php";
    };
    std::string out = head("先生のページ");
    appendNav(out, formToken);
    appendStatus(out, status);
    out += "<h2>部屋</h2><table><tr><th>部屋</th><th>コンピュータ</th>";
    appendStepHeaders(out);
    out += "<th>url.txt に書くアドレス</th><th></th></tr>";
    for (const RoomView& room : rooms) {
        out += "<tr><td>";
        appendHtmlEscaped(out, roomTitle(room.room));
        if (room.sendingPaused)
            out += " <strong class=\"paused\">送信停止中</strong>";
        out += "</td><td>" + std::to_string(room.counts.computers) + "</td>";
        appendCountCells(out, room.counts);
        out += "<td><code>";
        appendHtmlEscaped(out, startPage(room.room));
        out += "</code></td><td><a href=\"board?" + roomQuery(room.room) +
               "\">レッスンの結果</a> <a href=\"history?" + roomQuery(room.room) +
               "\">履歴</a> <a href=\"addresses?" + roomQuery(room.room) +
               "\">アドレス</a> <a href=\"mail?" + roomQuery(room.room) + "\">メール</a>";
        if (!room.room.empty()) {
            // Asks first (the page it opens), then removes.
            out += " <form class=\"inline\" method=\"get\" action=\"remove-room\">";
            appendRoomField(out, room.room);
            out += "<button type=\"submit\">部屋を消す</button></form>";
        }
        out += "</td></tr>";
    }
    out += "</table>";
    out += "<h2>部屋を作る</h2><p>部屋の名前は英字・数字・- と _ で32文字まで。その部屋の"
           "コンピュータの url.txt には <code>";
    appendHtmlEscaped(out, startPage("部屋の名前"));
    out += "</code> と書きます。</p><form method=\"post\" action=\"make-room\">";
    appendTokenField(out, formToken);
    out +=
        "<label>部屋の名前 <input type=\"text\" name=\"room\" maxlength=\"32\" required "
        "pattern=\"[A-Za-z0-9_\\-]{1,32}\"></label> <button type=\"submit\">作る</button></form>";
    out += "<h2>残す日数</h2><p>届いたメールとレッスンの履歴を、この日数が過ぎたら消します"
           "（毎日1回）。0 はすべて残します。まだ届いていないメールは消しません。</p>"
           "<form method=\"post\" action=\"keep-days\">";
    appendTokenField(out, formToken);
    out += "<label>日数 <input type=\"number\" name=\"days\" min=\"0\" max=\"3650\" value=\"" +
           std::to_string(keepDays) + "\"></label> <button type=\"submit\">決める</button></form>";
    out += kTail;
    return out;
}

std::string renderBoardPart(std::string_view room, const StepCounts& counts,
                            const std::vector<BoardRowView>& rows, std::string_view formToken)
{
    std::string out;
    appendCounts(out, counts);
    out += stepChartSvg(counts);
    appendRows(out, room, rows, formToken, kBoardBodyChars);
    return out;
}

std::string renderBoardPage(std::string_view room, const StepCounts& counts,
                            const std::vector<BoardRowView>& rows, std::string_view formToken,
                            std::string_view status, bool sendingPaused)
{
    std::string out = head("レッスンの結果 — " + roomTitle(room));
    appendNav(out, formToken);
    appendRoomHeader(out, room, "board", sendingPaused, formToken);
    appendStatus(out, status);
    out += "<p><a href=\"board.csv?" + roomQuery(room) + "\">CSV で保存</a></p>";
    // The board refreshes itself every few seconds; without script, reloading does the same.
    out += "<div id=\"board\" data-refresh=\"board?" + roomQuery(room) + "&amp;part=1\">";
    out += renderBoardPart(room, counts, rows, formToken);
    out += "</div>";
    out += "<h2>結果を記録して表を空にする</h2><p>上の表の結果を、いま授業を終えたクラスの名前で"
           "履歴に記録します。表は次のクラスのために空になります。</p>"
           "<form method=\"post\" action=\"new-lesson\">";
    appendRoomField(out, room);
    appendTokenField(out, formToken);
    out += "<label>この結果のクラス <input type=\"text\" name=\"label\" maxlength=\"40\" "
           "required placeholder=\"3年B組\"></label> <button type=\"submit\">この結果を記録して"
           "表を空にする</button></form>";
    out += "<script src=\"board.js\"></script>";
    out += kTail;
    return out;
}

std::string renderProjectorPart(const StepCounts& counts)
{
    std::string out;
    appendCounts(out, counts);
    out += stepChartSvg(counts);
    return out;
}

std::string renderProjectorPage(std::string_view room, const StepCounts& counts)
{
    std::string out = pageHead("レッスンの結果 — " + roomTitle(room), kStyle);
    out += "<div class=\"projector\"><h1>レッスンの結果</h1>";
    out += "<div id=\"board\" data-refresh=\"projector?" + roomQuery(room) + "&amp;part=1\">";
    out += renderProjectorPart(counts);
    out += "</div></div><script src=\"board.js\"></script>";
    out += kTail;
    return out;
}

std::string renderHistoryPage(const std::vector<LessonView>& lessons, std::string_view room,
                              bool allRooms)
{
    std::string out =
        head(allRooms ? std::string("レッスンの履歴") : "レッスンの履歴 — " + roomTitle(room));
    out += "<nav><a href=\"./\">部屋の一覧</a></nav>";
    if (lessons.empty()) {
        out += "<p>まだ記録されたレッスンはありません。</p>";
        out += kTail;
        return out;
    }
    out += "<table><tr><th>クラス</th><th>部屋</th><th>日時</th><th>コンピュータ</th>";
    appendStepHeaders(out);
    out += "<th></th></tr>";
    for (const LessonView& lesson : lessons) {
        const std::string id = std::to_string(lesson.id);
        out += "<tr><td>";
        appendHtmlShown(out, lesson.label);
        out += "</td><td>";
        appendHtmlEscaped(out, roomTitle(lesson.room));
        out += "</td><td>" + localTime(lesson.archivedAt, "%Y/%m/%d %H:%M") + "</td><td>" +
               std::to_string(lesson.counts.computers) + "</td>";
        appendCountCells(out, lesson.counts);
        out += "<td><a href=\"lesson?id=" + id + "\">開く</a> <a href=\"lesson.csv?id=" + id +
               "\">CSV</a></td></tr>";
    }
    out += "</table>";

    // Each class lesson by lesson, oldest first: how much of the room took each step.
    std::vector<std::string> labels;
    for (const LessonView& lesson : lessons)
        if (std::find(labels.begin(), labels.end(), lesson.label) == labels.end())
            labels.push_back(lesson.label);
    out += "<h2>クラスごとの変化</h2>";
    for (const std::string& label : labels) {
        std::vector<LessonView> ofClass;
        for (const LessonView& lesson : lessons)
            if (lesson.label == label)
                ofClass.push_back(lesson);
        std::sort(ofClass.begin(), ofClass.end(),
                  [](const LessonView& a, const LessonView& b) { return a.id < b.id; });
        out += "<h3>";
        appendHtmlShown(out, label);
        out += "</h3>";
        out += classChartSvg(label, ofClass);
    }
    out += kTail;
    return out;
}

std::string renderLessonPage(const LessonView& lesson, const std::vector<BoardRowView>& rows)
{
    std::string out = head("レッスン " + lesson.label + " — " + roomTitle(lesson.room));
    out += "<nav><a href=\"./\">部屋の一覧</a><a href=\"history\">レッスンの履歴</a>"
           "<a href=\"lesson.csv?id=" +
           std::to_string(lesson.id) + "\">CSV で保存</a></nav>";
    out += "<p>記録した日時: " + localTime(lesson.archivedAt, "%Y/%m/%d %H:%M") + "</p>";
    appendCounts(out, lesson.counts);
    out += stepChartSvg(lesson.counts);
    appendRows(out, lesson.room, rows, {}, std::string_view::npos);
    out += kTail;
    return out;
}

std::string renderAddressesPage(std::string_view room, const std::vector<AddressView>& addresses,
                                const std::vector<ConflictView>& conflicts, bool sendingPaused,
                                std::string_view status, std::string_view formToken)
{
    std::string out = head("アドレス — " + roomTitle(room));
    appendNav(out, formToken);
    appendRoomHeader(out, room, "addresses", sendingPaused, formToken);
    appendStatus(out, status);
    out += "<p>アドレスは、それを最初に使ったコンピュータのものになります。ほかのコンピュータ"
           "からは使えません。「解放する」と、次に使ったコンピュータのものになります。</p>";
    const auto form = [&](const char* action, std::string_view address, const char* caption) {
        out += std::string("<form class=\"inline\" method=\"post\" action=\"") + action + "\">";
        appendRoomField(out, room);
        out += "<input type=\"hidden\" name=\"address\" value=\"";
        appendHtmlEscaped(out, address);
        out += "\">";
        appendTokenField(out, formToken);
        out += std::string("<button type=\"submit\">") + caption + "</button></form> ";
    };
    out += "<table><tr><th>アドレス</th><th>IPアドレス</th><th>最後に使った時刻</th><th></th>"
           "</tr>";
    // Who, from where: the address and the computer's network address, escaped. No part of a
    // computer's cookie is shown.
    const auto who = [&out](std::string_view address, std::string_view networkAddress) {
        for (const std::string_view cell : {address, networkAddress}) {
            out += "<td>";
            appendHtmlShown(out, cell);
            out += "</td>";
        }
    };
    for (const AddressView& a : addresses) {
        out += "<tr>";
        who(a.address, a.networkAddress);
        out += "<td>" + localTime(a.lastSeen, "%Y/%m/%d %H:%M") + "</td><td>";
        if (a.pinned)
            form("release-address", a.address, "解放する");
        form("remove-address", a.address, "一覧から消す");
        out += "</td></tr>";
    }
    out += "</table><h2>ほかのコンピュータからの使用</h2>";
    if (conflicts.empty()) {
        out += "<p>ありません。</p>";
    } else {
        out += "<p>使おうとしたコンピュータにアドレスを渡すと、いまのコンピュータはそのアドレスを"
               "使えなくなります。</p><table><tr><th>アドレス</th><th>IPアドレス</th><th>時刻</th>"
               "<th>回数</th><th></th></tr>";
        for (const ConflictView& c : conflicts) {
            out += "<tr>";
            who(c.address, c.networkAddress);
            out += "<td>" + localTime(c.at, "%Y/%m/%d %H:%M:%S") + "</td><td>" +
                   std::to_string(c.presses) +
                   "</td><td><form class=\"inline\" method=\"post\" action=\"give-address\">";
            appendRoomField(out, room);
            appendHiddenField(out, "address", c.address);
            appendHiddenField(out, "computer", c.computer);
            appendTokenField(out, formToken);
            out += "<button type=\"submit\">このコンピュータに渡す</button></form></td></tr>";
        }
        out += "</table>";
    }
    out += kTail;
    return out;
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

// A table of mail, newest first: from, to, when, subject (which opens it) and its state, with
// a button that withdraws a mail still waiting.
void appendMailTable(std::string& out, std::string_view room, const std::vector<RoomMail>& mails,
                     std::string_view formToken)
{
    if (mails.empty()) {
        out += "<p>ありません。</p>";
        return;
    }
    out += "<table><tr><th>差出人</th><th>宛先</th><th>日時</th><th>件名</th><th></th></tr>";
    for (const RoomMail& mail : mails) {
        out += "<tr>";
        for (const std::string_view cell :
             {std::string_view(mail.sender), std::string_view(mail.recipient),
              std::string_view(mail.dateText)}) {
            out += "<td>";
            appendHtmlShown(out, cell);
            out += "</td>";
        }
        out +=
            "<td><a href=\"mail?" + roomQuery(room) + "&amp;id=" + std::to_string(mail.id) + "\">";
        appendHtmlShown(out, mail.subject.empty() ? std::string_view("（件名なし）")
                                                  : std::string_view(mail.subject));
        out += "</a></td><td>";
        out += stateCaption(mail.state);
        if (mail.state == RoomMail::State::Waiting) {
            out += " <form class=\"inline\" method=\"post\" action=\"withdraw\">";
            appendRoomField(out, room);
            appendTokenField(out, formToken);
            out += "<input type=\"hidden\" name=\"id\" value=\"" + std::to_string(mail.id) +
                   "\"><button type=\"submit\">取り消す</button></form>";
        }
        out += "</td></tr>";
    }
    out += "</table>";
}

} // namespace

std::string renderRoomMailPage(const RoomMailView& view, std::string_view formToken)
{
    const std::string_view room = view.room;
    std::string out = head("メール — " + roomTitle(room));
    appendNav(out, formToken);
    appendRoomHeader(out, room, "mail", view.sendingPaused, formToken);
    appendStatus(out, view.status);
    out += "<h2>先生からのお知らせ</h2><p>「先生」から、ふつうのメールとして届きます。生徒は"
           "「先生」に返信できます。</p><form method=\"post\" action=\"notice\">";
    appendRoomField(out, room);
    appendTokenField(out, formToken);
    out += "<p><label>宛先 <select name=\"to\"><option value=\"\">この部屋の全員</option>";
    for (const std::string& address : view.addresses) {
        if (address == kTeacherAddress)
            continue;
        out += "<option value=\"";
        appendHtmlEscaped(out, address);
        out += "\">";
        appendHtmlShown(out, address);
        out += "</option>";
    }
    out += "</select></label></p><p><label>件名 <input type=\"text\" name=\"subject\" "
           "maxlength=\"200\" required></label></p><p><label>本文<br><textarea name=\"body\" "
           "rows=\"5\" cols=\"60\"></textarea></label></p><p><button type=\"submit\">送る"
           "</button></p></form>";

    out += "<h2>先生へのメール</h2>";
    appendMailTable(out, room, view.toTeacher, formToken);

    out += "<h2>この部屋のメール</h2><form method=\"get\" action=\"mail\">"
           "<input type=\"hidden\" name=\"room\" value=\"";
    appendHtmlEscaped(out, room);
    out += "\"><label>アドレスでさがす <input type=\"text\" name=\"address\" maxlength=\"15\" "
           "value=\"";
    appendHtmlEscaped(out, view.address);
    out += "\"></label> <button type=\"submit\">さがす</button></form>";
    appendMailTable(out, room, view.mails, formToken);
    const std::string search =
        view.address.empty() ? std::string() : "&amp;address=" + percentEncoded(view.address);
    out += "<p>";
    if (view.hasNewer && !view.mails.empty())
        out += "<a href=\"mail?" + roomQuery(room) + search +
               "&amp;after=" + std::to_string(view.mails.front().id) + "\">新しいメールへ</a> ";
    if (view.hasOlder && !view.mails.empty())
        out += "<a href=\"mail?" + roomQuery(room) + search +
               "&amp;before=" + std::to_string(view.mails.back().id) + "\">古いメールへ</a>";
    out += "</p><h2>この部屋のメールをすべて消す</h2><p><a href=\"clear-room?" + roomQuery(room) +
           "\">すべて消す…</a></p>";
    out += kTail;
    return out;
}

std::string renderMailReadPage(std::string_view room, const RoomMail& mail,
                               std::string_view formToken)
{
    std::string out = head("メール — " + roomTitle(room));
    appendNav(out, formToken);
    out += "<table>";
    const auto row = [&out](const char* caption, std::string_view value) {
        out += std::string("<tr><th>") + caption + "</th><td>";
        appendHtmlShown(out, value);
        out += "</td></tr>";
    };
    row("差出人", mail.sender);
    row("宛先", mail.recipient);
    row("日時", mail.dateText);
    row("件名", mail.subject);
    row("状態", stateCaption(mail.state));
    out += "</table><pre class=\"body\">";
    appendHtmlShown(out, mail.body);
    out += "</pre><p><a href=\"mail?" + roomQuery(room) + "\">この部屋のメールへ</a></p>";
    out += kTail;
    return out;
}

std::string renderConfirmPage(const Confirmation& c, std::string_view formToken)
{
    std::string out = head(c.title);
    appendNav(out, formToken);
    out += "<p>";
    appendHtmlEscaped(out, c.question);
    out += "</p><form method=\"post\" action=\"";
    appendHtmlEscaped(out, c.action);
    out += "\">";
    appendRoomField(out, c.room);
    for (const auto& [name, value] : c.fields)
        appendHiddenField(out, name, value);
    appendTokenField(out, formToken);
    out += "<input type=\"hidden\" name=\"confirm\" value=\"yes\"><button type=\"submit\">";
    appendHtmlEscaped(out, c.button);
    out += "</button> <a href=\"";
    appendHtmlEscaped(out, c.back);
    out += "\">やめる</a></form>";
    out += kTail;
    return out;
}

std::string renderTeacherMessage(std::string_view title, std::string_view message)
{
    std::string out = head(title);
    out += "<p>";
    appendHtmlEscaped(out, message);
    out += "</p><p><a href=\"/teacher/\">先生のページへ</a></p>";
    out += kTail;
    return out;
}

std::string_view boardScript()
{
    return R"JS((function () {
    var board = document.getElementById('board');
    if (!board || !window.fetch) return;
    var address = board.getAttribute('data-refresh');
    setInterval(function () {
        fetch(address, {credentials: 'same-origin', cache: 'no-store'})
            .then(function (reply) {
                // Signed out meanwhile: show the sign-in page instead of a stale board.
                if (reply.status === 403) location.reload();
                return reply.ok && !reply.redirected ? reply.text() : null;
            })
            .then(function (html) {
                if (html === null) return;
                // What the teacher opened stays open.
                var opened = Array.from(board.querySelectorAll('tr[data-row] details[open]'))
                    .map(function (d) { return d.closest('tr').getAttribute('data-row'); });
                board.innerHTML = html;
                opened.forEach(function (row) {
                    var d = board.querySelector('tr[data-row="' + row + '"] details');
                    if (d) d.open = true;
                });
            })
            .catch(function () {});
    }, 5000);
})();
)JS";
}

} // namespace pelirow::server
