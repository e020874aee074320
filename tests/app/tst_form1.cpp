#include "FormFixture.h"
#include "app/AppTitle.h"
#include "app/ClickLabel.h"
#include "app/Language.h"
#include "app/Look.h"
#include "mailbox/MailboxViews.h"
#include "web/NewMailAlert.h"
#include "web/WebPageView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

QString TextOf(QWidget* widget)
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget))
        return memo->toPlainText();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText();
    return {};
}

QStringList FolderLines(QListWidget* list)
{
    QStringList lines;
    for (int row = 0; row < list->count(); ++row)
        lines.append(list->item(row)->text());
    return lines;
}

// A mail screen as the window's commands arrange it.
using Screen = void (*)(TForm1&);

// The longest address a computer name gives: 15 bytes, in the wide capitals of a Windows name.
const QByteArray kLongestAddress = "MEDIAROOM2-PC15";

void MailHome(TForm1& form)
{
    ShowMailHome(form);
}

void InboxWithMail(TForm1& form)
{
    // A web address in the body brings up the command that opens it.
    form.Inbox.Store({kLongestAddress, "2026/12/16 12:34:56", "理科の宿題について",
                      "明日までに読んでください。\r\nhttp://127.0.0.1/lesson/page1.html"});
    ShowInbox(form);
}

void SentBoxWithMail(TForm1& form)
{
    form.SentBox.Store(
        {kLongestAddress, "2026/12/16 12:34:56", "Re:理科の宿題について", "わかりました。"});
    ShowSentBox(form);
}

void Writing(TForm1& form)
{
    StartNewMail(form);
}

// New mail came while the pupil was on the web page: only the window's notice tells of it.
void NewMailOnTheWebPage(TForm1& form)
{
    ShowWebPage(form);
    form.Mode = ScreenMode::W;
    StartNewMailAlert(form);
}

void AddMailScreens()
{
    QTest::addColumn<Screen>("screen");
    QTest::newRow("home") << Screen(MailHome);
    QTest::newRow("inbox with a mail") << Screen(InboxWithMail);
    QTest::newRow("sent box with a mail") << Screen(SentBoxWithMail);
    QTest::newRow("writing") << Screen(Writing);
}

// The scale the run's desktop asks for: set by the test command for its runs at larger sizes.
double DesktopScale()
{
    const QByteArray scale = qgetenv("PELIROW_EXPECTED_SCALE");
    return scale.isEmpty() ? 1.0 : scale.toDouble();
}

// The colour the web page view is filled with here, so that any of it left uncovered shows in
// a picture of the window. No control of the window uses it.
const QColor kWebPageColour{255, 0, 255};

void PaintWebPage(TForm1& form)
{
    SetBackground(form.WebBrowser1View(), kWebPageColour);
}

// The part of `widget` within its ancestors up to `window`, in the window's coordinates:
// a child is cut at its parent's edges.
QRect WithinAncestors(const QWidget* widget, const QWidget* window)
{
    QRect shown(widget->mapTo(window, QPoint()), widget->size());
    for (const QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
        shown &= QRect(w->mapTo(window, QPoint()), w->size());
        if (w == window)
            break;
    }
    return shown;
}

// The width of `widget` on screen from its left edge: cut at its ancestors' edges, and at the
// left edge of a control stacked above it that covers the whole height of its text (`text`, in
// the widget's coordinates). Labels above hide nothing: they have no surface of their own.
int ShownWidth(const QWidget* widget, const QWidget* window, const QRect& text)
{
    QRect shown = WithinAncestors(widget, window);
    const QWidget* parent = widget->parentWidget();
    const QRect band = text.translated(widget->pos());
    const QObjectList& stack = parent->children();
    for (qsizetype i = stack.indexOf(widget) + 1; i < stack.size(); ++i) {
        const auto* above = qobject_cast<const QWidget*>(stack[i]);
        if (!above || qobject_cast<const QLabel*>(above) || !above->isVisibleTo(window))
            continue;
        const QRect cover = above->geometry();
        if (cover.top() > band.top() || cover.bottom() < band.bottom() ||
            cover.right() < widget->x() || cover.left() > widget->geometry().right())
            continue;
        shown.setRight(std::min(shown.right(), parent->mapTo(window, cover.topLeft()).x() - 1));
    }
    return std::max(0, shown.width());
}

// Room for the bevel of a push button around its icon and caption.
constexpr int kButtonMargin = 8;
// Space between a push button's icon and its caption.
constexpr int kIconSpacing = 4;
// Room a list leaves around the text of a line.
constexpr int kLineMargin = 8;

// How a caption fits: the width its text needs and the width on screen, and whether the ink of
// its letters lies within the control from top to bottom.
struct Fit {
    QString control;
    QString text;
    int needed = 0;
    int shown = 0;
    bool inkWithin = true;
};

