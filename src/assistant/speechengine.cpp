#include "assistant/speechengine.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <flite/flite.h>

extern "C" cst_voice *register_cmu_us_kal16(const char *voxdir);

namespace {
// The diphone voice "kal16": small, and it synthesizes far ahead of
// playback even on a busy machine. Loaded once per process, on the
// synthesis thread (flite's state is not shared between threads).
cst_voice *voice()
{
    static cst_voice *loaded = [] {
        flite_init();
        return register_cmu_us_kal16(nullptr);
    }();
    return loaded;
}

// How often the output is given more sound; it holds far more than this.
constexpr int FeedIntervalMs = 20;
constexpr int OutputBufferMs = 750;
} // namespace

struct FliteSpeaker::Synthesis
{
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<QByteArray> job; // UTF-8 text of the next piece
    bool quit = false;
    std::thread thread;
};

FliteSpeaker::FliteSpeaker(QObject *parent)
    : QObject(parent)
    , m_synthesis(std::make_unique<Synthesis>())
{
    m_clock.start();
    Synthesis *s = m_synthesis.get();
    s->thread = std::thread([this, s] {
        for (;;) {
            QByteArray text;
            {
                std::unique_lock lock(s->mutex);
                s->wake.wait(lock, [s] { return s->quit || s->job; });
                if (s->quit)
                    return;
                text = std::move(*s->job);
                s->job.reset();
            }
            QByteArray samples;
            int sampleRate = -1; // no voice
            if (cst_voice *v = voice()) {
                sampleRate = 0;
                if (cst_wave *wave = flite_text_to_wave(text.constData(), v)) {
                    if (wave->num_channels == 1 && wave->num_samples > 0) {
                        samples = QByteArray(reinterpret_cast<const char *>(wave->samples),
                                             qsizetype(wave->num_samples) * qsizetype(sizeof(short)));
                        sampleRate = wave->sample_rate;
                    }
                    delete_wave(wave);
                }
            }
            // Runs on the speaker's thread; dropped should the speaker be
            // gone (its destructor ends this thread first).
            QMetaObject::invokeMethod(
                this,
                [this, samples = std::move(samples), sampleRate]() mutable {
                    onSynthesized(std::move(samples), sampleRate);
                },
                Qt::QueuedConnection);
        }
    });
}

FliteSpeaker::~FliteSpeaker()
{
    {
        std::lock_guard lock(m_synthesis->mutex);
        m_synthesis->quit = true;
    }
    m_synthesis->wake.notify_one();
    m_synthesis->thread.join(); // at most the piece being synthesized
    if (m_sink)
        m_sink->stop();
}

bool FliteSpeaker::wantsPiece() const
{
    return !m_done && !m_endOfText && m_texts.isEmpty() && m_sound.size() < 2;
}

void FliteSpeaker::addPiece(const QString &piece)
{
    if (m_done)
        return;
    m_texts.append(piece);
    synthesizeNext();
}

void FliteSpeaker::endOfText()
{
    m_endOfText = true;
    // The end is seen where the sound is fed; before any output exists,
    // from the event loop.
    QTimer::singleShot(0, this, &FliteSpeaker::feed);
}

void FliteSpeaker::stop()
{
    m_done = true;
    if (m_feeder)
        m_feeder->stop();
    if (m_sink)
        m_sink->stop();
}

void FliteSpeaker::synthesizeNext()
{
    if (m_done || m_synthesizing || m_texts.isEmpty() || m_sound.size() >= 2)
        return;
    m_synthesizing = true;
    {
        std::lock_guard lock(m_synthesis->mutex);
        m_synthesis->job = m_texts.takeFirst().toUtf8();
    }
    m_synthesis->wake.notify_one();
    if (wantsPiece())
        Q_EMIT wantsMore();
}

