#pragma once

#include "transfer/csvimport.h"

#include <QObject>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

// Reads a CSV export on a worker thread, so that a large file neither stops
// the window nor the command line's progress: the thread touches nothing but
// the file, and hands the result back through the event loop.
class CsvImportJob : public QObject
{
    Q_OBJECT

public:
    explicit CsvImportJob(QObject *parent = nullptr);
    // Stops the reading and waits for the worker (it stops within a record).
    ~CsvImportJob() override;

    // Starts reading the rows of an export whose header was read; an earlier
    // reading is stopped first.
    void start(std::unique_ptr<CsvExportReader> reader);
    // Stops the reading; finished() is not sent for it.
    void cancel();
    bool isRunning() const { return m_running; }
    // Bytes read so far of all.
    qint64 bytesRead() const { return m_bytesRead; }
    qint64 bytesTotal() const { return m_bytesTotal; }
    // The read export or why it was refused, once finished() was sent.
    std::variant<CsvImport, QString> takeResult();

Q_SIGNALS:
    void progressChanged();
    void finished();

private:
    void stopWorker();

    std::thread m_worker;
    std::shared_ptr<std::atomic_bool> m_cancelled;
    std::optional<std::variant<CsvImport, QString>> m_result;
    quint64 m_generation = 0;
    bool m_running = false;
    qint64 m_bytesRead = 0;
    qint64 m_bytesTotal = 0;
};
