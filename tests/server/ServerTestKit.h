#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

// What the server's end-to-end tests share: the real pelirow-server in a child process, a plain
// HTTP/1.1 client, a reading of the mail page as a browser shows it, and the reply reader that
// the client applies to that text.
namespace servertest {

// The real binary on 127.0.0.1 with a free port picked by the kernel.
class ServerProcess {
public:
    explicit ServerProcess(QString dataFolder, QStringList extraArgs = {});
    ~ServerProcess();

    // Listens on `port`, or on a free one when it is 0.
    bool start(quint16 port = 0);
    quint16 port() const { return m_port; }
    // SIGTERM and wait; the exit code, or -1 when it did not stop cleanly in time.
    int stop();
    // SIGKILL: no chance to finish anything.
    void kill();
    QByteArray log();
    // Waits until the log holds `text`; false if it does not within `timeoutMs`.
    bool waitForLog(const QByteArray& text, int timeoutMs = 15000);
    bool running() const;
    qint64 pid() const;

    static QString binary();

private:
    QString m_dataFolder;
    QStringList m_extraArgs;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_log;
    quint16 m_port = 0;
};

// Arguments that make the server hold `rooms` beside the root room: an addresses file of room
// lines, written into `folder`.
QStringList roomArgs(const QString& folder, const QStringList& rooms);

// The path of a file or folder of the source tree, `relative` to its root.
QString sourcePath(const QString& relative);

// A program run to its end: its exit code (-1 when it did not start, crashed or took longer than
// `timeoutMs`, then killed) and what it wrote.
struct ProgramRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
ProgramRun
runProgram(const QString& program, const QStringList& args, const QByteArray& input = {},
           int timeoutMs = 15000,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// A PostgreSQL server of the test's own: a new cluster (Debian's initdb) in a temporary folder,
// listening on a free loopback port with trust for local connections, stopped at the end. As
// root, its programs run as the user postgres, since PostgreSQL refuses to run as root.
class PostgresCluster {
public:
    PostgresCluster() = default;
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // Makes and starts the cluster, waiting until it takes connections; false with why().
    bool start();
    QString why() const { return m_why; }
    // Stops the server at once (as a crash or a failover would) and starts it again, keeping
    // its data and port; false with why().
    bool stop();
    bool startAgain();
    // A new, empty database of the cluster: its address for --store.
    QString newDatabase();
    // Drops a database newDatabase() made, once no server uses it.
    void dropDatabase(const QString& url);
    // Runs `sql` on the database `url` with psql; its output, rows unaligned, fields by '|'.
    ProgramRun psql(const QString& url, const QString& sql);

private:
    ProgramRun runAsOwner(const QString& program, const QStringList& args, int timeoutMs = 90000);
    bool pgCtlStart();
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_bin;
    quint16 m_port = 0;
    int m_databases = 0;
    bool m_running = false;
    QString m_why;
};

struct HttpReply {
    int status = 0;                       // 0: no complete reply
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    bool closed = false; // the server closed the connection after it
};

// Reads one reply from the front of `pending`, calling `more` for further bytes until it is
// complete; `more` returns false when none can come. False when the reply is cut short.
bool readHttpReply(QByteArray& pending, HttpReply& reply, bool headOnly,
                   const std::function<bool()>& more);

// One keep-alive connection that sends raw bytes and reads one reply at a time.
class HttpConnection {
public:
    // From the loopback address `from`, as if from a computer of its own.
    explicit HttpConnection(quint16 port, const QString& from = QStringLiteral("127.0.0.1"));
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    HttpReply exchange(const QByteArray& raw, int timeoutMs = 10000);
    HttpReply get(const QByteArray& target);
    HttpReply head(const QByteArray& target);
    HttpReply post(const QByteArray& target, const QByteArray& body,
                   const QByteArray& contentType = "application/x-www-form-urlencoded");

private:
    bool readReply(HttpReply& reply, bool headOnly, int timeoutMs);
    quint16 m_port;
    QTcpSocket m_socket;
    QByteArray m_pending;
};

struct FormControl {
    QString tag;  // input, textarea, button, select
    QString type; // for input: text, hidden, submit...
    QString name;
    QString id;
    QString value;
};

// A served page as the browser reads it.
struct MailPage {
    QString text;                // what document.documentElement.innerText gives
    QString beforeMarkerText;    // visible text ahead of the marker element; must be empty
    QList<FormControl> controls; // controls of the first form, in document order
    QString action;              // the first form's action, as written
    bool markerElementPreWrap = false;
    QString token() const;
};
MailPage parseMailPage(const QByteArray& html);
QString decodeEntities(const QString& html);

// The reply reader of the client, run on a page's visible text.
struct ReadMail {
    QString sender;
    QString date;
    QString subject;
    QString body;
};
struct ReadReply {
    bool hasAddressSection = false;
    QStringList addresses;
    QList<ReadMail> mails;
};
ReadReply readReply(const QString& text);

// The text a served field reads as once the invisible breaks are taken out.
QString withoutBreaks(QString text);

// The form body a browser submits when the controls at positions 0.. are set to `values` and
// MailSend is clicked: every other control keeps what the page gave it.
QByteArray pressBody(const MailPage& page, const QStringList& values);
QByteArray formEncode(const QList<QPair<QString, QString>>& fields);
// The path a page's form posts to, as a browser resolves it against the page's own path.
QByteArray actionPath(const QByteArray& pagePath, const MailPage& page);

// The value of the cookie `name` that a reply sets; empty when it sets none.
QByteArray cookieOf(const HttpReply& reply, const QByteArray& name);
// A raw request; `cookie` ("name=value") when not empty, a form body for POST.
QByteArray request(const QByteArray& method, const QByteArray& target, const QByteArray& cookie,
                   const QByteArray& body = {});

// A classroom computer with the cookie the mail page gave it, from the loopback address `from`
// (another computer for every address): its mail page and lesson pages as its browsers ask for
// them.
class Computer {
public:
    explicit Computer(quint16 port, const QString& room = {},
                      const QString& from = QStringLiteral("127.0.0.1"));
    // A computer that has its cookie (the program keeps it across restarts, the server's too).
    struct KnownCookie {
        explicit KnownCookie(QByteArray cookieValue) : value(std::move(cookieValue)) {}
        QByteArray value;
    };
    Computer(quint16 port, KnownCookie cookie, const QString& room = {},
             const QString& from = QStringLiteral("127.0.0.1"));

    HttpReply get(const QByteArray& path);
    // Presses the loaded mail page with controls 0.. set to `values`.
    HttpReply press(const QStringList& values);
    QByteArray cookieValue() const { return m_cookie.mid(int(qstrlen("pelirow_pc="))); }

private:
    QByteArray prefix() const { return m_room.isEmpty() ? QByteArray() : "/" + m_room.toUtf8(); }

    HttpConnection m_connection;
    QString m_room;
    QByteArray m_cookie;
    MailPage m_page;
};

// One classroom computer: the mail page loaded in a hidden browser, pressed again and again.
class Pupil {
public:
    Pupil(quint16 port, QString address, QString room = {}, QString fileName = "webmail.php",
          QString from = QStringLiteral("127.0.0.1"));

    // Plain navigation to the mail page, as at start-up.
    ReadReply load();
    // The program's start: the page loaded, then the first tick's poll, which lists the
    // address in its room (mail is sent only to listed names).
    ReadReply start();
    // Opens the page again at its form's address, as the client does after an outage.
    ReadReply reopen();
    // A press whose reply is no mail page (none came, or the balancer's error page) leaves the
    // page as it was, and the next press is made from it again.
    ReadReply poll();
    ReadReply send(const QString& to, const QString& subject, const QString& body);
    // A press whose reply never arrives: the browser keeps the page it had.
    ReadReply pollLosingReply();
    ReadReply sendLosingReply(const QString& to, const QString& subject, const QString& body);

    // The same browser, page and all, against a restarted server.
    void reconnect(quint16 port);
    HttpConnection& connection() { return *m_connection; }
    const MailPage& page() const { return m_page; }
    const HttpReply& lastReply() const { return m_lastReply; }
    QByteArray pagePath() const;
    // Where the loaded page's form posts to.
    QByteArray actionPath() const;

private:
    ReadReply press(const QStringList& values, bool keepReply);

    std::unique_ptr<HttpConnection> m_connection;
    QString m_address;
    QString m_room;
    QString m_fileName;
    QString m_from;
    MailPage m_page;
    HttpReply m_lastReply;
};

// A port nobody listens on just now, for a program that takes its port from its settings.
quint16 freePort();

// Debian's haproxy with the district's configuration from packaging/, listening on loopback
// and sending to `servers` instead of the district's addresses.
class Haproxy {
public:
    Haproxy() = default;
    ~Haproxy();
    Haproxy(const Haproxy&) = delete;
    Haproxy& operator=(const Haproxy&) = delete;

    bool start(const QString& folder, const QList<quint16>& servers);
    // Whether a request through the balancer is answered by a server: the balancer listens and
    // has found its servers up.
    bool serving();
    quint16 port() const { return m_port; }
    QByteArray log() { return m_log += m_process.readAll(); }

private:
    QProcess m_process;
    QString m_config;
    QByteArray m_log;
    quint16 m_port = 0;
};

// A district on loopback: `servers` servers on one new database of `cluster`, each with the
// addresses file's `rooms`, its metrics on loopback and `--proxy-from` the balancer, and Debian's
// haproxy with the packaged configuration in front of them.
class District {
public:
    District(int servers, QStringList rooms) : m_count(servers), m_rooms(std::move(rooms)) {}
    // Starts it all and waits until the balancer serves and every server is ready; false with
    // `why`.
    bool start(PostgresCluster& cluster, const QStringList& extraArgs, QString& why);
    ServerProcess& server(int i) { return *m_servers[static_cast<std::size_t>(i)]; }
    Haproxy& balancer() { return m_balancer; }
    QString database() const { return m_database; }
    // Reads what the servers and the balancer wrote, so that no pipe fills and stops a writer.
    void readLogs();
    // Waits `ms`, reading the logs as it goes.
    void wait(int ms);
    // The rooms server `i` holds, and all of them hold together, by their metrics pages.
    int roomsHeldBy(int i);
    int roomsHeld();
    // For a test's message: the rooms each server holds, and the leases as the database has them.
    QString describeRooms();
    // Waits until no server asks for a room another holds (a request of its pupils waits
    // there), so that no room is on its way between two servers; false after `timeoutMs`.
    bool waitUntilNoRoomIsAskedFor(int timeoutMs);
    // Each server answers its health check (asked from an address other than the balancer's,
    // which must speak the PROXY protocol).
    bool everyServerUp();
    // Waits until the balancer sends rooms to server `i` again (its health checks passed since
    // it was last found down), reading the logs as it goes; false after `timeoutMs`.
    bool waitUntilBalancerSendsTo(int i, int timeoutMs);

private:
    int m_count;
    QStringList m_rooms;
    PostgresCluster* m_cluster = nullptr;
    QString m_database;
    std::vector<std::unique_ptr<QTemporaryDir>> m_folders;
    std::vector<std::unique_ptr<ServerProcess>> m_servers;
    Haproxy m_balancer;

    // The database's clock in SQL, in milliseconds since the epoch, as the servers read it.
    static QString nowMs();
};

// The first column of the first row that `sql` gives on the store in `dataFolder`, read
// beside the server; -1 when it cannot be read.
int countRows(const QString& dataFolder, const char* sql);
// Runs `sql` on the store of a data folder no server is using.
bool runSql(const QString& dataFolder, const char* sql);
// Every row of the table `table` of the store in `dataFolder`, read beside the server: its
// values as text ("NULL" for none) joined by '|'. Empty when there are none or it cannot be read.
QStringList tableRows(const QString& dataFolder, const QString& table);

// Why a result of the server's holds no value, for a test's message; "" when it holds one.
template <typename Result> const char* whyNot(const Result& result)
{
    return result ? "" : result.error().c_str();
}

} // namespace servertest
