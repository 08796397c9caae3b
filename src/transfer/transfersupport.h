#pragma once

#include "store/tmbook.h"
#include "transfer/importplanner.h"

#include <QHash>
#include <QString>

// What moving the library in and out takes from other parts of the app,
// handed over by the composition root: the catalogue searches of an import
// and the tools' titles for the Markdown headings.
struct TransferSupport
{
    CatalogueLookup lookup; // none: every row keeps its own data
    QHash<TMBook::Attribute, QString> answerTitles;
};