// Whether the letters of `text`, drawn on one line in `line` (its top at the line's top), lie
// within `control` from top to bottom. The line itself may reach further than the letters: the
// design's heights are for a font with a smaller line spacing.
bool InkWithin(const QFontMetrics& metrics, const QString& text, const QRect& line,
               const QRect& control)
{
    const QRect ink =
        metrics.tightBoundingRect(text).translated(line.left(), line.top() + metrics.ascent());
    return ink.top() >= control.top() && ink.bottom() <= control.bottom();
}

// Every caption on screen in the window: texts of shown labels and push buttons within the
// client area, and the lines of the folder list.
QList<Fit> CaptionsOnScreen(TForm1& form)
{
    QList<Fit> fits;
    for (QWidget* widget : form.findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(widget);
        auto* button = qobject_cast<QPushButton*>(widget);
        const QString text = TextOf(widget);
        if ((!label && !button) || text.isEmpty() || !widget->isVisibleTo(&form) ||
            WithinAncestors(widget, &form).isEmpty())
            continue;
        const QFontMetrics metrics(widget->font());
        const QSize textSize(metrics.horizontalAdvance(text), metrics.height());
        int needed = textSize.width();
        QRect textRect;
        if (label) {
            needed += label->width() - label->contentsRect().width();
            textRect = QStyle::alignedRect(label->layoutDirection(), label->alignment(), textSize,
                                           label->contentsRect());
        } else {
            if (!button->icon().isNull())
                needed += button->iconSize().width() + kIconSpacing;
            needed += kButtonMargin;
            textRect = QStyle::alignedRect(button->layoutDirection(), Qt::AlignCenter, textSize,
                                           button->rect());
        }
        fits.append({widget->objectName(), text, needed, ShownWidth(widget, &form, textRect),
                     InkWithin(metrics, text, textRect, widget->rect())});
    }
    const QFontMetrics lineMetrics(form.ListBox2->font());
    const int lineWidth = form.ListBox2->viewport()->width();
    for (int row = 0; row < form.ListBox2->count(); ++row) {
        const QString line = form.ListBox2->item(row)->text();
        const QRect lineRect = form.ListBox2->visualItemRect(form.ListBox2->item(row));
        const QRect textLine = QStyle::alignedRect(
            Qt::LeftToRight, Qt::AlignVCenter, {lineRect.width(), lineMetrics.height()}, lineRect);
        fits.append({form.ListBox2->objectName(), line,
                     lineMetrics.horizontalAdvance(line) + kLineMargin, lineWidth,
                     InkWithin(lineMetrics, line, textLine, lineRect)});
    }
    return fits;
}

} // namespace

Q_DECLARE_METATYPE(Screen)

class TestForm1 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void controlsInPlace_data();
    void controlsInPlace();
    void followsTheDesktopScale();
    void startUpState();
    void startAddressWithoutMailPage();
    void missingUrlFileStopsTheStartUpAtTheRead();
    void stackingAndTabOrder();
    void labelsOnTheWindowDragIt();
    void endButtonClosesTheWindow();
    void theLessonIsInReachAsTheWindowOpens();
    void theWindowFitsItsScreen_data();
    void theWindowFitsItsScreen();
    void errorsReachOnePlaceAndDoNotPileUp();
    void aWithdrawnReportClosesItsBox();
    void mailScreensHideTheWebPage_data();
    void mailScreensHideTheWebPage();
    void mailScreensShowWholeCaptions_data();
    void mailScreensShowWholeCaptions();
    void myAddressStaysLeftOfTheContentArea_data();
    void myAddressStaysLeftOfTheContentArea();
    void screenshots();

private:
    Catalogs m_catalogs;
};

void TestForm1::initTestCase()
{
    // A run in English installs its catalog, as the program does before it makes its window.
    if (qEnvironmentVariable("PELIROW_TEST_LANGUAGE") == QLatin1String("en"))
        m_catalogs = InstallLanguage(Language::English);
}

