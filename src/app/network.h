#pragma once

class QNetworkAccessManager;

// The process's one network access manager, created on first use on the GUI
// thread. Tests may install their own before anything uses it.
namespace Network {
QNetworkAccessManager *manager();
void setManager(QNetworkAccessManager *manager);
} // namespace Network
