# The speaker child synthesizes with flite itself (see FliteSpeaker).
find_library(FLITE_LIBRARY flite REQUIRED)
find_library(FLITE_USENGLISH_LIBRARY flite_usenglish REQUIRED)
find_library(FLITE_CMULEX_LIBRARY flite_cmulex REQUIRED)
find_library(FLITE_KAL16_LIBRARY flite_cmu_us_kal16 REQUIRED)
find_path(FLITE_INCLUDE_DIR flite/flite.h REQUIRED)
target_include_directories(tomely_core SYSTEM PRIVATE ${FLITE_INCLUDE_DIR})
target_link_libraries(tomely_core PUBLIC
    ${FLITE_KAL16_LIBRARY} ${FLITE_USENGLISH_LIBRARY} ${FLITE_CMULEX_LIBRARY} ${FLITE_LIBRARY})

target_sources(tomely_core PRIVATE
    assistant/aidialects.cpp assistant/aidialects.h
    assistant/aimodel.cpp assistant/aimodel.h
    assistant/aiserviceclient.cpp assistant/aiserviceclient.h
    assistant/aiserviceerror.h
    assistant/answerplaintext.cpp assistant/answerplaintext.h
    assistant/answerservice.cpp assistant/answerservice.h
    assistant/answersources.cpp assistant/answersources.h
    assistant/answerstream.cpp assistant/answerstream.h
    assistant/audiosession.cpp assistant/audiosession.h
    assistant/bookdetailvm.cpp assistant/bookdetailvm.h
    assistant/booktool.cpp assistant/booktool.h
    assistant/chatprovider.cpp assistant/chatprovider.h
    assistant/bookconversation.cpp assistant/bookconversation.h
    assistant/conversation.cpp assistant/conversation.h
    assistant/conversationrequest.cpp assistant/conversationrequest.h
    assistant/incrementalmarkdown.cpp assistant/incrementalmarkdown.h
    assistant/markdown.cpp assistant/markdown.h
    assistant/markdownbinding.cpp assistant/markdownbinding.h
    assistant/markdownsections.cpp assistant/markdownsections.h
    assistant/speakerprocess.cpp assistant/speakerprocess.h
    assistant/speechengine.cpp assistant/speechengine.h
    assistant/speechmanager.cpp assistant/speechmanager.h
    assistant/speechpieces.cpp assistant/speechpieces.h
    assistant/sseparser.cpp assistant/sseparser.h
)

qt_target_qml_sources(tomely_core
    QML_FILES
        assistant/ActionArea.qml
        assistant/AnswerActions.qml
        assistant/AnswerArea.qml
        assistant/AnswerNotice.qml
        assistant/AnswerSources.qml
        assistant/BookDetailView.qml
        assistant/BookHeaderImage.qml
        assistant/BookToolMenu.qml
        assistant/BookToolMenuCell.qml
        assistant/ConversationThread.qml
        assistant/TurnAnswer.qml
)
