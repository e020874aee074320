/*
 * Checks how ReadReply splits a page's text into addresses and mails, first on hand-written pages
 * with known results, then on random ones. TranscribeReply, a second reading that follows the
 * steps literally, serves as the reference. Its result counts only where it is complete, that is,
 * where it found the markers it looked for; the other pages are covered by the table alone.
 */
#include "ReplyTranscription.h"
#include "bridge/ReplyReader.h"

#include <QRandomGenerator>
#include <QTest>

using Mails = QList<MailRecord>;

class TestReplyReader : public QObject {
    Q_OBJECT
private slots:
    void readReply_data();
    void readReply();
    void agreesWithTheStepsOnGeneratedPages();
};

void TestReplyReader::readReply_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<Mails>("mails");

    QTest::newRow("worked example")
        << "pc01#c#pc02#c##WebMailNameEnd#pc02#c#5/1 10:15#c#lunch#c#see you at noon#s#"
           "pc03#c#5/1 10:20#c##c#a#c#b\nc#s#\nfurther page text"
        << QStringList{"pc01", "pc02"}
        << Mails{{"pc02", "5/1 10:15", "lunch", "see you at noon"},
                 {"pc03", "5/1 10:20", "", "a#c#b\nc"}};
    QTest::newRow("address list alone")
        << "pc01#c#pc02#c##WebMailNameEnd#" << QStringList{"pc01", "pc02"} << Mails{};
    // The text before the first #c# is empty, and an empty address ends the list, so pc01 is never
    // reached.
    QTest::newRow("address section beginning with #c#")
        << "#c#pc01#c##WebMailNameEnd#" << QStringList{} << Mails{};
    QTest::newRow("empty address ends the list")
        << "pc01#c##c#pc02#c##WebMailNameEnd#" << QStringList{"pc01"} << Mails{};
    QTest::newRow("address without its #c#")
        << "pc01#c#pc02#WebMailNameEnd#" << QStringList{"pc01"} << Mails{};
    QTest::newRow("heading before the first address")
        << "メール\npc01#c##WebMailNameEnd#" << QStringList{"メール\npc01"} << Mails{};
    // Empty fields are allowed as long as the three #c# and the #s# are there; it is a missing
    // marker that keeps an entry from being filed.
    QTest::newRow("entry of four empty fields")
        << "#WebMailNameEnd##c##c##c##s#" << QStringList{} << Mails{{"", "", "", ""}};
    QTest::newRow("mail section beginning with #s# files nothing")
        << "pc01#c##WebMailNameEnd##s#pc02#c#d#c#s#c#b#s#" << QStringList{"pc01"} << Mails{};
    QTest::newRow("tail without #s# is ignored")
        << "#WebMailNameEnd#pc02#c#d#c#s#c#b#s#\n送信しました #c# status" << QStringList{}
        << Mails{{"pc02", "d", "s", "b"}};
    // Fields are taken as they stand: neither spaces nor line breaks are trimmed. The body runs to
    // #s#, so the #c# inside it is plain text.
    QTest::newRow("body keeps #c#, line breaks and spaces")
        << "#WebMailNameEnd# pc02 #c# d #c# s #c#\r\n a#c#b \r\n#s#" << QStringList{}
        << Mails{{" pc02 ", " d ", " s ", "\r\n a#c#b \r\n"}};
    QTest::newRow("only the first end marker counts")
        << "pc01#c##WebMailNameEnd#pc02#c#d#c#s#c##WebMailNameEnd##s#" << QStringList{"pc01"}
        << Mails{{"pc02", "d", "s", "#WebMailNameEnd#"}};
    // #s# is looked for only after the third #c#. Here the sender runs to the first #c# and so
    // takes in "a#s#b".
    QTest::newRow("#s# inside the sender, as the steps read it")
        << "#WebMailNameEnd#a#s#b#c#d#c#s#c#body#s#" << QStringList{}
        << Mails{{"a#s#b", "d", "s", "body"}};
    // The third #c# uses up its closing #, so the "s#" after it lacks the # that would make it an
    // end mark. The body therefore runs on to the next #s# and becomes "s#b".
    QTest::newRow("marker overlapping the one before")
        << "#WebMailNameEnd#p#c#d#c#s#c#s#b#s#" << QStringList{} << Mails{{"p", "d", "s", "s#b"}};
    QTest::newRow("markers in other letter case are text")
        << "pc01#C#x#c##WebMailNameEnd#p#c#d#c#s#c#b#S#c#s#" << QStringList{"pc01#C#x"}
        << Mails{{"p", "d", "s", "b#S#c"}};
    QTest::newRow("Japanese and emoji count as characters")
        << "教室1#c#😀#c##WebMailNameEnd#教室1#c#5月1日#c#件名😀#c#本文#s#"
        << QStringList{"教室1", "😀"} << Mails{{"教室1", "5月1日", "件名😀", "本文"}};
    // Choices for pages the steps leave open.
    QTest::newRow("no end marker: no address, no mail")
        << "pc01#c#pc02#c#pc02#c#d#c#s#c#b#s#" << QStringList{} << Mails{};
    QTest::newRow("end marker without its last #")
        << "pc01#c##WebMailNameEnd" << QStringList{} << Mails{};
    QTest::newRow("entry without its #s# is not filed")
        << "#WebMailNameEnd#p#c#d#c#s#c#b#s#q#c#d#c#s#c#unfinished" << QStringList{}
        << Mails{{"p", "d", "s", "b"}};
    // In "q#c#d#s#" just one #c# is found, so the second and third fields cannot be told apart and
    // the entry is dropped; the mail before it stays.
    QTest::newRow("entry missing a #c# is not filed")
        << "#WebMailNameEnd#p#c#d#c#s#c#b#s#q#c#d#s#" << QStringList{}
        << Mails{{"p", "d", "s", "b"}};
    QTest::newRow("empty page") << "" << QStringList{} << Mails{};
    QTest::newRow("only number signs") << "#####c##s###" << QStringList{} << Mails{};
}

