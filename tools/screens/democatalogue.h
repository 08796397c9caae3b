#pragma once

#include <QByteArray>
#include <QString>

// Sample answers of the ebook catalogue for the demo mode (`tomely-screens
// --seed-demo`): a handful of classics whose covers the demo library put into
// the cover cache. A term containing "zzz" finds nothing; "error" fails with
// a server error; "slow" answers after ten seconds.
namespace DemoCatalogue {

inline constexpr const char *Host = "catalogue.invalid";

struct Answer
{
    int status = 200;
    QByteArray body;
    int delayMs = 0;
};
Answer answer(const QString &term);

} // namespace DemoCatalogue
