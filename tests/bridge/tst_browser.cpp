/*
 * Drives a FakeBrowser through page loads, control writes and presses, then compares its record of
 * presses with the writes each should carry. Writes gather on the loaded page until ClickMailSend
 * hands them over as one list, so an entry in `presses` stands for one press. A write or press the
 * page cannot take throws PlatformError. Tests share no state, as each builds its own browser.
 */
#include "FakeBrowser.h"
#include "app/PlatformError.h"

#include <QSignalSpy>
#include <QTest>

// The page operations' checks, shared by every browser: a press is made only on a page that
// has the form, the controls written and the send element, and a failed one submits nothing.
class TestBrowser : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this with failingOperations by the _data suffix and runs that test once per
    // row.
    void failingOperations_data();
    void failingOperations();
    void writesReachThePageWithThePressInOrder();
    void aNewPageForgetsEarlierWrites();
    void aFailedSendLeavesNothingForTheNextPoll();
    void visibleFlagIsTheBrowsersOwn();
};

void TestBrowser::failingOperations_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<PageSnapshot>("page");
    QTest::addColumn<int>("control"); // the control written before the press
    QTest::addColumn<bool>("writeFails");
    QTest::addColumn<bool>("pressFails");

    const QString text = QStringLiteral("pc01#c##WebMailNameEnd#");
    QTest::newRow("no page read yet") << false << PageSnapshot{} << 0 << true << true;
    QTest::newRow("page without a form")
        << true << PageSnapshot{false, 0, true, text} << 0 << true << true;
    // A send fails at its fourth control; a poll, which needs control 0 only, still works.
    QTest::newRow("three controls, fourth written")
        << true << PageSnapshot{true, 3, true, text} << 3 << true << false;
    QTest::newRow("negative control") << true << FakeBrowser::MailPage(text) << -1 << true << false;
    // Control 3 is the last of four, so the write succeeds and only the press can fail.
    QTest::newRow("no MailSend element")
        << true << PageSnapshot{true, 4, false, text} << 3 << false << true;
}

void TestBrowser::failingOperations()
{
    QFETCH(bool, loaded);
    QFETCH(PageSnapshot, page);
    QFETCH(int, control);
    QFETCH(bool, writeFails);
    QFETCH(bool, pressFails);

    FakeBrowser browser;
    if (loaded)
        browser.LoadPage(page);
    bool failed = false;
    try {
        // Caught by hand because some rows expect no exception; one comparison then covers both
        // outcomes.
        browser.SetFormValue(control, QStringLiteral("pc02"));
    } catch (const PlatformError&) {
        failed = true;
    }
    QCOMPARE(failed, writeFails);
    if (pressFails) {
        QVERIFY_THROWS_EXCEPTION(PlatformError, browser.ClickMailSend());
        QVERIFY(browser.presses.isEmpty());
    } else {
        browser.ClickMailSend();
        // The failed write never reaches the page.
        QCOMPARE(browser.presses, QList<QList<FormWrite>>({{}}));
    }
}

void TestBrowser::writesReachThePageWithThePressInOrder()
{
    FakeBrowser browser;
    browser.LoadPage(FakeBrowser::MailPage(QStringLiteral("#WebMailNameEnd#")));
    browser.SetFormValue(0, QStringLiteral("pc01"));
    browser.SetFormValue(1, QStringLiteral("pc02"));
    browser.SetFormValue(2, QStringLiteral("件名"));
    browser.SetFormValue(3, QStringLiteral("一行目\r\n二行目"));
    browser.ClickMailSend();
    // Checked first: QCOMPARE leaves the test on a mismatch, so presses[0] is not read from an
    // empty list.
    QCOMPARE(browser.presses.size(), 1);
    const QList<FormWrite> expected = {
        {0, "pc01"}, {1, "pc02"}, {2, "件名"}, {3, "一行目\r\n二行目"}};
    QCOMPARE(browser.presses[0], expected);

    // A poll writes control 0 only: a page of one control is enough for it.
    FakeBrowser poll;
    poll.LoadPage(FakeBrowser::MailPage(QStringLiteral("#WebMailNameEnd#"), 1));
    poll.SetFormValue(0, QStringLiteral("pc01"));
    poll.ClickMailSend();
    // value(0) yields an empty list if no press was made, which fails the comparison instead of
    // reading out of range.
    QCOMPARE(poll.presses.value(0), QList<FormWrite>({{0, "pc01"}}));
}

void TestBrowser::aNewPageForgetsEarlierWrites()
{
    FakeBrowser browser;
    // Connected before the first load, or that load's signal would be missed and the count would
    // be 1.
    QSignalSpy loads(&browser, &Browser::NavigateComplete2);
    browser.LoadPage(FakeBrowser::MailPage(QStringLiteral("first")));
    // Were this write kept across the load, the press would carry control 1 and then control 0.
    browser.SetFormValue(1, QStringLiteral("pc02"));
    browser.LoadPage(FakeBrowser::MailPage(QStringLiteral("second")));
    QCOMPARE(loads.count(), 2);
    QCOMPARE(browser.InnerText(), QStringLiteral("second"));
    browser.SetFormValue(0, QStringLiteral("pc01"));
    browser.ClickMailSend();
    QCOMPARE(browser.presses.value(0), QList<FormWrite>({{0, "pc01"}}));
}

void TestBrowser::aFailedSendLeavesNothingForTheNextPoll()
{
    FakeBrowser browser;
    browser.LoadPage({true, 3, true, QStringLiteral("#WebMailNameEnd#")});
    browser.SetFormValue(0, QStringLiteral("pc01"));
    browser.SetFormValue(1, QStringLiteral("pc02"));
    browser.SetFormValue(2, QStringLiteral("subject"));
    QVERIFY_THROWS_EXCEPTION(PlatformError, browser.SetFormValue(3, QStringLiteral("body")));
    // No page is loaded in between, so the failed write itself must drop the three accepted ones;
    // otherwise this press would carry controls 0, 1, 2, 0.
    browser.SetFormValue(0, QStringLiteral("pc01"));
    browser.ClickMailSend();
    QCOMPARE(browser.presses, QList<QList<FormWrite>>({{{0, "pc01"}}}));
}

void TestBrowser::visibleFlagIsTheBrowsersOwn()
{
    FakeBrowser browser;
    browser.View()->show();
    // Set to true first, so that the false read below comes from the second call and not from an
    // initial value.
    browser.SetVisible(true);
    browser.SetVisible(false);
    QVERIFY(!browser.Visible());
    QVERIFY(browser.View()->isVisible());
}

QTEST_MAIN(TestBrowser)
#include "tst_browser.moc"
