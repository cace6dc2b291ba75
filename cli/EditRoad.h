// SPDX-License-Identifier: MIT
#pragma once

#include "lumora/ComposerRequest.h"
#include "lumora/ComposerResponse.h"
#include "lumora/Errors.h"

#include <QString>

namespace lumora {

// The wait for the answer was ended by SIGINT, SIGTERM or SIGHUP; the request has been
// withdrawn. The tool exits with 128 + the signal's number.
class Interrupted final : public Error {
public:
    explicit Interrupted(int signal);
    int signal() const { return m_signal; }

private:
    int m_signal;
};

// The edit mode: queue the file's text, wake or start the application, wait for its
// answer, write the text back.
namespace EditRoad {

// The request for the file: its text (UTF-8; one final line terminator dropped for zsh's
// edit-command-line file), the working directory and the frontmost application.
// Throws FileSystemError when the file cannot be read or is not UTF-8.
ComposerRequest makeRequest(const QString &filePath);

// A file that zsh's edit-command-line made: in a temporary folder, name starting "zsh".
bool isZshEditCommandLineTemporaryFile(const QString &filePath);

// The whole road; returns when the answer is in the file (or was a cancel). Waits without
// a time limit for a running application; one that this tool started must be on the bus
// within 10 s. Throws on the first failure; after the request is queued, a failure or a
// termination signal (Interrupted) first withdraws it, so that no composer shows it later.
void run(const QString &filePath);

// Writes a submitted text into the file (a cancel leaves it alone), and only then clears
// the request's files from the queue. When the write fails, the response file stays and
// the error names it, so the edited text is not lost.
void handleResponse(const ComposerResponse &response, const QString &filePath);

} // namespace EditRoad
} // namespace lumora
