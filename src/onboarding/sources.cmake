qt_target_qml_sources(tomely_core
    QML_FILES
        onboarding/OnboardingView.qml
)
