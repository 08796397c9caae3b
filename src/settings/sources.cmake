target_sources(tomely_core PRIVATE
    settings/settingsvm.cpp settings/settingsvm.h
)
