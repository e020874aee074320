// The directory's settings file, the escaping of names in search filters, and the account that a
// teacher's groups give. The sign-in against a real directory is tst_server_directory_e2e.
#include "directory.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace pelirow::server;

namespace {

constexpr const char* kServicePassword = "palvelu-salasana-42";

// What is asked of an account in the tables: "ROLE SCHOOL ROOM,ROOM", "-" for none.
QString described(const std::optional<Account>& account)
{
    if (!account)
        return "none";
    QStringList rooms;
    for (const std::string& room : account->rooms)
        rooms << QString::fromStdString(room);
    return QStringLiteral("%1 %2 %3")
        .arg(QString::fromUtf8(roleName(account->role).data(), int(roleName(account->role).size())),
             account->school.empty() ? "-" : QString::fromStdString(account->school),
             rooms.isEmpty() ? "-" : rooms.join(','));
}

QString described(const DirectoryGroup& group)
{
    Account account;
    account.role = group.role;
    account.school = group.school;
    account.rooms = group.rooms;
    return QString::fromStdString(group.dn) + " = " + described(std::optional<Account>(account));
}

} // namespace

class TestServerDirectory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void readsSettings_data();
    void readsSettings();
    void refusesBadSettings_data();
    void refusesBadSettings();
    void missingSettingsFile();
    void exampleFileReads();

    void escapesFilterValues_data();
    void escapesFilterValues();

    void accountFromGroups_data();
    void accountFromGroups();

    void refusesWithoutAskingTheDirectory_data();
    void refusesWithoutAskingTheDirectory();

private:
    // Writes `text` (with @DIR@ for the folder) as settings.conf; its path.
    QString writeSettings(const QByteArray& text);
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

void TestServerDirectory::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The settings only check that the CA file holds a PEM certificate; libldap reads it.
    const auto write = [this](const QString& name, const QByteArray& content,
                              QFile::Permissions permissions) {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QVERIFY(file.setPermissions(permissions));
    };
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    write("ca.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", ownerOnly);
    write("key.pem", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n", ownerOnly);
    write("service-password", QByteArray(kServicePassword) + "\r\nsecond line\n", ownerOnly);
    write("group-readable", kServicePassword, ownerOnly | QFile::ReadGroup);
    write("world-readable", kServicePassword, ownerOnly | QFile::ReadOther);
    write("empty-password", "\n", ownerOnly);
}

QString TestServerDirectory::writeSettings(const QByteArray& text)
{
    QByteArray content = text;
    content.replace("@DIR@", m_dir.path().toUtf8());
    QFile file(path("settings.conf"));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    return file.fileName();
}

