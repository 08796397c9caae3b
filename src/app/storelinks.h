#pragma once

#include <QUrl>

// The app's two links into the store, built once and kept.
namespace StoreLinks {

inline constexpr const char *StoreIdentifier = "7300415528";

// Opens the store app on the app's page with the review sheet.
QUrl review();
// The app's public store page, for sharing.
QUrl share();
// The review sheet on the store's web site (review() in its web form), for
// systems without a store app registered for review().
QUrl reviewOnWeb();

} // namespace StoreLinks