void TestForm1::controlsInPlace_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry"); // width and height -1: the label sizes itself
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pixels"); // 0: no text of its own
    QTest::addColumn<bool>("bold");

    const auto row = [](const char* name, const char* parent, QRect geometry, const QString& text,
                        int pixels, bool bold = false) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent) << geometry
                            << text << pixels << bold;
    };
    row("Image1", "Form1", {10, 699, 97, 50}, "", 0);
    row("Image2", "Form1", {30, 699, 281, 38}, "", 0);
    row("lblButtonRight", "Form1", {510, 615, 73, 26}, "もどる", 16, true);
    row("lblButtonUp", "Form1", {414, 615, 73, 15}, "削除", 11, true);
    row("Label1", "Form1", {8, 415, -1, -1}, "自分のメールアドレス", 11);
    row("lblMyAddress", "Form1", {8, 431, -1, -1}, "pc01", 13);
    row("btnUp", "Form1", {133, 544, 75, 33}, "", 24);
    row("btnCenter", "Form1", {133, 583, 75, 41}, "表示", 24);
    row("btnDown", "Form1", {133, 630, 75, 35}, "", 24);
    // Moved over the content area and sized from the window's outer size by the start-up.
    row("WebBrowser1", "Form1", {120, 40, 600, 422}, "", 0);
    row("btnLeft", "Form1", {52, 583, 75, 41}, "←", 24);
    row("btnRight", "Form1", {214, 583, 75, 41}, "→", 24);
    row("btnMail", "Form1", {31, 528, 75, 33}, "Mail", 19);
    row("btnNet", "Form1", {236, 528, 75, 33}, "i-net", 19);
    row("btnEnd", "Form1", {236, 648, 75, 33}, "終了", 19);
    row("pnlMail", "Form1", {120, 40, 600, 422}, "", 0);
    // Designed at 19 px; with the CJK font the whole text fits the panel at 15 px.
    row("lblNewAddress", "pnlMail", {16, 69, 585, 30},
        "宛先アドレス" + QString(19, QChar(0x3000)) + "（▼をクリックして選択）", 15);
    row("lblNewSubject", "pnlMail", {16, 156, 265, 30}, "題名", 19);
    row("lblNewBody", "pnlMail", {16, 189, 497, 30}, "本文", 19);
    row("lblMailAddress", "pnlMail", {16, 153, 481, 30}, "宛先", 19);
    row("lblMailTitle", "pnlMail", {6, 6, 587, 25}, "メール", 19, true);
    row("lblMailSend", "pnlMail", {177, 173, 249, 40}, "メール送信中", 19, true);
    row("lblButtonLeft", "pnlMail", {458, 181, 137, 26}, "送信する", 16, true);
    row("lblButtonCenter", "pnlMail", {458, 147, 137, 28}, "Webページ表示", 16, true);
    row("ComboBoxMail", "pnlMail", {60, 97, 325, 31}, "", 19);
    row("ListBox1", "pnlMail", {4, 32, 589, 115}, "", 19, true);
    row("txtNewSubject", "pnlMail", {60, 153, 325, 31}, "", 19);
    row("txtNewBody", "pnlMail", {4, 213, 589, 204}, "", 19);
    row("pnlURL", "Form1", {120, 40, 600, 422}, "", 0);
    row("lblURL", "pnlURL", {13, 7, 252, 28}, "表示するURL", 21);
    row("lblURL2", "pnlURL", {48, 240, 177, 19}, "ミナセ学習館", 16);
    row("txtURL", "pnlURL", {13, 41, 252, 97}, "txtURL", 21);
    row("btnURL", "pnlURL", {48, 160, 169, 41}, "ページを表示する", 16);
    row("BitBtn1", "Form1", {0, 0, 120, 40}, "新規作成", 11);
    row("BitBtn2", "Form1", {120, 0, 120, 40}, "返信", 11);
    row("BitBtn3", "Form1", {240, 0, 120, 40}, "再編集", 11);
    row("BitBtn4", "Form1", {360, 0, 120, 40}, "削除", 11);
    row("BitBtn5", "Form1", {480, 0, 120, 40}, "メール受信", 11);
    row("BitBtn6", "Form1", {600, 0, 120, 40}, "Webページ表示", 11);
    row("ListBox2", "Form1", {0, 40, 120, 369}, "", 19, true);
    row("lblNewMail", "Form1", {414, 528, 249, 40}, "メールを受信しました", 19, true);
}

void TestForm1::controlsInPlace()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, pixels);
    QFETCH(bool, bold);

    FormFixture fixture;
    fixture.WriteUrlFile("http://127.0.0.1/index.php\n");
    TForm1& form = fixture.Create("pc01");

    auto* widget = form.findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    // On a desktop with larger text the design grows as a whole; between whole scales, sizes
    // made from two others and fonts fitted to a room may differ by a pixel from the rounding.
    const int slack = form.Scale() == std::floor(form.Scale()) ? 0 : 1;
    const QRect expected = form.Scaled(geometry);
    QCOMPARE(widget->pos(), expected.topLeft());
    if (geometry.width() >= 0) {
        QVERIFY2(qAbs(widget->width() - expected.width()) <= slack &&
                     qAbs(widget->height() - expected.height()) <= slack,
                 qPrintable(QStringLiteral("%1x%2").arg(widget->width()).arg(widget->height())));
    }
    QCOMPARE(TextOf(widget), text);
    if (pixels > 0) {
        QVERIFY2(qAbs(DesignPixels(widget->font()) - pixels) <= slack,
                 qPrintable(QString::number(DesignPixels(widget->font()))));
        // Fonts come in whole pixels.
        const int shown = QFontInfo(widget->font()).pixelSize();
        QVERIFY2(qAbs(shown - DesignPixels(widget->font()) * form.Scale()) <= 0.5,
                 qPrintable(QString::number(shown)));
        QCOMPARE(widget->font().bold(), bold);
    }
}

