// The metrics page: its counts and histograms as Prometheus reads them, the real server's page
// after a lesson's presses (checked by promtool), its listener's bounds, and the alert rules and
// dashboard that read it.
#include "ServerTestKit.h"
#include "metrics.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

using namespace servertest;
using pelirow::server::Histogram;
using pelirow::server::Metrics;
using pelirow::server::RouteClass;

namespace {

// The value of one series ("name" or "name{labels}") on a page; -1 when it is not there.
double seriesValue(const QByteArray& page, const QByteArray& series)
{
    // The space after the series name ends the match, so asking for "h_count" does not stop at a
    // line of a longer name or at the same name with labels. The caller must therefore give the
    // labels in the very order and spelling the page prints.
    for (const QByteArray& line : page.split('\n'))
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    // The series read here are counts, sums and gauges that do not go below zero, so -1 cannot be
    // mistaken for a value. A comparison with 0.0 therefore also proves that the series is on the
    // page.
    return -1;
}

// Looks along PATH and gives an empty string when the tool is not there. The callers turn that
// into a failure, not a skip, so a machine without promtool cannot pass by leaving the checks out.
QString promtool()
{
    return QStandardPaths::findExecutable(QStringLiteral("promtool"));
}

// What a tool's run came to. The exit code stays -1 when the tool did not start, ran out of time
// or crashed, so callers need to compare it with 0 and nothing else.
struct ToolRun {
    int exitCode = -1;
    QByteArray output;
};

// Runs a tool to its end with `input` on its standard input, waiting at most 30 seconds for the
// start and 120 for the finish. A run that fails to start or to finish comes back with no output.
ToolRun runTool(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess process;
    // Error text goes into the same output, so a failed check can print the tool's own explanation
    // as the test's message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    ToolRun run;
    if (!process.waitForStarted(30000))
        return run;
    process.write(input);
    // The tool sees the end of its input only once this channel is closed. Without it, a tool that
    // reads standard input to the end would sit there until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        // The second wait lets the killed process really end before the QProcess goes out of
        // scope, as destroying one that still runs is an error in Qt.
        process.kill();
        process.waitForFinished();
        return run;
    }
    // The exit code means something after a normal exit only, so a crash is mapped to -1 as well.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAll();
    return run;
}

QString monitoringFile(const char* name)
{
    return sourcePath("packaging/monitoring/") + QLatin1String(name);
}

} // namespace

// The first three tests work on Histogram and Metrics objects in this process. The later ones run
// the real server, or promtool on the files under packaging/monitoring, and share the folder,
// server and port below.
class TestServerMetrics : public QObject {
    Q_OBJECT

private slots:
    void histogramCountsEachValueInItsBucket_data();
    void histogramCountsEachValueInItsBucket();
    void requestsCountByRouteAndStatusClass();
    void sendsCountByOutcomeWithBoundedReasons();

    // Qt Test calls init before and cleanup after each test function and each data row, so no test
    // finds another's data folder or server.
    void init();
    void cleanup();
    void serverPageAfterALesson();
    void listenerServesOnlyTheMetricsToAFewConnections();
    void alertRulesFireWhenTheyShould();
    void alertsAndDashboardReadSeriesThePageHas();

private:
    bool startServer(const QStringList& extra = {});
    QByteArray fetchMetrics();

    // Declared before the server, so it is destroyed after it: the data folder must outlast the
    // process that writes to it. cleanup() keeps the same order by hand.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServerProcess> m_server;
    // Set by startServer() from the server's log, and good for connections only after that call
    // returned true.
    quint16 m_metricsPort = 0;
};

