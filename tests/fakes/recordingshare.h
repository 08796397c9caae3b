#pragma once

#include "app/sharing.h"

#include <QList>
#include <QStringList>
#include <QUrl>

// Records what the app shares and opens instead of handing it to the system,
// so no test starts a browser or a mail program.
class RecordingShareService : public ShareService
{
public:
    void copyText(const QString &text) override { copied.append(text); }
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return opens;
    }

    QStringList copied;
    // What the clipboard would hold; empty before the first copy.
    QString lastCopied() const { return copied.isEmpty() ? QString() : copied.constLast(); }
    QList<QUrl> opened;
    bool opens = true; // what openUrl answers
};
