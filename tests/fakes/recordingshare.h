#pragma once

#include "app/sharing.h"

#include <QList>
#include <QStringList>
#include <QUrl>

// Records what the app shares and opens instead of handing it to the system,
// so no test starts a browser or a mail program. Installed while it lives.
class RecordingShareService : public ShareService
{
public:
    RecordingShareService()
        : m_previous(ShareService::install(this))
    {
    }
    ~RecordingShareService() override { ShareService::install(m_previous); }

    void copyText(const QString &text) override { copied.append(text); }
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return opens;
    }

    QStringList copied;
    QList<QUrl> opened;
    bool opens = true; // what openUrl answers

private:
    ShareService *m_previous;
};