// Each row gives the values observed, the four cumulative bucket counts and the sum. Cumulative
// means that a value counts in its own bucket and in each wider one, so the counts never fall from
// left to right.
void TestServerMetrics::histogramCountsEachValueInItsBucket_data()
{
    QTest::addColumn<QList<double>>("values");
    // Cumulative counts for le="0.01", le="0.1", le="1", le="+Inf".
    QTest::addColumn<QList<int>>("buckets");
    QTest::addColumn<double>("sum");
    // An unused histogram still writes its buckets, count and sum as 0. A series left out would
    // read as -1 and fail the row.
    QTest::newRow("nothing observed") << QList<double>{} << QList<int>{0, 0, 0, 0} << 0.0;
    // Bounds are inclusive: 0.01 counts from the first bucket on, 0.1 from the second and 1 from
    // the third, which gives 1, 2, 3 and again 3 for +Inf.
    QTest::newRow("a value on a bound counts in that bound's bucket")
        << QList<double>{0.01, 0.1, 1} << QList<int>{1, 2, 3, 3} << 1.11;
    // 0.001 is under each bound and 5 is over the last one, so the three bounded buckets hold 1
    // and +Inf holds 2.
    QTest::newRow("past the last bound: +Inf only")
        << QList<double>{5, 0.001} << QList<int>{1, 1, 1, 2} << 5.001;
    // 0.05 and 0.02 both pass the 0.01 bound and fall under 0.1, making 0 and 2; 0.5 joins them at
    // the bound 1, making 3.
    QTest::newRow("between bounds")
        << QList<double>{0.05, 0.5, 0.02} << QList<int>{0, 2, 3, 3} << 0.57;
}

void TestServerMetrics::histogramCountsEachValueInItsBucket()
{
    QFETCH(QList<double>, values);
    QFETCH(QList<int>, buckets);
    QFETCH(double, sum);
    Histogram histogram({0.01, 0.1, 1});
    for (double value : values)
        histogram.observe(value);
    std::string text;
    histogram.write(text, "h", "route=\"x\"");
    const QByteArray page = QByteArray::fromStdString(text);
    // The bounds are looked up as text, so this also fixes how they are printed: "1", not "1.0" or
    // "1e0".
    const char* bounds[] = {"0.01", "0.1", "1", "+Inf"};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(seriesValue(page, QByteArray("h_bucket{route=\"x\",le=\"") + bounds[i] + "\"}"),
                 double(buckets[i]));
    // The text format wants the count to equal the +Inf bucket, hence the row's last number serves
    // for both.
    QCOMPARE(seriesValue(page, "h_count{route=\"x\"}"), double(buckets.last()));
    // Sums such as 0.05 + 0.5 + 0.02 are not exact in binary, so the sum is compared within a
    // small tolerance while the counts must match exactly.
    QVERIFY(qAbs(seriesValue(page, "h_sum{route=\"x\"}") - sum) < 1e-9);
}

// Feeds answers straight into a Metrics object. Each status is reduced to its hundreds, 304 to
// "3xx" for one, which keeps the number of series per route small whatever codes are sent.
void TestServerMetrics::requestsCountByRouteAndStatusClass()
{
    Metrics metrics;
    metrics.answered(RouteClass::MailPoll, 200, 0.001);
    metrics.answered(RouteClass::MailPoll, 200, 0.002);
    metrics.answered(RouteClass::MailPage, 304, 0.001);
    metrics.answered(RouteClass::Teacher, 403, 0.3);
    metrics.answered(RouteClass::Unknown, 400, 0.0);
    metrics.answered(RouteClass::Health, 503, 0.0);
    // A refusal with a reason on a route that is no send. It must count as a mail_poll 5xx and yet
    // leave the refused sends untouched, which the last check below looks for.
    metrics.answered(RouteClass::MailPoll, 503, 0.0, "store failed");
    const QByteArray page = QByteArray::fromStdString(metrics.page({}));
    QCOMPARE(seriesValue(page, R"(pelirow_requests_total{route="mail_poll",status="2xx"})"), 2.0);
    QCOMPARE(seriesValue(page, R"(pelirow_requests_total{route="mail_page",status="3xx"})"), 1.0);
    QCOMPARE(seriesValue(page, R"(pelirow_requests_total{route="teacher",status="4xx"})"), 1.0);
    QCOMPARE(seriesValue(page, R"(pelirow_requests_total{route="unknown",status="4xx"})"), 1.0);
    QCOMPARE(seriesValue(page, R"(pelirow_requests_total{route="health",status="5xx"})"), 1.0);
    QCOMPARE(seriesValue(page, R"(pelirow_requests_total{route="mail_poll",status="5xx"})"), 1.0);
    // No lesson was answered, yet its series must be there with 0, so that a rate over it has a
    // starting point before the first request.
    QCOMPARE(seriesValue(page, R"(pelirow_requests_total{route="lesson",status="2xx"})"), 0.0);
    // Durations are kept per route and not per status: the two answers of 200 and the one of 503
    // make 3.
    QCOMPARE(seriesValue(page, R"(pelirow_request_duration_seconds_count{route="mail_poll"})"),
             3.0);
    // Only sends are sends.
    QCOMPARE(seriesValue(page, "pelirow_sends_accepted_total"), 0.0);
    // The brace in the searched text means a sample line with a label. HELP or TYPE lines for the
    // family may be there without breaking this.
    QVERIFY(!page.contains("pelirow_sends_refused_total{"));
}

