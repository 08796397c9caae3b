#pragma once

#include <QString>
#include <functional>
#include <optional>

// The app's audio session for reading answers aloud: a playback session that
// mixes with other audio, active only while speech plays. Desktop sound
// servers mix every stream by themselves, so the desktop layer records the
// state and never fails; tests provide a fake.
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

class SpeechEngine;

// What reading aloud needs of the platform: the audio session and a way to
// make a speech engine (a new one after a failure). The composition root
// provides the desktop's (flite through Qt's speech module); tests provide
// fakes.
struct SpeechPlatform
{
    AudioSession *session = nullptr;
    // The caller owns the engine it gets.
    std::function<SpeechEngine *()> makeEngine;
};