void TestForm1::followsTheDesktopScale()
{
    // The desktop's scale reaches the screen either as Qt's scale factor (the whole window is
    // drawn larger) or as a larger text size (the fonts grow, and the window's design with them).
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const double scale = form.Scale() * form.devicePixelRatioF();
    QVERIFY2(qAbs(scale - DesktopScale()) < 0.001, qPrintable(QString::number(scale)));

    // A caption of the design's 19 px is 19 px at 96 dpi, and grows with the desktop.
    const double screenPixels =
        QFontInfo(form.lblNewSubject->font()).pixelSize() * form.devicePixelRatioF();
    QVERIFY2(qAbs(screenPixels - 19 * DesktopScale()) <= 1,
             qPrintable(QString::number(screenPixels)));
    // The window's picture is as large as the window on the screen.
    const QImage picture = form.grab().toImage();
    QCOMPARE(picture.size(), form.size() * form.devicePixelRatioF());
    QCOMPARE(picture.width(), qRound(720 * DesktopScale()));
}

void TestForm1::startUpState()
{
    FormFixture fixture;
    fixture.WriteUrlFile("http://127.0.0.1:8080/index.php\nhttp://ignored/index.asp\n");
    TForm1& form = fixture.Create("pc07");

    QVERIFY(fixture.errors.isEmpty());
    QCOMPARE(form.windowTitle(), QStringLiteral("Pelirow\u3000コンピュータ室内メール"));
    // The designed width; tall enough for "終了", the lowest button (648 + 33), and a margin.
    QCOMPARE(form.size(), QSize(720, 689));

    QVERIFY(form.pnlURL->isHidden());
    QVERIFY(form.pnlMail->isHidden());
    QVERIFY(form.lblMailSend->isHidden());
    QVERIFY(form.txtNewSubject->text().isEmpty());
    QVERIFY(form.txtNewBody->toPlainText().isEmpty());
    // The panels cover the web page view beneath them.
    QVERIFY(form.pnlMail->autoFillBackground());
    QVERIFY(form.pnlURL->autoFillBackground());

    QVERIFY(form.BitBtn1->isEnabled());
    QVERIFY(!form.BitBtn2->isEnabled());
    QVERIFY(!form.BitBtn3->isEnabled());
    QVERIFY(!form.BitBtn4->isEnabled());
    QVERIFY(form.BitBtn5->isEnabled());
    QVERIFY(!form.BitBtn6->isEnabled());

    QCOMPARE(FolderLines(form.ListBox2), QStringList({"受信Box", "送信Box", "新規作成"}));
    QVERIFY(form.ListBox2->selectedItems().isEmpty());

    QCOMPARE(form.Mode, ScreenMode::W);
    QCOMPARE(form.Inbox.Count(), 0);
    QCOMPARE(form.SentBox.Count(), 0);
    QCOMPARE(form.StartupTick, 0);

    QVERIFY(form.Timer1->isActive());
    QCOMPARE(form.Timer1->interval(), 25000);
    QVERIFY(!form.Timer2->isActive());
    QVERIFY(!form.Timer3->isActive());
    QVERIFY(form.Timer4->isActive());
    QCOMPARE(form.Timer4->interval(), 4000);

    QCOMPARE(form.CurrentUrl, QStringLiteral("http://127.0.0.1:8080/index.php"));
    QCOMPARE(fixture.webBrowser1->navigations, QStringList({"http://127.0.0.1:8080/index.php"}));
    QCOMPARE(fixture.mailEngine->navigations,
             QStringList({"http://127.0.0.1:8080/webmail/webmail.php"}));
    QVERIFY(fixture.webBrowser1->Visible());

    QCOMPARE(form.MyAddress, QStringLiteral("pc07"));
    QCOMPARE(form.lblMyAddress->text(), QStringLiteral("pc07"));
    QCOMPARE(form.SavedLeft, 0);
    QCOMPARE(form.SavedTop, 0);
}

