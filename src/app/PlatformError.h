#pragma once

#include <QString>
#include <exception>

// A failure that ends the running handler and reaches the error report: a file that cannot
// be read, a page operation on a page that is no mail page. Thrown only inside handlers and
// caught by the one guard every handler goes through (ErrorReport.h).
class PlatformError : public std::exception {
public:
    explicit PlatformError(QString message)
        : m_message(std::move(message)), m_utf8(m_message.toUtf8())
    {
    }

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};
