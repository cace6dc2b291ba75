// SPDX-License-Identifier: MIT
#pragma once

#include "platform/speech/SpeechRecognizer.h"

namespace lumora {

class PocketSphinxDecoderHost;

// pocketsphinx with Debian's US English model (package pocketsphinx-en-us). One decoder
// serves the whole application on a worker thread of its own: it is loaded by preload() or at
// the first session (slow: about a second, more under load; audio that arrives meanwhile
// waits for it) and kept until the application object goes; sessions are decoded one after
// another in the order they were started. The decoder takes dictationAudioFormat() only; a
// block in another format ends its session with an error that names the format.
class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    // Whether the model files are installed and no earlier load of them failed.
    static bool isAvailable();

    PocketSphinxRecognizer();
    // Loads the model on the decoder thread now, so that the first dictation need not wait.
    static void preload();

    std::shared_ptr<SpeechRecognitionSession> startSession(QObject *context, UpdateHandler handler) override;

private:
    PocketSphinxDecoderHost *m_host;
};

} // namespace lumora