void TestServerDirectory::readsSettings_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("startTls");
    QTest::addColumn<QString>("bindDn");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("groupBase");
    QTest::addColumn<QString>("groupFilter");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QStringList>("groups");

    const QByteArray minimal = "url = ldaps://ldap.example.org\n"
                               "ca_file = @DIR@/ca.pem\n"
                               "base = ou=people,dc=example,dc=org\n"
                               "group cn=admins,dc=example,dc=org = district\n";
    QTest::newRow("the least: defaults for the rest")
        << minimal << "ldaps://ldap.example.org" << false << ""
        << "(uid={name})"
        << "ou=people,dc=example,dc=org"
        << "(member={dn})" << 5 << QStringList{"cn=admins,dc=example,dc=org = district - -"};
    QTest::newRow("every key, a service account, StartTLS")
        << QByteArray("url = ldap://10.0.0.5:3389/\n"
                      "start_tls = yes\n"
                      "ca_file = @DIR@/ca.pem\n"
                      "bind_dn = cn=pelirow,ou=services,dc=example,dc=org\n"
                      "bind_password_file = @DIR@/service-password\n"
                      "base = ou=people,dc=example,dc=org\n"
                      "filter = (&(objectClass=inetOrgPerson)(|(uid={name})(mail={name})))\n"
                      "group_base = ou=groups,dc=example,dc=org\n"
                      "group_filter = (&(objectClass=groupOfNames)(member={dn}))\n"
                      "timeout_seconds = 60\n"
                      "group cn=heads,ou=groups,dc=example,dc=org = school north\n"
                      "group cn=5a,ou=groups,dc=example,dc=org = teacher north rooms=5a\n"
                      "group cn=guests,ou=groups,dc=example,dc=org = observer south "
                      "rooms=6b,6a,6b\n")
        << "ldap://10.0.0.5:3389" << true << "cn=pelirow,ou=services,dc=example,dc=org"
        << "(&(objectClass=inetOrgPerson)(|(uid={name})(mail={name})))"
        << "ou=groups,dc=example,dc=org"
        << "(&(objectClass=groupOfNames)(member={dn}))" << 60
        << QStringList{"cn=heads,ou=groups,dc=example,dc=org = school north -",
                       "cn=5a,ou=groups,dc=example,dc=org = teacher north 5a",
                       "cn=guests,ou=groups,dc=example,dc=org = observer south 6a,6b"};
    QTest::newRow("comments, blank lines, CR LF, tabs and a byte order mark")
        << QByteArray("\xEF\xBB\xBF# the district's directory\r\n"
                      "\r\n"
                      "  url\t=\tldaps://[2001:db8::5]:636  \r\n"
                      "\t# indented comment\r\n"
                      "ca_file = ca.pem\r\n"
                      "base = ou=people,dc=example,dc=org\r\n"
                      "timeout_seconds = 1\r\n"
                      "group\tcn=admins,dc=example,dc=org\t=\tdistrict\r\n")
        << "ldaps://[2001:db8::5]:636" << false << ""
        << "(uid={name})"
        << "ou=people,dc=example,dc=org"
        << "(member={dn})" << 1 << QStringList{"cn=admins,dc=example,dc=org = district - -"};
    QTest::newRow("a group DN with spaces, '=' and an escaped comma")
        << QByteArray("url = ldaps://ldap.example.org:1636\n"
                      "ca_file = @DIR@/ca.pem\n"
                      "base = ou=people,dc=example,dc=org\n"
                      "group cn=Teachers = North\\, 5A, ou=groups, dc=example, dc=org = teacher "
                      "north rooms=5a\n")
        << "ldaps://ldap.example.org:1636" << false << ""
        << "(uid={name})"
        << "ou=people,dc=example,dc=org"
        << "(member={dn})" << 5
        << QStringList{
               "cn=Teachers = North\\, 5A, ou=groups, dc=example, dc=org = teacher north 5a"};
}

void TestServerDirectory::readsSettings()
{
    QFETCH(QByteArray, text);
    const Result<DirectorySettings> settings =
        readDirectorySettings(writeSettings(text).toStdString());
    QVERIFY2(settings, settings ? "" : settings.error().c_str());
    QTEST(QString::fromStdString(settings->url), "url");
    QTEST(settings->startTls, "startTls");
    QTEST(QString::fromStdString(settings->bindDn), "bindDn");
    QCOMPARE(settings->bindPassword,
             settings->bindDn.empty() ? std::string() : std::string(kServicePassword));
    QCOMPARE(settings->caFile, path("ca.pem").toStdString());
    QCOMPARE(settings->base, std::string("ou=people,dc=example,dc=org"));
    QTEST(QString::fromStdString(settings->filter), "filter");
    QTEST(QString::fromStdString(settings->groupBase), "groupBase");
    QTEST(QString::fromStdString(settings->groupFilter), "groupFilter");
    QTEST(settings->timeoutSeconds, "timeout");
    QStringList groups;
    for (const DirectoryGroup& group : settings->groups)
        groups << described(group);
    QTEST(groups, "groups");
}

