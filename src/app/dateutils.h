#pragma once

#include <QDateTime>
#include <QString>

// Reads an internet date-time (yyyy-MM-ddTHH:mm:ss followed by Z or an offset
// such as +02:00). Any other text, a date without a time included, gives the
// current moment.
QDateTime isoDate(const QString &text);

// The same reading without the fallback: an invalid QDateTime when the text
// is not an internet date-time.
QDateTime parseInternetDateTime(const QString &text);

// A year as the user's locale writes it (its digits, no grouping: "2011").
QString localeYearText(int year);
