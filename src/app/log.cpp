/*
 * Defines the logging categories and a message handler that removes registered secrets before
 * anything is written. Registration adds each secret and its base64 forms to a shared set, from
 * which addSecretText rebuilds a single regular expression. handleMessage runs every message
 * through redactSecrets, then sends it to the chosen stream or the earlier handler by its
 * category.
 */
#include "app/log.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cstdio>
#include <cstring>

Q_LOGGING_CATEGORY(lcApp, "tomely.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStore, "tomely.store", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSync, "tomely.sync", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAi, "tomely.ai", QtInfoMsg)
Q_LOGGING_CATEGORY(lcProxy, "tomely.ai.proxy", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCatalogue, "tomely.catalogue", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCovers, "tomely.covers", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSpeech, "tomely.speech", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "tomely.ui", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRecords, "tomely.records", QtInfoMsg)

namespace tomely {

namespace {
// The mutex guards both the texts and the pattern built from them. The helpers that take this
// struct do not lock; their callers already hold the mutex, and locking it again would deadlock.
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
    // Escapes may use either case, so "e" becomes [eE], while "4" stays as it is.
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
    // A surrogate pair is taken whole, because its UTF-8 bytes exist only for the two halves
    // together. The index is advanced here, not in the caller's loop.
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
    // Percent-encoding works on UTF-8 bytes, so "é" is matched as %C3%A9.
    for (char byte : character.toUtf8())
        percent += QStringLiteral("%") + hexPattern(QByteArray(1, byte).toHex());
    forms << percent;
    if (character == QLatin1String(" "))
        forms << QStringLiteral("\\+");
    // Each character picks its form independently, so partly escaped text is found too: "a b"
    // matches a%20b and a+b.
    return QStringLiteral("(?:") + forms.join(QLatin1Char('|')) + QLatin1Char(')');
}

void addSecretText(SecretPatterns &p, const QString &text)
{
    // Very short texts would blank out ordinary words, and a known text needs no rebuild.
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
    // The two alphabets differ in two characters, and the padding may be dropped. Forms that
    // coincide are stored once: "abc" gives "YWJj" all four times.
    for (const auto options : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
        addSecretText(p, QString::fromLatin1(utf8.toBase64(options)));
        addSecretText(p, QString::fromLatin1(utf8.toBase64(options | QByteArray::OmitTrailingEquals)));
    }
}

struct HandlerState
{
    FILE *out = stdout;
    QtMessageHandler previous = nullptr;
};

HandlerState &handlerState()
{
    static HandlerState state;
    return state;
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Redacted before the branch, so both destinations receive the cleaned text.
    const QString text = redactSecrets(message);
    HandlerState &state = handlerState();
    if (isAppCategory(context.category)) {
        const QByteArray utf8 = text.toUtf8() + '\n';
        std::fwrite(utf8.constData(), 1, size_t(utf8.size()), state.out);
        std::fflush(state.out);
        return;
    }
    if (state.previous)
        state.previous(type, context, text);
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
    // The pair needs its own entry: base64 encodes three bytes at a time across the colon, so the
    // password's own encoding need not appear in the joined one.
    if (!userName.isEmpty() || !password.isEmpty())
        addWithEncodings(p, userName + QLatin1Char(':') + password);
}

QString redactSecrets(const QString &text)
{
    SecretPatterns &p = secrets();
    QMutexLocker lock(&p.mutex);
    // With no texts the pattern is empty and would match at every position, so the text goes back
    // unchanged.
    if (!p.pattern.isValid() || p.texts.isEmpty())
        return text;
    QString result = text;
    result.replace(p.pattern, QStringLiteral("[redacted]"));
    return result;
}

bool isAppCategory(const char *category)
{
    return category && std::strncmp(category, "tomely.", 7) == 0;
}

QtMessageHandler installMessageHandler(FILE *out)
{
    handlerState().out = out;
    const QtMessageHandler previous = qInstallMessageHandler(handleMessage);
    // On a repeated call Qt returns handleMessage itself. Storing that as the previous handler
    // would make it call itself endlessly for messages outside the app's categories.
    if (previous != handleMessage)
        handlerState().previous = previous;
    return previous;
}

} // namespace tomely
