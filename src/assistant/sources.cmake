target_sources(tomely_core PRIVATE
    assistant/aimodel.cpp assistant/aimodel.h
    assistant/booktool.cpp assistant/booktool.h
    assistant/chatprovider.cpp assistant/chatprovider.h
    assistant/proxyclient.cpp assistant/proxyclient.h
    assistant/sseparser.cpp assistant/sseparser.h
)