void TestServerDirectory::refusesBadSettings_data()
{
    QTest::addColumn<QByteArray>("text"); // the lines after the good ones below
    QTest::addColumn<int>("line");        // the line the message names; 0: the file's
    QTest::addColumn<QString>("message");

    // Lines 1 to 3; a row that gives one of these keys again takes it out first.
    const QByteArray start = "url = ldaps://ldap.example.org\n"
                             "ca_file = @DIR@/ca.pem\n"
                             "base = ou=people,dc=example,dc=org\n";
    const QByteArray group = "group cn=admins,dc=example,dc=org = district\n";
    const QByteArray good = start + group; // lines 1 to 4

    QTest::newRow("unknown key") << good + "colour = blue\n" << 5 << "unknown key 'colour'";
    QTest::newRow("misspelt key") << good + "time_out = 5\n" << 5 << "unknown key 'time_out'";
    QTest::newRow("no '='") << good + "ldaps://ldap.example.org\n"
                            << 5 << "a line reads KEY = VALUE";
    QTest::newRow("no value") << good + "filter =\n" << 5 << "filter has no value";
    QTest::newRow("key given twice") << good + "base = dc=example,dc=org\n"
                                     << 5 << "base is given on line 3 already";
    QTest::newRow("not UTF-8") << good + "filter = (uid={name}\xFF)\n" << 5 << "not UTF-8 text";

    QTest::newRow("plain ldap:// without StartTLS")
        << QByteArray("url = ldap://ldap.example.org\nca_file = @DIR@/ca.pem\n"
                      "base = dc=example,dc=org\n") +
               group
        << 1 << "ldap://ldap.example.org would send teachers' passwords in plain text";
    QTest::newRow("plain ldap:// with start_tls = no")
        << QByteArray("ca_file = @DIR@/ca.pem\nbase = dc=example,dc=org\nstart_tls = no\n"
                      "url = ldap://ldap.example.org:389\n") +
               group
        << 4 << "would send teachers' passwords in plain text: use ldaps:// or start_tls = yes";
    QTest::newRow("StartTLS on ldaps://") << good + "start_tls = yes\n"
                                          << 5 << "start_tls = yes is for ldap:// urls";
    QTest::newRow("start_tls neither yes nor no") << good + "start_tls = true\n"
                                                  << 5 << "start_tls is yes or no, not 'true'";
    for (const char* url : {"http://ldap.example.org", "ldapi:///run/slapd.sock",
                            "ldaps://ldap.example.org/dc=example", "ldaps://ldap.example.org:0",
                            "ldaps://ldap.example.org:65536", "ldaps://ldap.example.org:",
                            "ldaps://user@ldap.example.org", "ldaps://", "ldaps://[::1"})
        QTest::addRow("url %s", url)
            << QByteArray("url = ") + url + "\nca_file = @DIR@/ca.pem\nbase = dc=example\n" + group
            << 1 << QString("url '%1' is not ldaps://HOST[:PORT] or ldap://HOST[:PORT]").arg(url);

    QTest::newRow("CA file missing")
        << QByteArray("url = ldaps://ldap.example.org\nca_file = missing.pem\n") + group << 2
        << "ca_file " + path("missing.pem") + ": cannot be read";
    QTest::newRow("CA file with no certificate")
        << QByteArray("url = ldaps://ldap.example.org\nca_file = @DIR@/key.pem\n") + group << 2
        << "key.pem: holds no PEM certificate";
    QTest::newRow("base that is no DN")
        << QByteArray("base = people\n") + group << 1 << "base 'people' is no DN";
    QTest::newRow("bind_dn that is no DN") << good + "bind_dn = pelirow\n"
                                           << 5 << "bind_dn 'pelirow' is no DN";
    QTest::newRow("group_base that is no DN") << good + "group_base = ,,\n"
                                              << 5 << "group_base ',,' is no DN";

    QTest::newRow("filter without {name}") << good + "filter = (uid=*)\n"
                                           << 5
                                           << "is not one parenthesised LDAP filter that "
                                              "holds {name}";
    QTest::newRow("filter without parentheses") << good + "filter = uid={name}\n"
                                                << 5 << "holds {name}";
    QTest::newRow("filter left open") << good + "filter = (&(uid={name})\n" << 5 << "holds {name}";
    QTest::newRow("filter closed too often") << good + "filter = (uid={name}))\n"
                                             << 5 << "holds {name}";
    QTest::newRow("two filters side by side") << good + "filter = (uid={name})(objectClass=*)\n"
                                              << 5 << "holds {name}";
    QTest::newRow("group_filter without {dn}") << good + "group_filter = (member={name})\n"
                                               << 5 << "holds {dn}";

    for (const char* timeout : {"0", "61", "five", "-1", "5s", "100"})
        QTest::addRow("timeout_seconds %s", timeout)
            << good + "timeout_seconds = " + timeout + "\n"
            << 5
            << QString("timeout_seconds is a whole number from 1 to 60, not '%1'").arg(timeout);

    QTest::newRow("bind_dn without its password")
        << good + "bind_dn = cn=pelirow,dc=example,dc=org\n"
        << 0 << "bind_dn needs bind_password_file";
    QTest::newRow("password file without bind_dn")
        << good + "bind_password_file = @DIR@/service-password\n"
        << 0 << "bind_password_file needs bind_dn";
    QTest::newRow("password file readable by the group")
        << good + "bind_password_file = @DIR@/group-readable\n"
        << 5
        << "group-readable: others than its owner may read it (mode 0640): it holds a "
           "password; chmod 600 it";
    QTest::newRow("password file readable by all")
        << good + "bind_password_file = @DIR@/world-readable\n"
        << 5 << "world-readable: others than its owner may read it (mode 0604)";
    QTest::newRow("password file empty") << good + "bind_password_file = @DIR@/empty-password\n"
                                         << 5 << "its first line holds no password";
    QTest::newRow("password file missing") << good + "bind_password_file = @DIR@/nothing\n"
                                           << 5 << "nothing: cannot be read";

    QTest::newRow("no url") << QByteArray("ca_file = @DIR@/ca.pem\nbase = dc=x\n") + group << 0
                            << "url is missing";
    QTest::newRow("no CA file") << QByteArray("url = ldaps://h\nbase = dc=x\n") + group << 0
                                << "ca_file is missing";
    QTest::newRow("no base") << QByteArray("url = ldaps://h\nca_file = @DIR@/ca.pem\n") + group << 0
                             << "base is missing";
    QTest::newRow("no group line") << start << 0 << "no group line: nobody could sign in";

    QTest::newRow("group line without role") << start + "group cn=admins,dc=example,dc=org\n"
                                             << 4 << "a group line reads: group GROUP-DN = ROLE";
    QTest::newRow("group line with '=' but no role")
        << start + "group cn=admins,dc=example,dc=org = \n"
        << 4 << "a group line reads";
    QTest::newRow("group as a key") << start + "group = district\n" << 4 << "a group line reads";
    QTest::newRow("unknown role") << start + "group cn=admins,dc=example,dc=org = admin\n"
                                  << 4
                                  << "'admin' is no role (district, school, teacher or observer)";
    QTest::newRow("group DN that is no DN") << start + "group admins = district\n"
                                            << 4 << "'admins' is no DN";
    QTest::newRow("district with a school") << start + "group cn=a,dc=x = district north\n"
                                            << 4 << "a district group gives no school";
    QTest::newRow("district with rooms") << start + "group cn=a,dc=x = district rooms=5a\n"
                                         << 4 << "a district group gives no rooms";
    QTest::newRow("school without its school") << start + "group cn=a,dc=x = school\n"
                                               << 4 << "a school group needs its school";
    QTest::newRow("school with rooms") << start + "group cn=a,dc=x = school north rooms=5a\n"
                                       << 4 << "a school group gives no rooms";
    QTest::newRow("teacher without a school") << start + "group cn=a,dc=x = teacher rooms=5a\n"
                                              << 4 << "a teacher group needs its school";
    QTest::newRow("observer without a school") << start + "group cn=a,dc=x = observer\n"
                                               << 4 << "an observer group needs its school";
    QTest::newRow("school name with a stray character")
        << start + "group cn=a,dc=x = teacher north! rooms=5a\n"
        << 4 << "'north!' is no school name";
    QTest::newRow("room that is no room name")
        << start + "group cn=a,dc=x = teacher north rooms=5a,../x\n"
        << 4 << "'../x' is no room name";
    QTest::newRow("empty room") << start + "group cn=a,dc=x = teacher north rooms=5a,\n"
                                << 4 << "'' is no room name";
    QTest::newRow("rooms twice") << start + "group cn=a,dc=x = teacher north rooms=5a rooms=5b\n"
                                 << 4 << "rooms= given twice";
    QTest::newRow("a word too many") << start + "group cn=a,dc=x = teacher north 5a\n"
                                     << 4 << "'5a' is not understood";
    QTest::newRow("the same group twice, spelt otherwise")
        << start + "group cn=a,dc=x = teacher north\nfilter = (uid={name})\n"
                   "group CN=A, DC=X = school north\n"
        << 6 << "group CN=A, DC=X is given on line 4 already";
}

