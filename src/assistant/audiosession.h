#pragma once

#include <QString>
#include <optional>

// The app's audio session for reading answers aloud: a playback session that
// mixes with other audio, active only while speech plays. Desktop sound
// servers mix every stream by themselves, so the desktop layer records the
// state and never fails; tests install a fake.
class AudioSession
{
public:
    virtual ~AudioSession() = default;

    // Each returns the error's description when the platform refuses.
    virtual std::optional<QString> setPlaybackCategoryMixingWithOthers() = 0;
    virtual std::optional<QString> activate() = 0;
    // `notifyOthers`: let other audio know it may resume. Failures are of no
    // interest to the caller.
    virtual void deactivate(bool notifyOthers) = 0;

    // The process's layer (the desktop one unless a test installed another).
    static AudioSession *current();
    // Installs another layer; returns the previous one. Ownership stays with
    // the caller.
    static AudioSession *install(AudioSession *session);
};

class DesktopAudioSession final : public AudioSession
{
public:
    std::optional<QString> setPlaybackCategoryMixingWithOthers() override;
    std::optional<QString> activate() override;
    void deactivate(bool notifyOthers) override;

    bool isActive() const { return m_active; }
    bool mixesWithOthers() const { return m_mixWithOthers; }

private:
    bool m_active = false;
    bool m_mixWithOthers = false;
};
