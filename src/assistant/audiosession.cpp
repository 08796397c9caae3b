/*
 * Keeps the process's current audio session behind a function-local static, which install() swaps,
 * and implements a desktop session that only records what it is told. Its std::nullopt results
 * mean success, as the optional carries an error text.
 */
#include "assistant/audiosession.h"

namespace {
AudioSession *&currentSession()
{
    static DesktopAudioSession desktop;
    static AudioSession *session = &desktop;
    return session;
}
} // namespace

AudioSession *AudioSession::current()
{
    return currentSession();
}

AudioSession *AudioSession::install(AudioSession *session)
{
    AudioSession *previous = currentSession();
    currentSession() = session;
    return previous;
}

std::optional<QString> DesktopAudioSession::setPlaybackCategoryMixingWithOthers()
{
    m_mixWithOthers = true;
    return std::nullopt;
}

std::optional<QString> DesktopAudioSession::activate()
{
    m_active = true;
    return std::nullopt;
}

void DesktopAudioSession::deactivate(bool)
{
    m_active = false;
}