void TestReplyReader::readReply()
{
    QFETCH(QString, text);
    QFETCH(QStringList, addresses);
    QFETCH(Mails, mails);

    const Reply reply = ReadReply(text);
    QCOMPARE(reply.addresses, addresses);
    QCOMPARE(reply.mails, mails);

    // Where the steps read every marker they look for, both readings agree.
    const TranscribedReply steps = TranscribeReply(text);
    if (steps.complete) {
        QCOMPARE(reply.addresses, steps.reply.addresses);
        QCOMPARE(reply.mails, steps.reply.mails);
    }
}

void TestReplyReader::agreesWithTheStepsOnGeneratedPages()
{
    // Pages stitched from pieces that are mostly markers, so every odd arrangement occurs.
    const QStringList pieces = {
        "#c#", "#s#", "#WebMailNameEnd#", "#", "c", "s", "pc01", "\n", "本文", "#c", "c#", "s#",
        "😀",   " "};
    // A fixed seed gives the same pages on each run, so a failure can be repeated.
    QRandomGenerator random(20261216);
    int compared = 0;
    for (int page = 0; page < 20000; ++page) {
        QString text;
        // The upper bound is exclusive, so a page has 1 to 23 pieces.
        const int length = random.bounded(1, 24);
        for (int i = 0; i < length; ++i)
            text += pieces[random.bounded(pieces.size())];
        const TranscribedReply steps = TranscribeReply(text);
        const Reply reply = ReadReply(text);
        if (!steps.complete)
            continue;
        ++compared;
        QCOMPARE(reply.addresses, steps.reply.addresses);
        QCOMPARE(reply.mails, steps.reply.mails);
    }
    // Guards against a test that passes by comparing nothing: over 5000 of the 20000 pages must
    // have been complete. The count is shown on failure.
    QVERIFY2(compared > 5000, qPrintable(QString::number(compared)));
}

// Needs no window system: reading a reply is plain string work, without widgets.
QTEST_GUILESS_MAIN(TestReplyReader)
#include "tst_replyreader.moc"
