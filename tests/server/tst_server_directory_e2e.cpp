// Signing teachers in against a real directory: Debian's slapd, started here on loopback ports
// with a throwaway CA and certificate made by openssl and a small tree loaded by slapadd:
//   dc=school,dc=test
//     ou=people    aino (district admins and north's teachers), bertta (north's teachers),
//                  cecilia (no group)
//     ou=groups    district-admins, teachers-north (groupOfNames)
//     ou=services  pelirow, the service account
// The people are readable by anyone, the groups by signed-in entries only, the passwords by no
// one (anonymous may bind with them).
#include "ServerTestKit.h"
#include "account_book.h"
#include "directory.h"
#include "teacher_auth.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <future>
#include <memory>

using namespace pelirow::server;

namespace {

// A limit in milliseconds for each single wait, not for a whole step: one attempt of Slapd::start
// can spend it on the process start, again on the log line and again in answers().
constexpr int kWaitMs = 60000;
constexpr const char* kSlapd = "/usr/sbin/slapd";
// Used for the loaded tree, for the `base` setting and for the DNs the escaping test expects. That
// test compares DNs as text, so a change of spelling has to reach all three.
constexpr const char* kPeople = "ou=people,dc=school,dc=test";

// The uid also serves as the entry's cn and sn. The password is kept here in clear text for
// signing in; makeTree() loads only its hash.
struct Person {
    const char* uid;
    const char* password;
    QByteArray description; // what the escaping test searches for
};
// The descriptions hold what a search filter treats specially. The C++ literal for aino gives the
// seven characters a*(b)\c. Bertta's is five letters but seven bytes in UTF-8, and cecilia's would
// end a filter early: (description=x)(y).
const Person kAino{"aino", "Aino-salasana-1", "a*(b)\\c"};
const Person kBertta{"bertta", "Bertta:salasana 2", "väinö"};
const Person kCecilia{"cecilia", "Cecilia-salasana-3", "x)(y"};
// Goes hashed into the tree and in clear text into the file that `bind_password_file` names.
// signsIn() also checks that it never turns up in a reason.
constexpr const char* kServicePassword = "palvelu-salasana-4";

using servertest::ProgramRun;
using Run = ProgramRun;

// As the kit runs a program, with this test's longer wait.
Run runProgram(const QString& program, const QStringList& args,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    return servertest::runProgram(program, args, {}, kWaitMs, environment);
}

// A port of 127.0.0.1 free now, as the kernel picks one. Someone may take it before it is used:
// Slapd::start then picks again.
quint16 freePort()
{
    QTcpServer server;
    // Port 0 asks the kernel to choose. A return of 0 means that no port was had, which
    // Slapd::start counts as a failed attempt.
    if (!server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
        return 0;
    // The listener closes when `server` goes out of scope, so slapd can bind the number
    // afterwards.
    return server.serverPort();
}

// slapd in the foreground on an LDAPS port and a plain LDAP port (for StartTLS), each of
// 127.0.0.1 and 127.0.0.2; its certificate names only the first.
class Slapd {
public:
    // The folder must hold slapd.conf, the certificates and the loaded database before start() is
    // called.
    explicit Slapd(QString folder) : m_folder(std::move(folder)) {}
    ~Slapd() { stop(); }

    // Waits for "slapd starting", which it says once it listens; false with why in `log()`.
    bool start()
    {
        // Another round is made only for port trouble: no usable pair of numbers, or an address
        // already in use. Other failures return at once, with the log kept.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_tlsPort = freePort();
            m_plainPort = freePort();
            // The two numbers can be equal, as the first listener is closed before the second one
            // asks. Both schemes would then claim the same address and port.
            if (m_tlsPort == 0 || m_plainPort == 0 || m_tlsPort == m_plainPort)
                continue;
            // Each arg() call fills every place of the lowest marker left. With ports 40001 and
            // 40002, both ldaps URLs get 40001 and both ldap URLs get 40002.
            const QString listen = QStringLiteral("ldaps://127.0.0.1:%1/ ldaps://127.0.0.2:%1/ "
                                                  "ldap://127.0.0.1:%2/ ldap://127.0.0.2:%2/")
                                       .arg(m_tlsPort)
                                       .arg(m_plainPort);
            // A fresh process and an empty log for each attempt. Text left from an earlier run
            // would otherwise pass for this one's "slapd starting" or "Address already in use".
            m_process = std::make_unique<QProcess>();
            // log() reads standard output only, so standard error, where slapd writes its debug
            // lines, has to be merged into it.
            m_process->setProcessChannelMode(QProcess::MergedChannels);
            m_log.clear();
            // With -d slapd does not detach, so the QProcess stays tied to the server itself and
            // running() and stop() act on it. The stats level also fills the log.
            m_process->start(
                kSlapd, {"-d", "stats", "-h", listen, "-f", QDir(m_folder).filePath("slapd.conf")});
            if (!m_process->waitForStarted(kWaitMs))
                return false;
            QDeadlineTimer deadline(kWaitMs);
            // log() comes first, so that text already received is seen before waiting for more.
            // The wait is cut to one second so that an exit of slapd or the deadline is noticed.
            while (!log().contains("slapd starting") && running() && !deadline.hasExpired())
                m_process->waitForReadyRead(1000);
            if (log().contains("slapd starting") && answers())
                return true;
            // Does nothing if slapd has already gone. Either way m_log holds what was read from
            // it, and the next line looks there for the reason.
            stop();
            if (!m_log.contains("Address already in use"))
                return false;
        }
        return false;
    }
    // Whether a search over LDAPS is answered: slapd may say it is starting a moment before its
    // first TLS connection is served. Each try waits for ldapsearch's answer; a refusal is
    // tried again, up to the deadline.
    bool answers()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // OpenLDAP's client reads its trusted CA from this variable. Without it ldapsearch would
        // not accept the throwaway CA, and each probe would fail.
        environment.insert("LDAPTLS_CACERT", QDir(m_folder).filePath("ca.pem"));
        QDeadlineTimer deadline(kWaitMs);
        while (running() && !deadline.hasExpired()) {
            // A base search at the empty DN reads the root entry, which describes the server. It
            // is done anonymously, so it depends on no account or password.
            const Run probe = runProgram(
                "ldapsearch",
                {"-x", "-LLL", "-H", QStringLiteral("ldaps://127.0.0.1:%1").arg(m_tlsPort), "-s",
                 "base", "-b", "", "(objectClass=*)", "namingContexts"},
                environment);
            if (probe.exitCode == 0)
                return true;
            log();
        }
        return false;
    }
    // SIGKILL, and waits until it has gone.
    void stop()
    {
        // Makes a call without a process, or after slapd has ended, a no-op. The destructor calls
        // stop() whether or not a test has done so before.
        if (!running())
            return;
        m_process->kill();
        // kill() only sends the signal. A start() that follows opens the same database folder, so
        // the old process must have ended first.
        m_process->waitForFinished(kWaitMs);
        // Takes the last output while the process object still exists; the next start() replaces
        // it.
        log();
    }
    bool running() const { return m_process && m_process->state() != QProcess::NotRunning; }
    quint16 tlsPort() const { return m_tlsPort; }
    quint16 plainPort() const { return m_plainPort; }
    // Moves new output from the process into m_log, so it is not const. It returns everything read
    // since start() last cleared the log, not just what is new.
    QByteArray log()
    {
        if (m_process)
            m_log += m_process->readAll();
        return m_log;
    }

private:
    QString m_folder;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_log;
    quint16 m_tlsPort = 0;
    quint16 m_plainPort = 0;
};

