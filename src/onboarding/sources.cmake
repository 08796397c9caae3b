target_sources(tomely_core PRIVATE
    onboarding/onboardingvm.cpp onboarding/onboardingvm.h
)
