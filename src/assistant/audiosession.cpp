/*
 * Sets two independent flags; deactivating clears only the active one, so the mixing choice
 * outlasts each reading.
 */
#include "assistant/audiosession.h"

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