// Accepted sends go into one plain counter, refused ones into a counter by reason. Reasons are
// free text, so their number has to be capped, and the test goes ten past the cap.
void TestServerMetrics::sendsCountByOutcomeWithBoundedReasons()
{
    Metrics metrics;
    metrics.answered(RouteClass::MailSend, 200, 0.01);
    metrics.answered(RouteClass::MailSend, 200, 0.01);
    metrics.answered(RouteClass::MailSend, 429, 0.001, "sends too fast");
    metrics.answered(RouteClass::MailSend, 429, 0.001, "sends too fast");
    // The reason's actual characters are: say "hi", one backslash and one line end. Unescaped, the
    // quote would end the label early and the line end would break the sample in two.
    metrics.answered(RouteClass::MailSend, 400, 0.001, "say \"hi\"\\\n");
    // However many reasons come, the page keeps a bounded number of series.
    for (std::size_t i = 0; i < Metrics::kMaxReasons + 10; ++i)
        metrics.answered(RouteClass::MailSend, 503, 0.001, "reason " + std::to_string(i));
    const QByteArray page = QByteArray::fromStdString(metrics.page({}));
    QCOMPARE(seriesValue(page, "pelirow_sends_accepted_total"), 2.0);
    QCOMPARE(seriesValue(page, R"(pelirow_sends_refused_total{reason="sends too fast"})"), 2.0);
    // Quotes, backslashes and line ends in a label's value are escaped.
    QCOMPARE(seriesValue(page, "pelirow_sends_refused_total{reason=\"say \\\"hi\\\"\\\\\\n\"}"),
             1.0);
    const int reasons = page.count("pelirow_sends_refused_total{");
    // One series for each reason kept, plus the "other" that collects what comes after the cap is
    // reached.
    QCOMPARE(reasons, int(Metrics::kMaxReasons) + 1);
    // 32 kept: the two above and 30 of the numbered ones; the last 12 are "other".
    QCOMPARE(seriesValue(page, R"(pelirow_sends_refused_total{reason="other"})"), 12.0);
    // Refused sends are timed too: the five before the loop and the 42 in it make 47.
    QCOMPARE(seriesValue(page, R"(pelirow_request_duration_seconds_count{route="mail_send"})"),
             double(5 + Metrics::kMaxReasons + 10));
}

void TestServerMetrics::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestServerMetrics::cleanup()
{
    // A clean exit is part of every test that leaves its server running: a stop that does not end
    // in 0 fails the test here.
    if (m_server && m_server->running())
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_dir.reset();
}

// Starts the server on the test's data folder with a metrics listener on a port the system picks,
// then learns that port from the log. False means that the server did not start, did not log the
// line, or logged no usable port.
bool TestServerMetrics::startServer(const QStringList& extra)
{
    m_server = std::make_unique<ServerProcess>(
        m_dir->path() + "/data", QStringList{"--metrics-listen", "127.0.0.1:0"} + extra);
    // The awaited text stands after the port in the log line and takes in the line end, so once it
    // is seen the whole port can be read.
    if (!m_server->start() || !m_server->waitForLog("/metrics\n"))
        return false;
    static const QRegularExpression where(R"(metrics on http://127\.0\.0\.1:(\d+)/metrics)");
    const auto match = where.match(QString::fromUtf8(m_server->log()));
    // toUShort gives 0 for a number past 65535, so an impossible port ends as false, like a
    // missing line.
    m_metricsPort = match.hasMatch() ? match.captured(1).toUShort() : 0;
    return m_metricsPort != 0;
}

// Asks on a fresh connection each time and gives an empty page for any status but 200, so callers
// test for emptiness before they read series. startServer() must have succeeded first.
QByteArray TestServerMetrics::fetchMetrics()
{
    HttpConnection connection(m_metricsPort);
    const HttpReply reply = connection.get("/metrics");
    return reply.status == 200 ? reply.body : QByteArray();
}

