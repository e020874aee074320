// The teacher's sign-in: the stored password hash, sessions with their form tokens, and the
// slow-down of wrong passwords. Time is a clock the test sets.
#include "ServerTestKit.h"
#include "account_book.h"
#include "teacher_auth.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sodium.h>
#include <sys/stat.h>
#include <thread>

using namespace pelirow::server;
using namespace std::chrono_literals;

namespace {

// The limiter tests pass times as offsets from this fixed point, so none of them has to sleep. It
// lies 1000 hours after the clock's zero, so going back a 60 second window from here still gives a
// time well after a default-made SteadyTime.
const SteadyTime t0 = SteadyTime() + 1000h;

std::string text(const QByteArray& bytes)
{
    return bytes.toStdString();
}

// A file that cannot be opened gives the same empty array as an empty file, so only a comparison
// with non-empty content also proves that the file is there.
QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening with WriteOnly empties a file that exists. A short write counts as a failure, and the
// QFile closes on return, so the code under test finds the bytes on disk.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The accounts file, and the password file of the release before accounts.
QString accountsFile(const QTemporaryDir& dir)
{
    return QString::fromStdString(accountsPath(dir.path().toStdString()));
}
QString oldPasswordFile(const QTemporaryDir& dir)
{
    return dir.filePath("teacher-password");
}

// The hash kept for the account "admin", or why there is none.
Result<std::string> adminHash(const std::string& folder)
{
    // Two layers are unwrapped here: the outer result says whether the accounts could be read, the
    // inner one whether the account exists. An account with an empty hash is reported like an
    // account that is not there.
    const auto admin = readAccount(folder, kFirstAccountName);
    if (!admin)
        return failure(admin.error());
    if (!*admin || (*admin)->passwordHash.empty())
        return failure("no admin password");
    return (*admin)->passwordHash;
}

// What readNewTeacherPassword gives for `input` arriving through a file, not a terminal, and
// the prompts it wrote.
Result<std::string> readFrom(const QByteArray& input, long& promptBytes)
{
    // Temporary files stand in for the input and the terminal: neither is a terminal, and both are
    // gone from disk once closed.
    std::FILE* in = std::tmpfile();
    std::FILE* prompts = std::tmpfile();
    if (!in || !prompts)
        return failure("no temporary file");
    std::fwrite(input.constData(), 1, static_cast<std::size_t>(input.size()), in);
    // The position is at the end after writing. Without going back, the reader would meet the end
    // of the file at once; C also requires a reposition between writing and reading on the same
    // stream.
    std::rewind(in);
    Result<std::string> result = readNewTeacherPassword(in, prompts);
    std::fflush(prompts);
    // The prompt file began empty, so the position after the flush is the number of bytes written
    // to it.
    promptBytes = std::ftell(prompts);
    std::fclose(prompts);
    std::fclose(in);
    return result;
}

} // namespace

// Qt Test runs initTestCase first, then the other private slots in the order they are declared
// here, calling a slot named with _data once before the slot it feeds. The tests share only
// m_sampleHash; files are made in a temporary folder of each test's own.
class TestServerTeacherAuth : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void storedPasswordChecks_data();
    void storedPasswordChecks();
    void refusedPasswords_data();
    void refusedPasswords();
    void passwordFileHoldsOnlyTheHash();
    void newPasswordReplacesTheOld();
    void unusableDataFolder();
    void passwordFileThatHoldsNoHash_data();
    void passwordFileThatHoldsNoHash();
    void missingPasswordFileIsNotSet();
    void passwordLineFromInput_data();
    void passwordLineFromInput();
    void theTeachersFileOfTheReleaseBeforeKeepsItsAccounts();
    void theLanguageColumn_data();
    void theLanguageColumn();

    void limiterWindow_data();
    void limiterWindow();
    void successClearsTheFailures();
    void limiterTableIsBounded();
    void limiterForgetsTheOldestLastFailure();
    void failuresInAllCloseTheSignIn();
    void passwordsAreCheckedOffTheCallersThread();

private:
    // Set once in initTestCase and only read after that, so tests that just need some valid hash
    // do not pay for another slow Argon2 run.
    std::string m_sampleHash; // of kSamplePassword
};

namespace {
// The value is repeated as a literal in the "plain text password" row, and its part "sample" is
// searched for in passwordFileHoldsOnlyTheHash. Change them together, or those checks no longer
// test this password.
const std::string kSamplePassword = "sample-password-1";
}

