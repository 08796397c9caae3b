/*
 * Reads one CSV export at a time on a worker thread and delivers progress and the result as queued
 * calls on this object. Each start() gives its worker a new cancel flag and a generation number,
 * and a queued call whose number no longer matches returns without touching a member. cancel()
 * only signals, so the thread stays joinable until the next start() or the destructor joins it.
 */
#include "transfer/csvimportjob.h"

#include <QPointer>

CsvImportJob::CsvImportJob(QObject *parent)
    : QObject(parent)
{
}

CsvImportJob::~CsvImportJob()
{
    stopWorker();
}

void CsvImportJob::stopWorker()
{
    if (m_cancelled)
        m_cancelled->store(true);
    if (m_worker.joinable())
        m_worker.join();
    m_running = false;
}

void CsvImportJob::start(std::unique_ptr<CsvExportReader> reader)
{
    // Assigning to a std::thread that is still joinable ends the program, so the old worker is
    // joined first.
    stopWorker();
    m_result.reset();
    m_bytesRead = 0;
    // The size has to be taken here, because the reader is moved into the worker below.
    m_bytesTotal = reader->size();
    m_running = true;
    m_cancelled = std::make_shared<std::atomic_bool>(false);
    const quint64 generation = ++m_generation;
    // The worker posts to this object only; the destructor joins it first,
    // and what it posted to a deleted object is dropped with it.
    m_worker = std::thread([this, generation, cancelled = m_cancelled, reader = std::move(reader)] {
        auto result = reader->readRows(
            [this, generation](qint64 bytes) {
                QMetaObject::invokeMethod(
                    this,
                    [this, generation, bytes] {
                        if (generation != m_generation || !m_running)
                            return;
                        m_bytesRead = bytes;
                        Q_EMIT progressChanged();
                    },
                    Qt::QueuedConnection);
            },
            cancelled.get());
        if (cancelled->load())
            return;
        auto shared = std::make_shared<std::variant<CsvImport, QString>>(std::move(result));
        QMetaObject::invokeMethod(
            this,
            [this, generation, shared] {
                if (generation != m_generation || !m_running)
                    return;
                if (m_worker.joinable())
                    m_worker.join(); // it has posted this as its last act
                m_running = false;
                m_result = std::move(*shared);
                Q_EMIT finished();
            },
            Qt::QueuedConnection);
    });
}

void CsvImportJob::cancel()
{
    // The flag cannot recall calls that are already queued; the new generation makes them return
    // unused.
    ++m_generation;
    if (m_cancelled)
        m_cancelled->store(true);
    m_running = false;
}

std::variant<CsvImport, QString> CsvImportJob::takeResult()
{
    // Before a result arrives, and on a second call, the caller gets an empty QString alternative.
    auto result = m_result ? std::move(*m_result) : std::variant<CsvImport, QString>(QString());
    m_result.reset();
    return result;
}