// Puts an answer into one line that a test can compare whole: outcome, name, role, school and
// rooms, with "-" for an empty school or no rooms. Bertta gives "SignedIn bertta teacher north
// 5a,5b", aino "SignedIn aino district - -".
QString described(const DirectoryAnswer& answer)
{
    // Indexed by the number of the outcome, so the names must stand in the order of
    // DirectoryOutcome's values. A new value there needs its name here.
    static const char* const outcomes[] = {"SignedIn", "WrongPassword", "NoRole", "Unreachable"};
    QString text = outcomes[static_cast<int>(answer.outcome)];
    if (answer.outcome != DirectoryOutcome::SignedIn)
        return text;
    QStringList rooms;
    for (const std::string& room : answer.account.rooms)
        rooms << QString::fromStdString(room);
    const std::string_view role = roleName(answer.account.role);
    // The form of arg() with several strings fills all the markers in one pass, so a "%2" inside a
    // name would stay as it is.
    return text + QStringLiteral(" %1 %2 %3 %4")
                      .arg(QString::fromStdString(answer.account.name),
                           QString::fromUtf8(role.data(), int(role.size())),
                           answer.account.school.empty()
                               ? "-"
                               : QString::fromStdString(answer.account.school),
                           rooms.isEmpty() ? "-" : rooms.join(','));
}

} // namespace

// One slapd serves all the tests. Qt Test runs them in the order of the slots, so a test that
// stops slapd has to start it again. Each start picks new ports: settings made before it no longer
// lead to the running server, and each test makes its own.
class TestServerDirectoryE2e : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void signsIn_data();
    void signsIn();
    void escapedValuesMatchOnlyThemselves_data();
    void escapedValuesMatchOnlyThemselves();
    void refusedServiceAccountIsReported();
    void untrustedCertificatesAreRefused_data();
    void untrustedCertificatesAreRefused();
    void concurrentSignInsKeepTheirOwnSettings();
    void silentServerEndsWithinTheTimeout_data();
    void silentServerEndsWithinTheTimeout();
    void stoppedDirectoryIsUnreachableAtOnce();
    void teachersSignInToTheServerThroughTheDirectory();