void TestServerTeacherAuth::initTestCase()
{
    QTemporaryDir dir;
    const auto set = hashTeacherPassword(kSamplePassword);
    // A failure here makes Qt Test skip the test functions, so none of them runs with an empty
    // m_sampleHash.
    QVERIFY2(set, servertest::whyNot(set));
    m_sampleHash = *set;
}

void TestServerTeacherAuth::storedPasswordChecks_data()
{
    QTest::addColumn<QByteArray>("line"); // as read from the input, line end and all
    QTest::addColumn<QByteArray>("tried");
    QTest::addColumn<bool>("matches");
    QTest::newRow("right password")
        << QByteArray("correct horse") << QByteArray("correct horse") << true;
    QTest::newRow("wrong password")
        << QByteArray("correct horse") << QByteArray("correct house") << false;
    QTest::newRow("empty attempt") << QByteArray("correct horse") << QByteArray() << false;
    QTest::newRow("case differs") << QByteArray("Correct Horse") << QByteArray("correct horse")
                                  << false;
    QTest::newRow("prefix of the password")
        << QByteArray("correct horse battery") << QByteArray("correct horse") << false;
    QTest::newRow("spaces count") << QByteArray(" correct horse ") << QByteArray("correct horse")
                                  << false;
    QTest::newRow("unicode password")
        << QByteArray("pässwörd 先生の鍵") << QByteArray("pässwörd 先生の鍵") << true;
    // The same visible word in two encodings: é as one code point (C3 A9), and e followed by a
    // combining accent (CC 81). Passwords are compared as bytes without normalizing, so the two
    // differ.
    QTest::newRow("unicode in another normal form is another password")
        << QByteArray("caf\xC3\xA9-latte") << QByteArray("cafe\xCC\x81-latte") << false;
    // Eight characters of three bytes each, 24 bytes in all: the minimum counts characters, not
    // bytes.
    QTest::newRow("eight characters, the fewest")
        << QByteArray("先生先生先生先生") << QByteArray("先生先生先生先生") << true;
    QTest::newRow("trailing newline stripped")
        << QByteArray("correct horse\n") << QByteArray("correct horse") << true;
    QTest::newRow("CR LF stripped")
        << QByteArray("correct horse\r\n") << QByteArray("correct horse") << true;
    // Only the stored side goes through withoutLineEnd. The attempt is checked as it stands, so
    // its extra newline makes it a different password.
    QTest::newRow("the line end is not kept")
        << QByteArray("correct horse\n") << QByteArray("correct horse\n") << false;
    QTest::newRow("longest password") << QByteArray(1024, 'k') << QByteArray(1024, 'k') << true;
    // Shows that the last byte of a password of the greatest length counts: a hash over a
    // shortened input would accept this attempt.
    QTest::newRow("longest password less its last byte")
        << QByteArray(1024, 'k') << QByteArray(1023, 'k') << false;
}

void TestServerTeacherAuth::storedPasswordChecks()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, tried);
    QFETCH(bool, matches);
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string password(withoutLineEnd(text(line)));

    // The password goes the whole way: stored in a fresh folder, read back from the accounts file,
    // and only then checked.
    const auto set = setTeacherPassword(folder, password);
    QVERIFY2(set, servertest::whyNot(set));
    const auto loaded = adminHash(folder);
    QVERIFY2(loaded, servertest::whyNot(loaded));

    QCOMPARE(checkTeacherPassword(*loaded, text(tried)), matches);
    // Holds in every row, also where the attempt is refused. Without it, a stored hash that
    // matches nothing would pass the rows that expect false.
    QVERIFY(checkTeacherPassword(*loaded, password));
}

void TestServerTeacherAuth::refusedPasswords_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QByteArray() << "the password is empty";
    QTest::newRow("seven characters") << QByteArray("abc1234") << "shorter than 8 characters";
    // Seven characters of three bytes are 21 bytes. A minimum counted in bytes would let this
    // through.
    QTest::newRow("seven characters in more than eight bytes")
        << QByteArray("先生先生先生先") << "shorter than 8 characters";
    QTest::newRow("longer than 1024 bytes") << QByteArray(1025, 'k') << "longer than 1024 bytes";
    QTest::newRow("a second line") << QByteArray("first line\nsecond line") << "control character";
    // This test does not strip line ends first, so the lone CR reaches the check as part of the
    // password and is refused as a control character.
    QTest::newRow("a second line end left") << QByteArray("correct horse\r") << "control character";
    QTest::newRow("a tab") << QByteArray("correct\thorse") << "control character";
    // The length is given because the constructor would otherwise stop at the NUL: 7 bytes of
    // "correct", the NUL and 5 bytes of "horse" make 13.
    QTest::newRow("a NUL byte") << QByteArray("correct\0horse", 13) << "control character";
    // F6 is ö in Latin-1. In UTF-8 it cannot be followed by a plain "r", so the bytes are not
    // valid text.
    QTest::newRow("not UTF-8") << QByteArray("correct h\xF6rse") << "not UTF-8";
}