void TestServerDirectory::refusesBadSettings()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, message);
    const QString file = writeSettings(text);
    const Result<DirectorySettings> settings = readDirectorySettings(file.toStdString());
    QVERIFY2(!settings, "the settings were taken");
    const QString error = QString::fromStdString(settings.error());
    const QString where = line ? QStringLiteral("%1:%2: ").arg(file).arg(line) : file + ": ";
    QVERIFY2(error.startsWith(where), qPrintable(error));
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY2(!error.contains(kServicePassword), "the service account's password was shown");
}

void TestServerDirectory::missingSettingsFile()
{
    const Result<DirectorySettings> settings =
        readDirectorySettings(path("no-such.conf").toStdString());
    QVERIFY(!settings);
    QCOMPARE(QString::fromStdString(settings.error()), path("no-such.conf") + ": cannot be read");
}

void TestServerDirectory::exampleFileReads()
{
    // The packaged example as it is, but for its two files, which are the district's own.
    QFile example(QStringLiteral(PELIROW_SOURCE_DIR "/packaging/directory.conf.example"));
    QVERIFY(example.open(QIODevice::ReadOnly));
    QByteArray text = example.readAll();
    QVERIFY(text.contains("ca_file = /etc/pelirow/district-ca.pem\n"));
    QVERIFY(text.contains("bind_password_file = /etc/pelirow/directory-password\n"));
    text.replace("/etc/pelirow/district-ca.pem", "@DIR@/ca.pem");
    text.replace("/etc/pelirow/directory-password", "@DIR@/service-password");
    const Result<DirectorySettings> settings =
        readDirectorySettings(writeSettings(text).toStdString());
    QVERIFY2(settings, settings ? "" : settings.error().c_str());
    QCOMPARE(settings->url, std::string("ldaps://ldap.district.example:636"));
    QVERIFY(!settings->startTls);
    QCOMPARE(settings->bindPassword, std::string(kServicePassword));
    QCOMPARE(settings->filter, std::string("(&(objectClass=inetOrgPerson)(uid={name}))"));
    QStringList groups;
    for (const DirectoryGroup& group : settings->groups)
        groups << described(group);
    QCOMPARE(groups,
             (QStringList{"cn=pelirow-district,ou=groups,dc=district,dc=example = district - -",
                          "cn=north-teachers-5,ou=groups,dc=district,dc=example = teacher north "
                          "5a,5b"}));
}