void TestForm1::startAddressWithoutMailPage()
{
    FormFixture fixture;
    fixture.WriteUrlFile("http://127.0.0.1/start.html\n");
    TForm1& form = fixture.Create();

    QVERIFY(fixture.errors.isEmpty());
    QCOMPARE(fixture.webBrowser1->navigations, QStringList({"http://127.0.0.1/start.html"}));
    QVERIFY(fixture.mailEngine->navigations.isEmpty());
    QVERIFY(!form.Timer1->isActive());
    QVERIFY(form.Timer4->isActive());
    QCOMPARE(form.Timer4->interval(), 4000);
}

void TestForm1::missingUrlFileStopsTheStartUpAtTheRead()
{
    FormFixture fixture; // no url.txt in the folder
    TForm1& form = fixture.Create("pc03");

    QCOMPARE(fixture.errors.size(), 1);
    QVERIFY2(fixture.errors[0].contains(QStringLiteral("入出力エラー")),
             qPrintable(fixture.errors[0]));
    QVERIFY(fixture.errors[0].contains(QStringLiteral("url.txt")));

    // Done before the read.
    QVERIFY(form.pnlURL->isHidden());
    QVERIFY(form.pnlMail->isHidden());
    QVERIFY(form.lblMailSend->isHidden());
    QCOMPARE(form.pnlURL->geometry(), QRect(120, 40, 600, 422));
    QCOMPARE(form.WebBrowser1View()->geometry(), QRect(120, 40, 600, 422));
    QVERIFY(form.txtNewSubject->text().isEmpty());
    QVERIFY(!form.BitBtn2->isEnabled());
    QVERIFY(!form.BitBtn6->isEnabled());
    QCOMPARE(form.ListBox2->count(), 3);
    QCOMPARE(form.Mode, ScreenMode::W);
    QVERIFY(form.Timer1->isActive());
    QCOMPARE(form.Timer1->interval(), 25000);
    QVERIFY(!form.Timer2->isActive());
    QVERIFY(!form.Timer3->isActive());

    // Not done: from the read on.
    QVERIFY(form.CurrentUrl.isEmpty());
    QVERIFY(form.MyAddress.isEmpty());
    QCOMPARE(form.lblMyAddress->text(), QStringLiteral("自分のメールアドレス"));
    QVERIFY(fixture.webBrowser1->navigations.isEmpty());
    QVERIFY(fixture.mailEngine->navigations.isEmpty());
    QVERIFY(form.Timer4->isActive());
    QCOMPARE(form.Timer4->interval(), 1000);
    QVERIFY(!fixture.webBrowser1->Visible());
}

void TestForm1::stackingAndTabOrder()
{
    FormFixture fixture;
    fixture.WriteUrlFile("http://127.0.0.1/index.php\n");
    TForm1& form = fixture.Create();

    // Windowed controls stack in the order of the window description; labels lie beneath.
    const auto stackIndex = [](QWidget* widget) {
        return widget->parentWidget()->children().indexOf(widget);
    };
    const QList<QWidget*> windowed = {
        form.btnUp,   form.btnCenter, form.btnDown, form.WebBrowser1View(),
        form.btnLeft, form.btnRight,  form.btnMail, form.btnNet,
        form.btnEnd,  form.pnlMail,   form.pnlURL,  form.BitBtn1,
        form.BitBtn6, form.ListBox2};
    for (qsizetype i = 1; i < windowed.size(); ++i)
        QVERIFY2(stackIndex(windowed[i - 1]) < stackIndex(windowed[i]),
                 qPrintable(windowed[i]->objectName()));
    for (QWidget* label :
         {static_cast<QWidget*>(form.Label1), static_cast<QWidget*>(form.lblMyAddress),
          static_cast<QWidget*>(form.lblButtonUp)})
        QVERIFY(stackIndex(label) < stackIndex(form.btnUp));
    QVERIFY(stackIndex(form.lblMailSend) < stackIndex(form.ComboBoxMail));
    QVERIFY(stackIndex(form.lblURL2) < stackIndex(form.txtURL));

    // Tab order of the controls that take the focus by the keyboard.
    const QList<QWidget*> expected = {
        form.ComboBoxMail, form.ListBox1, form.txtNewSubject, form.txtNewBody, form.txtURL,
        form.btnURL,       form.BitBtn1,  form.BitBtn2,       form.BitBtn3,    form.BitBtn4,
        form.BitBtn5,      form.BitBtn6,  form.ListBox2};
    QList<QWidget*> chain;
    for (QWidget* w = form.ComboBoxMail; chain.size() < expected.size();
         w = w->nextInFocusChain()) {
        if (expected.contains(w) && !chain.contains(w))
            chain.append(w);
        if (w->nextInFocusChain() == form.ComboBoxMail)
            break;
    }
    QCOMPARE(chain, expected);
    for (QWidget* button : {form.btnUp, form.btnCenter, form.btnDown, form.btnLeft, form.btnRight,
                            form.btnMail, form.btnNet, form.btnEnd})
        QVERIFY2(!(button->focusPolicy() & Qt::TabFocus), qPrintable(button->objectName()));
}