void TestServerTeacherAuth::refusedPasswords()
{
    QFETCH(QByteArray, password);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const auto set = setTeacherPassword(dir.path().toStdString(), text(password));
    QVERIFY(!set);
    QVERIFY2(QString::fromStdString(set.error()).contains(message), set.error().c_str());
    // The check alone must refuse with exactly the words of the setter, so a caller can test a
    // password beforehand and show the same message.
    const Result<> checked = checkNewTeacherPassword(text(password));
    QVERIFY(!checked);
    QCOMPARE(QString::fromStdString(checked.error()), QString::fromStdString(set.error()));
    // A refused password leaves nothing in the folder: hidden files are listed too, so a left-over
    // lock or temporary file would fail this.
    QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

void TestServerTeacherAuth::passwordFileHoldsOnlyTheHash()
{
    QTemporaryDir dir;
    // With the mask at zero, the file gets exactly the permissions the code asks for, so 0600
    // below cannot come from the user's own umask. The mask belongs to the whole process and is
    // put back before the first assertion, because a failing QVERIFY2 leaves the function.
    const mode_t previousMask = ::umask(0);
    const auto set = setTeacherPassword(dir.path().toStdString(), kSamplePassword);
    ::umask(previousMask);
    QVERIFY2(set, servertest::whyNot(set));
    const auto hash = adminHash(dir.path().toStdString());
    QVERIFY2(hash, servertest::whyNot(hash));

    struct stat info {};
    QCOMPARE(::stat(accountsFile(dir).toLocal8Bit().constData(), &info), 0);
    QVERIFY(S_ISREG(info.st_mode));
    // The mask 07777 keeps the set-id and sticky bits in the comparison as well: the owner may
    // read and write, and nothing else is set.
    QCOMPARE(info.st_mode & 07777, mode_t(0600));

    const QByteArray content = fileContent(accountsFile(dir));
    // The six columns are separated by tabs, with "-" for a value that is not set; the hash is the
    // fifth and the language the sixth. The leading newline means that another line stands before
    // the account.
    QVERIFY2(
        content.contains("\nadmin\tdistrict\t-\t-\t" + QByteArray::fromStdString(*hash) + "\t-\n"),
        content.constData());
    QVERIFY(!content.contains(QByteArray::fromStdString(kSamplePassword)));
    QVERIFY(!content.contains("sample"));
    // libsodium returns 0 only when the hash was made with these very limits, so this pins the
    // cost of a stored hash. The memory limit is 64 MiB, which the hash spells as m=65536, in KiB.
    QCOMPARE(crypto_pwhash_argon2id_str_needs_rehash(hash->c_str(),
                                                     crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
                                                     crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE),
             0);
    // Salted: the same password never gives the same line twice.
    QVERIFY(*hash != m_sampleHash);
    // The lock file stays beside the accounts file after the write, but no temporary file may.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"teachers", "teachers.lock"}));
}

void TestServerTeacherAuth::newPasswordReplacesTheOld()
{
    QTemporaryDir dir;
    // None of these nested folders exists yet, so the first call has to make the whole path.
    const std::string folder = dir.filePath("made/on/the/way").toStdString();
    QVERIFY(setTeacherPassword(folder, "first-password").has_value());
    // Widens the permissions on purpose: the second write must bring the file back to 0600 and not
    // carry over the mode it finds.
    QVERIFY(::chmod(accountsPath(folder).c_str(), 0644) == 0);
    QVERIFY(setTeacherPassword(folder, "second-password").has_value());

    const auto loaded = adminHash(folder);
    QVERIFY2(loaded, servertest::whyNot(loaded));
    QVERIFY(!checkTeacherPassword(*loaded, "first-password"));
    QVERIFY(checkTeacherPassword(*loaded, "second-password"));
    struct stat info {};
    QCOMPARE(::stat(accountsPath(folder).c_str(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    const auto accounts = readAccounts(folder);
    QVERIFY2(accounts, servertest::whyNot(accounts));
    // The second call changed the account "admin" in place; adding a line would give two accounts.
    QCOMPARE(accounts->size(), std::size_t(1));
}

void TestServerTeacherAuth::unusableDataFolder()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("data");
    // A plain file stands where the folder should be, so no folder can be made or opened there,
    // whatever the user's rights.
    QVERIFY(writeFile(file, "not a folder"));
    const auto set = setTeacherPassword(file.toStdString(), kSamplePassword);
    QVERIFY(!set);
    QVERIFY2(QString::fromStdString(set.error()).contains("cannot use data folder"),
             set.error().c_str());
    // The message may end up on a screen or in a log, so it must not repeat the password.
    QVERIFY(!QString::fromStdString(set.error()).contains(QString::fromStdString(kSamplePassword)));
    QCOMPARE(fileContent(file), QByteArray("not a folder"));
}

void TestServerTeacherAuth::passwordFileThatHoldsNoHash_data()
{
    QTest::addColumn<QByteArray>("content");
    // The data slot runs after initTestCase, so the sample hash is already there to be damaged in
    // different ways.
    const QByteArray hash = QByteArray::fromStdString(m_sampleHash);
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("only a line end") << QByteArray("\n");
    QTest::newRow("hash cut short") << hash.left(hash.size() - 10) + "\n";
    QTest::newRow("hash cut by one character") << hash.chopped(1) + "\n";
    // The first 20 characters are "$argon2id$v=19$m=655", so the cut falls inside the memory
    // parameter and leaves no salt or digest.
    QTest::newRow("hash cut in its parameters") << hash.left(20) + "\n";
    // The last "$" divides the salt from the digest. Taking out the three characters before it
    // shortens the salt and leaves the other parts whole.
    QTest::newRow("salt cut short") << QByteArray(hash).remove(hash.lastIndexOf('$') - 3, 3) + "\n";
    // This depends on the hash containing m=65536. With another memory limit, replace() would
    // change nothing, and the row would hold a valid hash.
    QTest::newRow("broken parameter") << QByteArray(hash).replace("m=65536", "m=lots") + "\n";
    QTest::newRow("another algorithm")
        << QByteArray(hash).replace("$argon2id$", "$argon2i$") + "\n";
    QTest::newRow("plain text password") << QByteArray("sample-password-1\n");
    // Both lines are valid hashes on their own: the file has to hold exactly one.
    QTest::newRow("two lines") << hash + "\n" + hash + "\n";
    // Unlike a typed password line, a CR before the newline is not dropped here; it counts as part
    // of the content.
    QTest::newRow("CR LF line end") << hash + "\r\n";
    QTest::newRow("binary garbage") << QByteArray(300, '\xA5');
    // The first line is valid, so reading just that line would accept the file. The megabyte after
    // it has to count.
    QTest::newRow("hash followed by a megabyte") << hash + "\n" + QByteArray(1 << 20, 'x');
}

// The password file of the release before accounts becomes the account "admin" only when it holds
// a hash; otherwise the teacher's pages say so, and nothing is made of it.
void TestServerTeacherAuth::passwordFileThatHoldsNoHash()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QVERIFY(writeFile(oldPasswordFile(dir), content));
    AccountBook book(dir.path().toStdString());
    // refresh() is where the old file is looked at and, if it holds a hash, turned into an
    // account.
    const auto loaded = book.refresh();
    QVERIFY(!loaded);
    QVERIFY2(QString::fromStdString(loaded.error()).contains("holds no password hash"),
             loaded.error().c_str());
    // The message has to name the option that sets a password, and must not quote the file, which
    // may hold most of a real hash.
    QVERIFY(QString::fromStdString(loaded.error()).contains("--set-teacher-password"));
    QVERIFY(!QString::fromStdString(loaded.error()).contains("$argon2"));
    // The refusal has no side effects: no accounts file appears, and the old file keeps its bytes,
    // so the same error can be met again.
    QVERIFY(!QFileInfo::exists(accountsFile(dir)));
    QCOMPARE(fileContent(oldPasswordFile(dir)), content);
    // Whatever such a file holds, checking against it is a refusal, not a crash.
    QVERIFY(!checkTeacherPassword(text(content), kSamplePassword));
}

void TestServerTeacherAuth::missingPasswordFileIsNotSet()
{
    QTemporaryDir dir;
    // An empty folder and a folder that was never made are both a normal start: refresh succeeds
    // and the book is empty.
    for (const QString& folder : {dir.path(), dir.filePath("never-made")}) {
        AccountBook book(folder.toStdString());
        const auto loaded = book.refresh();
        QVERIFY2(loaded, servertest::whyNot(loaded));
        QVERIFY(book.empty());
    }
    // The release before's hash, without its line end, is still the hash: it becomes admin's,
    // and its file goes.
    QVERIFY(writeFile(oldPasswordFile(dir), QByteArray::fromStdString(m_sampleHash)));
    AccountBook book(dir.path().toStdString());
    const auto upgraded = book.refresh();
    QVERIFY2(upgraded, servertest::whyNot(upgraded));
    const AccountEntry* admin = book.find("admin");
    QVERIFY(admin);
    QCOMPARE(admin->account.role, Role::District);
    QVERIFY(checkTeacherPassword(admin->passwordHash, kSamplePassword));
    QVERIFY(!QFileInfo::exists(oldPasswordFile(dir)));
    // The old file is gone by now, so this refresh can find the account only in the new accounts
    // file.
    QVERIFY(book.refresh().has_value());
    QVERIFY(book.find("admin"));

    // Something there that cannot be read is not "none".
    QVERIFY(QFile::remove(accountsFile(dir)));
    // A directory under the file's name makes reading fail for every user, while taking away the
    // read permission would not stop root. The error matters: taken for "no accounts", it would
    // look like a fresh installation.
    QVERIFY(QDir().mkdir(accountsFile(dir)));
    const auto folder = readAccounts(dir.path().toStdString());
    QVERIFY(!folder);
    QVERIFY2(QString::fromStdString(folder.error()).contains("cannot read"),
             folder.error().c_str());
}

void TestServerTeacherAuth::passwordLineFromInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("error"); // a piece of it; empty: read
    QTest::newRow("one line") << QByteArray("correct horse\n") << QByteArray("correct horse") << "";
    QTest::newRow("no line end") << QByteArray("correct horse") << QByteArray("correct horse")
                                 << "";
    QTest::newRow("CR LF") << QByteArray("correct horse\r\n") << QByteArray("correct horse") << "";
    // One CR LF is taken off and the other CR stays. Reading does not judge the password; the "a
    // second line end left" row above shows that such a CR is refused later.
    QTest::newRow("only one line end taken off")
        << QByteArray("correct horse\r\r\n") << QByteArray("correct horse\r") << "";
    QTest::newRow("later lines ignored")
        << QByteArray("first line\nsecond line\n") << QByteArray("first line") << "";
    // An empty line and no input both read as an empty password without an error. Refusing it is
    // left to checkNewTeacherPassword.
    QTest::newRow("empty line") << QByteArray("\n") << QByteArray() << "";
    QTest::newRow("no input") << QByteArray() << QByteArray() << "";
    // The input is 1026 bytes long, but the limit of 1024 is for the password without its line
    // end, so the two extra bytes must still fit.
    QTest::newRow("longest line") << QByteArray(1024, 'k') + "\r\n" << QByteArray(1024, 'k') << "";
    QTest::newRow("line past the bound") << QByteArray(5000, 'k') + "\n"
                                         << QByteArray() << "longer than 1024 bytes";
    // No line end ever comes, so the reader has to give up on length alone.
    QTest::newRow("endless line without a line end")
        << QByteArray(1 << 20, 'k') << QByteArray() << "longer than 1024 bytes";
}

void TestServerTeacherAuth::passwordLineFromInput()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, password);
    QFETCH(QString, error);
    // readFrom sets this only once both temporary files are open, so -1 cannot be mistaken for "no
    // prompt written".
    long promptBytes = -1;
    const Result<std::string> read = readFrom(input, promptBytes);
    QCOMPARE(promptBytes, 0L);
    const QString why = QString::fromUtf8(servertest::whyNot(read));
    // With an empty expected error this holds for any text; the comparison of has_value() below
    // then decides.
    QVERIFY2(why.contains(error), qPrintable(why));
    QCOMPARE(read.has_value(), error.isEmpty());
    // Where reading fails, the fallback is an empty string, which is what those rows give as the
    // password.
    QCOMPARE(QByteArray::fromStdString(read.value_or(std::string())), password);
}