void TestServerDirectory::escapesFilterValues_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("escaped");
    QTest::newRow("plain name") << QByteArray("aino.virtanen@north.example")
                                << QByteArray("aino.virtanen@north.example");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("star") << QByteArray("*") << QByteArray("\\2a");
    QTest::newRow("prefix wildcard") << QByteArray("ai*") << QByteArray("ai\\2a");
    QTest::newRow("parentheses") << QByteArray("a(b)") << QByteArray("a\\28b\\29");
    QTest::newRow("backslash") << QByteArray("a\\b") << QByteArray("a\\5cb");
    QTest::newRow("an escape stays text") << QByteArray("\\2a") << QByteArray("\\5c2a");
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << QByteArray("a\\00b");
    QTest::newRow("line end") << QByteArray("a\nb") << QByteArray("a\\0ab");
    QTest::newRow("non-ASCII UTF-8") << QByteArray("väinö") << QByteArray("v\\c3\\a4in\\c3\\b6");
    QTest::newRow("kana") << QByteArray("先生") << QByteArray("\\e5\\85\\88\\e7\\94\\9f");
    QTest::newRow("filter injection")
        << QByteArray("*)(uid=*") << QByteArray("\\2a\\29\\28uid=\\2a");
    QTest::newRow("closing the filter early")
        << QByteArray("aino)(|(objectClass=*)")
        << QByteArray("aino\\29\\28|\\28objectClass=\\2a\\29");
    QTest::newRow("'=', '&', '|', '!' are plain in a value")
        << QByteArray("a=b&c|d!") << QByteArray("a=b&c|d!");
}

void TestServerDirectory::escapesFilterValues()
{
    QFETCH(QByteArray, value);
    const std::string escaped =
        escapeFilterValue(std::string_view(value.constData(), value.size()));
    QTEST(QByteArray::fromStdString(escaped), "escaped");
}