private:
    // The file of settings(): its path.
    QString settingsFile(const QString& connection, const QMap<QString, QString>& extra = {});
    QString file(const QString& name) const { return m_files.filePath(name); }
    bool makeCertificates();
    bool makeTree();
    // Settings for the running slapd: `connection` is "ldaps", "starttls" or "service";
    // `extra` lines replace the keys they give.
    DirectorySettings settings(const QString& connection, const QMap<QString, QString>& extra = {});

    // Declared before m_slapd and so destroyed after it: the folder is removed only once slapd no
    // longer uses it.
    QTemporaryDir m_files;
    std::unique_ptr<Slapd> m_slapd;
    // Gives each settings file its own name, so that writing one does not change another that a
    // test or a server was given.
    int m_settingsFiles = 0;
};

void TestServerDirectoryE2e::initTestCase()
{
    // A skip in initTestCase() skips all the tests of the class, so a machine without slapd
    // reports a skip and not failures.
    if (!QFileInfo::exists(kSlapd))
        QSKIP("/usr/sbin/slapd is missing: Debian's slapd is needed (scripts/setup.sh --tests "
              "installs it)");
    QVERIFY(m_files.isValid());
    // Both steps come before the start: slapd.conf names the certificate files and the database
    // folder, and answers() needs ca.pem.
    QVERIFY(makeCertificates());
    QVERIFY(makeTree());
    m_slapd = std::make_unique<Slapd>(m_files.path());
    QVERIFY2(m_slapd->start(), m_slapd->log().constData());
}

void TestServerDirectoryE2e::cleanupTestCase()
{
    // The destructor stops slapd. After a skip the pointer is still null, and reset() then does
    // nothing.
    m_slapd.reset();
}

