#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

// Attaching a copy off the GUI thread: reads the file, copies it into the
// copies area (or keeps a reference to it), and indexes its passages in the
// index's file. Progress and the ending come back on the thread that made
// the job. A refused, failed or cancelled attach changes nothing: the index
// is written in one transaction and the copy only kept once it committed.
class CopyJob : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QString book;
        QString source;         // the reader's file, never modified
        QString indexPath;      // the index's SQLite file
        QString copiesArea;     // the folder the copy goes into
        bool reference = false; // keep the file where it is instead of copying it
    };

    explicit CopyJob(Request request, QObject *parent = nullptr);
    ~CopyJob() override;

    void start();
    void cancel();
    bool isRunning() const;

    // Where the copy of `book` from a file named `source` goes.
    static QString copyPath(const QString &copiesArea, const QString &book, const QString &source);

Q_SIGNALS:
    void progressed(double share);
    // `reason` is empty after success or a cancellation.
    void finished(bool attached, bool cancelled, const QString &reason);

private:
    void run();

    Request m_request;
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    QThread *m_thread = nullptr;
};
