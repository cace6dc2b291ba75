// SPDX-License-Identifier: MIT
#pragma once

#include "platform/speech/SpeechRecognizer.h"

namespace lumora {

class PocketSphinxDecoderHost;

// pocketsphinx with Debian's US English model (package pocketsphinx-en-us). One decoder
// serves the whole application on a worker thread of its own: it is loaded at the first
// session (slow: about a second) and kept until the application object goes; sessions are
// decoded one after another in the order they were started.
class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    // Whether the model files are installed and no earlier load of them failed.
    static bool isAvailable();

    PocketSphinxRecognizer();

    std::shared_ptr<SpeechRecognitionSession> startSession(QObject *context, UpdateHandler handler) override;

    // The audio the decoder takes: 16 kHz mono 16-bit; other blocks end the session with an
    // error.
    static QAudioFormat decodedFormat();

private:
    PocketSphinxDecoderHost *m_host;
};

} // namespace lumora