// Plays a short lesson with known numbers of each kind of request, then compares the page with
// them. Adding a request to the lesson means adjusting the counts below.
void TestServerMetrics::serverPageAfterALesson()
{
    // The password is set by a separate run on the same data folder, and that run must be over
    // before the server opens the folder.
    QProcess setPassword;
    setPassword.start(ServerProcess::binary(),
                      {"--data", m_dir->path() + "/data", "--set-teacher-password"});
    setPassword.write("metrics teacher password\n");
    setPassword.closeWriteChannel();
    QVERIFY(setPassword.waitForFinished(60000) && setPassword.exitCode() == 0);
    // With one send a minute allowed, the sender's second mail is certain to be refused with 429.
    QVERIFY(startServer(roomArgs(m_dir->path(), {"room7"}) +
                        QStringList{"--max-sends-per-minute", "1"}));

    // These clients' source addresses all begin with the text searched for among the forbidden
    // words below, so that one search covers each of them.
    Pupil sender(m_server->port(), "pc01", "room7", "webmail.php", "127.0.0.11");
    Pupil reader(m_server->port(), "pc02", "room7", "webmail.php", "127.0.0.12");
    sender.load();
    reader.start();
    sender.send("pc02", "hello", "first");
    QCOMPARE(sender.lastReply().status, 200);
    sender.send("pc02", "again", "second");
    QCOMPARE(sender.lastReply().status, 429);
    // One mail and not two: the refused one was not stored for the reader.
    QCOMPARE(reader.poll().mails.size(), 1);
    reader.poll(); // confirms the delivery
    HttpConnection teacher(m_server->port(), "127.0.0.13");
    QCOMPARE(teacher.post("/teacher/sign-in", "password=guess").status, 403);
    HttpConnection probe(m_server->port());
    QCOMPARE(probe.get("/readyz").status, 200);
    QCOMPARE(probe.get("/room7/lesson/offer.html").status, 200);
    QCOMPARE(probe.get("/no/such/page").status, 404);

    // The page is fetched while the clients above are still in scope, because the count of open
    // connections further down relies on them.
    const QByteArray page = fetchMetrics();
    QVERIFY2(!page.isEmpty(), m_server->log().constData());
    QCOMPARE(seriesValue(page, "pelirow_sends_accepted_total"), 1.0);
    QCOMPARE(seriesValue(page, R"(pelirow_sends_refused_total{reason="sends too fast"})"), 1.0);
    QCOMPARE(seriesValue(page, R"(pelirow_requests_total{route="mail_send",status="2xx"})"), 1.0);
    QCOMPARE(seriesValue(page, R"(pelirow_requests_total{route="mail_send",status="4xx"})"), 1.0);
    QCOMPARE(seriesValue(page, R"(pelirow_requests_total{route="mail_page",status="2xx"})"), 2.0);
    // The two polls above and the one that goes with the reader's start make three; the sender has
    // only loaded its page.
    QCOMPARE(seriesValue(page, R"(pelirow_requests_total{route="mail_poll",status="2xx"})"), 3.0);
    QCOMPARE(seriesValue(page, R"(pelirow_requests_total{route="teacher",status="4xx"})"), 1.0);
    QCOMPARE(seriesValue(page, R"(pelirow_requests_total{route="health",status="2xx"})"), 1.0);
    QCOMPARE(seriesValue(page, R"(pelirow_requests_total{route="lesson",status="2xx"})"), 1.0);
    // An unknown path is counted under the fixed name "other", so made-up paths cannot add series
    // to the page.
    QCOMPARE(seriesValue(page, R"(pelirow_requests_total{route="other",status="4xx"})"), 1.0);
    QCOMPARE(seriesValue(page, "pelirow_teacher_sign_in_failures_total"), 1.0);
    QCOMPARE(seriesValue(page, "pelirow_deliveries_total"), 1.0);
    QCOMPARE(seriesValue(page, "pelirow_mail_waiting"), 0.0);
    QCOMPARE(seriesValue(page, "pelirow_rooms"), 2.0);
    QCOMPARE(seriesValue(page, "pelirow_store_writable"), 1.0);
    QCOMPARE(seriesValue(page, "pelirow_store_low_on_space"), 0.0);
    QCOMPARE(seriesValue(page, "pelirow_log_lines_dropped_total"), 0.0);
    // The sender, the reader, the teacher's and the probe's connections are open.
    QVERIFY(seriesValue(page, "pelirow_connections_open") >= 4);
    QVERIFY(seriesValue(page, "pelirow_connections_limit") > 0);
    QVERIFY(seriesValue(page, "pelirow_store_commit_jobs_count") >= 1);
    QVERIFY(seriesValue(page, "pelirow_store_commit_duration_seconds_count") >= 1);
    QVERIFY(seriesValue(page, "process_resident_memory_bytes") > 0);
    // The macro must be a string literal, since it is joined to its neighbours at compile time.
    QVERIFY(page.contains("pelirow_build_info{version=\"" PELIROW_VERSION "\"} 1\n"));
    // No room, address, network address or mail text in any label.
    for (const QByteArray& secret : {"room7", "pc01", "pc02", "127.0.0.1", "hello", "guess"})
        QVERIFY2(!page.contains(secret), secret);

    const QString tool = promtool();
    QVERIFY2(!tool.isEmpty(), "promtool not found: bash scripts/setup.sh --tests installs it");
    // promtool reads the page from standard input and exits with an error for text it cannot parse
    // and for names that break Prometheus's conventions.
    const ToolRun check = runTool(tool, {"check", "metrics"}, page);
    QVERIFY2(check.exitCode == 0, check.output.constData());
}