void TestForm1::labelsOnTheWindowDragIt()
{
    FormFixture fixture;
    fixture.WriteUrlFile("http://127.0.0.1/index.php\n");
    TForm1& form = fixture.Create();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.move(150, 90);

    QSignalSpy rightClicks(form.lblButtonRight, &ClickLabel::clicked);
    for (QLabel* label :
         {static_cast<QLabel*>(form.Label1), static_cast<QLabel*>(form.lblMyAddress),
          static_cast<QLabel*>(form.lblButtonRight), static_cast<QLabel*>(form.lblButtonUp)}) {
        const QPoint point = label->geometry().center();
        // Nothing but the window itself is found under a label of the window.
        QCOMPARE(form.childAt(point), nullptr);
    }
    QTest::mouseClick(&form, Qt::LeftButton, {}, form.lblButtonRight->geometry().center());
    QCOMPARE(rightClicks.count(), 0);

    // The bare area beneath the folder list: a press there records the window's position.
    QTest::mousePress(&form, Qt::LeftButton, {}, form.Label1->geometry().center());
    QCOMPARE(form.SavedLeft, form.x());
    QCOMPARE(form.SavedTop, form.y());
    QTest::mouseRelease(&form, Qt::LeftButton, {}, form.Label1->geometry().center());
}

void TestForm1::endButtonClosesTheWindow()
{
    FormFixture fixture;
    fixture.WriteUrlFile("http://127.0.0.1/index.php\n");
    TForm1& form = fixture.Create();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.btnEnd->click();
    QVERIFY(!form.isVisible());
}

void TestForm1::theLessonIsInReachAsTheWindowOpens()
{
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Tick(form.Timer4); // the start-up tick: the mail screen
    QCOMPARE(form.Mode, ScreenMode::M);

    // Every button on the window can be clicked where it was designed to be: nothing covers it.
    for (QPushButton* button : {form.btnUp, form.btnCenter, form.btnDown, form.btnLeft,
                                form.btnRight, form.btnMail, form.btnNet, form.btnEnd}) {
        QVERIFY2(form.rect().contains(button->geometry()), qPrintable(button->objectName()));
        QCOMPARE(form.childAt(button->geometry().center()), button);
    }
    // The mail panel and the web page view keep the content area the start-up gave them.
    QCOMPARE(form.pnlMail->geometry(), form.Scaled(QRect(120, 40, 600, 422)));
    QCOMPARE(form.WebBrowser1View()->geometry().bottom(), form.Scaled(462) - 1);

    // "i-net" leads back to the start page, where the lesson begins.
    QTest::mouseClick(form.btnNet, Qt::LeftButton);
    QCOMPARE(form.Mode, ScreenMode::W);
    QVERIFY(form.pnlMail->isHidden());
    QWidget* const seen = form.childAt(form.WebBrowser1View()->geometry().center());
    QVERIFY(seen == form.WebBrowser1View() || form.WebBrowser1View()->isAncestorOf(seen));
    QVERIFY(fixture.errors.isEmpty());
}

namespace {

// A label that acts as a button and takes the pointer's clicks (the window's own labels pass
// them on to the window, which they drag).
bool IsLabelButton(const QWidget* control)
{
    const auto* label = qobject_cast<const ClickLabel*>(control);
    return label && label->AccessibleRole() == ClickLabel::Role::Button &&
           !label->testAttribute(Qt::WA_TransparentForMouseEvents);
}

} // namespace

void TestForm1::theWindowFitsItsScreen_data()
{
    AddMailScreens();
    QTest::newRow("web page") << Screen([](TForm1& form) { ShowWebPage(form); });
}

void TestForm1::theWindowFitsItsScreen()
{
    QFETCH(Screen, screen);
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted(kLongestAddress);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    screen(form);

    // Never larger than the screen leaves room for, frame included.
    const QRect room = form.screen()->availableGeometry();
    const QRect frame = form.frameGeometry();
    QVERIFY2(frame.width() <= room.width() && frame.height() <= room.height(),
             qPrintable(QStringLiteral("%1x%2 window on a %3x%4 screen")
                            .arg(frame.width())
                            .arg(frame.height())
                            .arg(room.width())
                            .arg(room.height())));
    // Every control that takes a click and is on screen lies inside the window, uncovered.
    QStringList outOfReach;
    for (QWidget* control : form.findChildren<QWidget*>()) {
        const bool clickable =
            qobject_cast<QAbstractButton*>(control) || qobject_cast<QListWidget*>(control) ||
            qobject_cast<QComboBox*>(control) || qobject_cast<QLineEdit*>(control) ||
            qobject_cast<QPlainTextEdit*>(control) || IsLabelButton(control);
        if (!clickable || !control->isVisibleTo(&form) ||
            qobject_cast<QAbstractButton*>(control->parentWidget()))
            continue;
        const QRect place(control->mapTo(&form, QPoint()), control->size());
        QWidget* const hit = form.childAt(place.center());
        if (!form.rect().contains(place.center()) ||
            (hit != control && !control->isAncestorOf(hit)))
            outOfReach.append(control->objectName());
    }
    QVERIFY2(outOfReach.isEmpty(), qPrintable(outOfReach.join(QStringLiteral(", "))));
    QVERIFY(fixture.errors.isEmpty());
}

