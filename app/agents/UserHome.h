// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace lumora {

// The user's home folder: $HOME when it is set, else the account's home directory from the
// password database. The assistants' own files and the default working directory live here.
QString userHomeDirectory();

} // namespace lumora