bool TestServerDirectoryE2e::makeCertificates()
{
    // With -nodes the private keys are written without a passphrase; there is nobody to type one
    // when openssl signs or slapd starts.
    const QStringList ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    const auto ok = [](const Run& run) {
        if (run.exitCode != 0)
            qWarning("openssl: %s", run.err.constData());
        return run.exitCode == 0;
    };
    // Makes a self-signed CA as name.pem and name.key. The key usage lets it sign certificates,
    // which is what server.pem needs from "ca".
    const auto makeCa = [&](const QString& name, const QString& subject) {
        return ok(runProgram("openssl",
                             QStringList{"req", "-x509"} + ecKey +
                                 QStringList{"-subj", subject, "-days", "2", "-keyout",
                                             file(name + ".key"), "-out", file(name + ".pem"),
                                             "-addext", "basicConstraints=critical,CA:TRUE",
                                             "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
    };
    // The second CA signs nothing here. It is the one the tests name as `ca_file` when slapd's
    // certificate must be refused.
    if (!makeCa("ca", "/CN=Test School District CA") || !makeCa("other-ca", "/CN=Another CA"))
        return false;
    QFile extensions(file("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                     "extendedKeyUsage=serverAuth\n");
    // Flushes the buffered text to the disk before openssl, another process, reads the file.
    extensions.close();
    // First a key and a signing request, then the CA's signature on it. The && keeps the second
    // command from running without server.csr.
    return ok(runProgram("openssl",
                         QStringList{"req"} + ecKey +
                             QStringList{"-subj", "/CN=127.0.0.1", "-keyout", file("server.key"),
                                         "-out", file("server.csr")})) &&
           ok(runProgram("openssl",
                         {"x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"),
                          "-CAkey", file("ca.key"), "-CAcreateserial", "-days", "2", "-extfile",
                          file("server.ext"), "-out", file("server.pem")}));
}

bool TestServerDirectoryE2e::makeTree()
{
    // An empty result stands for a failed run. The output is trimmed because its line end would
    // otherwise put a blank line into the LDIF and end the entry early.
    const auto hashed = [](const char* password) {
        const Run run = runProgram("/usr/sbin/slappasswd", {"-h", "{SSHA}", "-s", password});
        return run.exitCode == 0 ? run.out.trimmed() : QByteArray();
    };
    const QString folder = m_files.path();
    QFile conf(file("slapd.conf"));
    // The mdb backend does not create its folder, so it has to exist before slapadd opens the
    // database.
    if (!QDir(folder).mkpath("db") || !conf.open(QIODevice::WriteOnly))
        return false;
    // slapd applies the first access rule whose target matches, so the general rule must stay
    // last. Passwords can be used for a bind but not read, not even by their owners. Groups are
    // hidden from an anonymous search, so finding a role takes a signed-in connection. The single
    // arg() fills every %1.
    conf.write(QStringLiteral(
                   "include /etc/ldap/schema/core.schema\n"
                   "include /etc/ldap/schema/cosine.schema\n"
                   "include /etc/ldap/schema/inetorgperson.schema\n"
                   "pidfile %1/slapd.pid\n"
                   "argsfile %1/slapd.args\n"
                   "modulepath /usr/lib/ldap\n"
                   "moduleload back_mdb\n"
                   "TLSCACertificateFile %1/ca.pem\n"
                   "TLSCertificateFile %1/server.pem\n"
                   "TLSCertificateKeyFile %1/server.key\n"
                   // As many directories do: a DN with an empty password binds, anonymously.
                   "allow bind_anon_dn\n"
                   "database mdb\n"
                   "suffix \"dc=school,dc=test\"\n"
                   "rootdn \"cn=admin,dc=school,dc=test\"\n"
                   "directory %1/db\n"
                   "maxsize 10485760\n"
                   "access to attrs=userPassword by anonymous auth by * none\n"
                   "access to dn.subtree=\"ou=groups,dc=school,dc=test\" by users read by * none\n"
                   "access to * by * read\n")
                   .arg(folder)
                   .toUtf8());
    conf.close();

    // In LDIF a blank line ends an entry, hence the double line ends. A parent has to come before
    // its children: the suffix first, then the units, then the entries in them.
    QByteArray tree = "dn: dc=school,dc=test\nobjectClass: dcObject\nobjectClass: organization\n"
                      "o: Test School District\ndc: school\n\n";
    for (const char* unit : {"people", "groups", "services"})
        tree += QByteArray("dn: ou=") + unit +
                ",dc=school,dc=test\nobjectClass: "
                "organizationalUnit\nou: " +
                unit + "\n\n";
    for (const Person* person : {&kAino, &kBertta, &kCecilia}) {
        const QByteArray password = hashed(person->password);
        if (password.isEmpty())
            return false;
        // The double colon marks a base64 value, which carries any bytes through LDIF: "x)(y" is
        // written as "description:: eCkoeQ==". The other values are plain ASCII and need only one
        // colon.
        tree += QByteArray("dn: uid=") + person->uid + "," + kPeople +
                "\nobjectClass: inetOrgPerson\nuid: " + person->uid + "\ncn: " + person->uid +
                "\nsn: " + person->uid + "\ndescription:: " + person->description.toBase64() +
                "\nuserPassword: " + password + "\n\n";
    }
    // An organizationalRole has no password of its own; the simpleSecurityObject class below adds
    // userPassword, so that the entry can bind.
    const QByteArray servicePassword = hashed(kServicePassword);
    tree += "dn: cn=pelirow,ou=services,dc=school,dc=test\nobjectClass: organizationalRole\n"
            "objectClass: simpleSecurityObject\ncn: pelirow\nuserPassword: " +
            servicePassword + "\n\n";
    // Membership is kept in the group, as the full DN of each member. Aino is put into both
    // groups, so that a test can see which role wins.
    tree += QByteArray("dn: cn=district-admins,ou=groups,dc=school,dc=test\n"
                       "objectClass: groupOfNames\ncn: district-admins\n"
                       "member: uid=aino,") +
            kPeople + "\n\n";
    tree += QByteArray("dn: cn=teachers-north,ou=groups,dc=school,dc=test\n"
                       "objectClass: groupOfNames\ncn: teachers-north\n"
                       "member: uid=aino,") +
            kPeople + "\nmember: uid=bertta," + kPeople + "\n\n";
    QFile ldif(file("tree.ldif"));
    if (!ldif.open(QIODevice::WriteOnly))
        return false;
    ldif.write(tree);
    ldif.close();

    // The file ends with a line end that the hashed password does not have. The "service" sign-ins
    // succeed only if it is dropped when the file is read.
    QFile password(file("service-password"));
    if (!password.open(QIODevice::WriteOnly))
        return false;
    password.write(QByteArray(kServicePassword) + "\n");
    password.close();
    password.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // For refusedServiceAccountIsReported(): a readable file whose content the directory rejects.
    QFile wrongPassword(file("wrong-service-password"));
    if (!wrongPassword.open(QIODevice::WriteOnly))
        return false;
    wrongPassword.write("not-the-password\n");
    wrongPassword.close();
    wrongPassword.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    // slapadd writes straight into the database files and not through a server, so it must run
    // before slapd is started on them.
    const Run added =
        runProgram("/usr/sbin/slapadd", {"-f", file("slapd.conf"), "-l", file("tree.ldif")});
    if (added.exitCode != 0)
        qWarning("slapadd: %s", added.err.constData());
    return added.exitCode == 0;
}

QString TestServerDirectoryE2e::settingsFile(const QString& connection,
                                             const QMap<QString, QString>& extra)
{
    // A map, so that a key given again replaces the first value and the file names it only once.
    // The port is read from the running slapd, so start() must have succeeded before this is
    // called.
    QMap<QString, QString> keys{
        {"url", QStringLiteral("ldaps://127.0.0.1:%1").arg(m_slapd->tlsPort())},
        {"ca_file", file("ca.pem")},
        {"base", kPeople},
        {"group_base", "ou=groups,dc=school,dc=test"},
        {"timeout_seconds", "20"},
    };
    // "service" keeps the LDAPS URL and only adds the account to bind with. Any other word,
    // "ldaps" among them, leaves the keys as they are.
    if (connection == "starttls") {
        keys["url"] = QStringLiteral("ldap://127.0.0.1:%1").arg(m_slapd->plainPort());
        keys["start_tls"] = "yes";
    } else if (connection == "service") {
        keys["bind_dn"] = "cn=pelirow,ou=services,dc=school,dc=test";
        keys["bind_password_file"] = file("service-password");
    }
    // Applied last, so that a test's own values win over those of the connection too, as when it
    // gives another URL for "starttls".
    for (auto it = extra.begin(); it != extra.end(); ++it)
        keys[it.key()] = it.value();
    QByteArray text = "# written by the test\n";
    for (auto it = keys.begin(); it != keys.end(); ++it)
        text += it.key().toUtf8() + " = " + it.value().toUtf8() + "\n";
    // Written as the directory does not spell it: matched all the same.
    text += "group CN=District-Admins, OU=Groups, DC=School, DC=Test = district\n"
            "group cn=teachers-north,ou=groups,dc=school,dc=test = teacher north rooms=5a,5b\n";
    const QString path = file(QStringLiteral("directory-%1.conf").arg(++m_settingsFiles));
    QFile out(path);
    // There is no return value for a failure, and a test that went on with a missing file would
    // fail somewhere misleading, so the program ends here.
    if (!out.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    out.write(text);
    out.close();
    return path;
}

DirectorySettings TestServerDirectoryE2e::settings(const QString& connection,
                                                   const QMap<QString, QString>& extra)
{
    const QString path = settingsFile(connection, extra);
    // Goes through the server's own reader, so the tests cover the file format as well as the
    // sign-in.
    const Result<DirectorySettings> read = readDirectorySettings(path.toStdString());
    if (!read)
        qFatal("%s", read.error().c_str());
    return *read;
}

void TestServerDirectoryE2e::signsIn_data()
{
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("answer");

    for (const char* connection : {"ldaps", "starttls", "service"}) {
        // Starts a row with the connection filled in and returns it, so the caller streams only
        // the name, the password and the expected answer. The connection is also in the row's
        // name, which keeps the names of the three rounds apart.
        const auto row = [connection](const char* behaviour) -> QTestData& {
            return QTest::addRow("%s, %s", connection, behaviour) << QString(connection);
        };
        // Aino is in both groups, yet the answer has neither the school nor the rooms of
        // teachers-north: the district role replaces the teacher's and is not merged with it.
        row("district admin, also a teacher: the widest role")
            << "aino" << kAino.password << "SignedIn aino district - -";
        row("teacher of north") << "bertta" << kBertta.password
                                << "SignedIn bertta teacher north 5a,5b";
        row("right password, no group") << "cecilia" << kCecilia.password << "NoRole";
        row("wrong password") << "bertta" << kAino.password << "WrongPassword";
        // An unknown name gets the same outcome as a wrong password, so the answer does not tell
        // which names exist.
        row("unknown name") << "doris" << kBertta.password << "WrongPassword";
    }
    const auto row = [](const char* behaviour) -> QTestData& {
        return QTest::newRow(behaviour) << QStringLiteral("ldaps");
    };
    row("password of another entry") << "cecilia" << kBertta.password << "WrongPassword";
    // slapd.conf allows a bind with a DN and no password, which succeeds as anonymous. A
    // successful bind alone therefore does not prove that the password was right.
    row("empty password of a real entry") << "bertta"
                                          << ""
                                          << "WrongPassword";
    // Checked with the service account as well, since that account can read the groups: there a
    // role could be found even though the teacher's own bind was only anonymous.
    QTest::newRow("service, empty password of a teacher") << QStringLiteral("service") << "bertta"
                                                          << ""
                                                          << "WrongPassword";
    row("password with a line end added") << "bertta" << QString(kBertta.password) + "\n"
                                          << "WrongPassword";
    // Unescaped, "bert*" would find exactly one entry, and the password given is that entry's.
    // Only treating the star as a plain character leads to the refusal.
    row("wildcard name with the password of the one it matches")
        << "bert*" << kBertta.password << "WrongPassword";
    // Placed unescaped into a filter such as (uid=NAME), this name would give (uid=*)(uid=bertta),
    // which closes the first condition and adds one of its own.
    row("filter injection with a right password")
        << "*)(uid=bertta" << kBertta.password << "WrongPassword";
    row("a name matching everyone") << "*" << kBertta.password << "WrongPassword";
}

void TestServerDirectoryE2e::signsIn()
{
    QFETCH(QString, connection);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, answer);
    const DirectorySettings directory = settings(connection);
    const QByteArray passwordBytes = password.toUtf8();
    const DirectoryAnswer given =
        signInByDirectory(directory, name.toStdString(), passwordBytes.toStdString());
    // The outcome and the account are compared together as one line; on a mismatch the reason is
    // shown next to it.
    QVERIFY2(described(given) == answer,
             qPrintable(described(given) + ": " + QString::fromStdString(given.reason)));
    // A reason is expected for a successful sign-in too, not just for a refusal.
    QVERIFY(!given.reason.empty());
    // Looks for all four passwords in every row, so a reason that quoted the service account's
    // password would be caught as well.
    for (const char* secret :
         {kAino.password, kBertta.password, kCecilia.password, kServicePassword})
        QVERIFY2(given.reason.find(secret) == std::string::npos, "a password is in the reason");
    // A refused answer must not carry a name, even where the person was found and the password was
    // right, as for cecilia.
    if (given.outcome != DirectoryOutcome::SignedIn)
        QVERIFY(given.account.name.empty());
}

void TestServerDirectoryE2e::escapedValuesMatchOnlyThemselves_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("found"); // the uid of the one entry found, or empty
    QTest::newRow("stars, parentheses and a backslash") << kAino.description << QByteArray("aino");
    QTest::newRow("non-ASCII") << kBertta.description << QByteArray("bertta");
    QTest::newRow("a value that closes a filter") << kCecilia.description << QByteArray("cecilia");
    // All three people have a description, so an unescaped star would find all of them. None has a
    // description that is just a star.
    QTest::newRow("a star alone matches nobody") << QByteArray("*") << QByteArray();
    // Unescaped, this would match aino, whose description begins with "a".
    QTest::newRow("a prefix with a star matches nobody") << QByteArray("a*") << QByteArray();
    QTest::newRow("injection matches nobody") << QByteArray("*)(description=*") << QByteArray();
}

void TestServerDirectoryE2e::escapedValuesMatchOnlyThemselves()
{
    // The escaped value as slapd reads it, through OpenLDAP's own client.
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, found);
    // In filter syntax a special character is written as a backslash and two hex digits, so "x)(y"
    // becomes x\29\28y and the parentheses no longer close anything.
    const QByteArray filter =
        "(description=" + QByteArray::fromStdString(escapeFilterValue(value.toStdString())) + ")";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LDAPTLS_CACERT", file("ca.pem"));
    // Makes ldapsearch insist on a valid certificate, whatever the machine's own LDAP client
    // configuration says.
    environment.insert("LDAPTLS_REQCERT", "demand");
    // The attribute "1.1" asks for no attributes at all, and -LLL leaves out comments and the
    // version line, so the DN lines are what remains to be read.
    const Run run = runProgram("ldapsearch",
                               {"-x", "-LLL", "-o", "nettimeout=20", "-H",
                                QStringLiteral("ldaps://127.0.0.1:%1").arg(m_slapd->tlsPort()),
                                "-b", kPeople, QString::fromUtf8(filter), "1.1"},
                               environment);
    // A search that finds nobody still exits with 0, while a filter that cannot be parsed does
    // not. An empty result below thus means no match, not a broken filter.
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QByteArrayList dns;
    // Long LDIF lines are folded, but these DNs are well below the limit, so one line holds a
    // whole DN. mid(4) cuts off "dn: ".
    for (const QByteArray& line : run.out.split('\n'))
        if (line.startsWith("dn: "))
            dns << line.mid(4);
    if (found.isEmpty())
        QVERIFY2(dns.isEmpty(), run.out.constData());
    else
        QCOMPARE(dns, QByteArrayList{"uid=" + found + "," + kPeople});
}

void TestServerDirectoryE2e::refusedServiceAccountIsReported()
{
    // Bertta's own password is right, so the only fault is the service account's. It must be
    // reported as a directory that cannot be used, not as her wrong password.
    const DirectoryAnswer given = signInByDirectory(
        settings("service", {{"bind_password_file", file("wrong-service-password")}}), "bertta",
        kBertta.password);
    QCOMPARE(given.outcome, DirectoryOutcome::Unreachable);
    const QString reason = QString::fromStdString(given.reason);
    QVERIFY2(reason.contains("the service account cn=pelirow,ou=services,dc=school,dc=test "
                             "cannot bind: Invalid credentials"),
             qPrintable(reason));
    QVERIFY(!reason.contains("not-the-password"));
}

void TestServerDirectoryE2e::untrustedCertificatesAreRefused_data()
{
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("url"); // with slapd's TLS-PORT or PLAIN-PORT
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("reason");
    // Each row has a single fault: this one has the right address with the wrong CA, the next the
    // right CA with the wrong address. The StartTLS rows repeat the pair.
    QTest::newRow("certificate of another CA")
        << "ldaps"
        << "ldaps://127.0.0.1:TLS-PORT"
        << "other-ca.pem"
        << "TLS failed: is the directory's certificate from the CA of";
    QTest::newRow("certificate for another address") << "ldaps"
                                                     << "ldaps://127.0.0.2:TLS-PORT"
                                                     << "ca.pem"
                                                     << "valid now, and for 127.0.0.2?";
    QTest::newRow("StartTLS, certificate of another CA")
        << "starttls"
        << "ldap://127.0.0.1:PLAIN-PORT"
        << "other-ca.pem"
        << "StartTLS failed: is the directory's certificate from the CA of";
    QTest::newRow("StartTLS, certificate for another address") << "starttls"
                                                               << "ldap://127.0.0.2:PLAIN-PORT"
                                                               << "ca.pem"
                                                               << "valid now, and for 127.0.0.2?";
}

void TestServerDirectoryE2e::untrustedCertificatesAreRefused()
{
    QFETCH(QString, connection);
    QFETCH(QString, url);
    QFETCH(QString, caFile);
    QFETCH(QString, reason);
    // Only one of the two placeholders occurs in a URL; replacing the other changes nothing. The
    // URL and CA file given here override those that settings() fills in for the connection.
    const DirectorySettings directory = settings(
        connection, {{"url", QString(url)
                                 .replace("TLS-PORT", QString::number(m_slapd->tlsPort()))
                                 .replace("PLAIN-PORT", QString::number(m_slapd->plainPort()))},
                     {"ca_file", file(caFile)}});
    // The password is right, so a certificate wrongly accepted would show up as SignedIn.
    const DirectoryAnswer given = signInByDirectory(directory, "bertta", kBertta.password);
    QCOMPARE(given.outcome, DirectoryOutcome::Unreachable);
    QVERIFY2(QString::fromStdString(given.reason).contains(reason), given.reason.c_str());
}

void TestServerDirectoryE2e::concurrentSignInsKeepTheirOwnSettings()
{
    // Each sign-in's TLS settings are its connection's own: one that trusts another CA, run at
    // the same time, changes nothing for the others, in either direction.
    const DirectorySettings trusting = settings("ldaps");
    const DirectorySettings untrusting = settings("ldaps", {{"ca_file", file("other-ca.pem")}});
    const DirectorySettings startTls = settings("starttls");
    // Declared after the three settings and so destroyed before them. A future from std::async
    // waits for its thread when destroyed, so even if a check below returns early no thread
    // outlives the settings it uses.
    std::vector<std::future<DirectoryAnswer>> answers;
    for (int i = 0; i < 12; ++i) {
        // Four sign-ins of each kind, interleaved: 0, 3, 6 and 9 trust the right CA, 1, 4, 7 and
        // 10 the other one, and 2, 5, 8 and 11 use StartTLS.
        const DirectorySettings& chosen = i % 3 == 0   ? trusting
                                          : i % 3 == 1 ? untrusting
                                                       : startTls;
        // std::launch::async gives each sign-in its own thread; a deferred one would run only in
        // get(), one after another. The captured reference leads to one of the settings above, so
        // it stays valid after this pass of the loop.
        answers.push_back(std::async(std::launch::async, [&chosen] {
            return signInByDirectory(chosen, "bertta", kBertta.password);
        }));
    }
    for (int i = 0; i < 12; ++i) {
        const DirectoryAnswer given = answers[i].get();
        const QString expected = i % 3 == 1 ? "Unreachable" : "SignedIn bertta teacher north 5a,5b";
        QVERIFY2(described(given) == expected,
                 qPrintable(QString::number(i) + ": " + QString::fromStdString(given.reason)));
    }
}

void TestServerDirectoryE2e::silentServerEndsWithinTheTimeout_data()
{
    QTest::addColumn<QString>("connection");
    QTest::newRow("ldaps: TLS handshake unanswered") << "ldaps";
    QTest::newRow("ldap: StartTLS unanswered") << "starttls";
}

void TestServerDirectoryE2e::silentServerEndsWithinTheTimeout()
{
    // The kernel accepts connections for a listening socket that nobody serves, and nothing is
    // ever said on them.
    QFETCH(QString, connection);
    // Must stay open during the sign-in: with no listener the connection would be refused at once,
    // which is another case.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const QString scheme = connection == "ldaps" ? "ldaps" : "ldap";
    // In seconds. The text "no answer within 2 s" checked below has to change with it.
    constexpr int kTimeout = 2;
    const DirectorySettings directory =
        settings(connection,
                 {{"url", QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(silent.serverPort())},
                  {"timeout_seconds", QString::number(kTimeout)}});
    // Runs in its own thread, so that this one can time it and step in if it hangs.
    std::future<DirectoryAnswer> answer = std::async(std::launch::async, [&directory] {
        return signInByDirectory(directory, "bertta", kBertta.password);
    });
    // The slack is for a machine under load. Past it, closing the listener resets the
    // connections, so that a hanging sign-in ends and the test reports it.
    const bool ended =
        answer.wait_for(std::chrono::seconds(kTimeout + 8)) == std::future_status::ready;
    if (!ended)
        silent.close();
    // Waits for the thread to end, so the check of `ended` comes after it. Returning earlier would
    // block in the future's destructor instead.
    const DirectoryAnswer given = answer.get();
    QVERIFY2(ended, "the sign-in outwaited its timeout");
    QCOMPARE(given.outcome, DirectoryOutcome::Unreachable);
    QVERIFY2(QString::fromStdString(given.reason).contains("no answer within 2 s"),
             given.reason.c_str());
}

void TestServerDirectoryE2e::stoppedDirectoryIsUnreachableAtOnce()
{
    const DirectorySettings directory = settings("ldaps");
    // Shows that the settings work before slapd is stopped, so the failure that follows can only
    // come from the stop.
    QCOMPARE(described(signInByDirectory(directory, "bertta", kBertta.password)),
             QStringLiteral("SignedIn bertta teacher north 5a,5b"));
    m_slapd->stop();
    QVERIFY(!m_slapd->running());

    // A refused connection is an answer at once: no waiting for the 20 s timeout.
    QElapsedTimer elapsed;
    elapsed.start();
    const DirectoryAnswer given = signInByDirectory(directory, "bertta", kBertta.password);
    QCOMPARE(given.outcome, DirectoryOutcome::Unreachable);
    QVERIFY2(
        QString::fromStdString(given.reason).contains("cannot connect: Can't contact LDAP server"),
        given.reason.c_str());
    // The limit is the whole timeout in milliseconds, 20 * 1000 = 20000, so reaching it would mean
    // that the refusal was not noticed.
    QVERIFY2(elapsed.elapsed() < directory.timeoutSeconds * 1000,
             qPrintable(QString::number(elapsed.elapsed()) + " ms"));

    // Started again, for whatever runs after.
    QVERIFY2(m_slapd->start(), m_slapd->log().constData());
}

// The real server with --directory: a teacher of the directory signs in with the role its groups
// give; a wrong password is slowed down like a local one; with the directory stopped the page
// says so, and a local account still signs in.
void TestServerDirectoryE2e::teachersSignInToTheServerThroughTheDirectory()
{
    QTemporaryDir data;
    // Written before the server starts. This local account signs in as "admin" at the end, when
    // the directory is away.
    QVERIFY(setTeacherPassword(data.path().toStdString(), "local-admin-password").has_value());
    // The settings file names slapd's present port. After a restart slapd listens elsewhere, so
    // every sign-in that needs the directory must come before the stop below.
    servertest::ServerProcess server(data.path(), {"--directory", settingsFile("ldaps")});
    QVERIFY2(server.start(), server.log().constData());
    // Opens a new connection for each sign-in; `from` sets the client's address, which lets the
    // test separate limits by name from limits by address. The password is percent-encoded,
    // "Bertta:salasana 2" as Bertta%3Asalasana%202; the name goes in as it is, so it must be
    // plain.
    const auto signIn = [&](const QByteArray& name, const QByteArray& password,
                            const QString& from = QStringLiteral("127.0.0.1")) {
        servertest::HttpConnection connection(server.port(), from);
        return connection.post("/teacher/sign-in",
                               "name=" + name + "&password=" + QUrl::toPercentEncoding(password));
    };

    const servertest::HttpReply bertta = signIn("bertta", kBertta.password);
    QCOMPARE(bertta.status, 303);
    // The header goes on with attributes after the first semicolon. Only the name=value part
    // before it belongs in a Cookie header.
    const QByteArray cookie = bertta.headers.value("set-cookie").split(';').first();
    QVERIFY(cookie.startsWith("pelirow_teacher="));
    servertest::HttpConnection page(server.port());
    const servertest::HttpReply home =
        page.exchange("GET /teacher/ HTTP/1.1\r\nHost: x\r\nCookie: " + cookie + "\r\n\r\n");
    QCOMPARE(home.status, 200);
    // Both forms are accepted, as the page may break the line before the school.
    QVERIFY2(home.body.contains("<b>bertta</b>（teacher、\n学校 north）") ||
                 home.body.contains("<b>bertta</b>（teacher、学校 north）"),
             home.body.constData());
    // Kept as a directory's account, with its groups' rooms and no password.
    const auto kept = readAccount(data.path().toStdString(), "bertta");
    // Two checks: that the read succeeded, and that it found an account.
    QVERIFY(kept && *kept);
    QVERIFY((*kept)->directory);
    QVERIFY((*kept)->passwordHash.empty());
    QCOMPARE((*kept)->account.rooms, (std::set<std::string>{"5a", "5b"}));

    QCOMPARE(signIn("cecilia", kCecilia.password).status, 403); // in no group
    // Wrong passwords for one name: refused, then slowed down for that name from anywhere,
    // while other names from other addresses still sign in.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(signIn("aino", "not-the-password", "127.0.0.7").status, 403);
    // The password is right and the address is new, yet the answer is 429: the limit follows the
    // name and holds before a right password could help.
    QCOMPARE(signIn("aino", kAino.password, "127.0.0.8").status, 429);
    QCOMPARE(signIn("bertta", kBertta.password).status, 303);

    m_slapd->stop();
    // Her account was kept by the earlier sign-in but has no password hash. The answer must be 503
    // for the missing directory, not a 403 that blames her password.
    const servertest::HttpReply away = signIn("bertta", kBertta.password);
    QCOMPARE(away.status, 503);
    QVERIFY(QString::fromUtf8(away.body).contains("学校のディレクトリにつながりません"));
    QCOMPARE(signIn("admin", "local-admin-password").status, 303);
    // Leaves slapd running for other tests. The server started above still has the old port and
    // does not find it again.
    QVERIFY2(m_slapd->start(), m_slapd->log().constData());
}

// A main function with QCoreApplication, which the processes and sockets need, and without a GUI.
// The moc file is included because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestServerDirectoryE2e)
#include "tst_server_directory_e2e.moc"