void FliteSpeaker::onSynthesized(QByteArray samples, int sampleRate)
{
    m_synthesizing = false;
    if (m_done)
        return;
    if (sampleRate < 0) {
        fail(tr("The speech engine is not available."));
        return;
    }
    if (!samples.isEmpty()) {
        if (!m_sink && !openOutput(sampleRate))
            return;
        if (m_sound.isEmpty())
            m_lastProgressMs = m_clock.elapsed();
        m_sound.append(std::move(samples));
    }
    synthesizeNext();
    if (wantsPiece())
        Q_EMIT wantsMore();
    feed();
}

bool FliteSpeaker::openOutput(int sampleRate)
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        fail(tr("There is no audio output."));
        return false;
    }
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    m_sink = new QAudioSink(device, format, this);
    // Room for a busy moment of this process (the sound server's default
    // here is about 150 ms).
    m_sink->setBufferSize(format.bytesForDuration(qint64(OutputBufferMs) * 1000));
    m_output = m_sink->start();
    if (!m_output || m_sink->error() != QAudio::NoError) {
        fail(tr("The audio output could not be opened."));
        return false;
    }
    connect(m_sink, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
        if (state == QAudio::StoppedState && m_sink->error() != QAudio::NoError)
            fail(tr("The audio output stopped."));
    });
    m_feeder = new QTimer(this);
    m_feeder->setInterval(FeedIntervalMs);
    connect(m_feeder, &QTimer::timeout, this, &FliteSpeaker::feed);
    m_feeder->start();
    m_lastProgressMs = m_clock.elapsed();
    return true;
}

void FliteSpeaker::feed()
{
    if (m_done)
        return;
    const qint64 now = m_clock.elapsed();
    while (m_sink && !m_sound.isEmpty()) {
        const QByteArray &piece = m_sound.first();
        // Whole samples, no more than the output takes now.
        const qint64 room = m_sink->bytesFree() & ~qint64(1);
        const qint64 length = std::min<qint64>(room, piece.size() - m_offset);
        if (length <= 0)
            break;
        const qint64 written = m_output->write(piece.constData() + m_offset, length);
        if (written < 0) {
            fail(tr("The audio output stopped."));
            return;
        }
        if (written == 0)
            break;
        m_offset += written;
        m_bytesWritten += written;
        m_lastProgressMs = now;
        if (!m_started) {
            m_started = true;
            Q_EMIT started();
            if (m_done)
                return;
        }
        if (m_offset == piece.size()) {
            m_sound.removeFirst();
            m_offset = 0;
            synthesizeNext();
            if (wantsPiece())
                Q_EMIT wantsMore();
            if (m_done)
                return;
        }
    }
    const bool allHandedOver = m_endOfText && m_texts.isEmpty() && !m_synthesizing && m_sound.isEmpty();
    if (!allHandedOver) {
        // An output that takes nothing for this long belongs to a sound
        // server that is gone.
        if (!m_sound.isEmpty() && now - m_lastProgressMs > StallMs)
            fail(tr("The audio output stopped responding."));
        return;
    }
    if (!m_sink) {
        // Nothing to hear (no words in the text).
        m_done = true;
        Q_EMIT finished();
        return;
    }
    // Everything is in the output: done once it has played.
    const qint64 total = m_sink->format().durationForBytes(qint32(std::min<qint64>(m_bytesWritten, INT_MAX)));
    const bool played = m_sink->state() == QAudio::IdleState || m_sink->processedUSecs() >= total;
    if (played) {
        m_done = true;
        m_feeder->stop();
        m_sink->stop();
        Q_EMIT finished();
        return;
    }
    if (now - m_lastProgressMs > StallMs + total / 1000)
        fail(tr("The audio output stopped responding."));
}

void FliteSpeaker::fail(const QString &reason)
{
    if (m_done)
        return;
    m_done = true;
    if (m_feeder)
        m_feeder->stop();
    if (m_sink)
        m_sink->stop();
    Q_EMIT failed(reason);
}