void TestServerMetrics::listenerServesOnlyTheMetricsToAFewConnections()
{
    QVERIFY(startServer());
    // The connections held open below, this one first.
    std::vector<std::unique_ptr<HttpConnection>> held;
    held.push_back(std::make_unique<HttpConnection>(m_metricsPort));
    // The reference stays good while `held` grows, because the vector moves the pointers and not
    // the connections they own.
    HttpConnection& connection = *held.front();
    // Keep-alive: one connection asks again and again, as Prometheus does.
    for (int i = 0; i < 3; ++i) {
        const HttpReply reply = connection.get("/metrics");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.headers.value("content-type"),
                 QByteArray("text/plain; version=0.0.4; charset=utf-8"));
        QVERIFY(!reply.closed);
    }
    const HttpReply head = connection.head("/metrics");
    QCOMPARE(head.status, 200);
    QVERIFY(head.body.isEmpty());
    // Still the same connection: neither an unknown path nor a wrong method gives more than an
    // error status.
    QCOMPARE(connection.get("/webmail/webmail.php").status, 404);
    QCOMPARE(connection.post("/metrics", "x=1").status, 405);
    // …and the pupils' listener has no metrics.
    HttpConnection pupils(m_server->port());
    // Whether the pupils' side redirects or refuses is left open; what counts is that it gives no
    // success and no metrics text.
    for (const QByteArray& path : {"/metrics", "/metrics/"}) {
        const HttpReply reply = pupils.get(path);
        QVERIFY(reply.status >= 300);
        QVERIFY(!reply.body.contains("pelirow_requests_total"));
    }

    // A few connections at once; past them a new one is closed unanswered.
    while (held.size() < 8) {
        held.push_back(std::make_unique<HttpConnection>(m_metricsPort));
        QCOMPARE(held.back()->get("/metrics").status, 200);
    }
    // Eight connections are open and each has been answered. A status of 0 is how the client
    // reports that no reply came.
    HttpConnection ninth(m_metricsPort);
    QCOMPARE(ninth.get("/metrics").status, 0);
    // Once one goes, the next is served again (as soon as the server has seen it go).
    held.pop_back();
    // (Each try is a connection of its own, closed before the next.)
    int status = 0;
    for (QDeadlineTimer deadline(10000); status != 200 && !deadline.hasExpired();) {
        status = HttpConnection(m_metricsPort).get("/metrics").status;
        if (status != 200)
            QTest::qWait(20);
    }
    QCOMPARE(status, 200);

    // A stop closes the held connections too: the server ends at once.
    QCOMPARE(m_server->stop(), 0);
}

// First checks that the rules parse, then runs promtool's unit tests, which play made-up series
// against the rules and compare the alerts that fire.
void TestServerMetrics::alertRulesFireWhenTheyShould()
{
    const QString tool = promtool();
    QVERIFY2(!tool.isEmpty(), "promtool not found: bash scripts/setup.sh --tests installs it");
    const ToolRun check = runTool(tool, {"check", "rules", monitoringFile("pelirow-alerts.yml")});
    QVERIFY2(check.exitCode == 0, check.output.constData());
    const ToolRun test =
        runTool(tool, {"test", "rules", sourcePath("tests/server/data/pelirow-alerts.test.yml")});
    QVERIFY2(test.exitCode == 0, test.output.constData());
    // Asked for besides the exit code, so that a run which tested nothing does not pass for a good
    // one.
    QVERIFY(test.output.contains("SUCCESS"));
}

