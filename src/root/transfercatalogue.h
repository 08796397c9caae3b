#pragma once

#include "transfer/transfersupport.h"

class iTunesSearchManager;

// The app's catalogue client as an import's look-up: a "too many requests"
// answer asks the planner to wait, any other failure leaves the row to its
// own data. Searches still under way when the app ends are freed with it.
CatalogueLookup catalogueLookupOf(iTunesSearchManager *catalogue);

// The title of each tool that keeps its answer on the book, by attribute.
QHash<TMBook::Attribute, QString> answerTitles();

// Both, for the view models and commands that move the library.
TransferSupport makeTransferSupport(iTunesSearchManager *catalogue);
