// Start-up of the program against a bare Qt WebEngine window loading the same start page:
// the time from starting the process to the page it waits for (the mail page for the
// program, the start page for the bare window; marked by the one picture each page holds),
// and the peak memory (PSS) of the process and all its browser processes together.
// Usage: bench_startup [runs]   (offscreen unless QT_QPA_PLATFORM says otherwise)

#include "LoopbackHttpServer.h"
#include "TestMailPage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>

namespace {

struct Run {
    double seconds = 0;
    double peakMiB = 0;
};

// Processes whose parent is `pid`, and theirs.
QList<qint64> Tree(qint64 pid)
{
    QList<qint64> tree{pid};
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs);
    for (qsizetype i = 0; i < tree.size(); ++i) {
        for (const QString& entry : entries) {
            bool number = false;
            const qint64 child = entry.toLongLong(&number);
            if (!number)
                continue;
            QFile stat("/proc/" + entry + "/stat");
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            // pid (comm) state ppid ...: the name may hold spaces, so read after the last ')'.
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toLongLong() == tree[i])
                tree.append(child);
        }
    }
    return tree;
}

double PssMiB(const QList<qint64>& pids)
{
    double kib = 0;
    for (qint64 pid : pids) {
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (!rollup.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : rollup.readAll().split('\n')) {
            if (line.startsWith("Pss:"))
                kib += line.mid(4).trimmed().split(' ').value(0).toDouble();
        }
    }
    return kib / 1024;
}

Run Measure(const QString& program, const QStringList& args, const QString& folder,
            LoopbackHttpServer& server, const QByteArray& mark)
{
    Run run;
    const auto marked = [&] {
        return std::any_of(server.requests.begin(), server.requests.end(),
                           [&](const HttpRequest& r) { return r.path == mark; });
    };
    server.requests.clear();
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    process.waitForStarted();
    QElapsedTimer settle;
    while (clock.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (run.seconds == 0 && marked()) {
            run.seconds = clock.nsecsElapsed() / 1e9;
            settle.start();
        }
        run.peakMiB = std::max(run.peakMiB, PssMiB(Tree(process.processId())));
        // Memory goes on growing a little after the page is there: watch two more seconds.
        if (run.seconds > 0 && settle.elapsed() > 2000)
            break;
        QThread::msleep(20);
    }
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    return run;
}

double Median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    TestMailPage mailPage;
    LoopbackHttpServer server([&](const HttpRequest& request) -> HttpResponse {
        if (request.path.startsWith("/mark/"))
            return {200, "", "image/png"};
        if (request.path == "/index.php")
            return {200, "<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>"
                         "<h1>ミナセ学習館</h1><p>ようこそ。</p><img src='/mark/start.png'>"
                         "</body></html>"};
        HttpResponse response = mailPage.Serve(request);
        response.body.replace("</body>", "<img src='/mark/mailpage.png'></body>");
        return response;
    });
    if (!server.Listen())
        return 1;
    QTemporaryDir folder;
    QFile url(folder.filePath("url.txt"));
    url.open(QIODevice::WriteOnly);
    url.write(server.Url("/index.php").toUtf8() + "\n");
    url.close();

    const QString here = QCoreApplication::applicationDirPath();
    QList<double> pelirowSeconds, pelirowMiB, bareSeconds, bareMiB;
    for (int i = 0; i < runs; ++i) {
        const Run bare = Measure(here + "/bare_browser", {server.Url("/index.php")}, folder.path(),
                                 server, "/mark/start.png");
        const Run pelirow = Measure(QStringLiteral(PELIROW_BINARY), {}, folder.path(), server,
                                    "/mark/mailpage.png");
        std::printf("run %d: pelirow %.3f s %.0f MiB, bare %.3f s %.0f MiB\n", i + 1,
                    pelirow.seconds, pelirow.peakMiB, bare.seconds, bare.peakMiB);
        pelirowSeconds.append(pelirow.seconds);
        pelirowMiB.append(pelirow.peakMiB);
        bareSeconds.append(bare.seconds);
        bareMiB.append(bare.peakMiB);
    }
    const double ps = Median(pelirowSeconds), bs = Median(bareSeconds);
    const double pm = Median(pelirowMiB), bm = Median(bareMiB);
    std::printf("median of %d: pelirow %.3f s, %.0f MiB; bare %.3f s, %.0f MiB; "
                "ratio time %.2f, memory %.2f\n",
                runs, ps, pm, bs, bm, ps / bs, pm / bm);
    return 0;
}