void TestServerTeacherAuth::limiterWindow_data()
{
    QTest::addColumn<QList<int>>("failures"); // seconds after t0
    QTest::addColumn<int>("at");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("no failure") << QList<int>{} << 0 << true;
    QTest::newRow("four failures still allowed") << QList<int>{0, 1, 2, 3} << 4 << true;
    QTest::newRow("fifth failure refuses") << QList<int>{0, 1, 2, 3, 4} << 4 << false;
    // At 59 the first failure is 59 seconds old and still counts, so there are five.
    QTest::newRow("refused while the oldest is under a minute old")
        << QList<int>{0, 10, 20, 30, 40} << 59 << false;
    // At exactly 60 seconds the first failure no longer counts, and the four from 10 to 40 are
    // left.
    QTest::newRow("allowed again when the oldest is a minute old")
        << QList<int>{0, 10, 20, 30, 40} << 60 << true;
    // At 69 the failure at 0 is out, but the one at 10 is 59 seconds old: 10, 20, 30, 40 and 61
    // make five again.
    QTest::newRow("window slides: refused again by the next failure's age")
        << QList<int>{0, 10, 20, 30, 40, 61} << 69 << false;
    // At 80 the failures at 0 and 20 are 80 and 60 seconds old and no longer count, which leaves
    // three.
    QTest::newRow("failures spread over more than a minute never refuse")
        << QList<int>{0, 20, 40, 60, 80} << 80 << true;
    QTest::newRow("old failures forgotten, new ones count")
        << QList<int>{0, 1, 2, 3, 100, 101, 102, 103, 104} << 104 << false;
    // The parentheses matter: this is fifty failures at second 5, while braces would make a list
    // of the two numbers 50 and 5. At 65 they are exactly a minute old.
    QTest::newRow("many failures, then a quiet minute") << QList<int>(50, 5) << 65 << true;
}