// Guards against a renamed series: an alert or panel that reads a name no longer on the page would
// stay silent without any error. A fresh server is enough, since unused series are printed too.
void TestServerMetrics::alertsAndDashboardReadSeriesThePageHas()
{
    QVERIFY(startServer());
    const QByteArray page = fetchMetrics();
    QVERIFY(!page.isEmpty());
    // Its series, and the families of its histograms.
    QSet<QString> onPage;
    // Takes names from samples and from TYPE lines. A histogram has samples ending in _bucket,
    // _sum and _count only, so its plain family name comes from its TYPE line. HELP lines do not
    // match.
    static const QRegularExpression sample(R"(^(?:# TYPE )?([a-z_]+)[{ ])",
                                           QRegularExpression::MultilineOption);
    for (auto it = sample.globalMatch(QString::fromUtf8(page)); it.hasNext();)
        onPage.insert(it.next().captured(1));

    // Every pelirow_ name the rules and the dashboard's queries use.
    QStringList queries;
    QFile rules(monitoringFile("pelirow-alerts.yml"));
    QVERIFY(rules.open(QIODevice::ReadOnly));
    // The rules file is searched as plain text, so a pelirow_ name in one of its comments must be
    // on the page as well.
    queries << QString::fromUtf8(rules.readAll());
    QFile dashboardFile(monitoringFile("pelirow-dashboard.json"));
    QVERIFY(dashboardFile.open(QIODevice::ReadOnly));
    QJsonParseError error{};
    const QJsonDocument dashboard = QJsonDocument::fromJson(dashboardFile.readAll(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    int panels = 0;
    // The dashboard's queries as recording rules, with Grafana's variables given values, so
    // that promtool parses each one.
    QByteArray asRules = "groups:\n  - name: dashboard\n    rules:\n";
    for (const QJsonValue& panel : dashboard.object().value("panels").toArray()) {
        const QJsonArray targets = panel.toObject().value("targets").toArray();
        for (const QJsonValue& target : targets) {
            QString query = target.toObject().value("expr").toString();
            // Kept as it stands in the dashboard; the replacements below change only the copy that
            // promtool gets.
            queries << query;
            query.replace("$__rate_interval", "5m").replace("$__range", "6h");
            query.replace("$instance", ".*");
            // The running number keeps the record names apart; it starts at 2 because the rules
            // file is the list's first entry. Inside a single-quoted YAML string a quote is
            // written twice, so the query's own quotes are doubled.
            asRules += "      - record: dashboard:query_" + QByteArray::number(queries.size()) +
                       "\n        expr: '" + query.replace("'", "''").toUtf8() + "'\n";
        }
        panels += targets.isEmpty() ? 0 : 1;
    }
    // A floor, so that a dashboard whose layout the loop no longer understands fails here and does
    // not pass with nothing checked. Panels without queries are not counted.
    QVERIFY(panels >= 8);
    QFile rulesFile(m_dir->filePath("dashboard-rules.yml"));
    QVERIFY(rulesFile.open(QIODevice::WriteOnly));
    rulesFile.write(asRules);
    // Closing flushes the text to disk; promtool opens the file by name right after.
    rulesFile.close();
    const QString tool = promtool();
    QVERIFY2(!tool.isEmpty(), "promtool not found: bash scripts/setup.sh --tests installs it");
    const ToolRun parsed = runTool(tool, {"check", "rules", rulesFile.fileName()});
    QVERIFY2(parsed.exitCode == 0, parsed.output.constData());
    static const QRegularExpression name(R"(\bpelirow_[a-z_]+)");
    int names = 0;
    for (const QString& query : queries)
        for (auto it = name.globalMatch(query); it.hasNext(); ++names) {
            const QString used = it.next().captured(0);
            QVERIFY2(onPage.contains(used), qPrintable(used + " is not on the metrics page"));
        }
    // Counts uses, not different names. Like the floor on panels, it catches a search that finds
    // nothing.
    QVERIFY(names >= 15);
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc file has to be
// included because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestServerMetrics)
#include "tst_server_metrics.moc"
