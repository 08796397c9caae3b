#include "app/log.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cstdio>

namespace tomely {

namespace {
Q_LOGGING_CATEGORY(lcRecords, "tomely.records", QtInfoMsg)
struct SecretPatterns
{
    QMutex mutex;
    QSet<QString> texts;
    QRegularExpression pattern; // invalid while no secret is known
};

SecretPatterns &secrets()
{
    static SecretPatterns patterns;
    return patterns;
}

QString hexDigitPattern(char digit)
{
    const QChar d = QLatin1Char(digit);
    return d.isLetter() ? QStringLiteral("[%1%2]").arg(d.toLower(), d.toUpper()) : QString(d);
}

QString hexPattern(QByteArray hex)
{
    QString result;
    for (char c : hex)
        result += hexDigitPattern(c);
    return result;
}

// One character as it may appear: itself, as a JSON \u escape, or
// percent-encoded (a space also as "+").
QString characterPattern(const QString &text, qsizetype &i)
{
    const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size();
    const QString character = text.mid(i, pair ? 2 : 1);
    i += character.size();
    QStringList forms{QRegularExpression::escape(character)};
    QString json;
    for (QChar unit : character)
        json += QStringLiteral("\\\\u") +
                hexPattern(QByteArray::number(unit.unicode(), 16).rightJustified(4, '0'));
    forms << json;
    QString percent;
    for (char byte : character.toUtf8())
        percent += QStringLiteral("%") + hexPattern(QByteArray(1, byte).toHex());
    forms << percent;
    if (character == QLatin1String(" "))
        forms << QStringLiteral("\\+");
    return QStringLiteral("(?:") + forms.join(QLatin1Char('|')) + QLatin1Char(')');
}

void addSecretText(SecretPatterns &p, const QString &text)
{
    if (text.size() < 3 || p.texts.contains(text))
        return;
    p.texts.insert(text);
    QStringList alternatives;
    // Longest first, so that a user name inside "name:password" does not
    // leave the password's encoded tail behind.
    QList<QString> sorted(p.texts.begin(), p.texts.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &secret : std::as_const(sorted)) {
        QString pattern;
        for (qsizetype i = 0; i < secret.size();)
            pattern += characterPattern(secret, i);
        alternatives << pattern;
    }
    p.pattern = QRegularExpression(alternatives.join(QLatin1Char('|')));
}

void addWithEncodings(SecretPatterns &p, const QString &secret)
{
    addSecretText(p, secret);
    const QByteArray utf8 = secret.toUtf8();
    for (const auto options : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
        addSecretText(p, QString::fromLatin1(utf8.toBase64(options)));
        addSecretText(p, QString::fromLatin1(utf8.toBase64(options | QByteArray::OmitTrailingEquals)));
    }
}

LogSink &currentSink()
{
    static LogSink sink;
    return sink;
}
} // namespace

void registerSecret(const QString &secret)
{
    SecretPatterns &p = secrets();
    QMutexLocker lock(&p.mutex);
    addWithEncodings(p, secret);
}

void registerCredentials(const QString &userName, const QString &password)
{
    SecretPatterns &p = secrets();
    QMutexLocker lock(&p.mutex);
    addWithEncodings(p, userName);
    addWithEncodings(p, password);
    if (!userName.isEmpty() || !password.isEmpty())
        addWithEncodings(p, userName + QLatin1Char(':') + password);
}

QString redactSecrets(const QString &text)
{
    SecretPatterns &p = secrets();
    QMutexLocker lock(&p.mutex);
    if (!p.pattern.isValid() || p.texts.isEmpty())
        return text;
    QString result = text;
    result.replace(p.pattern, QStringLiteral("[redacted]"));
    return result;
}

void logLine(const QString &rawLine)
{
    const QString line = redactSecrets(rawLine);
    if (const auto &sink = currentSink()) {
        sink(line);
        return;
    }
    const QByteArray utf8 = line.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void logRecord(const QString &dump)
{
    if (lcRecords().isDebugEnabled())
        logLine(dump);
}

LogSink setLogSink(LogSink sink)
{
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

} // namespace tomely