void TestForm1::errorsReachOnePlaceAndDoNotPileUp()
{
    QStringList shown;
    int reentries = 0;
    ErrorReport::SetSink([&](const QString& text) {
        shown.append(text);
        // While this box is open a timer fails again with the same text, and once with another.
        if (reentries++ == 0) {
            ErrorReport::Guarded([] { throw PlatformError(QStringLiteral("no mail page")); });
            ErrorReport::Show(QStringLiteral("other failure"));
        }
    });
    bool stepAfterFailureRan = false;
    ErrorReport::Guarded([&] {
        throw PlatformError(QStringLiteral("no mail page"));
        stepAfterFailureRan = true;
    });
    // Once the box is closed, the same failure is reported again.
    ErrorReport::Show(QStringLiteral("no mail page"));
    ErrorReport::SetSink({});

    QVERIFY(!stepAfterFailureRan);
    QCOMPARE(shown, QStringList({"no mail page", "other failure", "no mail page"}));
}

void TestForm1::aWithdrawnReportClosesItsBox()
{
    // The real box: once it runs, the outage ends (another text is withdrawn first, which
    // closes nothing).
    QStringList seenOpen;
    const auto lookAtTheBoxes = [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                seenOpen.append(box->text());
    };
    QTimer::singleShot(0, [&] {
        lookAtTheBoxes();
        ErrorReport::Withdraw(QStringLiteral("another outage"));
        lookAtTheBoxes();
        ErrorReport::Withdraw(QStringLiteral("the server is away"));
    });
    ErrorReport::Show(QStringLiteral("the server is away")); // returns once its box closed
    QCOMPARE(seenOpen, QStringList({"the server is away", "the server is away"}));

    // Withdrawing a report whose box is no longer open does nothing.
    ErrorReport::Withdraw(QStringLiteral("the server is away"));
}

void TestForm1::mailScreensHideTheWebPage_data()
{
    AddMailScreens();
}

void TestForm1::mailScreensHideTheWebPage()
{
    QFETCH(Screen, screen);
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted(kLongestAddress);
    PaintWebPage(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    screen(form);

    QWidget* web = form.WebBrowser1View();
    QVERIFY(form.pnlMail->isVisible());
    const QObjectList& stack = form.children();
    QVERIFY(stack.indexOf(form.pnlMail) > stack.indexOf(web));
    // The panel covers the content area to the designed client area's bottom and to its right
    // edge; the buttons lie beneath it.
    const QRect panel = form.pnlMail->geometry();
    QCOMPARE(panel.topLeft(), web->pos());
    QCOMPARE(panel.right(), form.rect().right());
    QCOMPARE(panel.bottom(), form.Scaled(462) - 1);
    QVERIFY(form.btnMail->geometry().top() > panel.bottom());
    const QRect webOnScreen = web->geometry() & form.rect();
    QVERIFY2(panel.contains(webOnScreen),
             qPrintable(QStringLiteral("web page view on screen at %1,%2 %3x%4")
                            .arg(webOnScreen.x())
                            .arg(webOnScreen.y())
                            .arg(webOnScreen.width())
                            .arg(webOnScreen.height())));

    // Not a pixel of the web page in the window's picture.
    const QImage picture = form.grab().toImage();
    QCOMPARE(picture.size(), form.size() * form.devicePixelRatioF());
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixelColor(x, y) == kWebPageColour)
                QFAIL(qPrintable(QStringLiteral("the web page shows at %1,%2").arg(x).arg(y)));
        }
    }
}

void TestForm1::mailScreensShowWholeCaptions_data()
{
    AddMailScreens();
    QTest::newRow("new mail on the web page") << Screen(NewMailOnTheWebPage);
}

