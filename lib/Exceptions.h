#pragma once
// The library's error types. Failures travel as exceptions that carry the text the user sees;
// the application shows them in one place (its error box) and goes on.
// All types here may be thrown and caught on any thread.

#include <exception>
#include <QByteArray>
#include <QString>

class Exception : public std::exception
{
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    // The text shown to the user, without the full stop the error box may append.
    const QString& Message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A text that does not read as a number.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// An index outside a list ("List index out of bounds (%d)").
class EListError : public Exception
{
public:
    using Exception::Exception;
};

// A failure of the operating system while opening, reading or writing a file.
// ErrorCode is the system's error number (errno here), 0 when none applies.
class EInOutError : public Exception
{
public:
    EInOutError(QString message, int errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
    int ErrorCode;
};

// The message as the error box shows it: a full stop is appended when the last character's code is
// above that of the full stop (46).
inline QString messageWithFullStop(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > 46) return message + QLatin1Char('.');
    return message;
}
