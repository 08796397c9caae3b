#include "app/log.h"

#include <QHash>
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
struct SecretPatterns
{
    QMutex mutex;
    QSet<QString> texts;
    // One pattern per text, longest first: a pattern of all of them together
    // grows past what the regular expression engine compiles once a few dozen
    // are known, and then nothing would be redacted at all.
    QList<QRegularExpression> patterns;
    QList<QString> plain; // texts whose pattern could not be compiled: replaced as they are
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

// One character as it may appear: itself, as a JSON \u escape,
// percent-encoded (a space also as "+"), or as an HTML character reference
// (hexadecimal, decimal or, for the few that have one in every page, named).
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
    const char32_t code = character.toUcs4().value(0);
    forms << QStringLiteral("&#[xX]0*") + hexPattern(QByteArray::number(uint(code), 16)) + QLatin1Char(';');
    forms << QStringLiteral("&#0*") + QString::number(uint(code)) + QLatin1Char(';');
    static const QHash<QString, QString> named{{QStringLiteral("&"), QStringLiteral("&amp;")},
                                               {QStringLiteral("<"), QStringLiteral("&lt;")},
                                               {QStringLiteral(">"), QStringLiteral("&gt;")},
                                               {QStringLiteral("\""), QStringLiteral("&quot;")},
                                               {QStringLiteral("'"), QStringLiteral("&apos;")}};
    if (named.contains(character))
        forms << named.value(character);
    if (character == QLatin1String(" "))
        forms << QStringLiteral("\\+");
    return QStringLiteral("(?:") + forms.join(QLatin1Char('|')) + QLatin1Char(')');
}

void addSecretText(SecretPatterns &p, const QString &text)
{
    if (text.size() < 3 || p.texts.contains(text))
        return;
    p.texts.insert(text);
    QString pattern;
    for (qsizetype i = 0; i < text.size();)
        pattern += characterPattern(text, i);
    QRegularExpression compiled(pattern);
    if (!compiled.isValid()) {
        p.plain.append(text);
        return;
    }
    // Longest first, so that a user name inside "name:password" does not
    // leave the password's encoded tail behind.
    const auto at = std::find_if(p.patterns.begin(), p.patterns.end(), [&pattern](const auto &known) {
        return known.pattern().size() < pattern.size();
    });
    p.patterns.insert(at, compiled);
}

// The part of the base64 text of `bytes` that stays the same wherever the
// bytes start in a longer encoded text: the groups made of its bytes only.
QString stableBase64(const QByteArray &bytes, int offset, QByteArray::Base64Options options)
{
    const QByteArray encoded = (QByteArray(offset, '\0') + bytes).toBase64(options);
    const qsizetype first = offset == 0 ? 0 : 4;
    const qsizetype whole = (offset + bytes.size()) / 3 * 4; // characters of complete groups
    return QString::fromLatin1(encoded.mid(first, whole - first));
}

void addWithEncodings(SecretPatterns &p, const QString &secret)
{
    addSecretText(p, secret);
    const QByteArray utf8 = secret.toUtf8();
    for (const auto options : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
        addSecretText(p, QString::fromLatin1(utf8.toBase64(options)));
        addSecretText(p, QString::fromLatin1(utf8.toBase64(options | QByteArray::OmitTrailingEquals)));
        // Inside a longer encoded text (a JSON body in base64), at any of
        // the three alignments; short secrets leave too little to look for.
        if (utf8.size() >= 12) {
            for (int offset = 0; offset < 3; ++offset)
                addSecretText(p, stableBase64(utf8, offset, options));
        }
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
    QString result = text;
    for (const QRegularExpression &pattern : std::as_const(p.patterns))
        result.replace(pattern, QStringLiteral("[redacted]"));
    for (const QString &plain : std::as_const(p.plain))
        result.replace(plain, QStringLiteral("[redacted]"));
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