void TestForm1::mailScreensShowWholeCaptions()
{
    QFETCH(Screen, screen);
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted(kLongestAddress);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    screen(form);

    const QList<Fit> fits = CaptionsOnScreen(form);
    QVERIFY(fits.size() >= 10); // the toolbar, the folder list and the panel's captions
    QStringList cut;
    for (const Fit& fit : fits) {
        if (fit.needed > fit.shown)
            cut.append(QStringLiteral("%1 \"%2\": needs %3 px, %4 px shown")
                           .arg(fit.control, fit.text)
                           .arg(fit.needed)
                           .arg(fit.shown));
        if (!fit.inkWithin)
            cut.append(QStringLiteral("%1 \"%2\": letters cut at the top or bottom")
                           .arg(fit.control, fit.text));
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
}

void TestForm1::myAddressStaysLeftOfTheContentArea_data()
{
    QTest::addColumn<QByteArray>("hostName");
    QTest::newRow("short name keeps the designed font") << QByteArray("pc01");
    QTest::newRow("longest name in wide capitals") << kLongestAddress;
}

void TestForm1::myAddressStaysLeftOfTheContentArea()
{
    QFETCH(QByteArray, hostName);
    constexpr int kDesignedPixels = 13;
    FormFixture fixture;
    TForm1& form = fixture.CreateStarted(hostName);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QLabel* label = form.lblMyAddress;
    QCOMPARE(label->text(), QString::fromLatin1(hostName));
    const int room = form.pnlMail->x() - label->x();
    const QFont font = label->font();
    QVERIFY2(label->geometry().right() < form.pnlMail->x(),
             qPrintable(QStringLiteral("reaches x = %1").arg(label->geometry().right())));
    QVERIFY(QFontMetrics(font).horizontalAdvance(label->text()) <= room);
    // The largest font that fits, up to the designed size.
    QVERIFY(DesignPixels(font) <= kDesignedPixels);
    if (DesignPixels(font) < kDesignedPixels) {
        QFont larger = font;
        SetDesignPixels(larger, DesignPixels(font) + 1);
        QVERIFY(QFontMetrics(larger).horizontalAdvance(label->text()) > room);
    }
}

// Pictures of the window as it opens, the inbox and the writing screen, saved as
// pupil-window.png, inbox.png and writing.png in the folder PELIROW_SCREENSHOT_DIR names.
void TestForm1::screenshots()
{
    const QString folder = qEnvironmentVariable("PELIROW_SCREENSHOT_DIR");
    if (folder.isEmpty())
        QSKIP("PELIROW_SCREENSHOT_DIR is not set");
    QVERIFY(QDir().mkpath(folder));

    FormFixture fixture;
    TForm1& form = fixture.CreateStarted(kLongestAddress);
    // Any of the web page left uncovered shows in the pictures.
    PaintWebPage(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.width(), form.Scaled(720));

    // At the screen's own resolution: at 200 % a picture has twice the pixels each way.
    const auto save = [&form, &folder](const QString& name) {
        const QImage picture = form.grab().toImage();
        return picture.size() == form.size() * form.devicePixelRatioF() &&
               picture.save(QDir(folder).filePath(name), "PNG");
    };

    // As it opens, after the start-up tick: the inbox, and the buttons back to the web page.
    Tick(form.Timer4);
    QVERIFY(save(QStringLiteral("pupil-window.png")));

    // The mails and what the pupil writes, in the window's language.
    const bool english = qEnvironmentVariable("PELIROW_TEST_LANGUAGE") == QLatin1String("en");
    form.Inbox.Store({"PC-ROOM2-PC03", "2026/12/16 12:30:05",
                      english ? "Science homework" : "理科の宿題について",
                      english ? "Please read page 32 of the textbook by tomorrow."
                              : "明日までに教科書の32ページを読んでください。"});
    form.Inbox.Store({kLongestAddress, "2026/12/16 12:34:56",
                      english ? "Re:Lunch break" : "Re:昼休み",
                      english ? "I am waiting in the library.\r\nhttp://127.0.0.1/lesson/page1.html"
                              : "図書室で待っています。\r\nhttp://127.0.0.1/lesson/page1.html"});
    ShowInbox(form);
    QVERIFY(save(QStringLiteral("inbox.png")));

    StartNewMail(form);
    form.ComboBoxMail->setEditText(QStringLiteral("PC-ROOM2-PC03"));
    form.txtNewSubject->setText(english ? QStringLiteral("School trip")
                                        : QStringLiteral("遠足のしおり"));
    form.txtNewBody->setPlainText(
        english ? QStringLiteral("I made the trip guide.\nBring: lunch, water, rain gear\nWe meet "
                                 "at 8:30.")
                : QStringLiteral(
                      "しおりを作りました。\n持ち物: お弁当、水筒、雨具\n集合は8時30分です。"));
    QVERIFY(save(QStringLiteral("writing.png")));

    // New mail while the pupil is on the web page: the notice beneath tells of it.
    NewMailOnTheWebPage(form);
    QVERIFY(save(QStringLiteral("new-mail.png")));
}

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