void TestServerTeacherAuth::limiterWindow()
{
    QFETCH(QList<int>, failures);
    QFETCH(int, at);
    QFETCH(bool, allowed);
    SignInLimiter limiter;
    for (int second : failures)
        limiter.failed("10.0.0.7", t0 + std::chrono::seconds(second));
    QCOMPARE(limiter.allowed("10.0.0.7", t0 + std::chrono::seconds(at)), allowed);
    // Failures count against their own address only: a neighbour and an IPv6 address stay allowed
    // at the same moment.
    QVERIFY(limiter.allowed("10.0.0.8", t0 + std::chrono::seconds(at)));
    QVERIFY(limiter.allowed("::1", t0 + std::chrono::seconds(at)));
}

void TestServerTeacherAuth::successClearsTheFailures()
{
    SignInLimiter limiter;
    for (int i = 0; i < 4; ++i) {
        limiter.failed("10.0.0.7", t0);
        limiter.failed("10.0.0.9", t0);
    }
    limiter.succeeded("10.0.0.7");
    QCOMPARE(limiter.size(), std::size_t(1));
    // Four more failures start afresh; the fifth refuses again.
    for (int i = 0; i < 4; ++i) {
        limiter.failed("10.0.0.7", t0 + 1s);
        QVERIFY(limiter.allowed("10.0.0.7", t0 + 1s));
    }
    limiter.failed("10.0.0.7", t0 + 1s);
    QVERIFY(!limiter.allowed("10.0.0.7", t0 + 1s));
    // The other address kept its own four.
    limiter.failed("10.0.0.9", t0 + 1s);
    QVERIFY(!limiter.allowed("10.0.0.9", t0 + 1s));
    limiter.succeeded("10.0.0.9");
    QVERIFY(limiter.allowed("10.0.0.9", t0 + 1s));
    limiter.succeeded("never seen");
    QCOMPARE(limiter.size(), std::size_t(1));
}

