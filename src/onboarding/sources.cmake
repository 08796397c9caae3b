target_sources(tomely_core PRIVATE
    onboarding/onboardingvm.cpp onboarding/onboardingvm.h
)

qt_target_qml_sources(tomely_core
    QML_FILES
        onboarding/OnboardingView.qml
        onboarding/OnboardSingleView.qml
    RESOURCES
        assets/AppIconPreview.svg
)
