/*
 * Reads date-times in two fixed-width forms by character position and writes year numbers for the
 * user's locale. parseInternetDateTime checks the length first, which makes the later indexing
 * valid, then takes each field through digits, where -1 means failure. Accepted text comes back in
 * UTC; an invalid QDateTime means rejection, which isoDate replaces with the current time.
 */
#include "app/dateutils.h"

#include <QLocale>

namespace {
// Reads `count` decimal digits at `pos`; -1 when any is not a digit.
int digits(QStringView text, qsizetype pos, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[pos + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}
} // namespace

QDateTime parseInternetDateTime(const QString &text)
{
    // yyyy-MM-ddTHH:mm:ss then Z (20 characters) or ±hh:mm (25 characters).
    const QStringView t(text);
    if (t.size() != 20 && t.size() != 25)
        return {};
    if (t[4] != u'-' || t[7] != u'-' || t[10] != u'T' || t[13] != u':' || t[16] != u':')
        return {};
    const int year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
    const int hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return {};
    int offsetSeconds = 0;
    if (t.size() == 20) {
        if (t[19] != u'Z')
            return {};
    } else {
        const char16_t sign = t[19].unicode();
        const int offsetHours = digits(t, 20, 2), offsetMinutes = digits(t, 23, 2);
        if ((sign != u'+' && sign != u'-') || t[22] != u':' || offsetHours < 0 || offsetMinutes < 0 ||
            offsetHours > 23 || offsetMinutes > 59)
            return {};
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (sign == u'-' ? -1 : 1);
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // Catches fields that are all digits but name no real moment, such as February 30 or second
    // 60.
    if (!date.isValid() || !time.isValid())
        return {};
    // The offset says how far the written time is ahead of UTC, so it is subtracted:
    // 12:00:00+02:00 has offsetSeconds 7200 and becomes 10:00:00 UTC.
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

QDateTime isoDate(const QString &text)
{
    const QDateTime parsed = parseInternetDateTime(text);
    return parsed.isValid() ? parsed : QDateTime::currentDateTimeUtc();
}

QString localeYearText(int year)
{
    QLocale locale;
    // Without this option a grouping locale would write 2011 as "2,011".
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(year);
}