void TestServerTeacherAuth::limiterTableIsBounded()
{
    // The table per address alone: no ceiling in all.
    SignInLimiter limiter(SignInLimiter::kDefaultMaxFailures, SignInLimiter::kDefaultWindow,
                          SignInLimiter::kDefaultCapacity, 1000000);
    for (int i = 0; i < 5; ++i)
        limiter.failed("10.0.0.7", t0);
    limiter.failed("flood-0", t0 + 1s);
    for (int i = 1; i < 10000; ++i) {
        limiter.failed("flood-" + std::to_string(i), t0 + 2s);
        QVERIFY(limiter.size() <= SignInLimiter::kDefaultCapacity);
        if (i == 4094)
            QVERIFY(!limiter.allowed("10.0.0.7", t0 + 2s));
    }
    // 10001 addresses have failed, yet the table is exactly full: old entries make room one at a
    // time and are not dropped in bulk.
    QCOMPARE(limiter.size(), SignInLimiter::kDefaultCapacity);
    // The addresses whose last failure was the oldest were forgotten; the latest are held.
    QVERIFY(limiter.allowed("10.0.0.7", t0 + 2s));
    // Four more make five only if the failure from the loop was kept, so the refusal proves that
    // the latest address is still held.
    for (int i = 0; i < 4; ++i)
        limiter.failed("flood-9999", t0 + 3s);
    QVERIFY(!limiter.allowed("flood-9999", t0 + 3s));
    // The counterpart: flood-0 also failed once before, but that entry was pushed out, so these
    // four are just four and it stays allowed.
    for (int i = 0; i < 4; ++i)
        limiter.failed("flood-0", t0 + 3s);
    QVERIFY(limiter.allowed("flood-0", t0 + 3s));
}

