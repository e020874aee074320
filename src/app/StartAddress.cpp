/*
 * Turns the first line of a file into the start page address, derives the mail page address from
 * it, and cuts a computer name down to a mail address. The functions share no state, so the form
 * chains them itself. Only the file reader throws; the others report failure through an empty
 * result.
 */
#include "app/StartAddress.h"

#include "app/PlatformError.h"

#include <QCoreApplication>
#include <QFile>
#include <unistd.h>

QString ReadStartAddress(const QString& path)
{
    QFile file(path);
    // Each failure in a sentence of its own: %1 is the file, %2 the system's reason.
    const auto fail = [&](const char* sentence) {
        return PlatformError(
            QCoreApplication::translate("StartAddress", sentence).arg(path, file.errorString()));
    };
    if (!file.open(QIODevice::ReadOnly))
        throw fail(
            QT_TRANSLATE_NOOP("StartAddress", "入出力エラー: %1 を開くことができません（%2）"));
    QByteArray line;
    char c = 0;
    // getChar returns false both at the end of the file and on a read error, so error() must be
    // checked after the loop; an empty file gives an empty address.
    while (file.getChar(&c)) {
        if (c == '\r' || c == '\n')
            break;
        line.append(c);
    }
    if (file.error() != QFileDevice::NoError)
        throw fail(
            QT_TRANSLATE_NOOP("StartAddress", "入出力エラー: %1 を読むことができません（%2）"));
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw fail(
            QT_TRANSLATE_NOOP("StartAddress", "入出力エラー: %1 を閉じることができません（%2）"));
    if (line.startsWith("\xEF\xBB\xBF"))
        line.remove(0, 3);
    return QString::fromUtf8(line);
}

std::optional<QString> DeriveMailPageUrl(const QString& currentUrl)
{
    QString url = currentUrl;
    // An address with ".php" but no "index.php" comes back unchanged, not as nullopt.
    if (currentUrl.contains(QLatin1String(".php")))
        return url.replace(QLatin1String("index.php"), QLatin1String("webmail/webmail.php"));
    if (currentUrl.contains(QLatin1String(".asp")))
        return url.replace(QLatin1String("index.asp"), QLatin1String("webmail/webmail.asp"));
    return std::nullopt;
}

QString AddressFromHostName(const QByteArray& hostName)
{
    constexpr qsizetype kMaxBytes = 15;
    const qsizetype end = hostName.indexOf('\0');
    const QString name = QString::fromUtf8(end < 0 ? hostName : hostName.left(end));
    QString address;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < name.size();) {
        // A surrogate pair is taken as one character, since its halves cannot be encoded
        // separately.
        const qsizetype units = name[i].isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
        const QString character = name.mid(i, units);
        bytes += character.toUtf8().size();
        // Five kana of 3 bytes make 15 and fit; a sixth would make 18 and is dropped.
        if (bytes > kMaxBytes)
            break;
        address += character;
        i += units;
    }
    return address;
}

QByteArray ReadSystemHostName()
{
    char buffer[256] = {};
    // The last byte stays zero, so the text is terminated even if the name fills the rest.
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    return QByteArray(buffer);
}