void TestServerDirectory::accountFromGroups_data()
{
    QTest::addColumn<QStringList>("memberOf");
    QTest::addColumn<QString>("account");
    const QString groups = ",ou=groups,dc=school,dc=test";
    const auto dn = [&groups](const char* cn) { return QStringLiteral("cn=%1").arg(cn) + groups; };

    QTest::newRow("in no group") << QStringList{} << "none";
    QTest::newRow("in groups of no line") << QStringList{dn("chess-club"), dn("staff")} << "none";
    QTest::newRow("one teacher group") << QStringList{dn("teachers-5a")} << "teacher north 5a";
    QTest::newRow("teacher groups of one school add their rooms")
        << QStringList{dn("teachers-5b"), dn("teachers-5a")} << "teacher north 5a,5b,5c";
    QTest::newRow("teacher groups of two schools: the first line's school")
        << QStringList{dn("teachers-south"), dn("teachers-5b")} << "teacher north 5b,5c";
    QTest::newRow("teacher wins over observer")
        << QStringList{dn("visitors-north"), dn("teachers-5b")} << "teacher north 5b,5c";
    QTest::newRow("observer alone") << QStringList{dn("visitors-north")} << "observer north 5a";
    QTest::newRow("school head wins over teacher")
        << QStringList{dn("teachers-5a"), dn("heads-north")} << "school north -";
    QTest::newRow("district wins over everything")
        << QStringList{dn("teachers-5a"), dn("heads-north"), dn("district-admins"),
                       dn("visitors-north")}
        << "district - -";
    QTest::newRow("the directory's spelling of a DN")
        << QStringList{"CN=Teachers-5A, OU=Groups,DC=School, DC=Test"} << "teacher north 5a";
    QTest::newRow("a DN that is no DN is passed over")
        << QStringList{"not a dn", "", dn("teachers-5a")} << "teacher north 5a";
    QTest::newRow("a longer DN is another group")
        << QStringList{"cn=teachers-5a,ou=old" + groups} << "none";
}

void TestServerDirectory::accountFromGroups()
{
    QFETCH(QStringList, memberOf);
    QFETCH(QString, account);
    const QString settingsFile = writeSettings(
        "url = ldaps://ldap.school.test\n"
        "ca_file = @DIR@/ca.pem\n"
        "base = ou=people,dc=school,dc=test\n"
        "group cn=district-admins,ou=groups,dc=school,dc=test = district\n"
        "group cn=heads-north,ou=groups,dc=school,dc=test = school north\n"
        "group cn=teachers-5a,ou=groups,dc=school,dc=test = teacher north rooms=5a\n"
        "group cn=teachers-5b,ou=groups,dc=school,dc=test = teacher north rooms=5b,5c\n"
        "group cn=teachers-south,ou=groups,dc=school,dc=test = teacher south rooms=1a\n"
        "group cn=visitors-north,ou=groups,dc=school,dc=test = observer north rooms=5a\n");
    const Result<DirectorySettings> settings = readDirectorySettings(settingsFile.toStdString());
    QVERIFY2(settings, settings ? "" : settings.error().c_str());
    std::vector<std::string> dns;
    for (const QString& dn : memberOf)
        dns.push_back(dn.toStdString());
    const std::optional<Account> given =
        pelirow::server::accountFromGroups(*settings, "aino@north", dns);
    QCOMPARE(described(given), account);
    if (given)
        QCOMPARE(given->name, std::string("aino@north"));
}

void TestServerDirectory::refusesWithoutAskingTheDirectory_data()
{
    // Nothing listens on port 9 of this machine: an answer other than WrongPassword would mean
    // the directory was asked.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty password")
        << QByteArray("aino") << QByteArray() << "an empty password is refused before any bind";
    QTest::newRow("password longer than any")
        << QByteArray("aino") << QByteArray(1025, 'x') << "longer than any";
    QTest::newRow("wildcard name")
        << QByteArray("ai*") << QByteArray("salasana") << "no account name";
    QTest::newRow("injection name")
        << QByteArray("*)(uid=*") << QByteArray("salasana") << "no account name";
    QTest::newRow("empty name") << QByteArray() << QByteArray("salasana") << "no account name";
    QTest::newRow("name with NUL")
        << QByteArray("aino\0x", 6) << QByteArray("salasana") << "no account name";
}

void TestServerDirectory::refusesWithoutAskingTheDirectory()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, password);
    QFETCH(QString, reason);
    const Result<DirectorySettings> settings = readDirectorySettings(
        writeSettings("url = ldaps://127.0.0.1:9\nca_file = @DIR@/ca.pem\nbase = dc=x\n"
                      "group cn=a,dc=x = district\n")
            .toStdString());
    QVERIFY2(settings, settings ? "" : settings.error().c_str());
    const DirectoryAnswer answer =
        signInByDirectory(*settings, std::string_view(name.constData(), name.size()),
                          std::string_view(password.constData(), password.size()));
    QCOMPARE(answer.outcome, DirectoryOutcome::WrongPassword);
    QVERIFY2(QString::fromStdString(answer.reason).contains(reason), answer.reason.c_str());
    QVERIFY(answer.account.name.empty());
}

QTEST_GUILESS_MAIN(TestServerDirectory)
#include "tst_server_directory.moc"