void TestServerTeacherAuth::limiterForgetsTheOldestLastFailure()
{
    SignInLimiter limiter(5, 60s, 2);
    for (int i = 0; i < 5; ++i)
        limiter.failed("10.0.0.1", t0);
    for (int i = 0; i < 4; ++i)
        limiter.failed("10.0.0.2", t0 + 1s);
    // 10.0.0.1 fails again last, so 10.0.0.2 holds the oldest last failure.
    limiter.failed("10.0.0.1", t0 + 2s);
    limiter.failed("10.0.0.3", t0 + 3s);
    QCOMPARE(limiter.size(), std::size_t(2));
    QVERIFY(!limiter.allowed("10.0.0.1", t0 + 3s));
    // Added to its earlier four this would be the fifth failure and refuse; as the entry was
    // forgotten, it is the first.
    limiter.failed("10.0.0.2", t0 + 4s);
    QVERIFY(limiter.allowed("10.0.0.2", t0 + 4s));
}

void TestServerTeacherAuth::theTeachersFileOfTheReleaseBeforeKeepsItsAccounts()
{
    // Five columns a line: no language yet.
    QTemporaryDir dir;
    // The test works on a copy, because changeAccounts below rewrites the file.
    QVERIFY(QFile::copy(servertest::sourcePath("tests/server/data/v7/teachers"),
                        dir.filePath("teachers")));
    const std::string folder = dir.path().toStdString();
    const Result<AccountList> read = readAccounts(folder);
    QVERIFY2(read, servertest::whyNot(read));
    QCOMPARE(read->size(), std::size_t(2));
    QCOMPARE((*read)[0].account.name, std::string("admin"));
    QCOMPARE((*read)[1].account.school, std::string("north"));
    QVERIFY(!(*read)[0].account.language && !(*read)[1].account.language);
    QVERIFY(!(*read)[1].passwordHash.empty());

    // A choice made now is written in a sixth column; the other account keeps following its
    // browser, and its password stays.
    const Result<AccountList> changed =
        changeAccounts(folder, [](AccountList& entries) -> Result<> {
            // The change is made on the list handed in, and changeAccounts writes the list back to
            // the file.
            entries[1].account.language = Language::English;
            return {};
        });
    QVERIFY2(changed, servertest::whyNot(changed));
    QFile file(dir.filePath("teachers"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // This local hides the helper text() for the rest of the function.
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("\t-\n") && text.contains("\ten\n"), text.constData());
    const Result<AccountList> again = readAccounts(folder);
    QVERIFY2(again, servertest::whyNot(again));
    QCOMPARE((*again)[1].account.language, std::optional<Language>(Language::English));
    // `read` was taken before the change, so this compares the password from the old five-column
    // line with the one written back.
    QCOMPARE((*again)[1].passwordHash, (*read)[1].passwordHash);
    QVERIFY(!(*again)[0].account.language);
}

void TestServerTeacherAuth::theLanguageColumn_data()
{
    QTest::addColumn<QByteArray>("column");
    QTest::addColumn<QString>("language"); // empty: the browser's; "!": the file is refused
    QTest::newRow("Japanese") << QByteArray("\tja") << "ja";
    QTest::newRow("English") << QByteArray("\ten") << "en";
    QTest::newRow("the browser's") << QByteArray("\t-") << "";
    QTest::newRow("none, as in an earlier release") << QByteArray() << "";
    // An unknown language refuses the whole file; it is not quietly read as "the browser's".
    QTest::newRow("a language the pages do not speak") << QByteArray("\tfr") << "!";
    QTest::newRow("a region is no choice of this file") << QByteArray("\ten-GB") << "!";
    QTest::newRow("a seventh column") << QByteArray("\ten\tx") << "!";
}

void TestServerTeacherAuth::theLanguageColumn()
{
    QFETCH(QByteArray, column);
    QFETCH(QString, language);
    QTemporaryDir dir;
    QFile file(dir.filePath("teachers"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Five columns with no password, then the column under test with its own leading tab; an empty
    // one gives the five-column line of an earlier release.
    file.write("admin\tdistrict\t-\t-\t-" + column + "\n");
    // Closing flushes the buffered line; readAccounts opens the file by itself and could otherwise
    // find it empty.
    file.close();
    const Result<AccountList> read = readAccounts(dir.path().toStdString());
    if (language == "!") {
        QVERIFY(!read);
        // The error has to give the file name and line number, so that a person editing the file
        // can find the place.
        QVERIFY2(read.error().find("teachers:1:") != std::string::npos, read.error().c_str());
        return;
    }
    QVERIFY2(read, servertest::whyNot(read));
    const std::optional<Language> chosen = read->front().account.language;
    // A null QString compares equal to an empty one, so an account without a choice matches the
    // rows with "".
    QCOMPARE(chosen ? QString::fromUtf8(languageTag(*chosen)) : QString(), language);
}

// Makes a main() with a QCoreApplication, so no display is needed. Test functions defined below it
// run too, since Qt finds them through the class declaration.
QTEST_GUILESS_MAIN(TestServerTeacherAuth)
void TestServerTeacherAuth::failuresInAllCloseTheSignIn()
{
    // Guessers from many addresses, each within its own five: past the most in all, every
    // address waits until the oldest failure has left the window, the teacher's too.
    SignInLimiter limiter(5, std::chrono::seconds(60), 4096, 10);
    // Nine addresses fail once each, one short of the ten allowed in all, so an address without
    // failures may still sign in.
    for (int i = 0; i < 9; ++i)
        limiter.failed("10.0.1." + std::to_string(i), t0);
    QVERIFY(limiter.allowed("10.0.0.7", t0));
    QVERIFY(!limiter.closedToAll(t0));
    limiter.failed("10.0.1.99", t0 + 1s);
    QVERIFY(limiter.closedToAll(t0 + 1s));
    QVERIFY(!limiter.allowed("10.0.0.7", t0 + 1s));
    QVERIFY(!limiter.allowed("10.0.1.0", t0 + 59s));
    // Once the oldest failure has left the window, sign-in is open again.
    QVERIFY(limiter.allowed("10.0.0.7", t0 + 60s));
    // At 60s the nine failures from t0 are out of the window, and just the one from 1s still
    // counts.
    QVERIFY(!limiter.closedToAll(t0 + 60s));
}

void TestServerTeacherAuth::passwordsAreCheckedOffTheCallersThread()
{
    PasswordChecks checks(1, 1);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<bool, std::thread::id>> results;
    bool held = false;
    bool release = false;
    // Runs on the checking thread and takes the mutex itself, so it must not be called with the
    // mutex held. The mutex guards results, held and release.
    const auto record = [&](bool right) {
        std::lock_guard lock(mutex);
        results.emplace_back(right, std::this_thread::get_id());
        changed.notify_all();
    };
    // The one checking thread is held busy by a first check...
    QVERIFY(checks.check(m_sampleHash, kSamplePassword, [&](bool right) {
        // Called before this callback takes the lock: std::mutex is not recursive, and locking it
        // twice on one thread would hang.
        record(right);
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        // Waiting gives the mutex back, so the test can go on while the checking thread stays busy
        // inside this callback.
        changed.wait(lock, [&] { return release; });
    }));
    std::unique_lock lock(mutex);
    // The predicate covers a notification that came before the wait began. The 60 seconds only
    // turn a hang into a failed test.
    QVERIFY(changed.wait_for(lock, std::chrono::seconds(60), [&] { return held; }));
    lock.unlock();
    // ...so one more waits, and the next finds the queue full and is refused at once.
    QVERIFY(checks.check(m_sampleHash, "wrong password", record));
    // Atomic because a callback run by mistake would set it from the checking thread without the
    // mutex.
    std::atomic<bool> ranAnyway = false;
    QVERIFY(!checks.check(m_sampleHash, kSamplePassword, [&](bool) { ranAnyway = true; }));
    lock.lock();
    release = true;
    changed.notify_all();
    QVERIFY(changed.wait_for(lock, std::chrono::seconds(60), [&] { return results.size() == 2; }));
    // With one checking thread the results come in the order the checks were handed in: the right
    // password, then the wrong one.
    QCOMPARE(results[0].first, true);
    QCOMPARE(results[1].first, false);
    for (const auto& result : results)
        QVERIFY(result.second != std::this_thread::get_id());
    QVERIFY(!ranAnyway);
    // A hash that cannot be read is a wrong password, not a crash.
    results.clear();
    // record needs the mutex to report the next result. The second check has left the queue by
    // now, so there is room for this one.
    lock.unlock();
    QVERIFY(checks.check("not a hash", kSamplePassword, record));
    lock.lock();
    QVERIFY(changed.wait_for(lock, std::chrono::seconds(60), [&] { return results.size() == 1; }));
    QCOMPARE(results[0].first, false);
}

#include "tst_server_teacher_auth.moc"
